// Waits on something a user controls (a child that became the user, a file on the user's FUSE
// mount) always end: at a deadline, or at once when the daemon stops. A child whose wait ended so
// is killed; its message says what did not answer.
#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace UserWait {

// How long a child that became the user may take before it is killed (the daemon's settings may
// shorten it for tests).
inline constexpr std::chrono::milliseconds kUserChildLimit { 5000 };

enum class Outcome { ready, timedOut, cancelled };

// Ends every wait now and later (the daemon stops): each returns `cancelled`.
void cancelAll();
bool cancelled();

// Until one of `fds` is readable (its index in `which`), the deadline passes or the daemon stops.
Outcome waitReadable(const int *fds, int count, const QDeadlineTimer &deadline, int *which);

// Reads what a child writes into the read end `pipeFd` (non-blocking) and hands it to `sink`, until
// the pipe ends, or the child is gone and what it wrote is drained: the end of the pipe alone is
// not enough, since a child forked meanwhile from another thread holds its write end for a moment
// too. Stops early when `sink` returns false. nullopt when it ended so; else what ended the wait.
std::optional<Outcome> drain(int pipeFd, int pidfd, const QDeadlineTimer &deadline,
                             const std::function<bool(const char *, qsizetype)> &sink);

// Kills a child of ours (SIGKILL; also a stopped one) and reaps it; one that does not go within
// half a second (a read its FUSE server took and never answers keeps it in the kernel) is reaped
// later, by a later call.
// True when it went in time.
bool killAndReap(pid_t child, int pidfd);
// Reaps a child that has ended or is about to (its pidfd readable), bounded by `deadline`; false
// when it was still there, and then it is killed.
bool reap(pid_t child, int pidfd, const QDeadlineTimer &deadline, int *status);

// "did not answer within N ms" / "was stopped by the daemon's end", for a refusal.
QString describe(Outcome outcome, std::chrono::milliseconds limit);

} // namespace UserWait
