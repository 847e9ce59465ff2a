/*
 * Hashes a peer's executable without any daemon thread touching the file: a forked child opens
 * /proc/<pid>/exe, confirms it is still the expected device and inode, and streams at most `limit`
 * bytes through a pipe. The calling thread drains the pipe into a memfd until a deadline, then
 * reaps the child, or kills it when the read stalled or failed, and maps the exit status to a
 * Result. Exit codes 3 and 4 mean the file changed or is too large, and 1 and 2 mean failures.
 * Only after a clean exit is the memfd digested.
 */
#include "ExecutableDigest.h"

#include "CoreLaunch.h"
#include "PeerCheck.h"
#include "UserWait.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QScopeGuard>

#include <array>
#include <utility>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kChildOut = 3;
// The child's exit codes.
constexpr int kChanged = 3;
constexpr int kTooLarge = 4;

// Between fork and exit: async-signal-safe calls only (the daemon has other threads).
[[noreturn]] void readInChild(const char *exe, dev_t device, ino_t inode, off_t limit, int out, pid_t parent) noexcept
{
    // Moving the pipe to fd 3 first lets closeInherited keep just that descriptor.
    if (out != kChildOut && ::dup2(out, kChildOut) != kChildOut)
        ::_exit(2);
    // Only the pipe stays open: a child stuck in the kernel holds no connection of anyone's.
    if (!CoreLaunch::closeInherited({ kChildOut, -1, -1 }))
        ::_exit(2);
    // The thread that forked us waits for us; past it we are of no use.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal takes effect only from prctl onward; if the parent already died, getppid no
    // longer matches and the child quits.
    if (::getppid() != parent)
        ::_exit(2);
    const int fd = ::open(exe, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    // A failed open is reported like a changed file, so the Result is not lasting and a later
    // check tries again.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode)
        ::_exit(kChanged);
    char buffer[64 * 1024];
    off_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ::_exit(1);
        if (n == 0)
            ::_exit(0);
        total += n;
        // Counted before the write: with a limit of 100, a 101-byte file exits 4 without sending
        // its last chunk.
        if (total > limit)
            ::_exit(kTooLarge);
        if (!CoreLaunch::writeAll(kChildOut, buffer, size_t(n)))
            ::_exit(1);
    }
}

} // namespace

namespace ExecutableDigest {

Result of(pid_t pid, dev_t device, ino_t inode, off_t limit, std::chrono::milliseconds deadlineAfter)
{
    const QDeadlineTimer deadline(deadlineAfter);
    const QByteArray exe = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe");
    // What the child sends is kept here, so that one digest routine serves every check.
    const int copy = ::memfd_create("palvex-client", MFD_CLOEXEC);
    if (copy < 0)
        return { std::nullopt, QStringLiteral("its executable can't be read") };
    const auto closeCopy = qScopeGuard([copy] { ::close(copy); });
    int pipeFds[2];
    // The read end is non-blocking for drain; the child makes its own write end blocking again.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return { std::nullopt, QStringLiteral("its executable can't be read") };
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return { std::nullopt, QStringLiteral("its executable can't be read") };
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::fcntl(pipeFds[1], F_SETFL, 0); // blocking: it waits for this thread to read
        readInChild(exe.constData(), device, inode, limit, pipeFds[1], parent);
    }
    ::close(pipeFds[1]);
    int pidfd = openPidfd(child);
    bool failed = false;
    off_t total = 0;
    // The callback refuses further data once the total passes `limit` or the memfd write comes up
    // short; drain reports a timeout or cancellation in `unanswered`.
    std::optional<UserWait::Outcome> unanswered = UserWait::drain(pipeFds[0], pidfd, deadline, [&](const char *data, qsizetype n) {
        total += n;
        failed = total > limit || ::write(copy, data, size_t(n)) != n;
        return !failed;
    });
    ::close(pipeFds[0]);
    int status = 0;
    bool gone = true;
    // A stalled or failed read is killed at once; otherwise the child gets the rest of the
    // deadline to exit.
    if (unanswered || failed)
        gone = UserWait::killAndReap(child, pidfd);
    else if (!UserWait::reap(child, pidfd, deadline, &status)) {
        unanswered = UserWait::cancelled() ? UserWait::Outcome::cancelled : UserWait::Outcome::timedOut;
        gone = false; // killed; it may still be in the kernel
    }
    // The pidfd goes to the caller only when the child did not go; the exchange keeps it from
    // being closed below.
    const int stuck = gone ? -1 : std::exchange(pidfd, -1);
    if (pidfd >= 0)
        ::close(pidfd);
    if (unanswered == UserWait::Outcome::cancelled)
        return { std::nullopt, QStringLiteral("its executable was not read: the daemon is stopping"), false, stuck };
    if (unanswered)
        return { std::nullopt, QStringLiteral("its executable was not read within %1 ms").arg(deadlineAfter.count()), false, stuck };
    // A death by signal or a failed copy gives no digest, though the result is still marked
    // lasting.
    if (failed || !WIFEXITED(status))
        return { std::nullopt, QStringLiteral("its executable can't be read"), true, stuck };
    if (WEXITSTATUS(status) == kChanged)
        return { std::nullopt, QStringLiteral("its executable changed"), false };
    // An executable longer than `limit` cannot be the pinned client, and that answer lasts.
    if (WEXITSTATUS(status) == kTooLarge)
        return { std::nullopt, QStringLiteral("not the pinned client") };
    if (WEXITSTATUS(status) != 0)
        return { std::nullopt, QStringLiteral("its executable can't be read") };
    const std::optional<QString> digest = PalvexHelperInfo::fileDigest(copy);
    if (!digest)
        return { std::nullopt, QStringLiteral("its executable can't be read") };
    return { digest, {} };
}

} // namespace ExecutableDigest
