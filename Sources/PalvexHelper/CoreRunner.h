// Runs one user's core on behalf of that user's client, as that user: staging and checks, the
// log, the process, the stop (TERM, then KILL) and the watch of the process named in the start,
// which must be a live process of the requester (its exit ends the core). The profile, read with
// the user's rights, says the mode: a system-proxy core holds no capability, an enhanced-mode one
// CAP_NET_ADMIN once the gate (one per machine, polkit) lets it. Lives on the "core" thread and
// never blocks it while waiting for a core to end.
#pragma once

#include "HelperSettings.h"
#include "ProcessWatch.h"
#include "Session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QTimer;

class CoreRunner : public QObject {
    Q_OBJECT
public:
    using StopReply = std::function<void(std::optional<QString>)>;
    struct StartReply {
        qint32 pid = 0;
        QString logPath;
        std::optional<QString> error;
    };

    static constexpr std::chrono::milliseconds kStopPollInterval { 50 };
    static constexpr std::chrono::milliseconds kTermGrace { 10000 };
    static constexpr std::chrono::milliseconds kKillGrace { 2000 };

    // None when the session may turn enhanced mode on, else the refusal.
    using EnhancedGate = std::function<std::optional<QString>(const Session &)>;

    explicit CoreRunner(const HelperSettings &settings, QObject *parent = nullptr);
    ~CoreRunner() override;

    void setEnhancedGate(EnhancedGate gate) { m_enhancedGate = std::move(gate); }
    // A core of this runner runs (or stops) with CAP_NET_ADMIN.
    bool enhancedRunning() const;
    // No core and no stop under way: the runner may go.
    bool isIdle() const;
    // None when `appPID` is a live process of `uid` (for root: any, or 0 for a core that runs
    // until a stop), else the refusal.
    static std::optional<QString> checkAppProcess(qint32 appPID, uid_t uid);

    // The core's pid when it runs and `uid` may manage it (root, or its own user), else 0.
    qint32 status(uid_t uid) const;
    // owner: the session that owns the core (its end stops it), or none.
    StartReply start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner);
    // A request's stop: refused (and logged) when the core runs for another user.
    void stop(uid_t uid, StopReply reply);
    // The daemon's own stops (app exit, owner gone, shutdown).
    void stop(StopReply reply);
    void connectionEnded(QUuid id);

Q_SIGNALS:
    // The core ended and no stop waits: the pool may drop the runner.
    void idle();

private:
    bool mayManage(uid_t uid) const;
    void watchApp(qint32 appPID);
    void onFinished(QProcess *process, int exitCode, int exitStatus);
    void pollStop();
    void finishStop(const std::optional<QString> &outcome);
    std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;

    HelperSettings m_settings;
    QPointer<QProcess> m_process;
    qint64 m_pid = 0;
    uid_t m_uid = 0;
    bool m_enhanced = false;
    EnhancedGate m_enhancedGate;
    QString m_stageDir;
    std::unique_ptr<ProcessWatch> m_appWatch;
    std::optional<QUuid> m_owner;
    QList<StopReply> m_stopReplies;
    QTimer *m_stopTimer;
    QElapsedTimer m_stopClock;
    bool m_killSent = false;
};
