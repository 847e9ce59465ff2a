#include "engine/CoreStop.h"

#include "Platform/PrivilegedRunner.h"
#include "Platform/ProcessProbe.h"
#include "Platform/Text.h"
#include "system/HelperClient.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <thread>

using namespace Qt::StringLiterals;

namespace CoreStop {

const QString notCoreMarker = u"not-core"_s;

namespace {

// Run by /bin/sh as root with the pid, the core's command name and the user's uid as $1..$3. It
// uses only shell built-ins, so nothing is looked up on a path.
const QString interruptScript = uR"(pid=$1
name=$2
uid=$3
comm=
read -r comm 2>/dev/null < "/proc/$pid/comm" || exit 0
owner=
while read -r key real rest; do
  if [ "$key" = "Uid:" ]; then owner=$real; break; fi
done 2>/dev/null < "/proc/$pid/status"
if [ "$comm" != "$name" ] || { [ "$owner" != 0 ] && [ "$owner" != "$uid" ]; }; then
  echo not-core
  exit 0
fi
kill -INT "$pid"
)"_s;

// Whether the pid, read from here, still names the core. A process whose name or owner cannot be
// read (another user's, under a /proc that hides it) is unknown, never taken for ended: only the
// kernel's "no such process" says that.
enum class Identity { core, other, unknown, gone };

Identity identify(const ProcessProbe &probe, pid_t pid, const QString &coreName, uid_t currentUid)
{
    if (probe.signalZero(pid) == ESRCH)
        return Identity::gone;
    const std::optional<QString> name = probe.commandName(pid);
    const std::optional<uid_t> owner = probe.ownerUid(pid);
    if (!name || !owner)
        return Identity::unknown;
    return *name == coreName && (*owner == 0 || *owner == currentUid) ? Identity::core : Identity::other;
}

} // namespace

QString invalidPidMessage(qint64 pid)
{
    return u"invalid core PID: "_s + QString::number(pid);
}

QString timeoutMessage(qint64 pid)
{
    return u"内核停止超时 (pid "_s + QString::number(pid) + u")"_s;
}

QCoro::Task<ServiceResult<>> waitForExit(std::shared_ptr<const ProcessProbe> probe, pid_t pid, ms timeout, ms poll)
{
    if (pid < 1)
        co_return ServiceResult<>::failure(invalidPidMessage(pid));
    const QDeadlineTimer deadline(timeout);
    while (probe->isAlive(pid) && !deadline.hasExpired())
        co_await QCoro::sleepFor(poll);
    if (!probe->isAlive(pid))
        co_return ServiceResult<> {};
    co_return ServiceResult<>::failure(timeoutMessage(pid));
}

ServiceResult<> waitForExitBlocking(const ProcessProbe &probe, pid_t pid, ms timeout, ms poll)
{
    if (pid < 1)
        return ServiceResult<>::failure(invalidPidMessage(pid));
    const QDeadlineTimer deadline(timeout);
    while (probe.isAlive(pid) && !deadline.hasExpired())
        std::this_thread::sleep_for(poll);
    if (!probe.isAlive(pid))
        return {};
    return ServiceResult<>::failure(timeoutMessage(pid));
}

QStringList interruptCommand(pid_t pid, const QString &coreName, uid_t currentUid)
{
    return { u"/bin/sh"_s, u"-c"_s, interruptScript, u"palvex-interrupt"_s, QString::number(pid), coreName,
        QString::number(currentUid) };
}

QCoro::Task<ServiceResult<InterruptOutcome>> privilegedInterrupt(Services services, pid_t pid)
{
    if (pid < 1)
        co_return ServiceResult<InterruptOutcome>::failure(invalidPidMessage(pid));
    // A pid that names no process, or a readable other program, means the core has ended; an unknown
    // one is left to the command, which checks again as root before it signals.
    const Identity identity = identify(*services.probe, pid, services.coreName, services.currentUid);
    if (identity == Identity::gone || identity == Identity::other)
        co_return InterruptOutcome::gone;
    const QStringList command = interruptCommand(pid, services.coreName, services.currentUid);
    const ServiceResult<QString> ran = co_await services.privileged->run(command);
    if (!ran)
        co_return ran.error();
    if (Text::trimWhitespace(*ran) == notCoreMarker)
        co_return InterruptOutcome::gone;
    co_return InterruptOutcome::signalled;
}

QCoro::Task<ServiceResult<>> stopRoot(Services services, pid_t pid, bool viaHelper, Waits waits)
{
    if (pid < 1)
        co_return ServiceResult<>::failure(invalidPidMessage(pid));
    if (viaHelper) {
        const ServiceResult<> stopped = co_await services.helper->stop();
        if (!stopped)
            co_return stopped;
    } else {
        const ServiceResult<InterruptOutcome> interrupted = co_await privilegedInterrupt(services, pid);
        if (!interrupted)
            co_return interrupted.error();
        if (*interrupted == InterruptOutcome::gone)
            co_return ServiceResult<> {};
    }
    const ServiceResult<> waited = co_await waitForExit(services.probe, pid, waits.exitWait, waits.exitPoll);
    co_return waited;
}

void stopRootBlocking(Services services, pid_t pid, Waits waits, ms limit)
{
    // The worker keeps its own copies of everything it touches; when the limit passes first it is
    // left to finish (or to end with the process) and deletes itself.
    auto done = std::make_shared<QSemaphore>();
    QThread *worker = QThread::create([services, pid, waits, done] {
        QCoro::waitFor(stopRoot(services, pid, false, waits));
        done->release();
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    if (done->tryAcquire(1, int(limit.count())))
        worker->wait();
}

} // namespace CoreStop
