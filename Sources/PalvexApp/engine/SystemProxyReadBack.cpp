// Writing the system proxy through the daemon and reading it back until it shows what was asked,
// and the background refresh that keeps systemProxyOn true to the machine.
#include "engine/TakeoverOperations.h"

#include "Platform/Clock.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverState.h"
#include "api/FriendlyError.h"
#include "system/SystemProxy.h"

#include <QPointer>

namespace {

std::optional<TakeoverEndpoint> endpoint(const std::optional<QString> &listener)
{
    const std::optional<SystemProxy::Endpoint> split = SystemProxy::split(listener);
    if (!split)
        return std::nullopt;
    return TakeoverEndpoint { split->host, split->port };
}

bool settled(const SystemProxy::Status &status, bool enabled)
{
    if (!status.isAvailable)
        return false;
    return enabled ? status.isPalvex : !status.isPalvex && !status.hasMatchingProxy;
}

} // namespace

QCoro::Task<ServiceResult<>> TakeoverOperations::writeSystemProxy(bool enabled, TakeoverSystemRef system)
{
    QPointer<TakeoverOperations> core(this);
    const ConfigSummary listeners = listenerSummary();
    const std::optional<TakeoverEndpoint> http = endpoint(listeners.httpListen);
    const std::optional<TakeoverEndpoint> socks = endpoint(listeners.socksListen);
    if (enabled && !http && !socks)
        co_return ServiceResult<>::failure(TakeoverTexts::noListener);

    const ServiceResult<> set = co_await system->set(enabled, http, socks);
    if (!core)
        co_return ServiceResult<>::failure(RunHelpers::cancelled);
    if (!set)
        co_return set;

    const std::shared_ptr<Clock> clock = m_services.clock;
    const CoreDurations durations = m_services.durations;
    const CancelToken lifetime = m_lifetime;
    bool running = m_run.state() == CoreState::running();
    SystemProxy::Status status = co_await system->status(listeners.httpListen, listeners.socksListen, running);
    if (!core)
        co_return ServiceResult<>::failure(RunHelpers::cancelled);
    const auto deadline = clock->monotonicNow() + durations.proxyReadBackLimit;
    while (!settled(status, enabled) && clock->monotonicNow() < deadline) {
        co_await clock->sleep(durations.proxyReadBackPoll, lifetime);
        if (!core || lifetime.isCancelled())
            co_return ServiceResult<>::failure(RunHelpers::cancelled);
        running = m_run.state() == CoreState::running();
        SystemProxy::Status again = co_await system->status(listeners.httpListen, listeners.socksListen, running);
        if (!core)
            co_return ServiceResult<>::failure(RunHelpers::cancelled);
        status = std::move(again);
    }
    if (!status.isAvailable)
        co_return ServiceResult<>::failure(TakeoverTexts::readBackUnavailable);
    {
        const ChangeBatch batch(*m_state.m_changes.batcher());
        m_state.setSystemProxyOn(status.isPalvex || status.hasMatchingProxy);
        m_state.setOtherSystemProxy(status.otherProxy());
    }
    if (!settled(status, enabled))
        co_return ServiceResult<>::failure(TakeoverTexts::readBackMismatch);
    co_return ServiceResult<> {};
}

void TakeoverOperations::systemProxyLost()
{
    if (m_attached)
        return;
    ++m_proxyLosses;
    // The daemon takes the proxy back as the connection ends (an update replacing it, a crash):
    // shown at once as not confirmed, until the re-apply's or a refresh's read lands.
    const bool wasOn = m_state.systemProxyOn();
    if (wasOn && !m_state.settingSystemProxy())
        m_state.setSystemProxyUnconfirmed(true);
    if (m_reapplying)
        return; // the re-apply under way sees it and starts over
    if (!wasOn)
        return;
    // A switch under way writes the proxy itself, and reads it at its end; enhanced mode does not
    // rest on it: what the desktop holds is read again.
    if (m_state.busy() || enhancedModeOn()) {
        refreshSystemProxy();
        return;
    }
    reapplySystemProxy(m_lifetime);
}

QCoro::Task<> TakeoverOperations::reapplySystemProxy(CancelToken token)
{
    QPointer<TakeoverOperations> core(this);
    m_reapplying = true;
    m_hooks.appendLog(std::nullopt, QStringLiteral("APP"), TakeoverTexts::proxyLost, false);
    const std::shared_ptr<Clock> clock = m_services.clock;
    std::chrono::milliseconds pause = m_services.durations.proxyLostRetry;
    ServiceResult<> applied = ServiceResult<>::failure(QString());
    for (int attempt = 0; attempt < CoreDurations::proxyLostAttempts; ++attempt) {
        if (attempt > 0) {
            co_await clock->sleep(pause, token);
            pause *= 2;
        }
        if (!core || token.isCancelled())
            co_return;
        // The user turned it off meanwhile, or a switch took over.
        if (m_state.busy() || enhancedModeOn()) {
            m_reapplying = false;
            co_return;
        }
        const quint64 losses = m_proxyLosses;
        applied = co_await writeSystemProxy(true, liveSystem());
        if (!core || token.isCancelled())
            co_return;
        if (applied && m_proxyLosses == losses)
            break;
        if (applied) {
            // Lost again while it was being read back: a new loss, counted afresh.
            attempt = -1;
            pause = m_services.durations.proxyLostRetry;
        }
    }
    if (applied) {
        m_reapplying = false;
        co_return;
    }
    // The switch shows what the desktop holds, read back, not "off": a daemon whose restore at its
    // stop ran out of time left the desktop pointing at the core.
    const TakeoverSystemRef system = liveSystem();
    const ConfigSummary listeners = listenerSummary();
    const bool running = m_run.state() == CoreState::running();
    const SystemProxy::Status status = co_await system->status(listeners.httpListen, listeners.socksListen, running);
    if (!core || token.isCancelled())
        co_return;
    const ChangeBatch batch(*m_state.m_changes.batcher());
    if (!m_state.settingSystemProxy()) {
        m_state.setSystemProxyOn(status.isAvailable && (status.isPalvex || status.hasMatchingProxy));
        if (status.isAvailable)
            m_state.setOtherSystemProxy(status.otherProxy());
    }
    // The daemon answered and refused: its words, as any failure of the proxy.
    if (applied.error().helperIssue == HelperIssue::none) {
        m_reapplying = false;
        m_errors.set(TakeoverTexts::proxyLostFailedPrefix + applied.error().message);
        co_return;
    }
    // It does not answer, and no action of the user's led here: a banner, not a sheet, until it does.
    awaitDaemon(token, applied.error().message);
}

QCoro::Task<> TakeoverOperations::awaitDaemon(CancelToken token, QString failure)
{
    QPointer<TakeoverOperations> core(this);
    m_hooks.appendLog(std::nullopt, QStringLiteral("APP"), TakeoverTexts::daemonAway + failure, false);
    const ProblemNotice notice = m_hooks.showPassiveProblem(FriendlyError { TakeoverTexts::daemonAwayHeadline,
        TakeoverTexts::daemonAwayHint, TakeoverTexts::proxyLostFailedPrefix + failure });
    const std::shared_ptr<Clock> clock = m_services.clock;
    const quint64 requests = m_requests;
    m_reapplying = true;
    for (;;) {
        co_await clock->sleep(m_services.durations.proxyLostWatch, token);
        if (!core || token.isCancelled())
            co_return;
        // The user switched meanwhile: that switch says how it went, the banner has no more to say.
        if (m_requests != requests || m_state.busy() || enhancedModeOn())
            break;
        const quint64 losses = m_proxyLosses;
        const ServiceResult<> applied = co_await writeSystemProxy(true, liveSystem());
        if (!core || token.isCancelled())
            co_return;
        if (applied) {
            m_hooks.appendLog(std::nullopt, QStringLiteral("APP"), TakeoverTexts::daemonBack, false);
            m_reapplying = false;
            m_hooks.withdrawProblem(notice);
            // Lost again while it was read back: the re-apply starts over.
            if (m_proxyLosses != losses)
                systemProxyLost();
            co_return;
        }
        // It answers, but refused: its words, as any failure of the proxy.
        if (applied.error().helperIssue == HelperIssue::none) {
            m_reapplying = false;
            m_hooks.withdrawProblem(notice);
            m_errors.set(TakeoverTexts::proxyLostFailedPrefix + applied.error().message);
            co_return;
        }
    }
    m_reapplying = false;
    m_hooks.withdrawProblem(notice);
}

void TakeoverOperations::refreshSystemProxy()
{
    if (m_attached || m_state.settingSystemProxy())
        return;
    const ConfigSummary listeners = listenerSummary();
    const bool running = m_run.state() == CoreState::running();
    const QUuid refresh = QUuid::createUuid();
    m_state.m_systemProxyRefreshID = refresh;
    readSystemProxy(refresh, liveSystem(), listeners.httpListen, listeners.socksListen, running);
}

QCoro::Task<> TakeoverOperations::readSystemProxy(QUuid refresh, TakeoverSystemRef system,
    std::optional<QString> http, std::optional<QString> socks, bool running)
{
    QPointer<TakeoverOperations> core(this);
    const SystemProxy::Status status = co_await system->status(std::move(http), std::move(socks), running);
    if (!core)
        co_return;
    // Only the newest refresh publishes, never over a switch, and never across a change of the run.
    if (!status.isAvailable || m_state.m_systemProxyRefreshID != refresh || m_state.settingSystemProxy()
        || (m_run.state() == CoreState::running()) != running)
        co_return;
    const ChangeBatch batch(*m_state.m_changes.batcher());
    m_state.setSystemProxyOn(status.isPalvex || status.hasMatchingProxy);
    m_state.setOtherSystemProxy(status.otherProxy());
}
