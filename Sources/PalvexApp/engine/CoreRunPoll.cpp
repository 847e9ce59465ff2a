// The heartbeat of every run: the poll loop watches a run, decides when it is ready and drives
// the live-data refreshes.
#include "engine/CoreRun.h"

#include "Platform/Clock.h"
#include "Platform/ProcessProbe.h"
#include "api/APIClient.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreServices.h"
#include "engine/LiveData.h"
#include "engine/Routing.h"

#include <cerrno>

namespace {

bool isActive(const CoreState &state)
{
    return state.kind() == CoreState::Kind::starting || state.kind() == CoreState::Kind::running;
}

// With no window shown, every tenth tick refreshes the live data.
constexpr int hiddenRefreshTicks = 10;
// With no window shown and the tray showing speeds, they are sampled every tick while traffic moves
// and on every fifth while it rests (aligned with the tenth ticks): a transfer that starts shows
// within five seconds, and a machine at rest is woken about once a second in all.
constexpr int restingRatesTicks = 5;

// At least `interval` has passed since `last`; the distant past is always long enough ago.
bool dueAfter(CoreRun::MonotonicTime last, CoreRun::MonotonicTime now, std::chrono::milliseconds interval)
{
    return last == CoreRun::MonotonicTime::min() || now - last >= interval;
}

} // namespace

void CoreRun::startPollRun()
{
    // An earlier handle is replaced without cancelling: the loop guards itself by its run's identity.
    m_pollTask = TaskHandle {};
    poll(m_pollTask->token);
}

QCoro::Task<> CoreRun::poll(CancelToken token)
{
    QPointer<CoreRun> self(this);
    if (!isActive(m_state))
        co_return;
    auto run = std::make_shared<PollRun>();
    run->id = QUuid::createUuid();
    run->token = token;
    m_monitoringID = run->id;
    m_live.beginRun();
    // Ends the run's side of the live data when the loop returns, by whichever exit.
    struct RunEnd {
        QPointer<CoreRun> run;
        QUuid id;
        ~RunEnd()
        {
            if (run)
                run->endPollRun(id);
        }
    };
    const RunEnd end { self, run->id };

    while (!token.isCancelled()) {
        const bool goOn = co_await tick(run);
        if (!goOn || !self)
            co_return;
        ++run->tick;
        const CoreDurations &durations = m_services.durations;
        const bool starting = m_state.kind() == CoreState::Kind::starting;
        const std::chrono::milliseconds delay = starting ? durations.pollStarting : durations.pollRunning;
        // The clock is held: it outlives a Core destroyed while the loop sleeps.
        const std::shared_ptr<Clock> clock = m_services.clock;
        if (const int idle = starting ? 0 : idleTicksAhead(*run, clock->monotonicNow(), delay); idle > 0) {
            // The stream's traffic event comes once a second: the tick after the idle ones runs
            // with the event nearest its time, up to a quarter tick early; without one it comes a
            // tenth of a tick late, which lets the next event catch it.
            run->tick += idle;
            const std::chrono::milliseconds span = (idle + 1) * delay;
            const CancelToken wake = CancelToken::create();
            const QObject guard;
            token.onCancel(&guard, [wake] { wake.cancel(); });
            m_live.setPollRider(wake, clock->monotonicNow() + span - delay / 4);
            co_await clock->sleep(m_live.eventsConnected() ? span + delay / 10 : span, wake);
            if (!self)
                co_return;
            m_live.setPollRider(std::nullopt);
            continue;
        }
        co_await clock->sleep(delay, token);
        if (!self)
            co_return;
    }
}

QCoro::Task<bool> CoreRun::tick(std::shared_ptr<PollRun> run)
{
    QPointer<CoreRun> self(this);
    if (!isActive(m_state))
        co_return false;
    const auto isStarting = [this] { return m_state.kind() == CoreState::Kind::starting; };
    const auto isRunning = [this] { return m_state.kind() == CoreState::Kind::running; };

    // A root core is not our child: it is watched by its pid, and its log file is read while the
    // event stream does not bring the lines.
    if (const std::optional<qint32> pid = m_rootPID) {
        if (!m_live.eventsConnected())
            followLog();
        const int error = *pid < 1 ? ESRCH : m_services.processes->signalZero(*pid);
        if (error != 0 && error != EPERM) {
            followLog();
            const ChangeBatch batch(*m_status.batcher());
            exited(m_stopping ? 0 : 1);
            co_return false;
        }
    }

    const bool refreshes = m_live.windowVisible() || run->tick % hiddenRefreshTicks == 0;
    // Anything that comes back after the run was replaced or cancelled is dropped.
    const auto current = [&self, &run] { return self && self->m_monitoringID == run->id && !run->token.isCancelled(); };

    // Readiness: the core that was started answers with its own pid. In preview mode and for the
    // tunnel any answering core is the one.
    if (const std::optional<APIClient> client = m_core.api(); client && isStarting()) {
        std::optional<CoreStatus> status;
        try {
            CoreStatus answer = co_await client->status(run->token);
            status = std::move(answer);
        } catch (...) {
        }
        if (!self)
            co_return false;
        if (status && current() && isStarting()) {
            std::optional<qint64> expected;
            if (m_process)
                expected = m_process->processId();
            else if (m_rootPID)
                expected = *m_rootPID;
            const bool anyCore = m_networkExtensionActive || m_attached;
            if (anyCore || (expected && *expected == status->pid)) {
                if (m_runningSummary)
                    m_runningSummary->enhancedMode = status->enhancedMode;
                co_await m_hooks.restoreRoutingPreferences(*client);
                if (!self)
                    co_return false;
                if (current() && isStarting()) {
                    setState(CoreState::running());
                    m_hooks.refreshSystemProxy();
                }
            }
        }
    }

    // Policy groups and the outbound mode, on every other refreshing tick. The reads go out
    // together, and with them the traffic sample the tick takes below, so that their replies wake
    // the process about once rather than one after another; what they bring is applied in the
    // same order as before.
    std::optional<QCoro::Task<>> trafficRead;
    if (const std::optional<APIClient> client = m_core.api(); client && isRunning() && refreshes && run->tick % 2 == 0) {
        if (!m_live.eventsConnected())
            trafficRead.emplace(m_hooks.sampleTraffic(*client));
        const bool readStatus = !m_attached && followServedProfile;
        const bool readMode = !m_routing.changingMode();
        const bool readRoute = !m_routing.changingGlobalRoute();
        const QCoro::Task<bool> policiesRead = m_hooks.refreshPolicies(*client);
        std::optional<QCoro::Task<CoreStatus>> statusRead;
        if (readStatus)
            statusRead.emplace(client->status(run->token));
        std::optional<QCoro::Task<QString>> modeRead;
        if (readMode)
            modeRead.emplace(client->mode(run->token));
        std::optional<QCoro::Task<GlobalRoute>> routeRead;
        if (readRoute)
            routeRead.emplace(client->globalRoute(run->token));

        const bool published = co_await policiesRead;
        Q_UNUSED(published);
        std::optional<CoreStatus> status;
        if (statusRead) {
            try {
                CoreStatus answer = co_await *statusRead;
                status = std::move(answer);
            } catch (...) {
            }
        }
        std::optional<QString> mode;
        if (modeRead) {
            try {
                QString answer = co_await *modeRead;
                mode = std::move(answer);
            } catch (...) {
            }
        }
        std::optional<GlobalRoute> route;
        if (routeRead) {
            try {
                GlobalRoute answer = co_await *routeRead;
                route = std::move(answer);
            } catch (...) {
            }
        }
        if (!self)
            co_return false;
        // What the core serves wins over what a lost reply left shown: first the profile, then
        // (once the profiles agree) the mode.
        bool sameProfile = true;
        if (status && current() && !status->config.isEmpty()
            && !ConfigOperations::samePath(status->config, m_config.configPath())) {
            sameProfile = false;
            co_await followServedProfile(status->config, *client);
            if (!self)
                co_return false;
        }
        // A mode change that began meanwhile wins over what the core said before it.
        if (sameProfile && mode && current() && !m_routing.changingMode())
            m_routing.adoptCoreMode(*mode);
        if (sameProfile && route && current() && !m_routing.changingGlobalRoute())
            m_routing.adoptCoreGlobalRoute(std::move(*route));
    }

    if (run->token.isCancelled())
        co_return false;

    // The tray's live speeds on the ticks in between, while no window is visible.
    if (const std::optional<APIClient> client = m_core.api();
        client && isRunning() && !refreshes && hiddenRatesDue(run->tick) && !m_live.eventsConnected()) {
        co_await m_hooks.sampleTraffic(*client);
        if (!self)
            co_return false;
    }

    // Live data; every flag is read again after each wait.
    if (const std::optional<APIClient> client = m_core.api(); client && isRunning() && refreshes) {
        if (isRunning() && m_live.windowVisible() && !m_live.eventStreamFollowed()) {
            // The follower takes its cancellation token from the event task, which is set first.
            m_live.setEventTask(TaskHandle {});
            m_hooks.followEvents(*client);
        }
        if (trafficRead) {
            co_await *trafficRead;
            if (!self)
                co_return false;
        } else if (!m_live.eventsConnected()) {
            co_await m_hooks.sampleTraffic(*client);
            if (!self)
                co_return false;
        }
        if (m_live.windowVisible() && !m_live.eventsConnected()) {
            co_await m_hooks.refreshConnections(*client);
            if (!self)
                co_return false;
        }
        if (m_live.windowVisible() && !m_live.eventsConnected() && !m_live.activeConnectionObservers().isEmpty()) {
            co_await m_hooks.refreshActiveConnections(*client);
            if (!self)
                co_return false;
        }
        const CoreDurations &durations = m_services.durations;
        const Clock &clock = *m_services.clock;
        if (dueAfter(m_lastSubscriptionPoll, clock.monotonicNow(), durations.subscriptionInterval)) {
            // Counted as done even when the read fails: the next one is a full interval later.
            m_lastSubscriptionPoll = clock.monotonicNow();
            std::optional<QList<SubscriptionStatus>> subscriptions;
            try {
                QList<SubscriptionStatus> answer = co_await client->subscriptions(run->token);
                subscriptions = std::move(answer);
            } catch (...) {
            }
            if (!self)
                co_return false;
            if (subscriptions && current())
                m_hooks.receiveSubscriptions(std::move(*subscriptions));
        }
        const std::chrono::milliseconds statsInterval
            = m_live.windowVisible() ? durations.statsInterval : durations.statsIntervalHidden;
        if (!run->lastStats || m_services.clock->monotonicNow() - *run->lastStats >= statsInterval) {
            co_await m_hooks.sampleStats(*client);
            if (!self)
                co_return false;
            run->lastStats = m_services.clock->monotonicNow();
        }
    }
    co_return true;
}

int CoreRun::idleTicksAhead(const PollRun &run, MonotonicTime now, std::chrono::milliseconds delay) const
{
    int idle = 0;
    while (idle < hiddenRefreshTicks && tickIdle(run, run.tick + idle, now + (idle + 1) * delay))
        ++idle;
    return idle;
}

bool CoreRun::tickIdle(const PollRun &run, int tick, MonotonicTime at) const
{
    // A root core is watched by its pid on every tick.
    if (m_state.kind() != CoreState::Kind::running || m_rootPID)
        return false;
    if (!m_live.windowVisible())
        return tick % hiddenRefreshTicks != 0 && !hiddenRatesDue(tick);
    // Policies come on every other tick; a stream that is not followed and connected leaves the
    // polls to do its work.
    if (tick % 2 == 0 || !m_live.eventStreamFollowed() || !m_live.eventsConnected())
        return false;
    const CoreDurations &durations = m_services.durations;
    if (dueAfter(m_lastSubscriptionPoll, at, durations.subscriptionInterval))
        return false;
    return run.lastStats && at - *run.lastStats < durations.statsInterval;
}

bool CoreRun::hiddenRatesDue(int tick) const
{
    return m_live.ratesWatched() && (!m_live.ratesAtRest() || tick % restingRatesTicks == 0);
}

void CoreRun::endPollRun(const QUuid &runID)
{
    // A newer run owns the event stream and the rate source now.
    if (m_monitoringID != runID)
        return;
    m_live.stopEventStream();
}
