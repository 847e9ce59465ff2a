/*
 * Runs one share's proxy requests and its recovery on the share's own thread. Each request builds
 * a share-filtered Backend and Store, applies or restores through HelperSystemProxy, then tells
 * the lease who owns the change or that a recovery must start. The lease's injected actions are
 * defined here: watches by pidfd or pid, restores that report idleness to the runner on a later
 * event-loop turn, scaled retry pauses, and log lines prefixed with the uid. Paths a failed
 * restore waits for are watched, and a change there retries at once.
 */
#include "ProxyShare.h"

#include "DesktopProxyBackend.h"
#include "HelperLog.h"
#include "ProcessWatch.h"
#include "ProxyRunner.h"
#include "SystemProxyTransaction.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <exception>

ProxyShare::ProxyShare(ProxyScope::Share share, Backend backend, std::shared_ptr<ProxyScope::Backup> backup, ProxyScope::OwnerOf ownerOf,
                       const HelperSettings &settings, QObject *parent)
    : QObject(parent)
    , m_share(share)
    , m_backend(std::move(backend))
    , m_backup(std::move(backup))
    , m_ownerOf(std::move(ownerOf))
{
    const int divisor = settings.timeDivisor;
    const std::optional<int> retryMs = settings.restoreRetryMs;
    m_lease = ProxyLease::create(
        [](const ProxyLease::Process &process, std::function<void()> onExit) -> ProxyLease::Cancel {
            // A connection's accepted process is watched through a duplicate of its pidfd; only
            // without one is the bare pid watched.
            std::shared_ptr<ProcessWatch> watch = process.accepted ? ProcessWatch::watchPidfd(process.accepted->duplicatePidfd(), std::move(onExit))
                                                                   : ProcessWatch::watch(process.pid, std::move(onExit));
            // An empty Cancel tells the lease no watch was made.
            if (!watch)
                return {};
            return [watch]() mutable { watch.reset(); };
        },
        [this] {
            std::optional<QString> failure = restore();
            // Reported once whatever called the restore is done with the lease.
            QTimer::singleShot(0, this, [this] {
                if (m_onSettled)
                    m_onSettled(idle());
            });
            return failure;
        },
        [this, divisor, retryMs](std::chrono::milliseconds delay, std::function<void()> work) {
            // The pause is restoreRetryMs when set, else the lease's delay divided by timeDivisor,
            // and never below 1 ms: with divisor 4, the 8 s pause becomes 2000 ms.
            const std::chrono::milliseconds pause = retryMs ? std::chrono::milliseconds(*retryMs) : delay / divisor;
            QTimer::singleShot(std::max(std::chrono::milliseconds(1), pause), this, std::move(work));
        },
        [this](const QString &line) {
            helperLog(m_share ? QStringLiteral("uid %1: ").arg(*m_share) + line : line);
        });
}

ProxyShare::~ProxyShare()
{
    // The lease's watch and pending retries refer to this share: they end with it.
    m_lease->released();
}

bool ProxyShare::idle() const
{
    // The runner ends this thread once idle, so idle requires no owner, no running recovery and no
    // awaited paths, since each may still run work here by itself.
    return !m_lease->owner() && !m_lease->recovering() && m_awaited.isEmpty();
}

std::optional<QString> ProxyShare::apply(bool enabled, const HelperProtocol::ProxyArgs &args, std::optional<uid_t> peerUid)
{
    try {
        ProxyScope::Backend backend(*m_backend.settings, m_ownerOf, m_share);
        ProxyScope::Store store(*m_backup, m_ownerOf, m_share);
        HelperSystemProxy::applyPreferences(backend, store, enabled,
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

std::optional<QString> ProxyShare::restore()
{
    try {
        // No backup entry for this share means nothing to take back: success, and any awaited
        // paths are dropped.
        if (ProxyScope::Store(*m_backup, m_ownerOf, m_share).load().isEmpty()) {
            awaitPaths({});
            return std::nullopt;
        }
    } catch (...) {
        // An unreadable backup fails below, with its message.
    }
    // Disabling with empty endpoints and no peer uid puts back the backed-up configuration; only a
    // failure keeps the backend's awaited paths watched.
    auto failure = apply(false, {}, std::nullopt);
    awaitPaths(failure ? m_backend.settings->awaitedPaths() : QStringList());
    return failure;
}

void ProxyShare::awaitPaths(const QStringList &paths)
{
    m_awaited = paths;
    // Watched through the nearest directory that exists: a logout removes /run/user/<uid> too.
    QStringList directories;
    for (const QString &path : std::as_const(m_awaited)) {
        QString dir = QFileInfo(path).absolutePath();
        // Climbs to the nearest existing parent, stopping at root: with /run/user/1000 gone,
        // /run/user/1000/bus is watched at /run/user.
        while (!QFileInfo(dir).isDir() && dir != u"/")
            dir = QFileInfo(dir).absolutePath();
        if (!directories.contains(dir))
            directories.append(dir);
    }
    // No watcher is made while there is nothing to await; once made it is kept, and its
    // directories are trimmed and extended to match.
    if (!m_watcher && directories.isEmpty())
        return;
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        // Whatever appears there, the recovery tries again; a failure watches anew from there.
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_lease->retryNow(); });
    }
    const QStringList watched = m_watcher->directories();
    for (const QString &dir : watched)
        if (!directories.contains(dir))
            m_watcher->removePath(dir);
    for (const QString &dir : std::as_const(directories))
        if (!watched.contains(dir))
            m_watcher->addPath(dir);
}

std::optional<QString> ProxyShare::refuseForeignLease(const Session &session, const char *request) const
{
    // Root is never refused, nor is anyone while the share has no owner or no recorded holder;
    // only a different uid against a held lease is refused.
    if (session.uid == 0 || !m_lease->owner() || !m_holder || *m_holder == session.uid)
        return std::nullopt;
    helperLog(QStringLiteral("refused %1 from uid %2: the system proxy is held for uid %3").arg(QLatin1String(request)).arg(session.uid).arg(*m_holder));
    return QStringLiteral("refused: the system proxy is held by another user");
}

std::optional<QString> ProxyShare::setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session, std::optional<DesktopProxyStore> desktop)
{
    // A request refused by the checks changes nothing: neither the owner nor the settings.
    if (auto refused = refuseForeignLease(session, "setSystemProxy"))
        return refused;
    if (auto refused = ProxyRunner::checkEndpoints(args))
        return refused;
    if (m_backend.desktop && desktop)
        m_backend.desktop->setDesktop(*desktop);
    auto failure = apply(args.enabled, args, session.uid);
    if (!failure) {
        if (args.enabled) {
            m_lease->acquired(session.id, { session.pid, session.process });
            m_holder = session.uid;
        } else {
            m_lease->released();
        }
        return std::nullopt;
    }
    // A failed enable still records the requester as owner, so the lease holds it while the
    // recovery takes the change back.
    if (args.enabled) {
        m_lease->acquired(session.id, { session.pid, session.process });
        m_holder = session.uid;
    }
    m_lease->beginRecovery();
    return failure;
}

std::optional<QString> ProxyShare::restoreSystemProxy(const Session &session)
{
    if (auto refused = refuseForeignLease(session, "restoreSystemProxy"))
        return refused;
    // Only a successful restore releases the lease; a failure keeps the owner and leaves retrying
    // to the recovery.
    auto failure = restore();
    if (!failure) {
        m_lease->released();
        return std::nullopt;
    }
    m_lease->beginRecovery();
    return failure;
}

void ProxyShare::connectionEnded(QUuid id)
{
    m_lease->connectionEnded(id);
}

void ProxyShare::beginRecovery()
{
    m_lease->beginRecovery();
}

// A plain restore with no lease change, used at daemon stop; unlike the lease's restore action, it
// does not report settlement to the runner.
std::optional<QString> ProxyShare::restoreOnce()
{
    return restore();
}
