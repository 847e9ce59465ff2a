// ConfigOperations' profile switch: makes another stored profile the active one and brings the
// running core in line with it, by activation alone, through the control API, or by checking the
// profile and restarting the core on it (with the old profile and core brought back on failure).
#include "engine/ConfigOperations.h"

#include "Platform/FileOps.h"
#include "api/APIError.h"
#include "api/CoreStatus.h"
#include "api/TransportError.h"
#include "config/ProfileLoaders.h"
#include "config/ProfileStore.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreRun.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "system/TunnelController.h"

#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// Every failure of a switch reaches the caller as an APIError carrying the sentence to show.
[[noreturn]] void rethrowAsProfileError(const std::exception_ptr &failure)
{
    if (std::optional<QString> message = ProfileStore::messageOf(failure))
        throw APIError { *message, std::nullopt };
    throw APIError { errorMessage(failure), std::nullopt };
}

// A daemon problem travels as the ServiceError itself, so that the caller can prompt for the
// daemon; anything else as an APIError with its sentence.
[[noreturn]] void throwServiceError(const ServiceError &error)
{
    if (error.helperIssue != HelperIssue::none)
        throw error;
    throw APIError { error.message, std::nullopt };
}

// Clears the switch's flags on every way out of it.
class SwitchFlags {
public:
    explicit SwitchFlags(ConfigOperations &config, std::function<void()> clear)
        : m_config(&config), m_clear(std::move(clear))
    {
    }
    ~SwitchFlags()
    {
        if (m_config)
            m_clear();
    }
    SwitchFlags(const SwitchFlags &) = delete;
    SwitchFlags &operator=(const SwitchFlags &) = delete;

private:
    QPointer<ConfigOperations> m_config;
    std::function<void()> m_clear;
};

} // namespace

bool ConfigOperations::canChangeProfile() const
{
    if (m_run->state().kind() == CoreState::Kind::starting)
        return false;
    return !m_takeover->validatingStart() && !m_reloading && !m_run->restarting() && !m_takeover->busy()
        && !m_updatingProxyChain && !m_routing->changingMode() && !m_routing->changingGlobalRoute();
}

QString ConfigOperations::readActiveProfile() const
{
    return ProfileStore::readText(*m_services->files, m_configPath);
}

QString ConfigOperations::readConfig() const
{
    try {
        return ProfileStore::readText(*m_services->files, m_configPath);
    } catch (const FileError &) {
        return QString();
    }
}

QCoro::Task<> ConfigOperations::switchProfile(QString name)
{
    // Steps up to the flags run in one main-thread stretch: a second switch meets the closed gate.
    if (!canChangeProfile())
        throw APIError { profileBusyMessage, std::nullopt };
    ProfileStore *store = m_hooks.profileStore();
    if (!store)
        throw APIError { noProfileStoreMessage, std::nullopt };
    if (name == store->activeName())
        co_return;
    QString path;
    try {
        ProfileStore::validateName(name);
        if (!store->names().contains(name))
            throw ProfileStore::StoreError { ProfileStore::StoreError::missingProfile };
        path = store->url(name);
    } catch (...) {
        rethrowAsProfileError(std::current_exception());
    }
    {
        const ChangeBatch batch(*m_profile.batcher());
        setReloading(true);
        setSwitchingProfile(name);
    }
    QPointer<ConfigOperations> self(this);
    const SwitchFlags flags(*this, [this] {
        const ChangeBatch batch(*m_profile.batcher());
        setReloading(false);
        setSwitchingProfile(std::nullopt);
    });

    std::exception_ptr failure;
    std::optional<ProfileSnapshotLoader::Snapshot> snapshot;
    try {
        ProfileSnapshotLoader::Snapshot loaded = co_await ProfileSnapshotLoader::shared().load(path);
        snapshot = std::move(loaded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        rethrowAsProfileError(failure);

    const QString previous = store->activeName();
    const bool proxyWasOn = m_takeover->systemProxyOn();
    m_hooks.savePresentation();

    if (m_run->state().kind() != CoreState::Kind::running) {
        activate(name);
    } else {
        const std::optional<ConfigSummary> &running = m_run->runningSummary();
        const ConfigSummary &base = running ? *running : m_summary;
        if (base.requiresRestart(snapshot->summary))
            co_await switchByRestart(name, previous, snapshot->text, snapshot->summary.enhancedMode,
                snapshot->summary.networkExtension, proxyWasOn);
        else
            co_await switchLive(name, path, snapshot->summary);
    }
    if (!self)
        co_return;
    clearProfileFailure();
    if (m_latency->automaticLatencyEnabled()) {
        [](QPointer<ConfigOperations> core) -> QCoro::Task<> {
            if (!core)
                co_return;
            co_await core->loadNodeCatalog(false);
            if (core)
                core->m_hooks.scheduleAutomaticLatencyTests(false);
        }(QPointer<ConfigOperations>(this));
    }
}

void ConfigOperations::activate(const QString &name)
{
    try {
        m_hooks.profileStore()->activate(name);
    } catch (...) {
        rethrowAsProfileError(std::current_exception());
    }
    m_hooks.applyProfilePath();
}

QCoro::Task<> ConfigOperations::switchLive(QString name, QString path, ConfigSummary summary)
{
    const std::optional<APIClient> api = m_core.api();
    if (!api)
        throw APIError { noControlAPIMessage, std::nullopt };
    QPointer<ConfigOperations> self(this);
    std::exception_ptr failure;
    try {
        co_await api->switchProfile(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A lost reply: the profile the core serves now decides whether the switch happened.
    if (failure && isLostReply(failure)) {
        const bool served = co_await servesProfile(*api, path);
        if (!self)
            co_return;
        if (served)
            failure = nullptr;
    }
    if (failure)
        rethrowAsProfileError(failure);
    activate(name);
    m_run->m_runningSummary = std::move(summary);
    co_await followServedProfile(*api);
}

QCoro::Task<> ConfigOperations::followServedProfile(APIClient api)
{
    // Both at once; neither decides the outcome.
    QCoro::Task<> preferences = m_hooks.restoreRoutingPreferences(api);
    QCoro::Task<bool> policies = m_hooks.refreshPolicies(api);
    co_await preferences;
    co_await policies;
}

QCoro::Task<bool> ConfigOperations::servesProfile(APIClient api, QString path)
{
    try {
        const CoreStatus status = co_await api.status();
        co_return samePath(status.config, path);
    } catch (...) {
        co_return false;
    }
}

bool ConfigOperations::samePath(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

QCoro::Task<> ConfigOperations::adoptServedProfile(QString served, APIClient api)
{
    // Only a settled application follows: a switch, save or start under way has its own say.
    if (!canChangeProfile() || samePath(served, m_configPath))
        co_return;
    ProfileStore *store = m_hooks.profileStore();
    if (!store)
        co_return;
    // A file outside the store (a staged copy, another application's profile) is not followed.
    std::optional<QString> name;
    try {
        for (const QString &candidate : store->names()) {
            if (samePath(store->url(candidate), served)) {
                name = candidate;
                break;
            }
        }
        if (!name)
            co_return;
        store->activate(*name);
    } catch (...) {
        co_return;
    }
    m_hooks.appendLog(std::nullopt, u"APP"_s, u"the core serves "_s + served + u"; following it"_s, false);
    m_hooks.applyProfilePath();
    m_run->m_runningSummary = m_summary;
    co_await followServedProfile(std::move(api));
}

QCoro::Task<> ConfigOperations::switchByRestart(QString name, QString previous, QString text, bool enhancedMode,
    bool networkExtension, bool proxyWasOn)
{
    QPointer<ConfigOperations> self(this);
    const std::optional<QString> refused = co_await validate(std::move(text));
    if (!self)
        co_return;
    if (refused)
        throw APIError { *refused, std::nullopt };
    if (enhancedMode) {
        // The machinery of the new mode first: a failure here changes nothing.
        ServiceResult<> prepared;
        if (networkExtension) {
            const std::shared_ptr<TunnelController> tunnel = m_services->tunnel;
            prepared = co_await tunnel->prepare();
        } else {
            // The core of enhanced mode runs through the daemon, on a desktop without a proxy
            // setting too.
            const TakeoverSystemRef system = m_takeoverOps->liveSystem();
            if (system->prepareEnhanced) {
                ServiceResult<> daemon = co_await system->prepareEnhanced();
                prepared = std::move(daemon);
            } else {
                ServiceResult<> daemon = co_await system->prepare();
                prepared = std::move(daemon);
            }
        }
        if (!self)
            co_return;
        if (!prepared)
            throwServiceError(prepared.error());
    }
    const CancelToken token = CancelToken::create();
    const ServiceResult<> stopped = co_await m_runHelpers->stopAndWait(token);
    if (!self)
        co_return;
    if (!stopped)
        throw APIError { stopped.error().message, std::nullopt };

    std::optional<ServiceError> failure;
    try {
        activate(name);
    } catch (const APIError &error) {
        failure = ServiceError { error.message };
    }
    if (!failure) {
        const ServiceResult<> started = co_await m_runHelpers->ensureCoreRunning(token);
        if (!self)
            co_return;
        if (!started)
            failure = started.error();
    }
    if (!failure && proxyWasOn) {
        const ServiceResult<> pointed = co_await m_takeoverOps->writeSystemProxy(true, m_takeoverOps->liveSystem());
        if (!self)
            co_return;
        if (!pointed)
            failure = pointed.error();
    }
    if (!failure)
        co_return;

    // Back to the previous profile and its core; a failure of the rollback is what the user sees.
    co_await m_runHelpers->stopAndWait(token);
    if (!self)
        co_return;
    activate(previous);
    const ServiceResult<> restarted = co_await m_runHelpers->ensureCoreRunning(token);
    if (!self)
        co_return;
    if (!restarted)
        throwServiceError(restarted.error());
    if (proxyWasOn) {
        const ServiceResult<> pointed = co_await m_takeoverOps->writeSystemProxy(true, m_takeoverOps->liveSystem());
        if (!self)
            co_return;
        if (!pointed)
            throwServiceError(pointed.error());
    }
    throwServiceError(*failure);
}
