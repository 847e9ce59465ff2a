// The system proxy side of the daemon: the two proxy requests, the leases and the recoveries.
// Settings a desktop keeps per user are each user's own share; the machine's settings (the file
// backend) are one share that one uid at a time holds. Every share acts on a thread of its own
// (ProxyShare), made when a request or a recovery needs it and ended when it is idle again, so a
// user's tool that hangs, or a session bus that is gone, delays and fails only that user's
// requests. The runner itself only hands requests on and never waits: it lives on the
// "system-proxy" thread, apart from the core side.
#pragma once

#include "HelperSettings.h"
#include "ProxyScope.h"
#include "ProxyShare.h"
#include "Session.h"

#include "PalvexHelperShared/DesktopProxyStore.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QThread;

class ProxyRunner : public QObject {
    Q_OBJECT
public:
    // Messages of the endpoint checks.
    static QString invalidEndpointMessage() { return QStringLiteral("系统代理只允许本机回环地址和有效端口。"); }
    static QString noEndpointMessage() { return QStringLiteral("没有可用的代理监听端口。"); }

    // At daemon stop, the restores of all shares together take at most this long; reading back
    // the settings of those still out at the limit takes at most a third of it more.
    static constexpr std::chrono::milliseconds kShutdownLimit { 3000 };

    // The settings of one share, made on the runner's thread when the share first needs them.
    // `backedUpServices` gives the service ids in the backup (so that a restore with no client
    // finds the user's settings).
    using BackendFactory = std::function<ProxyShare::Backend(ProxyScope::Share share, const std::function<QStringList()> &backedUpServices)>;
    using Reply = std::function<void(std::optional<QString> error)>;

    // ownerOf: whose share a service is, for a backend of per-user settings; none: the settings
    // are the machine's, one share.
    ProxyRunner(const HelperSettings &settings, BackendFactory backends, std::unique_ptr<ProxySnapshotStore> store,
                ProxyScope::OwnerOf ownerOf = {}, std::chrono::milliseconds shutdownLimit = kShutdownLimit, QObject *parent = nullptr);
    ~ProxyRunner() override;

    // `reply` is called once, on the share's thread, when the share has handled the request.
    // `desktop`: where the requesting user's desktop keeps its proxy (per-user settings only).
    void setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session, std::optional<DesktopProxyStore> desktop, Reply reply);
    void restoreSystemProxy(const Session &session, Reply reply);
    void connectionEnded(QUuid id);
    // At daemon start: take back whatever a previous run left on, each share on its own.
    void startupRecovery();
    // What the restores at daemon stop came to, one line per share ("<share>: <what>").
    struct ExitRestore {
        QStringList failures; // failed, or not done within the limit
        QStringList restored; // reported late or failed, yet read back restored: "restored after N ms"
    };
    // At daemon stop: one restore attempt of every share the backup names, side by side. `done`
    // is called on the runner's thread once all have finished, or once the shutdown limit has
    // passed and the settings of the shares still out are read back (within a third of the
    // limit). A share is logged as failed only when its settings, read again, still hold the
    // daemon's change: a restore may land after the limit, or its report come late.
    void restoreAll(std::function<void(ExitRestore)> done);
    // How long restoreAll() may take at most.
    std::chrono::milliseconds exitLimit() const { return m_shutdownLimit + m_shutdownLimit / 3; }
    // Test hook: every restore at daemon stop sleeps this long on its share's thread before it
    // starts, and after it is done.
    void setExitRestoreDelays(std::chrono::milliseconds before, std::chrono::milliseconds after)
    {
        m_exitDelayBefore = before;
        m_exitDelayAfter = after;
    }

    // None when the endpoints may be applied, else the message.
    static std::optional<QString> checkEndpoints(const HelperProtocol::ProxyArgs &args);

    // The shares with a thread now (tests).
    int activeShares() const { return int(m_shares.size()); }

private:
    struct Entry {
        QThread *thread = nullptr;
        ProxyShare *share = nullptr;
        int pending = 0; // calls posted and not yet finished
        bool idle = true; // as the share last reported
    };

    ProxyScope::Share shareOf(const Session &session) const;
    // The shares the backup names, and the machine's when it cannot be read.
    QList<ProxyScope::Share> backedUpShares() const;
    Entry &entry(const ProxyScope::Share &share);
    // Runs `work` on the share's thread; afterwards the share's idleness comes back here.
    void post(const ProxyScope::Share &share, std::function<void(ProxyShare &)> work);
    void finished(const ProxyScope::Share &share, bool idle);
    // The share reported its state after a restore of its own (its owner gone, a retry).
    void settled(const ProxyScope::Share &share, bool idle);
    void retire(Entry entry);
    // Reads the share's settings back on a thread of its own; `answer` comes on the runner's.
    void readBack(const ProxyScope::Share &share, std::function<void(bool restored)> answer);

    HelperSettings m_settings;
    BackendFactory m_backends;
    std::shared_ptr<ProxyScope::Backup> m_backup;
    bool m_perUser = false;
    ProxyScope::OwnerOf m_ownerOf;
    std::chrono::milliseconds m_shutdownLimit;
    std::chrono::milliseconds m_exitDelayBefore { 0 };
    std::chrono::milliseconds m_exitDelayAfter { 0 };
    std::map<ProxyScope::Share, Entry> m_shares;
    QList<QThread *> m_retiring;
};
