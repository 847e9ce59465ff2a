// The application side of the privileged daemon: it runs the core as root for this application
// and applies the system proxy on its behalf.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct HelperStartReply {
    qint32 pid = 0;
    QString logPath; // the core's log, written by the daemon and only read here

    bool operator==(const HelperStartReply &) const = default;
};

struct HelperHello {
    QString version;
    qint32 uid = 0;

    bool operator==(const HelperHello &) const = default;
};

// A listener the system proxy is to point at.
struct HelperEndpoint {
    QString host;
    qint32 port = 0;

    bool operator==(const HelperEndpoint &) const = default;
};

class HelperClient {
public:
    virtual ~HelperClient() = default;

    // The daemon's protocol version and the uid it runs as, unchecked.
    virtual QCoro::Task<ServiceResult<HelperHello>> hello() = 0;
    // The daemon answers with the expected version and runs as root. A missing, disabled or
    // misbehaving daemon fails with a helperIssue that HelperPrompt recognises.
    virtual QCoro::Task<ServiceResult<>> checkReady() = 0;
    // Starts the core with the profile at `configPath`; this application's connection owns it.
    virtual QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) = 0;
    virtual QCoro::Task<ServiceResult<>> stop() = 0;
    // Pid of the core the daemon runs, 0 when none.
    virtual QCoro::Task<ServiceResult<qint32>> status() = 0;
    // Points the system proxy at the given listeners, or takes it back when `enabled` is false.
    virtual QCoro::Task<ServiceResult<>> setSystemProxy(bool enabled, std::optional<HelperEndpoint> http,
        std::optional<HelperEndpoint> socks)
        = 0;

    // For quitting, while the event loop no longer runs: block the calling thread, bounded, and
    // swallow every failure.
    virtual void stopSynchronously() = 0;
    // Uses an open connection; opens one only when `ifNeeded`.
    virtual void restoreSystemProxySynchronously(bool ifNeeded) = 0;

    // Ends the cached connection, if any; the next request opens a new one.
    virtual void dropConnection() { }

    // Called on the main thread when the connection over which the system proxy was last turned
    // on ends (the daemon restarted, say): the daemon has taken the proxy back. Empty: nobody.
    virtual void setSystemProxyLostHandler(std::function<void()> handler) { Q_UNUSED(handler); }
};

namespace HelperTexts {
// checkReady's refusals of a daemon that answers.
inline const QString outdated = QStringLiteral("后台辅助程序版本过旧，请在系统设置中关闭再开启 Palvex 后台项，然后重试");
inline const QString notRoot = QStringLiteral("辅助程序未以管理员权限运行，请重新安装辅助程序");
inline const QString timedOut = QStringLiteral("helper: timed out");
} // namespace HelperTexts

// Stands in on a machine without the daemon: nothing runs as root, nothing is ever open.
class UnavailableHelperClient final : public HelperClient {
public:
    static const QString unavailableMessage;

    QCoro::Task<ServiceResult<HelperHello>> hello() override;
    QCoro::Task<ServiceResult<>> checkReady() override;
    QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> stop() override;
    QCoro::Task<ServiceResult<qint32>> status() override;
    QCoro::Task<ServiceResult<>> setSystemProxy(bool, std::optional<HelperEndpoint>, std::optional<HelperEndpoint>) override;
    void stopSynchronously() override { }
    void restoreSystemProxySynchronously(bool) override { }
};
