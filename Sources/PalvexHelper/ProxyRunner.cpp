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
                         ProxyScope::OwnerOf ownerOf, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_backend(std::move(backend))
    , m_store(std::move(store))
    , m_perUser(bool(ownerOf))
    , m_ownerOf(ownerOf ? std::move(ownerOf) : [](const QString &) { return std::optional<uid_t>(); })
{
}

ProxyRunner::~ProxyRunner() = default;

ProxyScope::Share ProxyRunner::shareOf(const Session &session) const
{
    // A desktop's per-user settings are the requester's share, the machine's settings one share.
    return m_perUser ? ProxyScope::Share(session.uid) : ProxyScope::Share();
}

ProxyRunner::ShareState &ProxyRunner::state(const ProxyScope::Share &share)
{
    ShareState &s = m_shares[share];
    if (s.lease)
        return s;
    const int divisor = m_settings.timeDivisor;
    const std::optional<int> retryMs = m_settings.restoreRetryMs;
    s.lease = ProxyLease::create(
        [](pid_t pid, std::function<void()> onExit) -> ProxyLease::Cancel {
            std::shared_ptr<ProcessWatch> watch = ProcessWatch::watch(pid, std::move(onExit));
            if (!watch)
                return {};
            return [watch]() mutable { watch.reset(); };
        },
        [this, share] { return restore(share); },
        [this, divisor, retryMs](std::chrono::milliseconds delay, std::function<void()> work) {
            const std::chrono::milliseconds pause = retryMs ? std::chrono::milliseconds(*retryMs) : delay / divisor;
            QTimer::singleShot(std::max(std::chrono::milliseconds(1), pause), this, std::move(work));
        },
        [](const QString &line) { helperLog(line); });
    return s;
}

QList<ProxyScope::Share> ProxyRunner::backedUpShares() const
{
    QList<ProxyScope::Share> shares;
    try {
        const ProxySnapshotSet all = m_store->load();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (const ProxyScope::Share share = m_ownerOf(it.key()); !shares.contains(share))
                shares.append(share);
    } catch (...) {
        // An unreadable backup: the machine's share fails its restore with the message.
        shares.append(ProxyScope::Share());
    }
    return shares;
}

void ProxyRunner::prune()
{
    for (auto it = m_shares.begin(); it != m_shares.end();) {
        if (!it->second.lease->owner() && !it->second.lease->recovering() && it->second.awaited.isEmpty())
            it = m_shares.erase(it);
        else
            ++it;
    }
}

std::optional<QString> ProxyRunner::apply(const ProxyScope::Share &share, bool enabled, const HelperProtocol::ProxyArgs &args, std::optional<uid_t> peerUid)
{
    try {
        ProxyScope::Backend backend(*m_backend, m_ownerOf, share);
        ProxyScope::Store store(*m_store, m_ownerOf, share);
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

std::optional<QString> ProxyRunner::restore(const ProxyScope::Share &share)
{
    try {
        if (ProxyScope::Store(*m_store, m_ownerOf, share).load().isEmpty()) {
            awaitPaths(share, {});
            return std::nullopt;
        }
    } catch (...) {
        // An unreadable backup fails below, with its message.
    }
    auto failure = apply(share, false, {}, std::nullopt);
    awaitPaths(share, failure ? m_backend->awaitedPaths() : QStringList());
    return failure;
}

void ProxyRunner::awaitPaths(const ProxyScope::Share &share, const QStringList &paths)
{
    if (auto it = m_shares.find(share); it != m_shares.end())
        it->second.awaited = paths;
    else if (!paths.isEmpty())
        state(share).awaited = paths;
    // Watched through the nearest directory that exists: a logout removes /run/user/<uid> too.
    QStringList directories;
    for (const auto &[key, s] : m_shares) {
        for (const QString &path : s.awaited) {
            QString dir = QFileInfo(path).absolutePath();
            while (!QFileInfo(dir).isDir() && dir != u"/")
                dir = QFileInfo(dir).absolutePath();
            if (!directories.contains(dir))
                directories.append(dir);
        }
    }
    if (!m_watcher && directories.isEmpty())
        return;
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        // Whatever appears, the recoveries try again; a failure watches anew from there.
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            QList<std::shared_ptr<ProxyLease>> recovering;
            for (const auto &[key, s] : m_shares)
                if (s.lease->recovering())
                    recovering.append(s.lease);
            for (const auto &lease : recovering)
                lease->retryNow();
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

std::optional<QString> ProxyRunner::refuseForeignLease(const Session &session, const char *request)
{
    const auto it = m_shares.find(shareOf(session));
    if (session.uid == 0 || it == m_shares.end())
        return std::nullopt;
    const ShareState &s = it->second;
    if (!s.lease->owner() || !s.holder || *s.holder == session.uid)
        return std::nullopt;
    helperLog(QStringLiteral("refused %1 from uid %2: the system proxy is held for uid %3").arg(QLatin1String(request)).arg(session.uid).arg(*s.holder));
    return QStringLiteral("refused: the system proxy is held by another user");
}

std::optional<QString> ProxyRunner::setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session)
{
    // A request refused by the checks changes nothing: neither the owner nor the settings.
    if (auto refused = refuseForeignLease(session, "setSystemProxy"))
        return refused;
    if (auto refused = checkEndpoints(args))
        return refused;
    const ProxyScope::Share share = shareOf(session);
    auto failure = apply(share, args.enabled, args, session.uid);
    ShareState &s = state(share);
    if (!failure) {
        if (args.enabled) {
            s.lease->acquired(session.id, session.pid);
            s.holder = session.uid;
        } else {
            s.lease->released();
        }
        prune();
        return std::nullopt;
    }
    if (args.enabled) {
        s.lease->acquired(session.id, session.pid);
        s.holder = session.uid;
    }
    s.lease->beginRecovery();
    return failure;
}

std::optional<QString> ProxyRunner::restoreSystemProxy(const Session &session)
{
    if (auto refused = refuseForeignLease(session, "restoreSystemProxy"))
        return refused;
    const ProxyScope::Share share = shareOf(session);
    auto failure = restore(share);
    ShareState &s = state(share);
    if (!failure) {
        s.lease->released();
        prune();
        return std::nullopt;
    }
    s.lease->beginRecovery();
    return failure;
}

void ProxyRunner::connectionEnded(QUuid id)
{
    QList<std::shared_ptr<ProxyLease>> leases;
    for (const auto &[key, s] : m_shares)
        leases.append(s.lease);
    for (const auto &lease : leases)
        lease->connectionEnded(id);
    prune();
}

void ProxyRunner::startupRecovery()
{
    for (const ProxyScope::Share &share : backedUpShares())
        state(share).lease->beginRecovery();
}

std::optional<QString> ProxyRunner::restoreOnce()
{
    std::optional<QString> first;
    for (const ProxyScope::Share &share : backedUpShares())
        if (auto failure = restore(share); failure && !first)
            first = failure;
    return first;
}
