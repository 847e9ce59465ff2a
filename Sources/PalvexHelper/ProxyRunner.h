// The system proxy side of the daemon: the two proxy requests, the lease and the recovery at
// start. Lives on the "system-proxy" thread; never waits for the core side.
#pragma once

#include "HelperSettings.h"
#include "ProxyLease.h"
#include "Session.h"

#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QObject>

#include <memory>

class ProxySnapshotStore;

class ProxyRunner : public QObject {
    Q_OBJECT
public:
    // Messages of the endpoint checks.
    static QString invalidEndpointMessage() { return QStringLiteral("系统代理只允许本机回环地址和有效端口。"); }
    static QString noEndpointMessage() { return QStringLiteral("没有可用的代理监听端口。"); }

    ProxyRunner(const HelperSettings &settings, std::unique_ptr<ProxySettingsBackend> backend, std::unique_ptr<ProxySnapshotStore> store,
                QObject *parent = nullptr);
    ~ProxyRunner() override;

    std::optional<QString> setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session);
    // Both refused (and logged) while another uid holds the lease; root may always.
    std::optional<QString> restoreSystemProxy(const Session &session);
    void connectionEnded(QUuid id);
    // At daemon start: take back whatever a previous run left on.
    void startupRecovery();
    // One restore attempt (at daemon stop); the lease is left as it is.
    std::optional<QString> restoreOnce();

    // None when the endpoints may be applied, else the message.
    static std::optional<QString> checkEndpoints(const HelperProtocol::ProxyArgs &args);

private:
    std::optional<QString> refuseForeignLease(const Session &session, const char *request) const;
    void acquire(const Session &session);
    std::optional<QString> apply(bool enabled, const HelperProtocol::ProxyArgs &args, std::optional<uid_t> peerUid);
    // Takes the daemon's change back; with no backup there is nothing to take back, and the
    // backend is not even opened (a missing one would fail the restore, and retry it, forever).
    std::optional<QString> restore();
    // Watches for these paths to appear while a restore waits for them; none: stops watching.
    void awaitPaths(const QStringList &paths);

    HelperSettings m_settings;
    std::unique_ptr<ProxySettingsBackend> m_backend;
    std::unique_ptr<ProxySnapshotStore> m_store;
    std::shared_ptr<ProxyLease> m_lease;
    std::optional<uid_t> m_leaseUid;
    class QFileSystemWatcher *m_watcher = nullptr; // whose request took the lease; meaningful while it has an owner
};
