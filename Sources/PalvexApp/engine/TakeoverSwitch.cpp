// One switch of the takeover mode: the refusals, the busy marks, the system proxy read, the snapshot
// and actions for TakeoverTransition, and what the outcome leaves behind.
#include "engine/TakeoverOperations.h"

#include "Platform/FileOps.h"
#include "Platform/Text.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/RunHelpers.h"
#include "engine/SettingsKeys.h"
#include "engine/TakeoverState.h"
#include "system/HelperPrompt.h"
#include "system/SystemProxy.h"
#include "system/TakeoverTransition.h"
#include "system/TunnelController.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// What every action returns once Core is gone: a failure carrying the cancelled text.
QCoro::Task<ServiceResult<>> gone()
{
    co_return ServiceResult<>::failure(RunHelpers::cancelled);
}

// A profile passes only with an API port and at least one HTTP or SOCKS listener. For example, a
// SOCKS listener with no API port fails with noAPI.
QCoro::Task<ServiceResult<>> validateText(QString text)
{
    const ConfigSummary summary = ConfigSummary::fromText(text);
    if (!summary.apiPort)
        co_return ServiceResult<>::failure(TakeoverTexts::noAPI);
    if (!summary.httpListen && !summary.socksListen)
        co_return ServiceResult<>::failure(TakeoverTexts::noListener);
    co_return ServiceResult<> {};
}

// The controller is taken by value, so the coroutine keeps it alive across the await.
QCoro::Task<ServiceResult<>> prepareTunnel(std::shared_ptr<TunnelController> tunnel)
{
    const ServiceResult<> prepared = co_await tunnel->prepare();
    co_return prepared;
}

// The system reference is taken by value and stays alive while prepare is awaited.
QCoro::Task<ServiceResult<>> prepareSystem(TakeoverSystemRef system, bool enhanced)
{
    // Enhanced mode runs the core through the daemon on every desktop: found missing or stopped
    // here, before anything is stopped, rather than at the core's start.
    if (enhanced && system->prepareEnhanced) {
        const ServiceResult<> prepared = co_await system->prepareEnhanced();
        co_return prepared;
    }
    // Any other case runs the plain prepare, including enhanced mode on a system without
    // prepareEnhanced.
    const ServiceResult<> prepared = co_await system->prepare();
    co_return prepared;
}

} // namespace

// Writes text only if path is still the current profile and its contents still decode to expected.
// A missing file counts as empty text. Read, decode or write failures are returned as failures,
// and a successful write refreshes the summary.
ServiceResult<> TakeoverOperations::saveProfile(const QString &path, const QString &text, const QString &expected)
{
    // Compare and write in one main-thread stretch: nothing else can write in between.
    if (m_config.configPath() != path)
        return ServiceResult<>::failure(TakeoverTexts::profileChanged);
    FileOps &files = *m_services.files;
    QString current;
    if (files.exists(path)) {
        try {
            const std::optional<QString> decoded = Text::decodeUtf8Strict(files.read(path));
            // A profile that cannot be read is never overwritten on the strength of a guess.
            if (!decoded)
                return ServiceResult<>::failure(u"配置文件不是有效的 UTF-8 文本："_s + path);
            current = *decoded;
        } catch (const FileError &error) {
            return ServiceResult<>::failure(error.message);
        }
    }
    // If the file changed since the snapshot, nothing is written.
    if (current != expected)
        return ServiceResult<>::failure(TakeoverTexts::profileChanged);
    try {
        files.writeAtomically(path, text.toUtf8());
    } catch (const FileError &error) {
        return ServiceResult<>::failure(error.message);
    }
    m_hooks.refreshSummary();
    return ServiceResult<> {};
}

// Builds the actions TakeoverTransition calls for one switch. Path and system are fixed when the
// actions are built, and each action checks that Core still exists before it touches it.
TakeoverActions TakeoverOperations::switchActions(TakeoverMode target, QString path, TakeoverSystemRef system)
{
    // Every action finds out first whether Core is still there; what it awaits holds no capture.
    QPointer<TakeoverOperations> core(this);
    TakeoverActions actions;
    // The tunnel path is used only for enhanced mode when the profile asks for the network
    // extension. It skips the daemon's prepare.
    const bool tunnel = target == TakeoverMode::enhanced && m_config.summary().networkExtension;
    const bool enhanced = target == TakeoverMode::enhanced;
    actions.prepare = [core, tunnel, enhanced, system]() -> QCoro::Task<ServiceResult<>> {
        if (!core)
            return gone();
        if (tunnel)
            return prepareTunnel(core->m_services.tunnel);
        return prepareSystem(system, enhanced);
    };
    actions.validate = [](QString text) { return validateText(std::move(text)); };
    // this is used only after core is checked, so a gone Core never runs saveProfile.
    actions.save = [core, this, path](QString text, QString expected) -> ServiceResult<> {
        if (!core)
            return ServiceResult<>::failure(RunHelpers::cancelled);
        return saveProfile(path, text, expected);
    };
    // start and stop pass the run helpers a copy of the lifetime token, which the destructor
    // cancels.
    const CancelToken lifetime = m_lifetime;
    actions.start = [core, lifetime]() -> QCoro::Task<ServiceResult<>> {
        if (!core)
            return gone();
        return core->m_helpers.ensureCoreRunning(lifetime);
    };
    actions.stop = [core, lifetime]() -> QCoro::Task<ServiceResult<>> {
        if (!core)
            return gone();
        return core->m_helpers.stopAndWait(lifetime);
    };
    actions.proxy = [core, this, system](bool enabled) -> QCoro::Task<ServiceResult<>> {
        if (!core)
            return gone();
        return writeSystemProxy(enabled, system);
    };
    actions.progress = [core, this](QString text) {
        if (core)
            setProgress(std::move(text));
    };
    return actions;
}

// Assigned through the change group, so the views are told about the new progress text.
void TakeoverOperations::setProgress(std::optional<QString> text)
{
    m_state.m_changes.assign(m_state.m_progress, std::move(text));
}

// Matches when the slot's id equals reservation. An empty reservation matches only an empty slot.
bool TakeoverOperations::pendingIs(const std::optional<QUuid> &reservation) const
{
    const std::optional<PendingTakeover> &pending = m_state.pendingTakeover();
    const std::optional<QUuid> id = pending ? std::optional(pending->id) : std::nullopt;
    return id == reservation;
}

// Clears both busy marks and the progress text. The slot is emptied only if it still holds this
// reservation, so a newer waiting request survives. Then the system proxy is read again and
// latency tests are rescheduled.
void TakeoverOperations::endSwitch(const std::optional<QUuid> &reservation)
{
    {
        const ChangeBatch batch(*m_state.m_changes.batcher());
        m_state.setSettingSystemProxy(false);
        m_state.setSettingEnhancedMode(false);
        setProgress(std::nullopt);
        if (reservation && pendingIs(reservation))
            m_state.setPendingTakeover(std::nullopt);
    }
    m_hooks.refreshSystemProxy();
    m_hooks.scheduleAutomaticLatencyTests(false);
}

// Runs one switch and returns nullopt on success, when the prompt takes over, or when Core is
// gone. Otherwise it returns the message for a refusal or a failure. Refusals return before any
// busy mark is set.
QCoro::Task<std::optional<QString>> TakeoverOperations::changeTakeover(TakeoverMode target, bool forceRestart,
    bool keepCoreOnDisable, std::optional<QUuid> reservation, bool restoreFromEnhanced, TakeoverActionsRef actions,
    TakeoverSystemRef system)
{
    if (m_attached)
        co_return TakeoverTexts::previewRefused;
    // Also refuses a switch whose request was replaced. With no reservation, it runs only while
    // nothing waits.
    if (!canBeginTakeover() || !pendingIs(reservation))
        co_return TakeoverTexts::busy;

    QPointer<TakeoverOperations> core(this);
    // Injected actions or system mark a replaced switch, which is never sent to the helper prompt
    // on failure.
    const bool replaced = actions || system;
    const QString path = m_config.configPath();
    const TakeoverSystemRef used = system ? system : liveSystem();
    {
        const ChangeBatch batch(*m_state.m_changes.batcher());
        m_hooks.cancelAutomaticLatencyTests();
        m_state.setSettingSystemProxy(true);
        // Enhanced mode is marked busy both when entering it and when leaving a core that runs in
        // it.
        m_state.setSettingEnhancedMode(
            target == TakeoverMode::enhanced || (m_run.coreRunning() && activeSummary().enhancedMode));
        // A refresh started earlier can no longer publish over what this switch finds.
        m_state.m_systemProxyRefreshID = QUuid::createUuid();
    }

    // With injected actions, the desktop is not read and the last known state stands for both on
    // and matching.
    bool matches = m_state.systemProxyOn();
    if (!actions) {
        const ConfigSummary listeners = listenerSummary();
        const bool running = m_run.state() == CoreState::running();
        const SystemProxy::Status status = co_await used->status(listeners.httpListen, listeners.socksListen, running);
        // Core was deleted during the read, so nothing more is touched.
        if (!core)
            co_return std::nullopt;
        if (!status.isAvailable) {
            endSwitch(reservation);
            co_return TakeoverTexts::unreadable;
        }
        const ChangeBatch batch(*m_state.m_changes.batcher());
        // The proxy counts as on for this app's own marker or a matching proxy, but only isPalvex
        // counts as a match.
        m_state.setSystemProxyOn(status.isPalvex || status.hasMatchingProxy);
        m_state.setOtherSystemProxy(status.otherProxy());
        matches = status.isPalvex;
    }

    TakeoverSnapshot snapshot;
    try {
        // An undecodable profile is snapshotted as empty text.
        snapshot.text = Text::decodeUtf8Strict(m_services.files->read(path)).value_or(QString());
    } catch (const FileError &) {
        // The save refuses an unreadable file with its own read error.
    }
    snapshot.running = m_run.coreRunning();
    snapshot.enhancedMode = snapshot.running && activeSummary().enhancedMode;
    snapshot.systemProxy = m_state.systemProxyOn();
    snapshot.systemProxyMatches = matches;

    Defaults &defaults = m_defaults;
    // The return target is recorded only on entering enhanced mode from outside it, and never
    // overwrites an existing record. For example, a running core with the proxy on stores
    // "system".
    if (target == TakeoverMode::enhanced && !snapshot.enhancedMode && !SettingsKeys::beforeEnhanced.read(defaults))
        SettingsKeys::beforeEnhanced.write(
            defaults, snapshot.systemProxy && snapshot.running ? u"system"_s : u"off"_s);

    const TakeoverActions steps = actions ? *actions : switchActions(target, path, used);
    // Stays true only while Core exists and, when reserved, while the slot still holds this
    // switch's id.
    const std::function<bool()> isCurrent = [core, this, reservation] {
        return core && (!reservation || pendingIs(reservation));
    };
    const ServiceResult<bool> outcome = co_await TakeoverTransition::run(
        snapshot, target, forceRestart, keepCoreOnDisable, restoreFromEnhanced, isCurrent, steps);
    if (!core)
        co_return std::nullopt;

    if (outcome) {
        m_errors.set(std::nullopt);
        // Only a true success value updates the stored modes. Turning off records off only on a
        // return from enhanced mode.
        if (*outcome) {
            if (target == TakeoverMode::enhanced) {
                SettingsKeys::lastTakeoverMode.write(defaults, Takeover::toString(TakeoverMode::enhanced));
            } else {
                SettingsKeys::beforeEnhanced.write(defaults, std::nullopt);
                if (target == TakeoverMode::system)
                    SettingsKeys::lastTakeoverMode.write(defaults, Takeover::toString(TakeoverMode::system));
                else if (restoreFromEnhanced)
                    SettingsKeys::lastTakeoverMode.write(defaults, Takeover::toString(TakeoverMode::off));
            }
        }
        endSwitch(reservation);
        co_return std::nullopt;
    }

    const QString message = TakeoverTexts::failedPrefix + outcome.error().message;
    m_hooks.appendAppLog(u"ERROR"_s, message);
    // Only switches using this object's own actions may hand the error to the helper prompt. If
    // the prompt takes it, no error is shown and the prompt owns the retry.
    if (!replaced) {
        const TakeoverControl control = target == TakeoverMode::enhanced || restoreFromEnhanced
            ? TakeoverControl::enhancedMode
            : TakeoverControl::systemProxy;
        const std::function<void()> retry = [core, target, control] {
            if (core)
                core->requestTakeover(target, control, false, nullptr, nullptr);
        };
        const std::shared_ptr<HelperPrompt> prompt = m_services.helperPrompt;
        if (prompt && prompt->handle(outcome.error(), retry)) {
            endSwitch(reservation);
            co_return std::nullopt;
        }
    }
    // The error is shown only while this switch is still current, so a replaced request cannot
    // cover a newer one.
    if (!reservation || pendingIs(reservation))
        m_errors.set(message);
    endSwitch(reservation);
    // The message still goes back to work, which uses it only when the slot was left uncleared.
    co_return message;
}
