// One core per uid, and one worker thread per uid with work: each user's requests run on that
// user's own thread, in order, so a user whose child or file does not answer delays nobody else.
// A worker goes once its user has had no core and no request for a while (the settings'
// workerIdleGrace: a start/stop loop does not make and join a thread each time). Workers are counted
// per person as the listener counts connections (a user's subordinate uids are that user's): at
// most kWorkersPerPerson each, and all non-root persons share a total sized from the descriptor
// limit, so no one fills the pool for the others; root's one worker is its own. A start is made a
// worker only past the checks that read no user's file (the uid has an account, the app is a live
// process of it); those ask the name service, so they run under a deadline on a pool of their own
// (StartCheck), never on this thread, and so do a later start's, for its worker. What is decided for
// the whole machine (enhanced mode, the device, staging, who runs a core) is in the shared
// CoreTable, whose one short mutex never waits on a user. Status is answered from that table at
// once. Lives on the main thread.
#pragma once

#include "CoreRunner.h"
#include "PolkitClient.h"
#include "CoreTable.h"
#include "StartCheck.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

class CorePool : public QObject {
    Q_OBJECT
public:
    // Bound the threads a crowd of users can make the daemon hold (each person's connections are
    // bounded by the listener already): a person's own; all non-root persons together share
    // HelperSettings::sharedWorkers.
    static constexpr int kWorkersPerPerson = 8;
    // At the daemon's end: how long the cores get to stop before they are killed, and all the
    // workers together to end.
    static constexpr std::chrono::milliseconds kShutdownStopLimit { 1000 };
    static constexpr std::chrono::milliseconds kShutdownJoinLimit { 500 };
    explicit CorePool(const HelperSettings &settings, QObject *parent = nullptr);
    ~CorePool() override;

    // The log of a uid's core: the configured one for root, one beside it for every other uid.
    static QString logPathFor(const QString &coreLog, uid_t uid);

    qint32 status(uid_t uid) const;
    // The reply is called once: on the user's worker thread, or on this one when the start is
    // refused before it reaches a worker.
    void start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner,
               std::function<void(CoreRunner::StartReply)> reply);
    void stop(uid_t uid, CoreRunner::StopReply reply);
    // The daemon's end: every wait on a user's child ends at once, every core is stopped (killed
    // past kShutdownStopLimit), the workers end; one reply, on this thread, with the first failure.
    void stopAll(CoreRunner::StopReply reply);
    void connectionEnded(QUuid id);

    int workerCount() const { return int(m_workers.size()); }

private:
    struct Worker {
        QThread thread;
        CoreRunner *runner = nullptr;
        std::atomic<int> pending { 0 };
        QTimer idleTimer; // on this (the main) thread
        uid_t person = 0; // whom it counts against
        bool counted = false; // in m_perPerson and m_shared (root's is not)
    };
    Worker *workerFor(const Session &session);
    Worker *makeWorker(const Session &session);
    // Runs `work` on the worker of `uid`, which exists.
    void post(Worker *worker, uid_t uid, std::function<void(CoreRunner &)> work);
    void post(uid_t uid, std::function<void(CoreRunner &)> work);
    void retireIfIdle(uid_t uid);
    void retire(std::map<uid_t, std::unique_ptr<Worker>>::iterator it, const QDeadlineTimer &deadline);
    void retireAll();
    std::optional<QString> gate(const Session &session) const;
    // `checked`: the checks made before the user had a worker; none: its worker makes them.
    void startChecked(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner,
                      StartCheck::Result checked, std::function<void(CoreRunner::StartReply)> reply);

    HelperSettings m_settings;
    std::unique_ptr<PolkitClient> m_polkit; // outlives the workers that ask it
    CoreTable m_table;
    std::map<uid_t, std::unique_ptr<Worker>> m_workers;
    std::map<uid_t, int> m_perPerson;
    int m_shared = 0;
    bool m_stopping = false;
    // Destroyed first (the workers hold it too): drops the checks not started.
    std::shared_ptr<StartCheck> m_checks;
};
