#include "ProxyRunner.h"

#include "HelperLog.h"
#include "SystemProxyPlan.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

bool validEndpoint(const QString &host, qint64 port)
{
    if (host.isEmpty() && port == 0)
        return true; // absent
    return (host == u"127.0.0.1" || host == u"::1") && port >= 1 && port <= 65535;
}

QString nameOf(const ProxyScope::Share &share)
{
    return share ? QStringLiteral("uid %1").arg(*share) : QStringLiteral("the machine's settings");
}

// Whether the share's settings, read afresh, hold nothing of the daemon's change any more: a
// restore now would change nothing. False when they cannot be read.
bool settingsRestored(const ProxyRunner::BackendFactory &backends, const std::shared_ptr<ProxyScope::Backup> &backup,
                      const ProxyScope::OwnerOf &ownerOf, const ProxyScope::Share &share)
{
    try {
        const auto backedUpServices = [backup]() -> QStringList {
            try {
                return backup->load().keys();
            } catch (...) {
                return {};
            }
        };
        ProxyShare::Backend made = backends(share, backedUpServices);
        ProxyScope::Backend settings(*made.settings, ownerOf, share);
        settings.open(std::nullopt);
        QList<NetworkService> services = settings.copyServices();
        services.removeIf([](const NetworkService &s) { return s.id.isEmpty(); });
        const ProxySnapshotSet snapshots = ProxyScope::Store(*backup, ownerOf, share).load();
        const HelperSystemProxy::Plan plan = HelperSystemProxy::plan(services, snapshots, false, {},
                                                                     [&](const ProxyConfiguration &c) { return settings.normalised(c); });
        return plan.updates.isEmpty();
    } catch (...) {
        return false;
    }
}

} // namespace

ProxyRunner::ProxyRunner(const HelperSettings &settings, BackendFactory backends, std::unique_ptr<ProxySnapshotStore> store,
                         ProxyScope::OwnerOf ownerOf, std::chrono::milliseconds shutdownLimit, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_backends(std::move(backends))
    , m_backup(std::make_shared<ProxyScope::Backup>(std::move(store)))
    , m_perUser(bool(ownerOf))
    , m_ownerOf(ownerOf ? std::move(ownerOf) : [](const QString &) { return std::optional<uid_t>(); })
    , m_shutdownLimit(shutdownLimit)
{
}

ProxyRunner::~ProxyRunner()
{
    // Each share ends on its own thread (its watches and timers live there); a tool still running
    // there ends at its deadline.
    for (auto &[key, e] : m_shares) {
        e.share->deleteLater();
        e.thread->quit();
    }
    for (auto &[key, e] : m_shares) {
        e.thread->wait();
        delete e.thread;
    }
    for (QThread *thread : std::as_const(m_retiring)) {
        thread->wait();
        delete thread;
    }
}

ProxyScope::Share ProxyRunner::shareOf(const Session &session) const
{
    // A desktop's per-user settings are the requester's share, the machine's settings one share.
    return m_perUser ? ProxyScope::Share(session.uid) : ProxyScope::Share();
}

QList<ProxyScope::Share> ProxyRunner::backedUpShares() const
{
    QList<ProxyScope::Share> shares;
    try {
        const ProxySnapshotSet all = m_backup->load();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (const ProxyScope::Share share = m_ownerOf(it.key()); !shares.contains(share))
                shares.append(share);
    } catch (...) {
        // An unreadable backup: the machine's share fails its restore with the message.
        shares.append(ProxyScope::Share());
    }
    return shares;
}

ProxyRunner::Entry &ProxyRunner::entry(const ProxyScope::Share &share)
{
    auto it = m_shares.find(share);
    if (it != m_shares.end())
        return it->second;
    Entry e;
    e.thread = new QThread;
    e.thread->setObjectName(share ? QStringLiteral("proxy-%1").arg(*share) : QStringLiteral("proxy-machine"));
    auto backedUpServices = [backup = m_backup]() -> QStringList {
        try {
            return backup->load().keys();
        } catch (...) {
            return {};
        }
    };
    e.share = new ProxyShare(share, m_backends(share, backedUpServices), m_backup, m_ownerOf, m_settings);
    ProxyRunner *runner = this;
    e.share->setOnSettled([runner, share](bool idle) {
        QMetaObject::invokeMethod(runner, [runner, share, idle] { runner->settled(share, idle); }, Qt::QueuedConnection);
    });
    e.share->moveToThread(e.thread);
    e.thread->start();
    return m_shares.emplace(share, e).first->second;
}

void ProxyRunner::post(const ProxyScope::Share &share, std::function<void(ProxyShare &)> work)
{
    Entry &e = entry(share);
    ++e.pending;
    // The runner outlives its shares' threads: it waits for them when it goes.
    ProxyRunner *runner = this;
    QMetaObject::invokeMethod(
        e.share,
        [runner, share, s = e.share, work = std::move(work)] {
            work(*s);
            const bool idle = s->idle();
            QMetaObject::invokeMethod(runner, [runner, share, idle] { runner->finished(share, idle); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void ProxyRunner::finished(const ProxyScope::Share &share, bool idle)
{
    auto it = m_shares.find(share);
    if (it == m_shares.end())
        return;
    Entry &e = it->second;
    --e.pending;
    e.idle = idle;
    // Nothing posted is still to run there, and the share has nothing left that would run by
    // itself (a watch, a retry, an awaited path): its thread ends.
    if (e.pending == 0 && e.idle) {
        retire(e);
        m_shares.erase(it);
    }
}

void ProxyRunner::settled(const ProxyScope::Share &share, bool idle)
{
    auto it = m_shares.find(share);
    // A call still to run there reports again when it is done.
    if (it == m_shares.end() || it->second.pending > 0)
        return;
    it->second.idle = idle;
    if (idle) {
        retire(it->second);
        m_shares.erase(it);
    }
}

void ProxyRunner::retire(Entry e)
{
    QThread *thread = e.thread;
    m_retiring.append(thread);
    e.share->deleteLater();
    connect(thread, &QThread::finished, this, [this, thread] {
        thread->wait();
        m_retiring.removeOne(thread);
        delete thread;
    }, Qt::QueuedConnection);
    thread->quit();
}

std::optional<QString> ProxyRunner::checkEndpoints(const HelperProtocol::ProxyArgs &args)
{
    if (!validEndpoint(args.httpHost, args.httpPort) || !validEndpoint(args.socksHost, args.socksPort))
        return invalidEndpointMessage();
    if (args.enabled && args.httpPort == 0 && args.socksHost.isEmpty() && args.socksPort == 0)
        return noEndpointMessage();
    return std::nullopt;
}

void ProxyRunner::setSystemProxy(const HelperProtocol::ProxyArgs &args, const Session &session, std::optional<DesktopProxyStore> desktop, Reply reply)
{
    post(shareOf(session), [args, session, desktop, reply = std::move(reply)](ProxyShare &share) {
        reply(share.setSystemProxy(args, session, desktop));
    });
}

void ProxyRunner::restoreSystemProxy(const Session &session, Reply reply)
{
    post(shareOf(session), [session, reply = std::move(reply)](ProxyShare &share) { reply(share.restoreSystemProxy(session)); });
}

void ProxyRunner::connectionEnded(QUuid id)
{
    // Only the shares that exist can have been owned through the connection.
    QList<ProxyScope::Share> shares;
    for (const auto &[key, e] : m_shares)
        shares.append(key);
    for (const ProxyScope::Share &share : std::as_const(shares))
        post(share, [id](ProxyShare &s) { s.connectionEnded(id); });
}

void ProxyRunner::startupRecovery()
{
    for (const ProxyScope::Share &share : backedUpShares())
        post(share, [](ProxyShare &s) { s.beginRecovery(); });
}

void ProxyRunner::restoreAll(std::function<void(ExitRestore)> done)
{
    const QList<ProxyScope::Share> shares = backedUpShares();
    if (shares.isEmpty()) {
        done({});
        return;
    }
    struct Progress {
        QList<ProxyScope::Share> waiting; // no report yet
        QList<ProxyScope::Share> reading; // out at the limit, its settings being read back
        ExitRestore result;
        std::function<void(ExitRestore)> done;
        QElapsedTimer clock;
        bool pastLimit = false;
        // Per share, set on its thread: its restore has begun (one that never began, its thread
        // busy with a request still stuck, is not read back).
        std::map<ProxyScope::Share, std::shared_ptr<std::atomic<bool>>> begun;

        QString restoredLine(const ProxyScope::Share &share) const
        {
            return nameOf(share) + QStringLiteral(": restored after %1 ms").arg(clock.elapsed());
        }
        void finish()
        {
            if (done)
                std::exchange(done, {})(result);
        }
    };
    auto progress = std::make_shared<Progress>();
    progress->waiting = shares;
    progress->done = std::move(done);
    progress->clock.start();
    for (const ProxyScope::Share &share : shares)
        progress->begun.emplace(share, std::make_shared<std::atomic<bool>>(false));
    const std::chrono::milliseconds limit = m_shutdownLimit;
    const auto notInTime = [limit](const ProxyScope::Share &share) {
        return QStringLiteral("%1: not restored within %2 ms").arg(nameOf(share)).arg(limit.count());
    };
    ProxyRunner *runner = this;

    QTimer::singleShot(limit, this, [runner, progress, limit, notInTime] {
        if (!progress->done)
            return;
        progress->pastLimit = true;
        for (const ProxyScope::Share &share : std::as_const(progress->waiting)) {
            if (progress->begun.at(share)->load())
                progress->reading.append(share);
            else
                progress->result.failures.append(notInTime(share));
        }
        if (progress->reading.isEmpty()) {
            progress->finish();
            return;
        }
        for (const ProxyScope::Share &share : std::as_const(progress->reading)) {
            runner->readBack(share, [progress, share, notInTime](bool restored) {
                if (!progress->done || !progress->reading.removeOne(share))
                    return;
                if (restored)
                    progress->result.restored.append(progress->restoredLine(share));
                else
                    progress->result.failures.append(notInTime(share));
                if (progress->reading.isEmpty())
                    progress->finish();
            });
        }
        // A read-back that hangs (a user's tool) is given up.
        QTimer::singleShot(limit / 3, runner, [progress, notInTime] {
            if (!progress->done)
                return;
            for (const ProxyScope::Share &share : std::as_const(progress->reading))
                progress->result.failures.append(notInTime(share));
            progress->finish();
        });
    });

    const std::chrono::milliseconds before = m_exitDelayBefore;
    const std::chrono::milliseconds after = m_exitDelayAfter;
    for (const ProxyScope::Share &share : shares) {
        std::shared_ptr<std::atomic<bool>> begun = progress->begun.at(share);
        post(share, [runner, share, progress, begun, before, after, backends = m_backends, backup = m_backup, ownerOf = m_ownerOf](ProxyShare &s) {
            begun->store(true);
            if (before.count() > 0)
                QThread::msleep(static_cast<unsigned long>(before.count()));
            const std::optional<QString> failure = s.restoreOnce();
            if (after.count() > 0)
                QThread::msleep(static_cast<unsigned long>(after.count()));
            // A failure is said only of settings that still hold the change; the thread is free to
            // look now.
            const bool restored = failure && settingsRestored(backends, backup, ownerOf, share);
            QMetaObject::invokeMethod(
                runner,
                [share, progress, failure, restored] {
                    if (!progress->done || progress->pastLimit)
                        return; // past the limit: counted there
                    progress->waiting.removeOne(share);
                    if (restored)
                        progress->result.restored.append(progress->restoredLine(share));
                    else if (failure)
                        progress->result.failures.append(nameOf(share) + QStringLiteral(": ") + *failure);
                    if (progress->waiting.isEmpty())
                        progress->finish();
                },
                Qt::QueuedConnection);
        });
    }
}

void ProxyRunner::readBack(const ProxyScope::Share &share, std::function<void(bool restored)> answer)
{
    // The share's own thread is still busy with its restore: a thread of its own reads, and the
    // runner waits for it when it goes, like a retiring share's.
    auto restored = std::make_shared<std::atomic<bool>>(false);
    QThread *thread = QThread::create([backends = m_backends, backup = m_backup, ownerOf = m_ownerOf, share, restored] {
        restored->store(settingsRestored(backends, backup, ownerOf, share));
    });
    thread->setObjectName(QStringLiteral("proxy-read-back"));
    m_retiring.append(thread);
    connect(thread, &QThread::finished, this, [this, thread, restored, answer = std::move(answer)] {
        thread->wait();
        m_retiring.removeOne(thread);
        delete thread;
        answer(restored->load());
    }, Qt::QueuedConnection);
    thread->start();
}
