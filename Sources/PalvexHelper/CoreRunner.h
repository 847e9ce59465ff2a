// Runs one user's core on behalf of that user's client, as that user: staging and checks, the
// log, the process, the stop (TERM, then KILL) and the watch of the process named in the start,
// which must be a live process of the requester (its exit ends the core). The profile, read with
// the user's rights, says the mode: a system-proxy core holds no capability, an enhanced-mode one
// CAP_NET_ADMIN once the machine's table and the gate (polkit) let it. Lives on its user's own
// worker thread (CorePool), so whatever that user's children do delays only that user; every wait
// on such a child has a deadline, and the wait for a core to end never blocks the thread.
#pragma once

#include "HelperSettings.h"
#include "ProcessWatch.h"
#include "Session.h"
#include "StartCheck.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CoreTable;
namespace CoreLaunch {
struct Account;
}
class CoreProcess;
class QTimer;

namespace CoreStaging {
struct StagedCore;
}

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
    // How often an enhanced-mode core is looked at until it has attached its device.
    static constexpr std::chrono::milliseconds kDeviceOwnerPoll { 200 };

    // polkit's answer: none when the session may turn enhanced mode on, else the refusal.
    using EnhancedGate = std::function<std::optional<QString>(const Session &)>;

    // `checks`: where the account and process checks of a start run, bounded (shared by the runners).
    CoreRunner(const HelperSettings &settings, CoreTable &table, uid_t uid, std::shared_ptr<StartCheck> checks, QObject *parent = nullptr);
    ~CoreRunner() override;

    void setEnhancedGate(EnhancedGate gate) { m_enhancedGate = std::move(gate); }
    // No core and no stop under way: the runner may go. Safe from any thread.
    bool isIdle() const { return m_idle; }
    // owner: the session that owns the core (its end stops it), or none. `checked`: the start's
    // account and process checks when made before the runner had it; without them they are made
    // now, under their deadline.
    StartReply start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner, StartCheck::Result checked = nullptr);
    // A request's stop, and the daemon's own (app exit, owner gone, shutdown).
    void stop(StopReply reply);
    void connectionEnded(QUuid id);

Q_SIGNALS:
    // The core ended and no stop waits: the pool may drop the runner.
    void idle();

private:
    StartReply launch(const Session &session, const CoreLaunch::Account &account, const HelperProtocol::StartArgs &args, bool enhanced);
    void watchApp(int pidfd, qint32 appPID);
    void onFinished(CoreProcess *process, int exitCode, bool crashed);
    void pollStop();
    void finishStop(const std::optional<QString> &outcome);
    void settleDeviceOwner();
    void publishIdle();
    std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;

    HelperSettings m_settings;
    CoreTable &m_table;
    const uid_t m_uid;
    const std::shared_ptr<StartCheck> m_checks;
    QPointer<CoreProcess> m_process;
    qint64 m_pid = 0;
    EnhancedGate m_enhancedGate;
    std::shared_ptr<const CoreStaging::StagedCore> m_staged;
    std::unique_ptr<ProcessWatch> m_appWatch;
    std::optional<QUuid> m_owner;
    QList<StopReply> m_stopReplies;
    QTimer *m_stopTimer;
    QTimer *m_ownerTimer;
    QElapsedTimer m_stopClock;
    bool m_killSent = false;
    std::atomic<bool> m_idle { true };
};
