// The takeover's gates, the one-slot queue of switch requests and the worker that serves it.
#include "engine/TakeoverOperations.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/SettingsKeys.h"
#include "engine/TakeoverState.h"
#include "system/HelperClient.h"
#include "system/HelperPrompt.h"
#include "system/HelperReadiness.h"
#include "system/SystemProxy.h"

#include <QPointer>

using namespace Qt::StringLiterals;

// Holds references to the shared state, helpers, run, config, routing, defaults and services, so
// each of them must outlive this object. The hooks, commands and error sink are moved in.
TakeoverOperations::TakeoverOperations(TakeoverState &state, RunHelpers &helpers, const CoreRun &run,
    const ConfigOperations &config, const Routing &routing, Defaults &defaults, const CoreServices &services, CoreHooks hooks,
    RunControl commands, ErrorSink errors, bool attached, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_helpers(helpers)
    , m_run(run)
    , m_config(config)
    , m_routing(routing)
    , m_defaults(defaults)
    , m_services(services)
    , m_hooks(std::move(hooks))
    , m_commands(std::move(commands))
    , m_errors(std::move(errors))
    , m_attached(attached)
{
    // Only a detached instance that has a daemon client registers for the loss of the system
    // proxy. The QPointer turns null once this object is deleted, and the handler then does
    // nothing.
    if (m_services.helper && !m_attached) {
        QPointer<TakeoverOperations> self(this);
        m_services.helper->setSystemProxyLostHandler([self] {
            if (self)
                self->systemProxyLost();
        });
    }
}

TakeoverOperations::~TakeoverOperations()
{
    // Cancels the lifetime token that the start and stop actions carry. It then unhooks the
    // handler registered in the constructor, and cancels the worker and any network recovery still
    // running.
    m_lifetime.cancel();
    if (m_services.helper && !m_attached)
        m_services.helper->setSystemProxyLostHandler({});
    if (m_state.m_worker)
        m_state.m_worker->cancel();
    if (m_state.m_networkRecoveryTask)
        m_state.m_networkRecoveryTask->cancel();
}

// Chooses the system side of a switch. An injected takeoverSystem wins. Next comes one cached
// system without a store. Otherwise a fresh live system is built from the daemon client,
// readiness, proxy reader and port owners.
TakeoverSystemRef TakeoverOperations::liveSystem() const
{
    const CoreServices &services = m_services;
    if (services.takeoverSystem)
        return services.takeoverSystem;
    // One for the whole run: its record is what every later read-back finds.
    if (services.noSystemProxyStore) {
        // Built on first use, and every later call returns the same instance.
        if (!m_noStoreSystem)
            m_noStoreSystem = std::make_shared<const TakeoverSystem>(TakeoverSystem::withoutStore(services.readiness));
        return m_noStoreSystem;
    }
    TakeoverSystem system = TakeoverSystem::live({ services.helper, services.readiness, services.proxyReader,
        services.portOwners });
    // A set of services without the daemon's readiness or a proxy reader (some tests) answers as a
    // machine without them would.
    if (!services.readiness)
        system.prepare = []() -> QCoro::Task<ServiceResult<>> {
            co_return ServiceResult<>::failure(ReadinessTexts::unavailablePrefix + ReadinessTexts::notBundled);
        };
    // Without either reader, status answers with a default-constructed Status.
    if (!services.proxyReader || !services.portOwners)
        system.status = [](std::optional<QString>, std::optional<QString>, bool) -> QCoro::Task<SystemProxy::Status> {
            co_return SystemProxy::Status {};
        };
    return std::make_shared<const TakeoverSystem>(std::move(system));
}

// While the core runs with a recorded summary, that summary is used. Otherwise the current
// profile's summary is used.
ConfigSummary TakeoverOperations::activeSummary() const
{
    const std::optional<ConfigSummary> &running = m_run.runningSummary();
    return m_run.coreRunning() && running ? *running : m_config.summary();
}

ConfigSummary TakeoverOperations::listenerSummary() const
{
    return activeSummary();
}

// MARK: - Gates

bool TakeoverOperations::canBeginTakeover() const
{
    // A switch may begin only when no other core operation is in flight and the core is not
    // starting.
    return !m_run.discovering() && !m_state.settingSystemProxy() && !m_state.settingEnhancedMode()
        && !m_run.restarting() && !m_config.reloading() && !m_state.validatingStart() && !m_config.updatingProxyChain()
        && !m_routing.changingMode() && !m_routing.changingGlobalRoute() && !m_config.switchingProfile()
        && m_run.state() != CoreState::starting();
}

bool TakeoverOperations::canToggleTakeover() const
{
    // Toggling also needs the one-slot queue to be empty. requestTakeover skips this check while a
    // worker runs, so that a newer request can overwrite the waiting one.
    return canBeginTakeover() && !m_state.pendingTakeover();
}

bool TakeoverOperations::enhancedModeOn() const
{
    // True only when the core runs with privilege, its active summary has enhanced mode, and the
    // system proxy is on.
    return m_run.state() == CoreState::running() && activeSummary().enhancedMode && m_run.privileged()
        && m_state.systemProxyOn();
}

bool TakeoverOperations::displayedSystemProxyOn() const
{
    // A waiting switch is shown as already done: any target but off shows the proxy as on.
    if (const std::optional<PendingTakeover> &pending = m_state.pendingTakeover())
        return pending->target != TakeoverMode::off;
    // Never shown on while the daemon that held it is gone and nothing has read it since.
    return m_state.systemProxyOn() && !m_state.systemProxyUnconfirmed();
}

bool TakeoverOperations::displayedEnhancedModeOn() const
{
    if (const std::optional<PendingTakeover> &pending = m_state.pendingTakeover())
        return pending->target == TakeoverMode::enhanced;
    return enhancedModeOn();
}

TakeoverMode TakeoverOperations::enhancedModeReturnTarget() const
{
    // The mode to go back to when leaving enhanced mode. A stored "off" or "system" wins.
    // Otherwise the result is off when the core is stopped or already in enhanced mode, and the
    // state of the system proxy when it is not.
    const std::optional<QString> stored = SettingsKeys::beforeEnhanced.read(m_defaults);
    if (stored == u"off"_s)
        return TakeoverMode::off;
    if (stored == u"system"_s)
        return TakeoverMode::system;
    if (!m_run.coreRunning() || activeSummary().enhancedMode)
        return TakeoverMode::off;
    return m_state.systemProxyOn() ? TakeoverMode::system : TakeoverMode::off;
}

// MARK: - Requests

void TakeoverOperations::setSystemProxy(bool on)
{
    // Turning on while enhanced mode is shown keeps enhanced mode. For example, on=false with
    // enhanced not shown and the core running gives target off with keep set to true.
    const bool enhanced = displayedEnhancedModeOn();
    const TakeoverMode target = on ? (enhanced ? TakeoverMode::enhanced : TakeoverMode::system) : TakeoverMode::off;
    const bool keep = !on && !enhanced && m_run.coreRunning();
    requestTakeover(target, TakeoverControl::systemProxy, keep, nullptr, nullptr);
}

void TakeoverOperations::setEnhancedMode(bool on)
{
    // Turning enhanced mode off returns to the mode recorded before it was turned on.
    const TakeoverMode target = on ? TakeoverMode::enhanced : enhancedModeReturnTarget();
    requestTakeover(target, TakeoverControl::enhancedMode, false, nullptr, nullptr);
}

void TakeoverOperations::requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable)
{
    requestTakeover(target, control, keepCoreOnDisable, nullptr, nullptr);
}

// Fills the single pending slot, replacing any request not yet taken, and returns the worker that
// will serve it. It gives nullopt when attached, when gated with no worker, or when the daemon
// prompt was shown instead.
std::optional<TaskHandle> TakeoverOperations::requestTakeover(TakeoverMode target, TakeoverControl control,
    bool keepCoreOnDisable, TakeoverActionsRef actions, TakeoverSystemRef system)
{
    if (m_attached)
        return std::nullopt;
    // With a worker running, the gate is skipped: the new request overwrites the slot and is
    // served on the worker's next turn.
    if (!m_state.m_worker && !canToggleTakeover())
        return std::nullopt;

    // Only switching on with no injected actions or system checks the daemon's readiness first.
    if (target != TakeoverMode::off && !actions && !system) {
        const CoreServices &services = m_services;
        const bool tunnel = target == TakeoverMode::enhanced && m_config.summary().networkExtension;
        // A desktop without a proxy setting asks nothing of the daemon for the system proxy.
        const bool noDaemon = target == TakeoverMode::system && services.noSystemProxyStore;
        // Without the daemon in the bundle the switch fails later with the daemon's own message.
        if (!tunnel && !noDaemon && services.readiness && services.readiness->isBundled()) {
            // A blocked daemon makes the user prompt handle it, with the retry passed along.
            // Nothing is queued now.
            if (const std::optional<HelperStatus> blocking = services.readiness->blockingState()) {
                QPointer<TakeoverOperations> core(this);
                const std::function<void()> retry = [core, target, control, keepCoreOnDisable] {
                    if (core)
                        core->requestTakeover(target, control, keepCoreOnDisable, nullptr, nullptr);
                };
                if (services.helperPrompt)
                    services.helperPrompt->ask(*blocking, std::nullopt, retry);
                return std::nullopt;
            }
        }
    }

    m_commands.clearRecentProblems();
    ++m_requests;
    {
        // One batch, so the views see the new slot, progress text and cleared error together. The
        // fresh id makes pendingIs fail for any switch still running an older request.
        const ChangeBatch batch(*m_state.m_changes.batcher());
        m_state.setPendingTakeover(PendingTakeover { QUuid::createUuid(), control, target, keepCoreOnDisable });
        m_state.m_requestedActions = std::move(actions);
        m_state.m_requestedSystem = std::move(system);
        const bool enhancedControl = control == TakeoverControl::enhancedMode;
        if (enhancedControl)
            setProgress(target == TakeoverMode::enhanced ? TakeoverTexts::turningEnhancedOn
                                                         : TakeoverTexts::turningEnhancedOff);
        else
            setProgress(target == TakeoverMode::off ? TakeoverTexts::turningProxyOff : TakeoverTexts::turningProxyOn);
        m_errors.set(std::nullopt);
    }
    // The running worker picks up the new request when its current switch returns.
    if (m_state.m_worker)
        return m_state.m_worker;
    const TaskHandle handle;
    m_state.m_worker = handle;
    // Started without an await. The handle stays in m_worker until this worker's loop ends.
    work(handle);
    return handle;
}

// Serves the slot until it is empty or the handle is cancelled. Each turn reads the current
// request and awaits changeTakeover, and a request that replaces it meanwhile is served on the
// next turn.
QCoro::Task<> TakeoverOperations::work(TaskHandle handle)
{
    QPointer<TakeoverOperations> core(this);
    for (;;) {
        // Finding the slot empty and leaving are one main-thread step: a request made after this
        // starts a new worker, one made before is served here.
        const std::optional<PendingTakeover> request = m_state.pendingTakeover();
        if (!request || handle.token.isCancelled()) {
            // Only the worker still recorded clears the shared fields, so a cancelled older worker
            // leaves a newer one's state alone.
            if (m_state.m_worker == handle) {
                m_state.m_requestedActions.reset();
                m_state.m_requestedSystem.reset();
                m_state.m_worker.reset();
                // The switch controls' gate reads whether a worker runs.
                m_state.m_changes.mark();
            }
            co_return;
        }
        const TakeoverActionsRef actions = m_state.m_requestedActions;
        const TakeoverSystemRef system = m_state.m_requestedSystem;
        // Only a system-proxy switch off from a core that is not in enhanced mode keeps it running.
        const bool keep = request->control == TakeoverControl::systemProxy && request->target == TakeoverMode::off
            && m_run.coreRunning() && !activeSummary().enhancedMode;
        // True when the enhanced-mode control asks for any mode other than enhanced, that is, a
        // return from it.
        const bool returning = request->control == TakeoverControl::enhancedMode && request->target != TakeoverMode::enhanced;
        const std::optional<QString> message
            = co_await m_hooks.changeTakeover(request->target, false, keep, request->id, returning, actions, system);
        if (!core || handle.token.isCancelled())
            co_return;
        // changeTakeover returned without clearing the slot, for example a refusal because it is
        // busy or attached. Clearing it ends the loop on the next turn instead of retrying.
        if (pendingIs(request->id)) {
            // Refused at once: the switch's end step did not run, so the slot is cleared here.
            const ChangeBatch batch(*m_state.m_changes.batcher());
            m_state.setPendingTakeover(std::nullopt);
            setProgress(std::nullopt);
            // A refusal message is shown only when no other error is already displayed.
            if (message && !m_errors.current())
                m_errors.set(*message);
        }
    }
}
