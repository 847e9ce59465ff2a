/*
 * Tests the planner that turns a system proxy on and off: configuration() for a single service,
 * the key helpers managed, fields, replacing and protocolGroups, and plan() over a sequence of
 * turns. World stands in for a backend. Each turn passes its services and the previous snapshots
 * to plan(), writes the updates back (through the normaliser when one is set), counts a commit
 * when there was any update, and keeps the returned snapshots as the next backup. Each scenario
 * row is a script run against a fresh World; afterwards the final services and the commit count
 * are compared.
 */
#include "PalvexHelper/SystemProxyPlan.h"

#include <QTest>

#include <boost/json/parse.hpp>

#include <functional>

using namespace Qt::StringLiterals;
using namespace HelperSystemProxy;

namespace {

// The settings as a backend keeps them between the daemon's calls, with the user's own edits.
struct World {
    QList<NetworkService> services;
    // Snapshots from the previous turn, handed back to plan() so that a later turn-off can restore
    // from them.
    ProxySnapshotSet backup;
    Normaliser normalised; // what the backend reads back; none: exactly what was written
    // Turns that wrote at least one update, which is how a backend would count its commits.
    int commits = 0;
    Plan last;

    // One call of the daemon: plan against the current settings, then apply the plan the way a
    // backend would.
    void turn(bool enabled, const Endpoints &endpoints)
    {
        last = plan(services, backup, enabled, endpoints, normalised);
        // Only services named in the updates are rewritten; every other service keeps its proxies
        // exactly as they were.
        for (NetworkService &service : services)
            if (const auto it = last.updates.constFind(service.id); it != last.updates.cend())
                service.proxies = normalised ? normalised(*it) : *it;
        // A plan with no updates is not a commit, even if its snapshots differ from the backup
        // (see the row about vanished services).
        if (!last.updates.isEmpty())
            ++commits;
        // The backup is replaced wholesale, so snapshots the plan drops are gone for the next
        // turn.
        backup = last.snapshots;
    }
    // Simulates the user editing settings between turns: the changes are merged over the existing
    // keys.
    void edit(const QString &id, const ProxyConfiguration &changes)
    {
        for (NetworkService &service : services)
            if (service.id == id)
                for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                    service.proxies.insert(it.key(), it.value());
    }
    ProxyConfiguration &proxies(const QString &id)
    {
        for (NetworkService &service : services)
            if (service.id == id)
                return service.proxies;
        // qFatal aborts the run, so a mistyped id stops the test instead of returning a reference
        // to nothing.
        qFatal("no service %s", qPrintable(id));
    }
};

// The first host and port serve both HTTP and HTTPS (6152), the second serves SOCKS (6153), as
// userTurnedOn shows.
const Endpoints core { u"127.0.0.1"_s, 6152, u"127.0.0.1"_s, 6153 };
// No SOCKS host and port 0: turning on switches SOCKS off, and turning off leaves SOCKS entries
// alone.
const Endpoints httpOnly { u"127.0.0.1"_s, 6152, QString(), 0 };
// With no endpoints nothing matches, so turning off changes nothing.
const Endpoints none {};

// A user's own settings: a proxy of their network, a PAC file, and keys the daemon never manages.
const ProxyConfiguration user {
    { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"10.0.0.1"_s }, { u"HTTPPort"_s, 3128 },
    { u"HTTPSEnable"_s, 0 },
    { u"SOCKSEnable"_s, 1 }, { u"SOCKSProxy"_s, u"10.0.0.2"_s }, { u"SOCKSPort"_s, 1080 },
    { u"ProxyAutoConfigEnable"_s, 1 }, { u"ProxyAutoConfigURLString"_s, u"http://wpad/p.pac"_s },
    { u"ProxyAutoDiscoveryEnable"_s, 1 },
    { u"ExceptionsList"_s, ProxyValue::fromJson(boost::json::parse(R"(["*.local","169.254/16"])")) },
    { u"FTPPassive"_s, 1 },
};

// `user` with the core's endpoints turned on.
ProxyConfiguration userTurnedOn()
{
    ProxyConfiguration c = user;
    // insert overwrites, so the user's own keys that are not listed here survive (the PAC URL,
    // ExceptionsList and FTPPassive).
    for (const auto &[key, value] : std::initializer_list<std::pair<QString, ProxyValue>> {
             { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"127.0.0.1"_s }, { u"HTTPPort"_s, 6152 },
             { u"HTTPSEnable"_s, 1 }, { u"HTTPSProxy"_s, u"127.0.0.1"_s }, { u"HTTPSPort"_s, 6152 },
             { u"SOCKSEnable"_s, 1 }, { u"SOCKSProxy"_s, u"127.0.0.1"_s }, { u"SOCKSPort"_s, 6153 },
             { u"ProxyAutoConfigEnable"_s, 0 }, { u"ProxyAutoDiscoveryEnable"_s, 0 } })
        c.insert(key, value);
    return c;
}

ProxyConfiguration with(ProxyConfiguration c, const ProxyConfiguration &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        c.insert(it.key(), it.value());
    return c;
}

ProxyConfiguration without(ProxyConfiguration c, const QStringList &keys)
{
    for (const QString &key : keys)
        c.remove(key);
    return c;
}

// Like a backend that stores no host or port of a proxy that is switched off.
ProxyConfiguration dropDisabledHosts(const ProxyConfiguration &c)
{
    ProxyConfiguration result = c;
    // Only the three proxy groups are checked; an Enable flag equal to ProxyValue(0) loses its
    // host and port.
    for (const QString &prefix : { u"HTTP"_s, u"HTTPS"_s, u"SOCKS"_s })
        if (result.value(prefix + u"Enable"_s) == ProxyValue(0)) {
            result.remove(prefix + u"Proxy"_s);
            result.remove(prefix + u"Port"_s);
        }
    return result;
}

using Script = std::function<void(World &)>;

} // namespace

// Lets QTest data columns carry Script and ProxyConfiguration values for QFETCH.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(ProxyConfiguration)

class SystemProxyPlanTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void configurationOfOneService_data()
    {
        QTest::addColumn<ProxyConfiguration>("current");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Endpoints>("endpoints");
        QTest::addColumn<ProxyConfiguration>("expected");

        QTest::newRow("on") << user << true << core << userTurnedOn();
        QTest::newRow("on without SOCKS keeps its host and port")
            << user << true << httpOnly << with(userTurnedOn(), { { u"SOCKSEnable"_s, 0 }, { u"SOCKSProxy"_s, u"10.0.0.2"_s }, { u"SOCKSPort"_s, 1080 } });
        QTest::newRow("on into an empty configuration")
            << ProxyConfiguration() << true << httpOnly
            << ProxyConfiguration { { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"127.0.0.1"_s }, { u"HTTPPort"_s, 6152 },
                                    { u"HTTPSEnable"_s, 1 }, { u"HTTPSProxy"_s, u"127.0.0.1"_s }, { u"HTTPSPort"_s, 6152 },
                                    { u"SOCKSEnable"_s, 0 }, { u"ProxyAutoConfigEnable"_s, 0 }, { u"ProxyAutoDiscoveryEnable"_s, 0 } };
        QTest::newRow("off switches off what points here, keeping host and port")
            << userTurnedOn() << false << core
            << with(userTurnedOn(), { { u"HTTPEnable"_s, 0 }, { u"HTTPSEnable"_s, 0 }, { u"SOCKSEnable"_s, 0 } });
        QTest::newRow("off leaves the automatic settings")
            << with(userTurnedOn(), { { u"ProxyAutoDiscoveryEnable"_s, 1 } }) << false << core
            << with(userTurnedOn(), { { u"HTTPEnable"_s, 0 }, { u"HTTPSEnable"_s, 0 }, { u"SOCKSEnable"_s, 0 }, { u"ProxyAutoDiscoveryEnable"_s, 1 } });
        // The user's proxies point at 10.0.0.x, not at the core's endpoints, so turning off
        // touches none of them.
        QTest::newRow("off leaves other endpoints") << user << false << core << user;
        QTest::newRow("off with no endpoints changes nothing") << userTurnedOn() << false << none << userTurnedOn();
        // HTTPPort stored as the string "6152" does not match the numeric endpoint port, so HTTP
        // stays on and only HTTPS is switched off.
        QTest::newRow("off needs a numeric port")
            << with(userTurnedOn(), { { u"HTTPPort"_s, u"6152"_s } }) << false << httpOnly
            << with(userTurnedOn(), { { u"HTTPPort"_s, u"6152"_s }, { u"HTTPSEnable"_s, 0 } });
        // A double 6152.0 matches port 6152 and a boolean true counts as on, so HTTP is switched
        // off and written back as 0.
        QTest::newRow("off takes numbers by number")
            << with(userTurnedOn(), { { u"HTTPPort"_s, ProxyValue::fromJson(6152.0) }, { u"HTTPEnable"_s, ProxyValue::fromJson(true) } })
            << false << httpOnly
            << with(userTurnedOn(), { { u"HTTPPort"_s, ProxyValue::fromJson(6152.0) }, { u"HTTPEnable"_s, 0 }, { u"HTTPSEnable"_s, 0 } });
        // HTTPEnable stays 0, HTTPS is switched off, and SOCKS stays on because httpOnly names no
        // SOCKS endpoint.
        QTest::newRow("off of an entry already off")
            << with(userTurnedOn(), { { u"HTTPEnable"_s, 0 } }) << false << httpOnly
            << with(userTurnedOn(), { { u"HTTPEnable"_s, 0 }, { u"HTTPSEnable"_s, 0 } });
    }
    void configurationOfOneService()
    {
        QFETCH(ProxyConfiguration, current);
        QFETCH(bool, enabled);
        QFETCH(Endpoints, endpoints);
        QFETCH(ProxyConfiguration, expected);
        QCOMPARE(configuration(current, enabled, endpoints), expected);
    }

    void fieldsAndGroups()
    {
        QCOMPARE(managed(user).size(), 10); // the two unmanaged keys are left out
        QVERIFY(!managed(user).contains(u"ExceptionsList"_s));
        // fields returns only the keys that are present: user has no HTTPSPort, so only HTTPPort
        // comes back.
        QCOMPARE(fields(user, { u"HTTPPort"_s, u"HTTPSPort"_s }), (ProxyConfiguration { { u"HTTPPort"_s, 3128 } }));
        // A key the source lacks is removed from the target.
        QCOMPARE(replacing(userTurnedOn(), protocolGroups()[1], user), without(with(userTurnedOn(), { { u"HTTPSEnable"_s, 0 } }), { u"HTTPSProxy"_s, u"HTTPSPort"_s }));
        int keys = 0;
        for (const QStringList &group : protocolGroups())
            keys += group.size();
        // The group sizes added together must come to 13 keys.
        QCOMPARE(keys, 13);
    }

    void scenarios_data()
    {
        QTest::addColumn<QList<NetworkService>>("initial");
        QTest::addColumn<Script>("script");
        QTest::addColumn<QList<NetworkService>>("expected");
        QTest::addColumn<int>("commits");

        // B holds only an unmanaged key and C is disabled, so the rows cover an empty service and
        // one that is never touched.
        const ProxyConfiguration bare { { u"ExceptionsList"_s, ProxyValue::fromJson(boost::json::parse(R"(["*.local"])")) } };
        const QList<NetworkService> three { { u"A"_s, u"Wi-Fi"_s, true, user },
                                            { u"B"_s, u"Ethernet"_s, true, bare },
                                            { u"C"_s, u"VPN"_s, false, user } };

        QTest::newRow("on and off gives back every key, absent ones too")
            << three
            << Script([](World &w) {
                   w.turn(true, core);
                   QCOMPARE(w.proxies(u"A"_s), userTurnedOn());
                   QCOMPARE(w.proxies(u"C"_s), user); // a disabled service is left alone
                   QCOMPARE(w.backup.keys(), (QStringList { u"A"_s, u"B"_s }));
                   // The snapshot pairs the managed keys before the turn (original) with the
                   // managed keys it wrote.
                   QCOMPARE(w.backup[u"A"_s], (ProxySnapshot { managed(user), managed(userTurnedOn()) }));
                   w.turn(false, core);
                   // Turning off restores every service from its snapshot and leaves no backup
                   // behind.
                   QVERIFY(w.backup.isEmpty());
               })
            << three << 2;

        QTest::newRow("HTTP changed by the user stays")
            << three
            << Script([](World &w) {
                   w.turn(true, core);
                   w.edit(u"A"_s, { { u"HTTPProxy"_s, u"192.168.1.9"_s }, { u"HTTPPort"_s, 8080 } });
                   // HTTP keeps the user's edit while the other groups go back to their originals.
                   w.turn(false, core);
               })
            << QList<NetworkService> { { u"A"_s, u"Wi-Fi"_s, true, with(user, { { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"192.168.1.9"_s }, { u"HTTPPort"_s, 8080 } }) },
                                       three[1], three[2] }
            << 2;

        QTest::newRow("the user's SOCKS becomes the new original")
            << three
            << Script([](World &w) {
                   w.turn(true, core);
                   w.edit(u"A"_s, { { u"SOCKSProxy"_s, u"10.9.9.9"_s }, { u"SOCKSPort"_s, 1090 } });
                   // The second turn-on sees SOCKS values it did not write, takes them as the new
                   // original and rewrites SOCKS, which makes the third commit.
                   w.turn(true, core);
                   QCOMPARE(w.backup[u"A"_s].original,
                            managed(with(user, { { u"SOCKSEnable"_s, 1 }, { u"SOCKSProxy"_s, u"10.9.9.9"_s }, { u"SOCKSPort"_s, 1090 } })));
                   w.turn(false, core);
               })
            << QList<NetworkService> { { u"A"_s, u"Wi-Fi"_s, true, with(user, { { u"SOCKSProxy"_s, u"10.9.9.9"_s }, { u"SOCKSPort"_s, 1090 } }) },
                                       three[1], three[2] }
            << 3;

        QTest::newRow("a second identical turn-on changes nothing")
            << three
            << Script([](World &w) {
                   w.turn(true, core);
                   const ProxySnapshotSet first = w.backup;
                   w.turn(true, core);
                   QVERIFY(w.last.updates.isEmpty());
                   QCOMPARE(w.backup, first);
               })
            << QList<NetworkService> { { u"A"_s, u"Wi-Fi"_s, true, userTurnedOn() },
                                       { u"B"_s, u"Ethernet"_s, true, with(bare, without(managed(userTurnedOn()), { u"ProxyAutoConfigURLString"_s })) },
                                       three[2] }
            << 1;

        QTest::newRow("absent SOCKS endpoint")
            << three
            << Script([](World &w) {
                   w.turn(true, httpOnly);
                   QCOMPARE(w.proxies(u"A"_s), with(userTurnedOn(), { { u"SOCKSEnable"_s, 0 }, { u"SOCKSProxy"_s, u"10.0.0.2"_s }, { u"SOCKSPort"_s, 1080 } }));
                   // B never had SOCKS entries, so switching SOCKS off adds no host to it.
                   QVERIFY(!w.proxies(u"B"_s).contains(u"SOCKSProxy"_s));
                   w.turn(false, httpOnly);
               })
            << three << 2;

        // Entries of the daemon's endpoints on a service it never changed: switched off, nothing more.
        const NetworkService added { u"D"_s, u"USB"_s, true,
                                     with(userTurnedOn(), { { u"HTTPSProxy"_s, u"10.0.0.3"_s } }) };
        QTest::newRow("a service added after turning on")
            << three
            << Script([added](World &w) {
                   w.turn(true, core);
                   w.services.append(added);
                   w.turn(false, core);
               })
            << (three + QList<NetworkService> { { u"D"_s, u"USB"_s, true,
                                                  with(added.proxies, { { u"HTTPEnable"_s, 0 }, { u"SOCKSEnable"_s, 0 } }) } })
            << 2;
        QTest::newRow("a service added after turning on, restored without endpoints")
            << three
            << Script([added](World &w) {
                   w.turn(true, core);
                   w.services.append(added);
                   // With no endpoints nothing on D matches, so D is left exactly as it was added.
                   w.turn(false, none);
               })
            << (three + QList<NetworkService> { added }) << 2;

        QTest::newRow("backups of vanished services are dropped")
            << three
            << Script([](World &w) {
                   w.turn(true, core);
                   w.services.removeFirst();
                   // This turn only drops A's backup and writes no update, so it adds no commit;
                   // the total of 2 is one turn-on and one turn-off.
                   w.turn(true, core);
                   QCOMPARE(w.backup.keys(), QStringList { u"B"_s });
                   w.turn(false, core);
                   QVERIFY(w.backup.isEmpty());
               })
            << three.mid(1) << 2;

        QTest::newRow("every service disabled")
            << QList<NetworkService> { { u"C"_s, u"VPN"_s, false, user } }
            << Script([](World &w) {
                   w.turn(true, core);
                   // With no enabled service there is nothing to plan: no backup and no commit.
                   QVERIFY(w.backup.isEmpty());
               })
            << QList<NetworkService> { { u"C"_s, u"VPN"_s, false, user } } << 0;

        QTest::newRow("a backend that drops a disabled host still gets it back")
            << three
            << Script([](World &w) {
                   // The planner is given the same normaliser, so it can compare against what the
                   // backend actually keeps.
                   w.normalised = dropDisabledHosts;
                   w.turn(true, httpOnly);
                   QVERIFY(!w.proxies(u"A"_s).contains(u"SOCKSProxy"_s));
                   w.turn(false, httpOnly);
               })
            << three << 2;
    }
    void scenarios()
    {
        QFETCH(QList<NetworkService>, initial);
        QFETCH(Script, script);
        QFETCH(QList<NetworkService>, expected);
        QFETCH(int, commits);
        // Aggregate order: services, backup, normaliser, commits, last plan; everything except the
        // services starts empty.
        World world { initial, {}, {}, 0, {} };
        script(world);
        // A QCOMPARE inside the script returns only from the lambda, so a failure has to be caught
        // here before the final comparisons.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(world.services, expected);
        QCOMPARE(world.commits, commits);
    }
};

PALVEX_TEST_GUILESS_MAIN(SystemProxyPlanTest)
#include "tst_systemproxyplan.moc"
