// After the network changed: once it has been quiet and no switch is busy, restart enhanced mode
// (stale routes and DNS) or bring back a stopped core the system proxy still points at.
#include "engine/TakeoverOperations.h"

#include "Platform/Clock.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/SettingsKeys.h"
#include "engine/TakeoverState.h"
#include "system/SystemProxy.h"

#include <QPointer>

using namespace Qt::StringLiterals;

void TakeoverOperations::networkEnvironmentChanged()
{
    if (m_attached || m_run.networkExtensionActive()) {
        m_state.m_recoveryAfterCoreEnd = false;
        return;
    }
    // Boot time goes on while the machine sleeps, so a wake counts the sleep as quiet time.
    m_state.m_lastNetworkChangeAt = m_services.clock->bootTimeNow();
    if (m_state.m_networkRecoveryTask)
        return;
    const TaskHandle handle;
    m_state.m_networkRecoveryTask = handle;
    recover(handle);
}

void TakeoverOperations::coreEndedOnItsOwn()
{
    m_state.m_recoveryAfterCoreEnd = true;
}

QCoro::Task<> TakeoverOperations::recover(TaskHandle handle)
{
    QPointer<TakeoverOperations> core(this);
    co_await recoverOnce(handle.token);
    if (core && m_state.m_networkRecoveryTask == handle) {
        m_state.m_networkRecoveryTask.reset();
        m_state.m_recoveryAfterCoreEnd = false;
    }
}

QCoro::Task<> TakeoverOperations::recoverOnce(CancelToken token)
{
    QPointer<TakeoverOperations> core(this);
    const std::shared_ptr<Clock> clock = m_services.clock;
    const CoreDurations durations = m_services.durations;
    // Every change noted meanwhile moves the time the quiet period counts from.
    while (m_state.m_lastNetworkChangeAt && clock->bootTimeNow() - *m_state.m_lastNetworkChangeAt < durations.networkQuiet) {
        co_await clock->sleep(durations.networkRecoveryStep, token);
        if (!core || token.isCancelled())
            co_return;
    }
    for (int step = 0; !(canBeginTakeover() && !m_state.pendingTakeover()) && step < CoreDurations::networkRecoverySteps;
         ++step) {
        co_await clock->sleep(durations.networkRecoveryStep, token);
        if (!core || token.isCancelled())
            co_return;
    }
    if (!canToggleTakeover())
        co_return;

    const ConfigSummary summary = activeSummary();
    const bool running = m_run.state() == CoreState::running();
    const TakeoverSystemRef system = liveSystem();
    const SystemProxy::Status status = co_await system->status(summary.httpListen, summary.socksListen, running);
    if (!core || token.isCancelled())
        co_return;
    // A system proxy that is off or someone else's is left alone.
    if (!status.isAvailable || !(status.isPalvex || status.hasMatchingProxy))
        co_return;

    const bool coreRunning = m_run.coreRunning();
    if (coreRunning && !summary.enhancedMode && m_run.state() == CoreState::running())
        co_return;
    const std::chrono::nanoseconds now = clock->bootTimeNow();
    if (m_state.m_lastNetworkRecoveryAt && now - *m_state.m_lastNetworkRecoveryAt < durations.networkRecoverySpacing)
        co_return;
    m_state.m_lastNetworkRecoveryAt = now;

    if (coreRunning && summary.enhancedMode) {
        m_hooks.appendAppLog(u"APP"_s, TakeoverTexts::recoveryEnhanced);
        const std::optional<QString> failure
            = co_await m_hooks.changeTakeover(TakeoverMode::enhanced, true, false, std::nullopt, false, nullptr, nullptr);
        Q_UNUSED(failure); // the switch reports its own failures
        co_return;
    }
    const std::optional<QString> stored = SettingsKeys::lastTakeoverMode.read(m_defaults);
    TakeoverMode target = summary.enhancedMode ? TakeoverMode::enhanced : TakeoverMode::system;
    if (stored == u"off"_s || stored == u"system"_s)
        target = TakeoverMode::system;
    else if (stored == u"enhanced"_s)
        target = TakeoverMode::enhanced;
    const QString &reason = m_state.m_recoveryAfterCoreEnd ? TakeoverTexts::recoveryAfterCoreEnd : TakeoverTexts::recoveryStopped;
    m_hooks.appendAppLog(u"APP"_s, reason);
    const std::optional<QString> failure
        = co_await m_hooks.changeTakeover(target, false, false, std::nullopt, false, nullptr, nullptr);
    Q_UNUSED(failure);
}
