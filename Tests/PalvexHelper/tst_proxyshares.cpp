// The daemon's system proxy side among several users: a desktop's per-user settings are each
// user's own share, with its own lease, so two users hold theirs at once and each restore, or end
// of a connection, takes back only its user's change; the machine's settings are one share that
// one uid at a time holds. The runner, its transaction and the scoping are real; the settings and
// the backup are in memory (a desktop session per user is out of CI's reach).
#include "PalvexHelper/ProxyRunner.h"

#include <QTest>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Settings {
    QList<NetworkService> services;
    std::optional<ProxySnapshotSet> backup;
};

class MemoryBackend final : public ProxySettingsBackend {
public:
    explicit MemoryBackend(std::shared_ptr<Settings> s)
        : m_s(std::move(s))
    {
    }
    void open(std::optional<uid_t>) override { }
    void tryLock() override { }
    QList<NetworkService> copyServices() override
    {
        m_session.clear();
        return m_s->services;
    }
    void setConfiguration(const QString &id, const ProxyConfiguration &configuration) override { m_session.insert(id, configuration); }
    void commit() override
    {
        for (NetworkService &service : m_s->services)
            if (m_session.contains(service.id))
                service.proxies = m_session.value(service.id);
        m_session.clear();
    }
    void apply() override { }
    void unlock() noexcept override { }

private:
    std::shared_ptr<Settings> m_s;
    QMap<QString, ProxyConfiguration> m_session;
};

class MemoryStore final : public ProxySnapshotStore {
public:
    explicit MemoryStore(std::shared_ptr<Settings> s)
        : m_s(std::move(s))
    {
    }
    ProxySnapshotSet load() override { return m_s->backup.value_or(ProxySnapshotSet()); }
    void save(const ProxySnapshotSet &snapshots) override
    {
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

std::optional<std::int64_t> httpPort(const Settings &s, const QString &id)
{
    for (const NetworkService &service : s.services)
        if (service.id == id)
            return service.proxies.value(u"HTTPPort"_s).integer();
    return std::nullopt;
}

Session session(uid_t uid)
{
    return { QUuid::createUuid(), ::getpid(), uid };
}

} // namespace

class TestProxyShares : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void usersHoldTheirOwnShares()
    {
        auto s = std::make_shared<Settings>();
        s->services = { { u"gnome:1000"_s, u"GNOME (1000)"_s, true, own }, { u"gnome:1001"_s, u"GNOME (1001)"_s, true, own } };
        ProxyRunner runner(HelperSettings {}, std::make_unique<MemoryBackend>(s), std::make_unique<MemoryStore>(s), &ProxyScope::desktopOwner);
        const Session first = session(1000);
        const Session second = session(1001);

        QCOMPARE(runner.setSystemProxy(on(7890), first), std::nullopt);
        QCOMPARE(httpPort(*s, u"gnome:1000"_s), 7890);
        QCOMPARE(httpPort(*s, u"gnome:1001"_s), 3128); // never touched by another's request
        QCOMPARE(runner.setSystemProxy(on(7990), second), std::nullopt);
        QCOMPARE(httpPort(*s, u"gnome:1000"_s), 7890);
        QCOMPARE(httpPort(*s, u"gnome:1001"_s), 7990);
        QCOMPARE(s->backup.value_or(ProxySnapshotSet()).keys(), (QStringList { u"gnome:1000"_s, u"gnome:1001"_s }));

        // Each restore, and each end of a connection, takes back its own user's only.
        QCOMPARE(runner.restoreSystemProxy(second), std::nullopt);
        QCOMPARE(httpPort(*s, u"gnome:1001"_s), 3128);
        QCOMPARE(httpPort(*s, u"gnome:1000"_s), 7890);
        QCOMPARE(s->backup.value_or(ProxySnapshotSet()).keys(), QStringList { u"gnome:1000"_s });
        QCOMPARE(runner.setSystemProxy(on(7990), second), std::nullopt);
        runner.connectionEnded(first.id);
        QCOMPARE(httpPort(*s, u"gnome:1000"_s), 3128);
        QCOMPARE(httpPort(*s, u"gnome:1001"_s), 7990);
        QCOMPARE(s->backup.value_or(ProxySnapshotSet()).keys(), QStringList { u"gnome:1001"_s });

        // The daemon's stop takes back every share.
        QCOMPARE(runner.restoreOnce(), std::nullopt);
        QCOMPARE(httpPort(*s, u"gnome:1001"_s), 3128);
        QVERIFY(!s->backup);
    }

    void theMachinesShareIsOneUidsAtATime()
    {
        auto s = std::make_shared<Settings>();
        s->services = { { u"wifi"_s, u"Wi-Fi"_s, true, own } };
        ProxyRunner runner(HelperSettings {}, std::make_unique<MemoryBackend>(s), std::make_unique<MemoryStore>(s));
        const Session first = session(1000);
        QCOMPARE(runner.setSystemProxy(on(7890), first), std::nullopt);
        const QString refusal = u"refused: the system proxy is held by another user"_s;
        QCOMPARE(runner.setSystemProxy(on(7990), session(1001)), refusal);
        QCOMPARE(runner.restoreSystemProxy(session(1001)), refusal);
        QCOMPARE(httpPort(*s, u"wifi"_s), 7890);
        QCOMPARE(runner.restoreSystemProxy(session(0)), std::nullopt);
        QCOMPARE(httpPort(*s, u"wifi"_s), 3128);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestProxyShares)
#include "tst_proxyshares.moc"
