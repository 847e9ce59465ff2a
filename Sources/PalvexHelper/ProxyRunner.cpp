#include "ProxyRunner.h"

#include "HelperLog.h"
#include "ProcessWatch.h"
#include "ProxyStateStore.h"
#include "SystemProxyTransaction.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <exception>

namespace {

bool validEndpoint(const QString &host, qint64 port)
{
    if (host.isEmpty() && port == 0)
        return true; // absent
    return (host == u"127.0.0.1" || host == u"::1") && port >= 1 && port <= 65535;
}

} // namespace

ProxyRunner::ProxyRunner(const HelperSettings &settings, std::unique_ptr<ProxySettingsBackend> backend, std::unique_ptr<ProxySnapshotStore> store,
                         QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_backend(std::move(backend))
    , m_store(std::move(store))
{
    const int divisor = m_settings.timeDivisor;
    const std::optional<int> retryMs = m_settings.restoreRetryMs;
    m_lease = ProxyLease::create(
        [](pid_t pid, std::function<void()> onExit) -> ProxyLease::Cancel {
            std::shared_ptr<ProcessWatch> watch = ProcessWatch::watch(pid, std::move(onExit));
            if (!watch)
                return {};
            return [watch]() mutable { watch.reset(); };
        },
        [this] { return restore(); },
        [this, divisor, retryMs](std::chrono::milliseconds delay, std::function<void()> work) {
            const std::chrono::milliseconds pause = retryMs ? std::chrono::milliseconds(*retryMs) : delay / divisor;
            QTimer::singleShot(std::max(std::chrono::milliseconds(1), pause), this, std::move(work));
        },
        [](const QString &line) { helperLog(line); });
}

ProxyRunner::~ProxyRunner() = default;

std::optional<QString> ProxyRunner::apply(bool enabled, const HelperProtocol::ProxyArgs &args, std::optional<uid_t> peerUid)
{
    try {
        HelperSystemProxy::applyPreferences(*m_backend, *m_store, enabled,
                                            HelperSystemProxy::Endpoints { args.httpHost, args.httpPort, args.socksHost, args.socksPort }, peerUid);
        return std::nullopt;
    } catch (const HelperSystemProxy::Failure &failure) {
        return failure.message;
    } catch (const ProxyStateError &error) {
        return error.message;
    } catch (const ProxyBackendError &error) {
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
}

std::optional<QString> ProxyRunner::restore()
{
    try {
        if (m_store->load().isEmpty()) {
            awaitPaths({});
            return std::nullopt;
        }
    } catch (...) {
        // An unreadable backup fails below, with its message.
    }
    auto failure = apply(false, {}, std::nullopt);
    awaitPaths(failure ? m_backend->awaitedPaths() : QStringList());
    return failure;
}

void ProxyRunner::awaitPaths(const QStringList &paths)
{
    // Watched through the nearest directory that exists: a logout removes /run/user/<uid> too.
    QStringList directories;
    for (const QString &path : paths) {
        QString dir = QFileInfo(path).absolutePath();
        while (!QFileInfo(dir).isDir() && dir != u"/")
            dir = QFileInfo(dir).absolutePath();
        if (!directories.contains(dir))
            directories.append(dir);
    }
    if (!m_watcher && directories.isEmpty())
        return;
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        // Whatever appears, the recovery tries again; a failure watches anew from there.
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (m_lease->recovering())
                m_lease->retryNow();
        });
    }
    const QStringList watched = m_watcher->directories();
    for (const QString &dir : watched)
        if (!directories.contains(dir))
            m_watcher->removePath(dir);
    for (const QString &dir : directories)
        if (!watched.contains(dir))
            m_watcher->addPath(dir);
}

std::optional<QString> ProxyRunner::checkEndpoints(const HelperProtocol::ProxyArgs &args)
{
    if (!validEndpoint(args.httpHost, args.httpPort) || !validEndpoint(args.socksHost, args.socksPort))
        return invalidEndpointMessage();
    if (args.enabled && args.httpPort == 0 && args.socksHost.isEmpty() && args.socksPort == 0)
        return noEndpointMessage();
    return std::nullopt;
}

std::optional<QString> ProxyRunner::refuseForeignLease(const Session &session, const char *request) const
{
    if (session.uid == 0 || !m_lease->owner() || !m_leaseUid || *m_leaseUid == session.uid)
        return std::nullopt;
    helperLog(QStringLiteral("refused %1 from uid %2: the system proxy is held for uid %3").arg(QLatin1String(request)).arg(session.uid).arg(*m_leaseUid));
    return QStringLiteral("refused: the system proxy is held by another user");
}

std::optional<QString> ProxyRunner::setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session)
{
    // A request refused by the checks changes nothing: neither the owner nor the settings.
    if (auto refused = refuseForeignLease(session, "setSystemProxy"))
        return refused;
    if (auto refused = checkEndpoints(args))
        return refused;
    auto failure = apply(args.enabled, args, session.uid);
    if (!failure) {
        if (args.enabled)
            acquire(session);
        else
            m_lease->released();
        return std::nullopt;
    }
    if (args.enabled)
        acquire(session);
    m_lease->beginRecovery();
    return failure;
}

void ProxyRunner::acquire(const Session &session)
{
    m_lease->acquired(session.id, session.pid);
    m_leaseUid = session.uid;
}

std::optional<QString> ProxyRunner::restoreSystemProxy(const Session &session)
{
    if (auto refused = refuseForeignLease(session, "restoreSystemProxy"))
        return refused;
    auto failure = restore();
    if (!failure) {
        m_lease->released();
        return std::nullopt;
    }
    m_lease->beginRecovery();
    return failure;
}

void ProxyRunner::connectionEnded(QUuid id)
{
    m_lease->connectionEnded(id);
}

void ProxyRunner::startupRecovery()
{
    m_lease->beginRecovery();
}

std::optional<QString> ProxyRunner::restoreOnce()
{
    return restore();
}
