#include "UserFiles.h"

#include "PeerCheck.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UserFiles {

namespace {

// The pipe's number in the child, whose other descriptors above stderr are all closed.
constexpr int kChildOut = 3;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// In the forked child: system calls only. Exit 0 when the whole bounded read reached the pipe.
[[noreturn]] void readInChild(const char *path, const CoreLaunch::Account &account, qint64 limit, int out, pid_t parent, bool stopSelf) noexcept
{
    // Only the pipe stays open: a child of ours that its user stops must not hold another
    // request's descriptors (another user's pipe would then never end).
    if (out != kChildOut && ::dup2(out, kChildOut) != kChildOut)
        ::_exit(2);
    if (!CoreLaunch::closeInherited({ kChildOut, -1, -1 }))
        ::_exit(2);
    // The thread that forked us waits for us, so it lives as long as we do.
    if (CoreLaunch::becomeUser(account, SIGKILL, parent).step)
        ::_exit(2);
    if (stopSelf)
        ::raise(SIGSTOP);
    // Non-blocking: a FIFO put in the file's place is refused by the check, not waited on.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != account.uid)
        ::_exit(1);
    char buffer[64 * 1024];
    qint64 left = limit;
    while (left > 0) {
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(left, qint64(sizeof buffer))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ::_exit(1);
        if (n == 0)
            break;
        if (!CoreLaunch::writeAll(kChildOut, buffer, size_t(n)))
            ::_exit(1);
        left -= n;
    }
    ::_exit(0);
}

} // namespace

ReadResult readAsUser(const QString &path, const CoreLaunch::Account &account, qint64 limit, const ReadOptions &options)
{
    if (!path.startsWith(u'/') || path.contains(QChar(0)))
        return {};
    const QDeadlineTimer deadline(options.limit);
    const QByteArray bytes = encoded(path);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return {};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {};
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        // Blocking in the child: it waits for the parent to read.
        ::fcntl(pipeFds[1], F_SETFL, 0);
        readInChild(bytes.constData(), account, limit, pipeFds[1], parent, options.stopChild);
    }
    ::close(pipeFds[1]);
    const int pidfd = openPidfd(child);
    QByteArray content;
    std::optional<UserWait::Outcome> unanswered = UserWait::drain(pipeFds[0], pidfd, deadline, [&](const char *data, qsizetype n) {
        if (content.size() + n <= limit)
            content.append(data, n);
        return true;
    });
    ::close(pipeFds[0]);
    int status = 0;
    if (unanswered)
        UserWait::killAndReap(child, pidfd);
    else if (!UserWait::reap(child, pidfd, deadline, &status))
        unanswered = UserWait::cancelled() ? UserWait::Outcome::cancelled : UserWait::Outcome::timedOut;
    if (pidfd >= 0)
        ::close(pidfd);
    if (unanswered)
        return { std::nullopt, unanswered };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return { content, std::nullopt };
}

bool isUsersDirectory(const QString &path, uid_t uid)
{
    if (!path.startsWith(u'/'))
        return false;
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == uid;
}

bool enhancedMode(QByteArrayView profile)
{
    auto trimmed = [](QByteArrayView s) {
        while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
            s = s.sliced(1);
        while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
            s.chop(1);
        return s;
    };
    bool general = false;
    bool enhanced = false;
    qsizetype start = 0;
    while (start <= profile.size()) {
        qsizetype end = profile.indexOf('\n', start);
        if (end < 0)
            end = profile.size();
        QByteArrayView line = profile.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView t = trimmed(line);
        if (t.isEmpty() || t.front() == '#' || t.front() == ';' || t.startsWith("//"))
            continue;
        if (t.front() == '[' && t.back() == ']') {
            general = trimmed(t.sliced(1, t.size() - 2)) == "General";
            continue;
        }
        const qsizetype eq = t.indexOf('=');
        if (!general || eq < 0)
            continue;
        if (trimmed(t.first(eq)).toByteArray().toLower() != "enhanced-mode")
            continue;
        // Exactly as the core and the application read it ("TRUE" is off for them): the last line
        // wins, and only "true" or "1".
        const QByteArrayView value = trimmed(t.sliced(eq + 1));
        enhanced = value == "true" || value == "1";
    }
    return enhanced;
}

} // namespace UserFiles
