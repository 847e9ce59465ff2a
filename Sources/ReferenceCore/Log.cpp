/*
 * Writes the core's log lines to stdout and, once opened, to a log file. Until openFile runs,
 * lines are held in m_pending; openFile then writes them into the file, or drops them if the open
 * fails. log checks the message is valid UTF-8 and passes it to logValid, which adds a UTC time
 * and level prefix, splits the message at LF and sends each line through emitLine. fatal and
 * rawLine go through emit, which also queues text before the file opens. keepPreviousLog must run
 * before openFile truncates the same path, or the old contents are lost.
 */
#include "Log.h"

#include "Text.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace refcore {

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "INFO";
}

std::optional<LogLevel> levelFromName(std::string_view name)
{
    // Case-insensitive: "Warn" and "WARN" both give Warn, while any other spelling, including
    // "warning", gives nullopt.
    const std::string l = toLower(name);
    if (l == "debug")
        return LogLevel::Debug;
    if (l == "info")
        return LogLevel::Info;
    if (l == "warn")
        return LogLevel::Warn;
    if (l == "error")
        return LogLevel::Error;
    return std::nullopt;
}

std::string previousLogPath(const std::string &logPath)
{
    constexpr std::string_view suffix = ".log";
    // The size check keeps a name that is just ".log" from becoming an empty stem: "/x/core.log"
    // gives "/x/core.previous.log", ".log" gives ".log.previous.log" and "core.txt" gives
    // "core.txt.previous.log".
    const bool logSuffix = logPath.size() > suffix.size() && logPath.ends_with(suffix);
    return (logSuffix ? logPath.substr(0, logPath.size() - suffix.size()) : logPath) + ".previous.log";
}

void keepPreviousLog(const std::string &logPath)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so a link is never renamed. O_NONBLOCK
    // keeps a FIFO at that path from blocking the open. A missing file just returns.
    const int fd = ::open(logPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    // The checks are made on the opened descriptor and the rename is done by name. rename replaces
    // any earlier previous log.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1
        && ::rename(logPath.c_str(), previousLogPath(logPath).c_str()) == 0)
        ::fchmod(fd, 0600); // the file renamed, whatever its name now holds
    ::close(fd);
}

Logger::Logger() = default;

Logger::~Logger()
{
    closeFile();
}

bool Logger::openFile(const std::string &path)
{
    closeFile();
    // m_fileOpened is set even when the open fails, so from here on emit stops queueing lines
    // whatever the outcome.
    m_file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    m_fileOpened = true;
    struct stat st {};
    if (m_file >= 0 && (::fstat(m_file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        // A hard link or a device in the user's log directory would redirect a root core's log.
        ::close(m_file);
        m_file = -1;
    }
    // Truncation comes only after the checks, so a rejected file is left with its contents.
    if (m_file >= 0 && ::ftruncate(m_file, 0) != 0) {
        ::close(m_file);
        m_file = -1;
    }
    if (m_file < 0) {
        // The queued lines are dropped because each was already written to stdout or stderr when
        // it was emitted.
        m_pending.clear();
        return false;
    }
    for (const std::string &line : m_pending)
        writeAll(m_file, line);
    m_pending.clear();
    return true;
}

void Logger::closeFile()
{
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
}

void Logger::writeAll(int fd, std::string_view bytes)
{
    // One write per line, so a reader following the file never sees half a line, except when the
    // test hook asks for a split inside a multi-byte character.
    std::size_t cut = 0;
    // Test mode: the cut falls after the first lead byte (>= 0xC0), so "é\n" goes out as its first
    // byte, then 20 ms later the rest.
    if (m_splitUtf8) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) >= 0xC0) {
                cut = i + 1;
                break;
            }
    }
    auto put = [fd](std::string_view b) {
        while (!b.empty()) {
            const ssize_t n = ::write(fd, b.data(), b.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // the pipe is gone: keep running
            b.remove_prefix(std::size_t(n));
        }
    };
    if (cut > 0) {
        put(bytes.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        put(bytes.substr(cut));
    } else {
        put(bytes);
    }
}

void Logger::emit(int fd, const std::string &text)
{
    writeAll(fd, text);
    // Before openFile, text is kept for the file. After a failed open (m_file -1, m_fileOpened
    // true) it goes to fd only.
    if (m_file >= 0)
        writeAll(m_file, text);
    else if (!m_fileOpened)
        m_pending.push_back(text);
}

void Logger::emitLine(std::string_view prefix, std::string_view part)
{
    // While lines are still being queued, emit's copying path is taken so the whole line can be
    // stored in m_pending.
    const bool keep = m_file < 0 && !m_fileOpened;
    if (m_splitUtf8 || keep) {
        std::string line;
        line.reserve(prefix.size() + part.size() + 1);
        line.append(prefix).append(part) += '\n';
        emit(STDOUT_FILENO, line);
        return;
    }
    const iovec pieces[3] = {{const_cast<char *>(prefix.data()), prefix.size()},
                             {const_cast<char *>(part.data()), part.size()},
                             {const_cast<char *>("\n"), 1}};
    const std::size_t total = prefix.size() + part.size() + 1;
    auto put = [&](int fd) {
        // A short write (a full pipe taking part of it) goes on from where it stopped.
        std::size_t done = 0;
        for (;;) {
            // writev sends prefix, part and LF in one call. A partial count is finished below by
            // skipping the pieces already sent and writing the rest of the cut piece.
            const ssize_t n = ::writev(fd, pieces, 3);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // the pipe is gone: keep running
            done = std::size_t(n);
            break;
        }
        if (done >= total)
            return;
        // Example: a 30-byte prefix, a 10-byte part and writev returning 35. The prefix is skipped
        // (skip becomes 5), the part is written from its sixth byte, then the LF.
        std::size_t skip = done;
        for (const iovec &piece : pieces) {
            const std::string_view bytes(static_cast<const char *>(piece.iov_base), piece.iov_len);
            if (skip >= bytes.size()) {
                skip -= bytes.size();
                continue;
            }
            writeAll(fd, bytes.substr(skip));
            skip = 0;
        }
    };
    put(STDOUT_FILENO);
    // Nothing is queued here, since the queueing case was sent through emit above.
    if (m_file >= 0)
        put(m_file);
}

void Logger::log(LogLevel level, std::string_view text)
{
    if (!writes(level))
        return;
    // Messages carry names from clients (a SOCKS5 host, a request target): readers of the
    // output, of core.log and of the event stream decode UTF-8, so the line must be valid.
    if (isValidUtf8(text))
        logValid(level, text);
    else
        logValid(level, toValidUtf8(std::string(text)));
}

void Logger::logValid(LogLevel level, std::string_view message)
{
    if (!writes(level))
        return;
    const std::int64_t ms = nowMs();
    const std::string prefix = "[" + isoTimeUtc(ms / 1000) + " " + levelName(level) + "] ";
    std::size_t start = 0;
    // In quiet mode the loop never runs, but onLog below still receives the message.
    for (; !m_quiet;) {
        auto end = message.find('\n', start);
        std::string_view part = message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Drops the CR of a CRLF break, so "a\r\nb" gives the lines "a" and "b".
        if (!part.empty() && part.back() == '\r')
            part.remove_suffix(1);
        emitLine(prefix, part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // onLog gets the whole message once, line breaks included, with the same millisecond time the
    // prefix was built from.
    if (onLog)
        onLog(ms, levelName(level), message);
}

void Logger::fatal(std::string_view message)
{
    // Ignores the level and the quiet flag; the text is made valid UTF-8 the same way log does it.
    emit(STDERR_FILENO, "error: " + toValidUtf8(std::string(message)) + "\n");
}

void Logger::rawLine(std::string_view line)
{
    emit(STDOUT_FILENO, std::string(line) + "\n");
}

void Logger::rawUnterminated(std::string_view text)
{
    // Goes to stdout only: it is neither mirrored to the file nor queued.
    writeAll(STDOUT_FILENO, text);
}

} // namespace refcore
