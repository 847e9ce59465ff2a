#include "engine/CoreStartup.h"

#include "Platform/Clock.h"
#include "Platform/ProcessProbe.h"
#include "api/APIClient.h"
#include "engine/Core.h"

#include <cerrno>

// MARK: - Poll loop

namespace {

bool isActive(const Core::State &state)
{
    return state.kind() == Core::State::Kind::starting || state.kind() == Core::State::Kind::running;
}

bool isStarting(const Core &core)
{
    return core.state().kind() == Core::State::Kind::starting;
}

bool isRunning(const Core &core)
{
    return core.state().kind() == Core::State::Kind::running;
}

// At least `interval` has passed since `last`; the distant past is always long enough ago.
bool dueAfter(Core::MonotonicTime last, Core::MonotonicTime now, std::chrono::milliseconds interval)
{
    return last == Core::MonotonicTime::min() || now - last >= interval;
}

// Ends the run's side of the live data when the loop returns, by whichever exit.
struct RunEnd {
    QPointer<Core> core;
    QUuid runID;
    ~RunEnd()
    {
        if (core)
            CoreStartup::endRun(*core, runID);
    }
};

} // namespace

void CoreStartup::startPollRun(Core &core)
{
    core.m_pollTask = TaskHandle {};
    core.pollLoop();
}

QCoro::Task<> Core::pollLoop()
{
    return CoreStartup::poll(QPointer<Core>(this), m_pollTask ? m_pollTask->token : CancelToken::create());
}

QCoro::Task<> CoreStartup::poll(QPointer<Core> core, CancelToken token)
{
    if (!core || !isActive(core->state()))
        co_return;
    auto run = std::make_shared<Run>();
    run->id = QUuid::createUuid();
    run->token = token;
    core->m_monitoringID = run->id;
    core->m_usesConnectionAPI = true;
    core->m_clearedConnectionIDs.clear();
    const RunEnd end { core, run->id };

    while (!token.isCancelled()) {
        const bool goOn = co_await tick(core, run);
        if (!goOn || !core)
            co_return;
        ++run->tick;
        const CoreDurations &durations = core->services().durations;
        const std::chrono::milliseconds delay = isStarting(*core) ? durations.pollStarting : durations.pollRunning;
        // The clock is held: it outlives a Core destroyed while the loop sleeps.
        const std::shared_ptr<Clock> clock = core->services().clock;
        co_await clock->sleep(delay, token);
        if (!core)
            co_return;
    }
}

QCoro::Task<bool> CoreStartup::tick(QPointer<Core> core, std::shared_ptr<Run> run)
{
    if (!core || !isActive(core->state()))
        co_return false;

    // A root core is not our child: it is watched by its pid, and its log file is read while the
    // event stream does not bring the lines.
    if (const std::optional<qint32> pid = core->m_rootPID) {
        if (!core->m_eventsConnected)
            core->followLog();
        const int error = *pid < 1 ? ESRCH : core->services().processes->signalZero(*pid);
        if (error != 0 && error != EPERM) {
            core->followLog();
            core->exited(core->m_stopping ? 0 : 1);
            co_return false;
        }
    }

    const bool refreshes = core->m_windowVisible || run->tick % 10 == 0;
    // Anything that comes back after the run was replaced or cancelled is dropped.
    const auto current = [&core, &run] {
        return core && core->m_monitoringID == run->id && !run->token.isCancelled();
    };

    // Readiness: the core that was started answers with its own pid. In preview mode and for the
    // tunnel any answering core is the one.
    if (const std::optional<APIClient> client = core->api(); client && isStarting(*core)) {
        std::optional<CoreStatus> status;
        try {
            CoreStatus answer = co_await client->status(run->token);
            status = std::move(answer);
        } catch (...) {
        }
        if (!core)
            co_return false;
        if (status && current() && isStarting(*core)) {
            std::optional<qint64> expected;
            if (core->m_process)
                expected = core->m_process->processId();
            else if (core->m_rootPID)
                expected = *core->m_rootPID;
            const bool anyCore = core->m_networkExtensionActive || core->m_attachment;
            if (anyCore || (expected && *expected == status->pid)) {
                if (core->m_runningSummary)
                    core->m_runningSummary->enhancedMode = status->enhancedMode;
                co_await core->restoreRoutingPreferences(*client);
                if (!core)
                    co_return false;
                if (current() && isStarting(*core)) {
                    core->setState(Core::State::running());
                    core->refreshSystemProxy();
                }
            }
        }
    }

    // Policy groups and the outbound mode, on every other refreshing tick.
    if (const std::optional<APIClient> client = core->api();
        client && isRunning(*core) && refreshes && run->tick % 2 == 0) {
        const bool published = co_await core->refreshPolicies(*client);
        Q_UNUSED(published);
        if (!core)
            co_return false;
        if (!core->m_changingMode) {
            std::optional<QString> mode;
            try {
                QString answer = co_await client->mode(run->token);
                mode = std::move(answer);
            } catch (...) {
            }
            if (!core)
                co_return false;
            // A mode change that began meanwhile wins over what the core said before it.
            if (mode && current() && !core->m_changingMode && *mode != core->m_mode)
                core->setMode(*mode);
        }
    }

    if (run->token.isCancelled())
        co_return false;

    // Live data; every flag is read again after each wait.
    if (const std::optional<APIClient> client = core->api(); client && isRunning(*core) && refreshes) {
        if (isRunning(*core) && core->m_windowVisible && !core->m_eventTask) {
            // The follower takes its cancellation token from eventTask, which is set first.
            core->m_eventTask = TaskHandle {};
            core->followEvents(*client);
        }
        if (!core->m_eventsConnected) {
            co_await core->sampleTraffic(*client);
            if (!core)
                co_return false;
        }
        if (core->m_windowVisible && !core->m_eventsConnected) {
            co_await core->refreshConnections(*client);
            if (!core)
                co_return false;
        }
        if (core->m_windowVisible && !core->m_eventsConnected && !core->m_activeConnectionObservers.isEmpty()) {
            co_await core->refreshActiveConnections(*client);
            if (!core)
                co_return false;
        }
        const CoreDurations &durations = core->services().durations;
        const Clock &clock = *core->services().clock;
        if (dueAfter(core->m_lastSubscriptionPoll, clock.monotonicNow(), durations.subscriptionInterval)) {
            // Counted as done even when the read fails: the next one is a full interval later.
            core->m_lastSubscriptionPoll = clock.monotonicNow();
            std::optional<QList<SubscriptionStatus>> subscriptions;
            try {
                QList<SubscriptionStatus> answer = co_await client->subscriptions(run->token);
                subscriptions = std::move(answer);
            } catch (...) {
            }
            if (!core)
                co_return false;
            if (subscriptions && current())
                core->receiveSubscriptions(std::move(*subscriptions));
        }
        const std::chrono::milliseconds statsInterval
            = core->m_windowVisible ? durations.statsInterval : durations.statsIntervalHidden;
        if (!run->lastStats || clock.monotonicNow() - *run->lastStats >= statsInterval) {
            co_await core->sampleStats(*client);
            if (!core)
                co_return false;
            run->lastStats = core->services().clock->monotonicNow();
        }
    }
    co_return true;
}

void CoreStartup::endRun(Core &core, const QUuid &runID)
{
    // A newer run owns the event stream and the rate source now.
    if (core.m_monitoringID != runID)
        return;
    for (std::optional<TaskHandle> *task : { &core.m_eventTask, &core.m_eventRefreshTask }) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    if (core.m_rateSource.connected) {
        core.m_rateSource.connected = false;
        ++core.m_rateSource.revision;
        core.setEventsConnected(false);
        core.m_pollBaseline.reset();
    }
}
