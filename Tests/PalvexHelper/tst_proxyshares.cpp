// The daemon's system proxy side among several users: a desktop's per-user settings are each
// user's own share, with its own lease and its own thread, so two users hold theirs at once, each
// restore or end of a connection takes back only its user's change, and one user's settings that
// hang or fail (a tool that never answers, a session bus gone) neither delay nor fail another's;
// the machine's settings are one share that one uid at a time holds. The runner, its shares,
// their transactions and the scoping are real; the settings and the backup are in memory (the
// real desktops' backends under the real daemon are in tst_desktopshares).
#include "PalvexHelper/ProxyRunner.h"

#include <QProcess>
#include <QSet>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every user's settings and the backup, reached from the shares' threads.
struct Settings {
    std::mutex mutex;
    std::condition_variable released;
    QList<NetworkService> services;
    std::optional<ProxySnapshotSet> backup;
    QSet<QString> hanging; // services whose reading waits until they leave this set
    QSet<QString> failing; // services whose reading fails (a session bus gone)
    QSet<QString> waiting; // services whose reading is waiting now

    void release(const QString &id)
    {
        const std::lock_guard lock(mutex);
        hanging.remove(id);
        released.notify_all();
    }
    bool isWaiting(const QString &id)
    {
        const std::lock_guard lock(mutex);
        return waiting.contains(id);
    }
    std::optional<std::int64_t> httpPort(const QString &id)
    {
        const std::lock_guard lock(mutex);
        for (const NetworkService &service : std::as_const(services))
            if (service.id == id)
                return service.proxies.value(u"HTTPPort"_s).integer();
        return std::nullopt;
    }
    QStringList backedUp()
    {
        const std::lock_guard lock(mutex);
        return backup.value_or(ProxySnapshotSet()).keys();
    }
};

// One share's backend over the common settings: it reads its user's services only (or all of
// them, for the machine's share), as the desktops' backends do.
class MemoryBackend final : public ProxySettingsBackend {
public:
    MemoryBackend(std::shared_ptr<Settings> s, ProxyScope::OwnerOf ownerOf, ProxyScope::Share share)
        : m_s(std::move(s))
        , m_ownerOf(std::move(ownerOf))
        , m_share(share)
    {
    }
    void open(std::optional<uid_t>) override { }
    void tryLock() override { }
    QList<NetworkService> copyServices() override
    {
        std::unique_lock lock(m_s->mutex);
        m_session.clear();
        QList<NetworkService> services;
        for (const NetworkService &service : std::as_const(m_s->services)) {
            if (m_ownerOf && m_ownerOf(service.id) != m_share)
                continue;
            if (m_s->failing.contains(service.id))
                throw ProxyBackendError { u"user of %1 has no running session"_s.arg(service.id) };
            m_s->waiting.insert(service.id);
            m_s->released.wait(lock, [&] { return !m_s->hanging.contains(service.id); });
            m_s->waiting.remove(service.id);
            services.append(service);
        }
        return services;
    }
    void setConfiguration(const QString &id, const ProxyConfiguration &configuration) override { m_session.insert(id, configuration); }
    void commit() override
    {
        const std::lock_guard lock(m_s->mutex);
        for (NetworkService &service : m_s->services)
            if (m_session.contains(service.id))
                service.proxies = m_session.value(service.id);
        m_session.clear();
    }
    void apply() override { }
    void unlock() noexcept override { }

private:
    std::shared_ptr<Settings> m_s;
    ProxyScope::OwnerOf m_ownerOf;
    ProxyScope::Share m_share;
    QMap<QString, ProxyConfiguration> m_session;
};

class MemoryStore final : public ProxySnapshotStore {
public:
    explicit MemoryStore(std::shared_ptr<Settings> s)
        : m_s(std::move(s))
    {
    }
    ProxySnapshotSet load() override
    {
        const std::lock_guard lock(m_s->mutex);
        return m_s->backup.value_or(ProxySnapshotSet());
    }
    void save(const ProxySnapshotSet &snapshots) override
    {
        const std::lock_guard lock(m_s->mutex);
        if (snapshots.isEmpty())
            m_s->backup.reset();
        else
            m_s->backup = snapshots;
    }

private:
    std::shared_ptr<Settings> m_s;
};

const ProxyConfiguration own { { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"10.0.0.1"_s }, { u"HTTPPort"_s, 3128 } };

HelperProtocol::ProxyArgs on(qint64 port)
{
    return { true, u"127.0.0.1"_s, port, u"127.0.0.1"_s, port + 1 };
}

Session session(uid_t uid)
{
    return { QUuid::createUuid(), ::getpid(), uid };
}

// A reply that arrives on a share's thread, read on the test's.
struct Answer {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<std::optional<QString>>> value = std::make_shared<std::optional<std::optional<QString>>>();

    ProxyRunner::Reply reply() const
    {
        return [mutex = mutex, value = value](std::optional<QString> error) {
            const std::lock_guard lock(*mutex);
            *value = error;
        };
    }
    bool arrived() const
    {
        const std::lock_guard lock(*mutex);
        return value->has_value();
    }
    std::optional<QString> error() const
    {
        const std::lock_guard lock(*mutex);
        return value->value_or(u"no reply"_s);
    }
};

// Waits for the reply and gives its error.
std::optional<QString> wait(const Answer &answer)
{
    if (!QTest::qWaitFor([&] { return answer.arrived(); }, 10000))
        return u"no reply"_s;
    return answer.error();
}

std::optional<QString> set(ProxyRunner &runner, const HelperProtocol::ProxyArgs &args, const Session &s)
{
    Answer answer;
    runner.setSystemProxy(args, s, DesktopProxyStore::gnome, answer.reply());
    return wait(answer);
}

std::optional<QString> restore(ProxyRunner &runner, const Session &s)
{
    Answer answer;
    runner.restoreSystemProxy(s, answer.reply());
    return wait(answer);
}

std::unique_ptr<ProxyRunner> makeRunner(const std::shared_ptr<Settings> &s, bool perUser, std::chrono::milliseconds shutdownLimit = 10s)
{
    const ProxyScope::OwnerOf ownerOf = perUser ? ProxyScope::OwnerOf(&ProxyScope::desktopOwner) : ProxyScope::OwnerOf();
    auto backends = [s, ownerOf](ProxyScope::Share share, const std::function<QStringList()> &) {
        return ProxyShare::Backend { std::make_unique<MemoryBackend>(s, ownerOf, share), nullptr };
    };
    return std::make_unique<ProxyRunner>(HelperSettings {}, backends, std::make_unique<MemoryStore>(s), ownerOf, shutdownLimit);
}

std::shared_ptr<Settings> twoUsers()
{
    auto s = std::make_shared<Settings>();
    s->services = { { u"gnome:1000"_s, u"GNOME (1000)"_s, true, own }, { u"gnome:1001"_s, u"GNOME (1001)"_s, true, own } };
    return s;
}

} // namespace

class TestProxyShares : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void usersHoldTheirOwnShares()
    {
        auto s = twoUsers();
        auto runner = makeRunner(s, true);
        const Session first = session(1000);
        const Session second = session(1001);

        QCOMPARE(set(*runner, on(7890), first), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1000"_s), 7890);
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 3128); // never touched by another's request
        QCOMPARE(set(*runner, on(7990), second), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1000"_s), 7890);
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 7990);
        QCOMPARE(s->backedUp(), (QStringList { u"gnome:1000"_s, u"gnome:1001"_s }));
        QCOMPARE(runner->activeShares(), 2);

        // Each restore, and each end of a connection, takes back its own user's only; a share
        // that nobody holds any more ends its thread.
        QCOMPARE(restore(*runner, second), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 3128);
        QCOMPARE(s->httpPort(u"gnome:1000"_s), 7890);
        QCOMPARE(s->backedUp(), QStringList { u"gnome:1000"_s });
        QTRY_COMPARE(runner->activeShares(), 1);
        QCOMPARE(set(*runner, on(7990), second), std::nullopt);
        runner->connectionEnded(first.id);
        QTRY_COMPARE(s->httpPort(u"gnome:1000"_s), 3128);
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 7990);
        QCOMPARE(s->backedUp(), QStringList { u"gnome:1001"_s });
        QTRY_COMPARE(runner->activeShares(), 1);

        // The daemon's stop takes back every share.
        std::optional<QStringList> failures;
        runner->restoreAll([&failures](const ProxyRunner::ExitRestore &r) { failures = r.failures; });
        QTRY_VERIFY(failures);
        QCOMPARE(*failures, QStringList());
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 3128);
        QVERIFY(!s->backup);
    }

    // The owner's exit takes its change back by itself, and the share, idle again, ends its thread.
    void anOwnerGoneIsRestoredAndItsShareEnds()
    {
        auto s = twoUsers();
        auto runner = makeRunner(s, true);
        QProcess app;
        app.start(u"sleep"_s, { u"600"_s });
        QVERIFY(app.waitForStarted());
        const Session owner { QUuid::createUuid(), pid_t(app.processId()), 1000 };
        QCOMPARE(set(*runner, on(7890), owner), std::nullopt);
        QCOMPARE(runner->activeShares(), 1);
        app.kill();
        app.waitForFinished();
        QTRY_COMPARE(s->httpPort(u"gnome:1000"_s), 3128);
        QTRY_COMPARE(runner->activeShares(), 0);
        QVERIFY(!s->backup);
    }

    // A user whose settings hang (a tool that never answers) or whose session is gone delays
    // and fails that user's own requests only; the gone one keeps its backup for later.
    void oneUsersSettingsNeverHoldAnothers()
    {
        auto s = twoUsers();
        auto runner = makeRunner(s, true);
        const Session first = session(1000);
        const Session second = session(1001);
        QCOMPARE(set(*runner, on(7890), first), std::nullopt);

        // Hanging: the second user is answered while the first one's request still waits.
        {
            const std::lock_guard lock(s->mutex);
            s->hanging.insert(u"gnome:1000"_s);
        }
        Answer stuck;
        runner->setSystemProxy(on(7790), first, DesktopProxyStore::gnome, stuck.reply());
        QTRY_VERIFY(s->isWaiting(u"gnome:1000"_s));
        QCOMPARE(set(*runner, on(7990), second), std::nullopt);
        QCOMPARE(restore(*runner, second), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 3128);
        QVERIFY(s->isWaiting(u"gnome:1000"_s));
        QVERIFY(!stuck.arrived());
        s->release(u"gnome:1000"_s);
        QCOMPARE(wait(stuck), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1000"_s), 7790);

        // Gone: the first user's restore fails and keeps its backup; the second user's switch on
        // and off works meanwhile, and the first one's share comes back whole when its session does.
        {
            const std::lock_guard lock(s->mutex);
            s->failing.insert(u"gnome:1000"_s);
        }
        QVERIFY(restore(*runner, first).value_or(QString()).contains(u"has no running session"_s));
        QCOMPARE(s->backedUp(), QStringList { u"gnome:1000"_s });
        QCOMPARE(set(*runner, on(7990), second), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 7990);
        QCOMPARE(set(*runner, { false, u"127.0.0.1"_s, 7990, u"127.0.0.1"_s, 7991 }, second), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 3128);
        QCOMPARE(s->backedUp(), QStringList { u"gnome:1000"_s });
        QCOMPARE(s->httpPort(u"gnome:1000"_s), 7790);
        {
            const std::lock_guard lock(s->mutex);
            s->failing.remove(u"gnome:1000"_s);
        }
        QCOMPARE(restore(*runner, first), std::nullopt);
        QCOMPARE(s->httpPort(u"gnome:1000"_s), 3128);
        QVERIFY(!s->backup);
    }

    // At the daemon's stop every share restores at once: one that hangs is given up at the
    // limit while the others are back; with nothing backed up the answer comes at once.
    void restoresAtStopRunSideBySide()
    {
        auto s = twoUsers();
        auto runner = makeRunner(s, true, 300ms);
        std::optional<QStringList> failures;
        runner->restoreAll([&failures](const ProxyRunner::ExitRestore &r) { failures = r.failures; });
        QCOMPARE(failures, QStringList()); // nothing to restore: called before it returns

        QCOMPARE(set(*runner, on(7890), session(1000)), std::nullopt);
        QCOMPARE(set(*runner, on(7990), session(1001)), std::nullopt);
        {
            const std::lock_guard lock(s->mutex);
            s->hanging.insert(u"gnome:1000"_s);
        }
        failures.reset();
        runner->restoreAll([&failures](const ProxyRunner::ExitRestore &r) { failures = r.failures; });
        QTRY_VERIFY(failures);
        QCOMPARE(*failures, QStringList { u"uid 1000: not restored within 300 ms"_s });
        QCOMPARE(s->httpPort(u"gnome:1001"_s), 3128);
        QCOMPARE(s->httpPort(u"gnome:1000"_s), 7890);
        QCOMPARE(s->backedUp(), QStringList { u"gnome:1000"_s });
        s->release(u"gnome:1000"_s);
    }

    void theMachinesShareIsOneUidsAtATime()
    {
        auto s = std::make_shared<Settings>();
        s->services = { { u"wifi"_s, u"Wi-Fi"_s, true, own } };
        auto runner = makeRunner(s, false);
        const Session first = session(1000);
        QCOMPARE(set(*runner, on(7890), first), std::nullopt);
        const QString refusal = u"refused: the system proxy is held by another user"_s;
        QCOMPARE(set(*runner, on(7990), session(1001)), refusal);
        QCOMPARE(restore(*runner, session(1001)), refusal);
        QCOMPARE(s->httpPort(u"wifi"_s), 7890);
        QCOMPARE(restore(*runner, session(0)), std::nullopt);
        QCOMPARE(s->httpPort(u"wifi"_s), 3128);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestProxyShares)
#include "tst_proxyshares.moc"
