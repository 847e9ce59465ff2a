// The core's output: bracket-format log lines on stdout, `error:` lines on stderr, both mirrored
// into core.log and (log lines) into the event stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refcore {

enum class LogLevel { Debug, Info, Warn, Error };
const char *levelName(LogLevel level);
std::optional<LogLevel> levelFromName(std::string_view name);

// "<dir>/core.previous.log" beside "<dir>/core.log": the last run's log, kept for the diagnostics
// archive after a crash.
std::string previousLogPath(const std::string &logPath);
// Renames the last run's log at `logPath` to previousLogPath (one older file, replacing the one
// before, mode 0600). Only a regular file of one link is moved: never what a symbolic link or a
// second name would make of it.
void keepPreviousLog(const std::string &logPath);

class Logger {
public:
    Logger();
    ~Logger();

    void setLevel(LogLevel level) { m_level.store(level, std::memory_order_relaxed); }
    // From any thread: the data plane's connections ask before they write a line.
    bool writes(LogLevel level) const { return level >= m_level.load(std::memory_order_relaxed); }
    void setSplitUtf8(bool split) { m_splitUtf8 = split; }
    // Tool commands: nothing reaches stdout, stderr or a file; onLog still sees every line.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    // Until the log file is opened, lines are kept and written to it when it opens: a core that
    // fails to start must leave another core's core.log alone.
    bool openFile(const std::string &path); // truncates
    void closeFile();

    void log(LogLevel level, std::string_view message);
    // A message its caller keeps valid UTF-8 (a connection line, made of names checked when the
    // profile was loaded): written without checking it again.
    void logValid(LogLevel level, std::string_view message);
    void debug(std::string_view m) { log(LogLevel::Debug, m); }
    void info(std::string_view m) { log(LogLevel::Info, m); }
    void warn(std::string_view m) { log(LogLevel::Warn, m); }
    void error(std::string_view m) { log(LogLevel::Error, m); }

    void fatal(std::string_view message); // "error: <message>" on stderr
    void rawLine(std::string_view line); // verbatim on stdout (test output)
    void rawUnterminated(std::string_view text); // no LF, stdout only

    // Called for every log line written (message whole, with its line breaks).
    std::function<void(std::int64_t timeMs, const char *level, std::string_view message)> onLog;

private:
    void emit(int fd, const std::string &text);
    // One log line, `prefix`, `part` and LF, in one write to stdout and one to the file, not
    // copied together first.
    void emitLine(std::string_view prefix, std::string_view part);
    void writeAll(int fd, std::string_view bytes);

    std::atomic<LogLevel> m_level { LogLevel::Info };
    bool m_splitUtf8 = false;
    bool m_quiet = false;
    int m_file = -1;
    bool m_fileOpened = false;
    std::vector<std::string> m_pending;
};

} // namespace refcore
