// The takeover's operations: the queue of switch requests and its worker, the switch itself (around
// TakeoverTransition), writing the system proxy and reading it back, and recovery after network
// changes. Core owns one; the state lives in TakeoverState, the stop and start waits in RunHelpers.
#pragma once

#include "Platform/CancelToken.h"
#include "Platform/ServiceResult.h"
#include "config/ConfigSummary.h"
#include "engine/CoreAccess.h"
#include "engine/CoreHooks.h"
#include "engine/CoreTask.h"
#include "engine/TakeoverCommands.h"
#include "system/Takeover.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class ConfigOperations;
class CoreRun;
class Defaults;
class Routing;
class RunHelpers;
class TakeoverState;
struct CoreServices;

namespace TakeoverTexts {
inline const QString previewRefused = QStringLiteral("界面预览模式不能修改本机代理");
inline const QString busy = QStringLiteral("正在切换代理模式，请稍后再试");
inline const QString unreadable = QStringLiteral("无法读取系统代理状态，请稍后重试");
inline const QString failedPrefix = QStringLiteral("代理模式没有切换：");
inline const QString noListener = QStringLiteral("配置中没有 http-listen 或 socks5-listen");
inline const QString noAPI = QStringLiteral("配置中缺少 api-listen，无法控制代理服务");
inline const QString profileChanged = QStringLiteral("配置已被其他操作修改，请重试");
inline const QString readBackUnavailable = QStringLiteral("无法确认系统代理状态，请检查系统网络设置");
inline const QString readBackMismatch = QStringLiteral("系统代理状态与请求不一致，请检查系统网络设置");
inline const QString turningProxyOn = QStringLiteral("正在开启系统代理…");
inline const QString turningProxyOff = QStringLiteral("正在关闭系统代理…");
inline const QString turningEnhancedOn = QStringLiteral("正在开启增强模式…");
inline const QString turningEnhancedOff = QStringLiteral("正在关闭增强模式…");
// The log lines of the recovery, each with its real reason (translated when written).
inline const QString recoveryEnhanced = QStringLiteral("网络已变化：重新开启增强模式，以刷新出口和 DNS");
inline const QString recoveryStopped = QStringLiteral("系统代理仍指向已停止的内核：重新启动内核");
inline const QString recoveryAfterCoreEnd = QStringLiteral("内核意外退出，系统代理仍指向它：重新启动内核");
inline const QString proxyLost = QStringLiteral("the daemon's connection ended and it took the system proxy back; applying it again");
inline const QString proxyLostFailedPrefix = QStringLiteral("系统代理已被后台辅助程序收回，重新开启失败：");
inline const QString daemonAway = QStringLiteral("the daemon does not answer; the system proxy is applied again once it does: ");
inline const QString daemonBack = QStringLiteral("the daemon answers again");
// The banner while the daemon that took the proxy back is away (an update or a restart replaces it).
inline const QString daemonAwayHeadline = QStringLiteral("后台辅助程序没有响应，系统代理暂未恢复");
inline const QString daemonAwayHint = QStringLiteral(
    "后台辅助程序可能正在被替换（更新或重启），它重新响应后 Palvex 会自动重新开启系统代理。\n"
    "若它一直没有回来，请按 README 的说明以管理员身份启动它。");
} // namespace TakeoverTexts

class TakeoverOperations : public QObject, public TakeoverCommands {
    Q_OBJECT

public:
    // The gates read the run, the profile operations and the routing; `attached`: preview mode,
    // which never changes the takeover.
    TakeoverOperations(TakeoverState &state, RunHelpers &helpers, const CoreRun &run, const ConfigOperations &config,
        const Routing &routing, Defaults &defaults, const CoreServices &services, CoreHooks hooks, RunControl commands,
        ErrorSink errors, bool attached, QObject *parent = nullptr);
    ~TakeoverOperations() override;

    // Gates and displayed values.
    bool canBeginTakeover() const;
    bool canToggleTakeover() const;
    bool enhancedModeOn() const;
    bool displayedSystemProxyOn() const;
    bool displayedEnhancedModeOn() const;
    TakeoverMode enhancedModeReturnTarget() const;

    // The request queue; the latest waiting request wins. `actions` and `system` are for tests.
    void setSystemProxy(bool on) override;
    void setEnhancedMode(bool on);
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) override;
    std::optional<TaskHandle> requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable,
        TakeoverActionsRef actions, TakeoverSystemRef system = nullptr);

    // The switch.
    QCoro::Task<std::optional<QString>> changeTakeover(TakeoverMode target, bool forceRestart, bool keepCoreOnDisable,
        std::optional<QUuid> reservation, bool restoreFromEnhanced, TakeoverActionsRef actions, TakeoverSystemRef system);

    // The system proxy.
    QCoro::Task<ServiceResult<>> writeSystemProxy(bool enabled, TakeoverSystemRef system);
    void refreshSystemProxy();
    // The daemon's connection that held the system proxy ended (the daemon took the proxy back):
    // while the takeover is the system proxy, apply it again, retrying while the daemon comes back.
    void systemProxyLost();

    // Network recovery.
    void networkEnvironmentChanged();
    // Before the recovery that follows a core's own end: its log line names that end as the reason.
    void coreEndedOnItsOwn();

    // The system services of this machine (or the ones CoreServices put in their place).
    TakeoverSystemRef liveSystem() const;

private:
    // The profile whose listeners the system proxy points at: the running core's, else the active one.
    ConfigSummary listenerSummary() const;
    // The summary whose enhanced-mode line counts: the running core's when one runs, else the active one.
    ConfigSummary activeSummary() const;
    bool pendingIs(const std::optional<QUuid> &reservation) const;

    QCoro::Task<> work(TaskHandle handle);
    QCoro::Task<> readSystemProxy(QUuid refresh, TakeoverSystemRef system, std::optional<QString> http,
        std::optional<QString> socks, bool running);
    QCoro::Task<> reapplySystemProxy(CancelToken token);
    // The re-apply's attempts ran out without the daemon answering: a passive banner, and the proxy
    // applied again once it answers, unless the user switched meanwhile. The banner goes either way.
    QCoro::Task<> awaitDaemon(CancelToken token, QString failure);
    QCoro::Task<> recover(TaskHandle handle);
    QCoro::Task<> recoverOnce(CancelToken token);
    void endSwitch(const std::optional<QUuid> &reservation);
    TakeoverActions switchActions(TakeoverMode target, QString path, TakeoverSystemRef system);
    ServiceResult<> saveProfile(const QString &path, const QString &text, const QString &expected);
    void setProgress(std::optional<QString> text);

    TakeoverState &m_state;
    RunHelpers &m_helpers;
    const CoreRun &m_run;
    const ConfigOperations &m_config;
    const Routing &m_routing;
    Defaults &m_defaults;
    const CoreServices &m_services;
    // On a desktop without a proxy setting: the system services with their record (made once).
    mutable TakeoverSystemRef m_noStoreSystem;
    const CoreHooks m_hooks;
    const RunControl m_commands;
    const ErrorSink m_errors;
    const bool m_attached;
    // Tripped when Core goes: waits of switches still under way end.
    CancelToken m_lifetime = CancelToken::create();
    bool m_reapplying = false;
    quint64 m_proxyLosses = 0; // connection ends that cost the system proxy, for the re-apply
    quint64 m_requests = 0; // takeover requests accepted, for the wait on an absent daemon
};
