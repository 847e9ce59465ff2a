/*
 * Scripted fakes for the platform: a clock that moves only when told, tool and privileged runners
 * that record each call and answer from handlers or results the test sets, a process table looked
 * up by pid, and a port-owner map guarded by a mutex that counts lookups.
 */
#include "PlatformFakes.h"

#include <QTimeZone>

#include <cerrno>

// The wall time starts at a fixed instant and the monotonic clock an hour past its zero point, so
// every run sees the same times.
ManualClock::ManualClock()
    : m_now(QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC))
    , m_monotonic(std::chrono::steady_clock::time_point {} + std::chrono::hours(1))
{
}

// Each requested delay is recorded before being handed to Clock's own sleep.
QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds delay, CancelToken token) const
{
    sleeps.append(delay);
    return Clock::sleep(delay, std::move(token));
}

// advance moves the wall, monotonic and boot clocks together; suspend skips monotonic. advance(5s)
// then suspend(10s) leaves wall and boot 15 s later but monotonic only 5 s later.
void ManualClock::advance(std::chrono::milliseconds step)
{
    m_now = m_now.addMSecs(step.count());
    m_monotonic += step;
    m_boot += step;
}

void ManualClock::suspend(std::chrono::milliseconds duration)
{
    m_now = m_now.addMSecs(duration.count());
    m_boot += duration;
}

QCoro::Task<ToolResult> FakeToolRunner::run(QString program, QStringList arguments,
    QHash<QString, QString> environment, std::optional<std::chrono::milliseconds> timeout,
    std::optional<QByteArray> input)
{
    // The call is recorded first; then asyncHandler wins, then handler, then queued results in
    // order, and fallback once the queue is empty.
    Call call { program, arguments, environment, timeout, input };
    calls.append(call);
    if (asyncHandler)
        co_return co_await asyncHandler(call);
    if (handler)
        co_return handler(call);
    if (!results.isEmpty())
        co_return results.takeFirst();
    co_return fallback;
}

QCoro::Task<ServiceResult<QString>> FakePrivilegedRunner::run(QStringList command)
{
    commands.append(command);
    // effect runs before the same fixed result is returned for every command.
    if (effect)
        effect(command);
    co_return result;
}

int FakeProcessProbe::signalZero(pid_t pid) const
{
    // Pids below 1 report ESRCH without a lookup.
    if (pid < 1)
        return ESRCH;
    auto it = processes.constFind(pid);
    return it == processes.cend() ? ESRCH : it->signalZeroErrno;
}

std::optional<QString> FakeProcessProbe::commandName(pid_t pid) const
{
    auto it = processes.constFind(pid);
    // Hidden processes answer nothing for name, path or owner, yet signalZero still sees them.
    return it == processes.cend() || it->hidden ? std::nullopt : std::optional(it->commandName);
}

std::optional<QString> FakeProcessProbe::executablePath(pid_t pid) const
{
    auto it = processes.constFind(pid);
    if (it == processes.cend() || it->hidden || it->executablePath.isEmpty())
        return std::nullopt;
    return it->executablePath;
}

std::optional<uid_t> FakeProcessProbe::ownerUid(pid_t pid) const
{
    auto it = processes.constFind(pid);
    return it == processes.cend() || it->hidden ? std::nullopt : std::optional(it->uid);
}

int FakeProcessProbe::sendSignal(pid_t pid, int signal) const
{
    // Signal 0 is a probe and is not recorded; other signals are recorded and then answered as a
    // probe, so sending one never changes the process table.
    if (signal == 0)
        return signalZero(pid);
    signalsSent.append({ pid, signal });
    return signalZero(pid);
}

QList<PortOwner> FakePortOwners::listeners(quint16 port) const
{
    // The mutex guards the map and the counter against concurrent callers; each lookup counts,
    // including one for a port with no owners.
    QMutexLocker lock(&m_mutex);
    ++m_lookups;
    // A port never set yields an empty list.
    return m_owners.value(port);
}

void FakePortOwners::set(quint16 port, QList<PortOwner> owners)
{
    QMutexLocker lock(&m_mutex);
    m_owners.insert(port, std::move(owners));
}

int FakePortOwners::lookups() const
{
    QMutexLocker lock(&m_mutex);
    return m_lookups;
}
