// One share of the system proxy (a user's desktop settings, or the machine's) and all that acts
// on it: its backend, its lease with the recovery, and the paths a failed restore waits for. Each
// share lives on a thread of its own (ProxyRunner gives it one), so a user's slow or stuck tool,
// or a session bus gone at logout, delays and fails that user's requests only.
#pragma once

#include "HelperSettings.h"
#include "ProxyLease.h"
#include "ProxyScope.h"
#include "Session.h"

#include "PalvexHelperShared/DesktopProxyStore.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class DesktopProxyBackend;
class QFileSystemWatcher;

class ProxyShare : public QObject {
    Q_OBJECT
public:
    // The share's settings: its backend and, for a user's desktop, the user's choice of store in it.
    struct Backend {
        std::unique_ptr<ProxySettingsBackend> settings;
        DesktopProxyBackend *desktop = nullptr; // inside `settings`, or none
    };

    ProxyShare(ProxyScope::Share share, Backend backend, std::shared_ptr<ProxyScope::Backup> backup, ProxyScope::OwnerOf ownerOf,
               const HelperSettings &settings, QObject *parent = nullptr);
    ~ProxyShare() override;

    // All on the share's thread. `desktop`: the store the requesting user's desktop keeps its
    // proxy in (a desktop share's only).
    std::optional<QString> setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session, std::optional<DesktopProxyStore> desktop);
    // Both refused (and logged) while another uid holds the machine's share; root may always.
    std::optional<QString> restoreSystemProxy(const Session &session);
    void connectionEnded(QUuid id);
    void beginRecovery();
    // One restore attempt (at daemon stop); the lease is left as it is.
    std::optional<QString> restoreOnce();
    // Nobody holds the share, nothing recovers it and nothing is awaited for it: it may go.
    bool idle() const;
    // Called on the share's thread after a restore that the share made by itself (its owner
    // gone, a retry), with whether it is idle now. Set before the share moves to its thread.
    void setOnSettled(std::function<void(bool idle)> onSettled) { m_onSettled = std::move(onSettled); }

private:
    std::optional<QString> refuseForeignLease(const Session &session, const char *request) const;
    std::optional<QString> apply(bool enabled, const HelperProtocol::ProxyArgs &args, std::optional<uid_t> peerUid);
    // Takes the daemon's change of the share back; with no backup there is nothing to take back,
    // and the backend is not even opened (a missing one would fail the restore, and retry it, forever).
    std::optional<QString> restore();
    // Watches for the paths to appear while the restore waits for them; none: stops.
    void awaitPaths(const QStringList &paths);

    ProxyScope::Share m_share;
    Backend m_backend;
    std::shared_ptr<ProxyScope::Backup> m_backup;
    ProxyScope::OwnerOf m_ownerOf;
    std::shared_ptr<ProxyLease> m_lease;
    std::optional<uid_t> m_holder; // whose request took the lease; meaningful while it has an owner
    QStringList m_awaited; // paths whose appearance retries a failed restore
    QFileSystemWatcher *m_watcher = nullptr;
    std::function<void(bool idle)> m_onSettled;
};
