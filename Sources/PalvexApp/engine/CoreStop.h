// Waiting for a core to end and stopping a root core. These read no state of Core and are bound to
// no thread, so quitting can run them while the main thread is blocked.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

#include <sys/types.h>

class HelperClient;
class PrivilegedRunner;
class ProcessProbe;

namespace CoreStop {

using ms = std::chrono::milliseconds;

// The services a root stop talks to, shared so that a stop outliving its caller stays sound.
struct Services {
    std::shared_ptr<HelperClient> helper;
    std::shared_ptr<PrivilegedRunner> privileged;
    std::shared_ptr<const ProcessProbe> probe;
    // The kernel's command name of a core process: LaunchRules::coreExecutableName.
    QString coreName;
    // The user the application runs as: a root core or one of this user's may be interrupted.
    uid_t currentUid = 0;
};

struct Waits {
    ms exitWait { 12000 };
    ms exitPoll { 50 };
};

QString invalidPidMessage(qint64 pid);
QString timeoutMessage(qint64 pid);

// Returns once the process is gone; fails with the time-out text when it still lives at the
// deadline. A process of another user counts as alive.
QCoro::Task<ServiceResult<>> waitForExit(std::shared_ptr<const ProcessProbe> probe, pid_t pid, ms timeout, ms poll);
// The same, sleeping the calling thread.
ServiceResult<> waitForExitBlocking(const ProcessProbe &probe, pid_t pid, ms timeout, ms poll);

// What the privileged interrupt found when it was about to signal.
enum class InterruptOutcome {
    signalled,
    gone, // the pid no longer names a core of root or this user: the core has ended
};

// The argv run with administrator rights to interrupt a core. It checks, right before it signals,
// that the process is still the core (its command name) and belongs to root or this user; the
// values go in as separate arguments, never into the script's text.
QStringList interruptCommand(pid_t pid, const QString &coreName, uid_t currentUid);
// What the interrupt command prints when the process is no longer the core.
extern const QString notCoreMarker;

// Interrupts a root core through a command run with administrator rights; checks first, so that
// no authorisation is asked for a process that is no longer the core.
QCoro::Task<ServiceResult<InterruptOutcome>> privilegedInterrupt(Services services, pid_t pid);

// Stops a root core: through the daemon when it started it, else with the privileged interrupt;
// then waits for it to end.
QCoro::Task<ServiceResult<>> stopRoot(Services services, pid_t pid, bool viaHelper, Waits waits);

// Runs stopRoot(pid, viaHelper false) on a thread of its own and blocks the calling thread until it
// ends or `limit` has passed. Failures are swallowed: this is for quitting.
void stopRootBlocking(Services services, pid_t pid, Waits waits, ms limit);

} // namespace CoreStop
