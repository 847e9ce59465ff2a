/*
 * Keeps one worker thread with its CoreRunner per uid and routes each request to it. A start for a
 * uid without a worker first passes StartCheck's checks on that pool under a deadline; only then
 * does makeWorker create a worker within the per-person and shared limits, and post queues work
 * onto its thread. Each posted job counts in the worker's pending count; once that is zero and the
 * runner is idle, a single-shot timer on the main thread retires the worker after the grace.
 * stopAll marks the pool stopping and asks every runner to stop. After all replies, or at
 * kShutdownStopLimit, it kills what is left through the CoreTable and joins the threads.
 */
#include "CorePool.h"

#include "CoreLaunch.h"
#include "EnhancedModeAuthority.h"
#include "HelperLog.h"
#include "UserWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

CorePool::CorePool(const HelperSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_polkit(std::make_unique<PolkitClient>(settings))
    , m_table(settings.captureDevice)
    , m_checks(std::make_shared<StartCheck>(settings))
{
}

CorePool::~CorePool()
{
    // Waits on users' children are cancelled before the joins, so a worker blocked in one can
    // return and its thread end within kShutdownJoinLimit.
    UserWait::cancelAll();
    retireAll();
}

QString CorePool::logPathFor(const QString &coreLog, uid_t uid)
{
    if (uid == 0)
        return coreLog;
    const QFileInfo info(coreLog);
    // For coreLog "/x/core.log" and uid 1000 the suffix is ".log", giving "/x/core-1000.log"; a
    // log with no suffix gets none, and a name with several dots keeps all but its last suffix in
    // the base.
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    return info.path() + u'/' + info.completeBaseName() + QStringLiteral("-%1").arg(uid) + suffix;
}

qint32 CorePool::status(uid_t uid) const
{
    // Read from the shared table without going through a worker, so a busy or stuck worker does
    // not delay a status reply.
    return m_table.pid(uid);
}

std::optional<QString> CorePool::gate(const Session &session) const
{
    // Runs on the workers' threads through the gate each runner is given.
    return EnhancedModeAuthority::authorize(*m_polkit, session, m_settings.polkitDeadline);
}

CorePool::Worker *CorePool::workerFor(const Session &session)
{
    if (const auto it = m_workers.find(session.uid); it != m_workers.end())
        return it->second.get();
    return makeWorker(session);
}

CorePool::Worker *CorePool::makeWorker(const Session &session)
{
    const uid_t uid = session.uid;
    // Root's one worker is never refused.
    const bool counted = uid != 0;
    const auto found = m_perPerson.find(session.person);
    const int mine = found == m_perPerson.end() ? 0 : found->second;
    // A person already at kWorkersPerPerson, or all counted workers at sharedWorkers, is refused;
    // root, being uncounted, is refused only while stopping. With the limit of 8, a person's ninth
    // uid gets no worker until one of the eight retires.
    if (m_stopping || (counted && (mine >= kWorkersPerPerson || m_shared >= m_settings.sharedWorkers))) {
        if (!m_stopping)
            helperLogForUid(session.person, QStringLiteral("refused a start of uid %1 (person %2): %3 workers busy, %4 of them its person's")
                                                .arg(uid)
                                                .arg(helperLogPersonName(session.person))
                                                .arg(m_workers.size())
                                                .arg(mine));
        return nullptr;
    }
    // Counted before the thread exists; retire undoes both counts for counted workers only.
    if (counted) {
        ++m_perPerson[session.person];
        ++m_shared;
    }
    auto worker = std::make_unique<Worker>();
    worker->person = session.person;
    worker->counted = counted;
    // Each worker gets a copy of the settings with its own log path, while the table and the check
    // pool are shared.
    HelperSettings settings = m_settings;
    settings.coreLog = logPathFor(m_settings.coreLog, uid);
    // Created on this thread and moved to the worker's before the thread starts, so its slots and
    // posted work run there; it is deleted once its thread finishes.
    worker->runner = new CoreRunner(settings, m_table, uid, m_checks);
    worker->runner->setEnhancedGate([this](const Session &s) { return gate(s); });
    worker->runner->moveToThread(&worker->thread);
    connect(&worker->thread, &QThread::finished, worker->runner, &QObject::deleteLater);
    connect(worker->runner, &CoreRunner::idle, this, [this, uid] { retireIfIdle(uid); }, Qt::QueuedConnection);
    worker->thread.setObjectName(QStringLiteral("core-%1").arg(uid));
    worker->idleTimer.setSingleShot(true);
    worker->idleTimer.setInterval(m_settings.workerIdleGrace);
    // Queued: the timer is the worker's own and goes with it.
    connect(&worker->idleTimer, &QTimer::timeout, this, [this, uid] {
        QMetaObject::invokeMethod(
            this,
            [this, uid] {
                // Re-checked when the timeout is handled on this thread: a request posted
                // meanwhile has raised pending and stopped the timer, and either keeps the worker.
                const auto it = m_workers.find(uid);
                // Only this thread adds work, so no request can arrive between the check and the end.
                if (it != m_workers.end() && it->second->pending == 0 && it->second->runner->isIdle() && !it->second->idleTimer.isActive())
                    retire(it, QDeadlineTimer(kShutdownJoinLimit));
            },
            Qt::QueuedConnection);
    });
    worker->thread.start();
    // The map owns the worker; the raw pointer stays valid until retire removes it.
    Worker *raw = worker.get();
    m_workers.emplace(uid, std::move(worker));
    return raw;
}

void CorePool::post(Worker *worker, uid_t uid, std::function<void(CoreRunner &)> work)
{
    // Counted and the timer stopped on this thread before the job is queued, so the idle check
    // cannot retire a worker that has work on its way.
    ++worker->pending;
    worker->idleTimer.stop();
    QMetaObject::invokeMethod(
        worker->runner,
        [this, worker, uid, work = std::move(work)] {
            // On the worker's thread; pending is atomic because it is lowered here and read on the
            // main thread.
            work(*worker->runner);
            --worker->pending;
            // The idle check goes back to the main thread, which owns the map and the timer.
            QMetaObject::invokeMethod(this, [this, uid] { retireIfIdle(uid); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void CorePool::post(uid_t uid, std::function<void(CoreRunner &)> work)
{
    // With no worker for the uid, the job is dropped.
    if (const auto it = m_workers.find(uid); it != m_workers.end())
        post(it->second.get(), uid, std::move(work));
}

void CorePool::retireIfIdle(uid_t uid)
{
    const auto it = m_workers.find(uid);
    // Starting the single-shot timer again restarts the grace from now.
    if (it != m_workers.end() && it->second->pending == 0 && it->second->runner->isIdle())
        it->second->idleTimer.start();
}

void CorePool::retireAll()
{
    const QDeadlineTimer deadline(kShutdownJoinLimit);
    // All threads are told to quit first so they wind down together; each join then uses what is
    // left of one shared deadline, which bounds the whole wait by kShutdownJoinLimit.
    for (auto &[uid, worker] : m_workers)
        worker->thread.quit();
    while (!m_workers.empty())
        retire(m_workers.begin(), deadline);
}

void CorePool::retire(std::map<uid_t, std::unique_ptr<Worker>>::iterator it, const QDeadlineTimer &deadline)
{
    // Removed from the map and the counts before the join, so the limits free at once and a new
    // start for this uid makes a fresh worker.
    std::unique_ptr<Worker> worker = std::move(it->second);
    m_workers.erase(it);
    if (worker->counted) {
        if (const auto person = m_perPerson.find(worker->person); person != m_perPerson.end() && --person->second <= 0)
            m_perPerson.erase(person);
        --m_shared;
    }
    worker->thread.quit();
    if (!worker->thread.wait(deadline)) {
        // Stuck in the kernel on the user's behalf (a FUSE lookup as root): left behind, so the
        // daemon can end all the same.
        helperLog(QStringLiteral("the worker of a user did not end; leaving it"));
        // Released rather than destroyed, so the still-running thread keeps its QThread, runner
        // and timer.
        worker.release();
    }
}

void CorePool::start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner,
                     std::function<void(CoreRunner::StartReply)> reply)
{
    if (m_stopping) {
        reply({ 0, {}, QStringLiteral("the daemon is stopping") });
        return;
    }
    // A uid with a worker has its checks made for it there, in order with its core's state. For
    // a new one the checks that read no user's file come first, so a refused start costs no
    // worker: a user's uids without an account hold nothing of the daemon's.
    if (m_workers.contains(session.uid)) {
        startChecked(session, args, owner, nullptr, std::move(reply));
        return;
    }
    struct Call {
        std::atomic<bool> answered { false };
        std::function<void(CoreRunner::StartReply)> reply;
    };
    // Shared by the deadline timer and the check's callback; whichever first flips `answered`
    // sends the one reply, and the other then does nothing.
    auto call = std::make_shared<Call>();
    call->reply = std::move(reply);
    QPointer<CorePool> self(this);
    // Refused at the deadline whatever the check does: a check that answers later is dropped.
    QTimer::singleShot(m_settings.startCheckDeadline, this, [call, session, checks = m_checks] {
        if (!call->answered.exchange(true))
            call->reply({ 0, {}, checks->refuseLate(session) });
    });
    // The callback may run on StartCheck's own thread, so the rest is queued to the main thread,
    // where `self` tells whether the pool still exists.
    const bool queued = m_checks->submit(session, args.appPID, [self, call, session, args, owner](StartCheck::Result checked) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, call, session, args, owner, checked] {
                if (call->answered.exchange(true))
                    return; // its descriptor closes with the last copy
                if (checked->refusal)
                    call->reply({ 0, {}, *checked->refusal });
                else if (!self)
                    call->reply({ 0, {}, QStringLiteral("the daemon is stopping") });
                else
                    self->startChecked(session, args, owner, checked, call->reply);
            },
            Qt::QueuedConnection);
    });
    // A check that was not queued is refused as busy, unless the deadline already answered.
    if (!queued && !call->answered.exchange(true))
        call->reply({ 0, {}, StartCheck::busyRefusal() });
}

void CorePool::startChecked(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner,
                            StartCheck::Result checked, std::function<void(CoreRunner::StartReply)> reply)
{
    // Checked again: a start whose check finished late may arrive after stopAll began.
    if (m_stopping) {
        reply({ 0, {}, QStringLiteral("the daemon is stopping") });
        return;
    }
    Worker *worker = workerFor(session);
    if (!worker) {
        reply({ 0, {}, StartCheck::busyRefusal() });
        return;
    }
    // The reply is called on the worker's thread with the runner's answer.
    post(worker, session.uid, [session, args, owner, checked, reply](CoreRunner &runner) { reply(runner.start(session, args, owner, checked)); });
}

void CorePool::stop(uid_t uid, CoreRunner::StopReply reply)
{
    if (!m_workers.contains(uid)) {
        // A uid without a worker has nothing to stop, so the reply carries no failure.
        reply(std::nullopt);
        return;
    }
    post(uid, [reply](CoreRunner &runner) { runner.stop(reply); });
}

void CorePool::stopAll(CoreRunner::StopReply reply)
{
    // Set first, so that start, startChecked and makeWorker refuse from now on and no worker is
    // added while the stops run.
    m_stopping = true;
    // A reader or a launch waiting on a user's child ends now, its child killed.
    UserWait::cancelAll();
    struct Pending {
        size_t left = 0;
        std::optional<QString> failure;
        CoreRunner::StopReply reply;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    // One count per worker, fixed now because m_stopping keeps new workers out.
    pending->left = m_workers.size();
    pending->reply = std::move(reply);
    QPointer<CorePool> self(this);
    auto finish = [self, pending] {
        // finish runs once, after the last stop reply or at kShutdownStopLimit, whichever comes
        // first. With three workers where two reply in time, the timer finishes; the third's later
        // reply takes `left` to zero and returns here.
        if (std::exchange(pending->done, true))
            return;
        if (self) {
            // Cores still running are killed before the joins, and staging is cleared only after
            // the workers have ended.
            self->m_table.killAll();
            self->retireAll();
            self->m_table.staging().clear();
        }
        pending->reply(pending->failure);
    };
    if (m_workers.empty()) {
        finish();
        return;
    }
    // Cores that do not end in time are killed through their pidfds, whatever their worker does.
    QTimer::singleShot(kShutdownStopLimit, this, finish);
    for (auto &[uid, worker] : m_workers) {
        post(uid, [self, pending, finish](CoreRunner &runner) {
            runner.stop([self, pending, finish](std::optional<QString> error) {
                QMetaObject::invokeMethod(
                    self,
                    [pending, finish, error] {
                        // Only the first failure is kept for the reply.
                        if (error && !pending->failure)
                            pending->failure = error;
                        if (--pending->left == 0)
                            finish();
                    },
                    Qt::QueuedConnection);
            });
        });
    }
}

void CorePool::connectionEnded(QUuid id)
{
    // Queued behind each worker's earlier work, so a runner sees the connection's end after that
    // connection's requests.
    for (auto &[uid, worker] : m_workers)
        post(uid, [id](CoreRunner &runner) { runner.connectionEnded(id); });
}
