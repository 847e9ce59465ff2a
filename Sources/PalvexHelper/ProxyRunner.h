// The system proxy side of the daemon: the two proxy requests, the leases and the recovery at
// start. Settings a desktop keeps per user are each user's own share, with a lease of its own, so
// users never wait on each other; the machine's settings (the file backend) are one share that
// one uid at a time holds. Lives on the "system-proxy" thread; never waits for the core side.
#pragma once

#include "HelperSettings.h"
#include "ProxyLease.h"
#include "ProxyScope.h"
#include "Session.h"

#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QObject>

#include <map>
#include <memory>

class ProxySnapshotStore;

class ProxyRunner : public QObject {
    Q_OBJECT
public:
    // Messages of the endpoint checks.
    static QString invalidEndpointMessage() { return QStringLiteral("系统代理只允许本机回环地址和有效端口。"); }
    static QString noEndpointMessage() { return QStringLiteral("没有可用的代理监听端口。"); }

    // ownerOf: whose share a service is, for a backend of per-user settings; none: the settings
    // are the machine's, one share.
    ProxyRunner(const HelperSettings &settings, std::unique_ptr<ProxySettingsBackend> backend, std::unique_ptr<ProxySnapshotStore> store,
                ProxyScope::OwnerOf ownerOf = {}, QObject *parent = nullptr);
    ~ProxyRunner() override;

    std::optional<QString> setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session);
    // Both refused (and logged) while another uid holds the machine's share; root may always.
    std::optional<QString> restoreSystemProxy(const Session &session);
    void connectionEnded(QUuid id);
    // At daemon start: take back whatever a previous run left on.
    void startupRecovery();
    // One restore attempt of every share (at daemon stop); the leases are left as they are.
    std::optional<QString> restoreOnce();

    // None when the endpoints may be applied, else the message.
    static std::optional<QString> checkEndpoints(const HelperProtocol::ProxyArgs &args);

private:
    struct ShareState {
        std::shared_ptr<ProxyLease> lease;
        std::optional<uid_t> holder; // whose request took the lease; meaningful while it has an owner
        QStringList awaited; // paths whose appearance retries its failed restore
    };

    ProxyScope::Share shareOf(const Session &session) const;
    ShareState &state(const ProxyScope::Share &share);
    // The shares the backup names, and the machine's when it cannot be read.
    QList<ProxyScope::Share> backedUpShares() const;
    // Drops the shares nobody holds and nothing recovers.
    void prune();
    std::optional<QString> refuseForeignLease(const Session &session, const char *request);
    std::optional<QString> apply(const ProxyScope::Share &share, bool enabled, const HelperProtocol::ProxyArgs &args, std::optional<uid_t> peerUid);
    // Takes the daemon's change of the share back; with no backup there is nothing to take back,
    // and the backend is not even opened (a missing one would fail the restore, and retry it, forever).
    std::optional<QString> restore(const ProxyScope::Share &share);
    // Watches for the share's paths to appear while its restore waits for them; none: stops.
    void awaitPaths(const ProxyScope::Share &share, const QStringList &paths);

    HelperSettings m_settings;
    std::unique_ptr<ProxySettingsBackend> m_backend;
    std::unique_ptr<ProxySnapshotStore> m_store;
    bool m_perUser = false;
    ProxyScope::OwnerOf m_ownerOf;
    std::map<ProxyScope::Share, ShareState> m_shares;
    class QFileSystemWatcher *m_watcher = nullptr;
};
