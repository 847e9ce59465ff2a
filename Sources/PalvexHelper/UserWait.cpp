/*
 * Bounds every wait on a child that a user controls. waitReadable polls the caller's descriptors
 * together with one process-wide eventfd that cancelAll makes readable, so stopping the daemon
 * wakes every poll at once. drain reads a child's pipe through waitReadable; reap and killAndReap
 * then collect the child. A child that outlives killAndReap's half second goes into a
 * mutex-guarded list, and reapLate empties it at the start of each reap and after each kill that
 * succeeds.
 */
#include "UserWait.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UserWait {

namespace {

// Readable for ever once the daemon stops: every poll that includes it returns.
int cancelFd()
{
    // Created once, on first use, even under concurrent calls (a function-local static). Nothing
    // here ever reads it, so after one write it stays readable for every later poll.
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

// Checked before each poll, so waits that begin after cancelAll also return cancelled at once.
std::atomic<bool> g_cancelled { false };

// Children killed whose end we could not see in time (a process stuck in the kernel): reaped
// whenever a later wait ends, so that none stays a zombie for good.
std::mutex g_lateMutex;
std::vector<pid_t> g_late;

void reapLate()
{
    const std::lock_guard lock(g_lateMutex);
    // waitpid with WNOHANG returns 0 while the child is still running. A pid or an error (already
    // reaped) drops it from the list.
    std::erase_if(g_late, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

} // namespace

void cancelAll()
{
    g_cancelled = true;
    const eventfd_t one = 1;
    // The write's result is ignored: the flag set above already makes every later wait return
    // cancelled.
    [[maybe_unused]] const ssize_t n = ::write(cancelFd(), &one, sizeof one);
}

bool cancelled()
{
    return g_cancelled;
}

Outcome waitReadable(const int *fds, int count, const QDeadlineTimer &deadline, int *which)
{
    pollfd polls[8];
    Q_ASSERT(count < 8);
    for (int i = 0; i < count; ++i)
        polls[i] = { fds[i], POLLIN, 0 };
    // The cancel descriptor takes the slot after the caller's, so at most 7 caller descriptors
    // fit.
    polls[count] = { cancelFd(), POLLIN, 0 };
    for (;;) {
        if (g_cancelled)
            return Outcome::cancelled;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return Outcome::timedOut;
        // remainingTime is -1 for a deadline that never expires, which gives an unbounded poll.
        // Otherwise each poll is capped at 60 s and the loop recomputes: 90 s left polls 60 s,
        // then 30 s.
        const int rc = ::poll(polls, nfds_t(count + 1), left < 0 ? -1 : int(std::min<qint64>(left, 60000)));
        // Any poll error other than an interruption ends the wait as a timeout.
        if (rc < 0 && errno != EINTR)
            return Outcome::timedOut;
        if (rc <= 0)
            continue;
        // Cancellation is checked before the caller's descriptors, so it wins when both fire
        // together.
        if (polls[count].revents != 0)
            return Outcome::cancelled;
        for (int i = 0; i < count; ++i) {
            // Any revents counts, POLLHUP and POLLERR included.
            if (polls[i].revents != 0) {
                *which = i;
                return Outcome::ready;
            }
        }
    }
}

std::optional<Outcome> drain(int pipeFd, int pidfd, const QDeadlineTimer &deadline,
                             const std::function<bool(const char *, qsizetype)> &sink)
{
    const int fds[2] = { pipeFd, pidfd };
    bool exited = false;
    for (;;) {
        char buffer[64 * 1024];
        const ssize_t n = ::read(pipeFd, buffer, sizeof buffer);
        // Data goes to the sink and the loop reads again without polling, so the pipe is emptied
        // before any wait.
        if (n > 0) {
            if (!sink(buffer, qsizetype(n)))
                return std::nullopt;
            continue;
        }
        // End of file, a real error, or an empty pipe after the pidfd fired all end the drain
        // normally.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || exited)
            return std::nullopt;
        if (n < 0 && errno == EINTR)
            continue;
        int which = -1;
        // Without a pidfd only the pipe is watched.
        const Outcome outcome = waitReadable(fds, pidfd < 0 ? 1 : 2, deadline, &which);
        if (outcome != Outcome::ready)
            return outcome;
        // Index 1 is the pidfd. Once it fires, the next empty read ends the drain instead of
        // waiting.
        exited = which == 1;
    }
}

bool reap(pid_t child, int pidfd, const QDeadlineTimer &deadline, int *status)
{
    reapLate();
    int which = -1;
    for (;;) {
        const pid_t rc = ::waitpid(child, status, WNOHANG);
        // An error other than EINTR (such as ECHILD) counts as reaped, and status is then left
        // untouched.
        if (rc == child || (rc < 0 && errno != EINTR))
            return true;
        if (rc < 0)
            continue;
        // Without a pidfd there is nothing to wait on, so a child that has not yet ended is killed
        // at once.
        if (pidfd < 0 || waitReadable(&pidfd, 1, deadline, &which) != Outcome::ready) {
            killAndReap(child, pidfd);
            return false;
        }
    }
}

bool killAndReap(pid_t child, int pidfd)
{
    // Our own child, not yet reaped: its pid cannot have been taken by another process.
    ::kill(child, SIGKILL);
    const QDeadlineTimer deadline(500);
    while (!deadline.hasExpired()) {
        const pid_t rc = ::waitpid(child, nullptr, WNOHANG);
        if (rc == child || (rc < 0 && errno != EINTR)) {
            reapLate();
            return true;
        }
        pollfd p { pidfd, POLLIN, 0 };
        // Polls the pidfd for the remaining time, or sleeps 10 ms when there is no pidfd or the
        // poll fails.
        if (pidfd < 0 || ::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) < 0)
            ::usleep(10000);
    }
    // Left for reapLate, so a later reap or kill collects it once it finally ends.
    const std::lock_guard lock(g_lateMutex);
    g_late.push_back(child);
    return false;
}

QString describe(Outcome outcome, std::chrono::milliseconds limit)
{
    if (outcome == Outcome::cancelled)
        return QStringLiteral("was cut short: the daemon is stopping");
    return QStringLiteral("did not answer within %1 ms").arg(limit.count());
}

} // namespace UserWait
