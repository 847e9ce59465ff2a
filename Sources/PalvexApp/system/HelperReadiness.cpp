/*
 * Decides whether the privileged daemon can be used, and brings it to that state. There are two
 * routes. One is the compatibility installation (CompatibilityHelper), taken whenever it is needed
 * or already installed. The other is the service-manager registration (DaemonService). ensureReady
 * is the main entry point: it tries a single checkReady when the last check succeeded, then reads
 * the state off the main thread, then installs, registers through requireReady and prepare, or
 * repairs by unregistering and registering again. m_recentlyReady is set by each success and
 * cleared by unregisterManagedService. m_compatibilityInstallAttempted is set once by install.
 */
#include "system/HelperReadiness.h"

#include "system/CompatibilityHelper.h"
#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/UnitFile.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// A snapshot of the compatibility and service state, taken in one worker-thread pass, so that
// ensureReady decides from values read together.
struct Flags {
    bool needed = false;
    bool installed = false;
    // Filled from whether the service registration reports enabled, not from
    // CompatibilityHelper::managed.
    bool managed = false;
    // Without a service manager, an installed daemon that nothing answers for: how to start it.
    QString startByHand = {};
};

// Gives the canonical path when the path exists, with symlinks and ".." resolved. Otherwise the
// path is only cleaned lexically: for example, "/opt/x/bin/.." becomes "/opt/x" without touching
// the disk.
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

QString HelperReadiness::Readiness::describe() const
{
    switch (kind) {
    case Kind::ready:
        return u"ready"_s;
    case Kind::needsApproval:
        return u"needsApproval"_s;
    case Kind::unavailable:
        return u"unavailable(\""_s + reason + u"\")"_s;
    }
    // Reached only for a kind value outside the enum.
    return {};
}

HelperReadiness::HelperReadiness(HelperClient &client, DaemonService &service, CompatibilityHelper &compatibility,
    QString bundleDirectory, QString installPrefix, Durations durations, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_service(service)
    , m_compatibility(compatibility)
    , m_bundle(std::move(bundleDirectory))
    , m_installPrefix(std::move(installPrefix))
    , m_durations(durations)
{
}

// Both unit templates must be readable, and each must carry the key that starts the daemon:
// ExecStart under Service and ListenStream under Socket. The binary must be a regular executable
// file that is not itself a symlink; a symlink to an executable is refused.
bool HelperReadiness::bundled(const QString &bundleDirectory)
{
    const QString units = bundleDirectory + u"/Resources/systemd/"_s;
    const std::optional<UnitFile> service = UnitFile::read(units + PalvexHelperInfo::serviceUnitName);
    const std::optional<UnitFile> socket = UnitFile::read(units + PalvexHelperInfo::socketUnitName);
    if (!service || !service->value(u"Service"_s, u"ExecStart"_s))
        return false;
    if (!socket || !socket->value(u"Socket"_s, u"ListenStream"_s))
        return false;
    const QFileInfo daemon(bundleDirectory + u"/bin/PalvexHelper"_s);
    return daemon.isFile() && !daemon.isSymLink() && daemon.isExecutable();
}

QString HelperReadiness::applicationBundle()
{
    // The executable sits in <bundle>/bin, so its directory plus ".." is the bundle.
    return resolved(QCoreApplication::applicationDirPath() + u"/.."_s);
}

// The order decides the result. A compatibility install counts as ready even when compatibility is
// also needed, and compatibility is settled before the service is looked at. Registration is tried
// only when the status is neither enabled nor requiresApproval.
HelperReadiness::Readiness HelperReadiness::prepare()
{
    if (!isBundled())
        return Readiness::unavailable(ReadinessTexts::notBundled);
    if (m_compatibility.installed())
        return Readiness::ready();
    if (m_compatibility.needed())
        return Readiness::unavailable(ReadinessTexts::installCompatibility);
    const int status = m_service.status();
    if (status == DaemonService::enabled)
        return Readiness::ready();
    if (status == DaemonService::requiresApproval)
        return Readiness::needsApproval();
    const ServiceResult<> registered = m_service.registerService();
    // The status is read again because registering can leave the service waiting for approval. For
    // example, a registration that reports failure but leaves requiresApproval yields
    // needsApproval, not the error.
    const int after = m_service.status();
    if (after == DaemonService::requiresApproval)
        return Readiness::needsApproval();
    if (registered)
        return after == DaemonService::enabled ? Readiness::ready() : Readiness::unavailable(ReadinessTexts::stillUnavailable);
    return Readiness::unavailable(registered.error().message);
}

QCoro::Task<ServiceResult<>> HelperReadiness::requireReady()
{
    // prepare can read files and register the service, so it runs on a pool thread. This object
    // must stay alive until the result comes back.
    const Readiness readiness = co_await QtConcurrent::run([this] { return prepare(); });
    switch (readiness.kind) {
    case Readiness::Kind::ready:
        co_return ServiceResult<> {};
    case Readiness::Kind::needsApproval:
        // Opens the settings where approval is given, but still fails, so the caller does not go
        // on before approval.
        m_service.openSettings();
        co_return ServiceError { ReadinessTexts::approve };
    case Readiness::Kind::unavailable:
        break;
    }
    co_return ServiceError { ReadinessTexts::unavailablePrefix + readiness.reason + ReadinessTexts::unavailableSuffix };
}

// The flag is never cleared here, so within one process a second call gets installLimit even after
// a failed first install. Success enables the fast checkReady path in the next ensureReady.
QCoro::Task<ServiceResult<>> HelperReadiness::install()
{
    if (m_compatibilityInstallAttempted)
        co_return ServiceError { ReadinessTexts::installLimit };
    // Set before the install is awaited: a second call meanwhile gets the limit's text.
    m_compatibilityInstallAttempted = true;
    const ServiceResult<> installed = co_await m_compatibility.install();
    if (!installed)
        co_return installed;
    m_recentlyReady = true;
    co_return ServiceResult<> {};
}

QCoro::Task<ServiceResult<>> HelperReadiness::ensureReady()
{
    if (!isBundled())
        co_return ServiceError { ReadinessTexts::runInstalled };
    // One checkReady is the whole check when the last one succeeded. A failure drops the flag and
    // falls through to the full path.
    if (m_recentlyReady) {
        const ServiceResult<> fast = co_await m_client.checkReady();
        if (fast)
            co_return ServiceResult<> {};
        m_recentlyReady = false;
    }
    // These reads touch files and possibly the socket, so they run off the main thread.
    // startByHand is only looked up for an installed daemon that is neither managed nor listening.
    const Flags flags = co_await QtConcurrent::run([this] {
        Flags read { m_compatibility.needed(), m_compatibility.installed(), m_service.status() == DaemonService::enabled };
        if (read.installed && !m_compatibility.managed() && !m_compatibility.listening())
            read.startByHand = m_compatibility.startByHand();
        return read;
    });
    if (flags.needed || flags.installed) {
        // A compatibility installation is wanted or present: use it when it answers.
        if (flags.installed || flags.managed) {
            const ServiceResult<> present = co_await m_client.checkReady();
            if (present) {
                m_recentlyReady = true;
                co_return ServiceResult<> {};
            }
        }
        // Nothing starts it on this system: installing again would ask for an administrator and
        // still leave it stopped. What is missing is its start.
        if (!flags.startByHand.isEmpty())
            co_return ServiceError { ReadinessTexts::notRunning + u'\n' + flags.startByHand, HelperIssue::notRunning };
        // Goes through install, so it happens at most once per process; a later call returns
        // installLimit.
        co_return co_await install();
    }
    // Service route: register or await approval first, then check that the daemon answers.
    const ServiceResult<> registered = co_await requireReady();
    if (!registered)
        co_return registered;
    if (co_await m_client.checkReady()) {
        m_recentlyReady = true;
        co_return ServiceResult<> {};
    }
    // Registered but silent: unregister and register again, then check once more. A second failure
    // puts the client's message on its own line after reregisteredButFailing.
    const ServiceResult<> repaired = co_await repairRegistration();
    if (!repaired)
        co_return repaired;
    const ServiceResult<> afterRepair = co_await m_client.checkReady();
    if (!afterRepair)
        co_return ServiceError { ReadinessTexts::reregisteredButFailing + u'\n' + afterRepair.error().message };
    m_recentlyReady = true;
    co_return ServiceResult<> {};
}

// Repair runs only from the installed location: the bundle and the install prefix must resolve to
// the same directory. A compatibility install is reinstalled by calling CompatibilityHelper
// directly, which bypasses the once-per-run limit of install.
QCoro::Task<ServiceResult<>> HelperReadiness::repairRegistration()
{
    if (!isBundled())
        co_return ServiceError { ReadinessTexts::repairInstalled };
    if (resolved(m_bundle) != resolved(m_installPrefix))
        co_return ServiceError { ReadinessTexts::installFirst };
    if (m_compatibility.installed())
        co_return co_await m_compatibility.install();
    const ServiceResult<> unregistered = co_await unregisterManagedService();
    if (!unregistered)
        co_return unregistered;
    co_return co_await requireReady();
}

QCoro::Task<ServiceResult<>> HelperReadiness::unregisterManagedService()
{
    // Cleared first so that no later fast path trusts the daemon being removed, and the client's
    // old connection is dropped with it.
    m_recentlyReady = false;
    m_client.dropConnection();
    const int status = m_service.status();
    if (status != DaemonService::enabled && status != DaemonService::requiresApproval)
        co_return ServiceResult<> {};

    // Whichever of the completion and the time-out comes first decides.
    auto promise = std::make_shared<QPromise<ServiceResult<>>>();
    // Both the timer and the completion call finish. The atomic exchange lets only the first one
    // fill the promise; the later one returns without touching it. The shared pointers keep the
    // promise alive for whichever fires last.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto finish = [promise, done](ServiceResult<> result) {
        if (done->exchange(true))
            return;
        promise->addResult(std::move(result));
        promise->finish();
    };
    QFuture<ServiceResult<>> future = promise->future();
    promise->start();
    // Parented to this, so the timer's callback is not run once this object is gone.
    QTimer::singleShot(m_durations.unregisterTimeout, this,
        [finish] { finish(ServiceError { ReadinessTexts::unregisterTimedOut }); });
    m_service.unregisterService(finish);
    co_return co_await future;
}

// Returns notRunning only for an installed, unmanaged daemon that nothing listens for and that has
// a start command. otherBundle is set when differences() names any part.
std::optional<HelperStatus> HelperReadiness::notRunningState() const
{
    if (!m_compatibility.installed() || m_compatibility.managed() || m_compatibility.listening())
        return std::nullopt;
    const QString command = m_compatibility.startByHand();
    if (command.isEmpty())
        return std::nullopt;
    return HelperStatus::notRunning(command, !m_compatibility.differences().isEmpty());
}

// On the compatibility route, an installed daemon never blocks, even if it does not answer; a
// needed but missing one is notInstalled. On the service route, every status other than enabled or
// requiresApproval counts as notInstalled.
std::optional<HelperStatus> HelperReadiness::blockingState() const
{
    if (m_compatibility.needed() || m_compatibility.installed()) {
        if (m_compatibility.installed())
            return std::nullopt;
        return HelperStatus::notInstalled();
    }
    switch (m_service.status()) {
    case DaemonService::enabled:
        return std::nullopt;
    case DaemonService::requiresApproval:
        return HelperStatus::needsApproval();
    default:
        return HelperStatus::notInstalled();
    }
}
