// Runs at most one privileged core on behalf of a client, as that client's user: staging and
// checks, the log, the process, the stop (TERM, then KILL) and the watch of the process named in
// the start. Only root and the core's own uid see or stop it. Lives on the "core" thread and never
// blocks it while waiting for a core to end.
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

    explicit CoreRunner(const HelperSettings &settings, QObject *parent = nullptr);
    ~CoreRunner() override;

    // The core's pid when it runs and `uid` may manage it (root, or its own user), else 0.
    qint32 status(uid_t uid) const;
    // owner: the session that owns the core (its end stops it), or none.
    StartReply start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner);
    // A request's stop: refused (and logged) when the core runs for another user.
    void stop(uid_t uid, StopReply reply);
    // The daemon's own stops (app exit, owner gone, shutdown).
    void stop(StopReply reply);
    void connectionEnded(QUuid id);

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
    QString m_stageDir;
    std::unique_ptr<ProcessWatch> m_appWatch;
    std::optional<QUuid> m_owner;
    QList<StopReply> m_stopReplies;
    QTimer *m_stopTimer;
    QElapsedTimer m_stopClock;
    bool m_killSent = false;
};
