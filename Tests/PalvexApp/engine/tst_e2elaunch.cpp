/*
 * Checks how E2ELaunch::parse turns a command line and an environment map into an optional launch
 * description for end-to-end runs, and checks the table that maps destination names to Pane
 * values. An accepted launch exposes host, port, config, destination, ready file, an optional
 * node-test file and a fresh preference domain; a refused input gives an empty optional. Each test
 * calls parse or destinations directly, with no state shared between tests.
 */
#include "engine/E2ELaunch.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Both variables are set here; the refused test changes GITHUB_ACTIONS to false to show that parse
// declines without that value.
const QHash<QString, QString> previewEnvironment { { u"GITHUB_ACTIONS"_s, u"true"_s }, { u"PALVEX_E2E"_s, u"1"_s } };

// Builds an executable path followed by all four options, each with a value; with a valid api the
// defaults form an accepted launch, so most refused rows change just one value.
QStringList argumentsWith(const QString &api, const QString &config = u"/tmp/p/Work.conf"_s,
    const QString &pane = u"editor-rules"_s, const QString &ready = u"/tmp/ready.json"_s)
{
    return { u"/opt/palvex/bin/Palvex"_s, u"-PalvexE2EAPI"_s, api, u"-PalvexE2EConfig"_s, config,
        u"-PalvexE2EPane"_s, pane, u"-PalvexE2EReady"_s, ready };
}

} // namespace

class E2ELaunchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void acceptedLaunch()
    {
        auto environment = previewEnvironment;
        environment.insert(u"PALVEX_E2E_NODE_TESTS"_s, u"tests.json"_s);
        const auto launch = E2ELaunch::parse(argumentsWith(u"127.0.0.1:6170"_s), environment);
        QVERIFY(launch);
        QCOMPARE(launch->host, u"127.0.0.1"_s);
        QCOMPARE(launch->port, 6170);
        QCOMPARE(launch->config, u"/tmp/p/Work.conf"_s);
        QCOMPARE(launch->destination, u"editor-rules"_s);
        QCOMPARE(launch->ready, u"/tmp/ready.json"_s);
        // The node-test file comes from PALVEX_E2E_NODE_TESTS in the environment, not from the
        // arguments.
        QCOMPARE(launch->nodeTests, std::optional(u"tests.json"_s));
        // The profile name is the config file's base name: /tmp/p/Work.conf gives Work.
        QCOMPARE(launch->activeProfileName(), u"Work"_s);
        QVERIFY(launch->preferenceDomain.startsWith(u"dev.palvex.e2e."_s));
        // The prefix dev.palvex.e2e. is 15 characters long, so mid(15) leaves the UUID, which must
        // be upper case and must parse as a valid QUuid.
        const QString uuid = launch->preferenceDomain.mid(15);
        QCOMPARE(uuid, uuid.toUpper());
        QVERIFY(!QUuid::fromString(uuid).isNull());
        // editor-rules is a destination name that opens the profile pane.
        QCOMPARE(E2ELaunch::destinations().value(launch->destination), Pane::profile);

        // A second parse of the same arguments without the node-test variable leaves nodeTests
        // empty and draws a new preference domain, so the two launches do not share one.
        const auto other = E2ELaunch::parse(argumentsWith(u"127.0.0.1:6170"_s), previewEnvironment);
        QVERIFY(!other->nodeTests);
        QVERIFY(other->preferenceDomain != launch->preferenceDomain);
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("previewEnvironment");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("localhost") << argumentsWith(u"localhost:1"_s) << true << true;
        QTest::newRow("IPv6 loopback") << argumentsWith(u"[::1]:65535"_s) << true << true;
        QTest::newRow("no preview environment") << argumentsWith(u"127.0.0.1:6170"_s) << false << false;
        QTest::newRow("short loopback form") << argumentsWith(u"127.1:6170"_s) << true << false;
        QTest::newRow("upper-case name") << argumentsWith(u"LOCALHOST:6170"_s) << true << false;
        QTest::newRow("hexadecimal loopback") << argumentsWith(u"0x7f.1:6170"_s) << true << false;
        QTest::newRow("signed port") << argumentsWith(u"127.0.0.1:+6170"_s) << true << false;
        QTest::newRow("query") << argumentsWith(u"127.0.0.1:6170?x"_s) << true << false;
        QTest::newRow("private address") << argumentsWith(u"192.168.1.2:6170"_s) << true << false;
        QTest::newRow("missing port") << argumentsWith(u"127.0.0.1"_s) << true << false;
        QTest::newRow("port 0") << argumentsWith(u"127.0.0.1:0"_s) << true << false;
        QTest::newRow("port 65536") << argumentsWith(u"127.0.0.1:65536"_s) << true << false;
        QTest::newRow("path") << argumentsWith(u"127.0.0.1:6170/x"_s) << true << false;
        QTest::newRow("user") << argumentsWith(u"me@127.0.0.1:6170"_s) << true << false;
        QTest::newRow("relative config") << argumentsWith(u"127.0.0.1:6170"_s, u"Work.conf"_s) << true << false;
        QTest::newRow("page without key")
            << argumentsWith(u"127.0.0.1:6170"_s, u"/a.conf"_s, u"subscriptions"_s) << true << false;
        QTest::newRow("relative ready")
            << argumentsWith(u"127.0.0.1:6170"_s, u"/a.conf"_s, u"logs"_s, u"r.json"_s) << true << false;
        // The option has no value after it, so parse refuses the launch.
        QTest::newRow("option as last argument") << QStringList { u"app"_s, u"-PalvexE2EAPI"_s } << true << false;
        QStringList twice = argumentsWith(u"127.0.0.1:6170"_s);
        twice << u"-PalvexE2EAPI"_s << u"10.0.0.1:1"_s;
        QTest::newRow("first occurrence wins") << twice << true << true;
        // Passing the option name as the api value puts -PalvexE2EConfig right after
        // -PalvexE2EAPI; parse takes it as the API value, which is not host:port, so the launch is
        // refused.
        QStringList swallowed = argumentsWith(u"-PalvexE2EConfig"_s);
        QTest::newRow("value taken whatever it is") << swallowed << true << false;
    }
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, previewEnvironment);
        QFETCH(bool, accepted);
        // This environment differs from the preview one only in GITHUB_ACTIONS.
        const QHash<QString, QString> environment = previewEnvironment
            ? ::previewEnvironment
            : QHash<QString, QString> { { u"GITHUB_ACTIONS"_s, u"false"_s }, { u"PALVEX_E2E"_s, u"1"_s } };
        QCOMPARE(E2ELaunch::parse(arguments, environment).has_value(), accepted);
    }

    void destinationsTable()
    {
        QCOMPARE(E2ELaunch::destinations().size(), 18);
        // Destination names that are not pane names still map onto panes: settings-maintenance
        // opens the overview and stats opens the activity pane.
        QCOMPARE(E2ELaunch::destinations().value(u"settings-maintenance"_s), Pane::overview);
        QCOMPARE(E2ELaunch::destinations().value(u"stats"_s), Pane::activity);
        for (Pane pane : { Pane::activity, Pane::overview, Pane::requests, Pane::policy, Pane::subscriptions,
                 Pane::nodes, Pane::rule, Pane::logs, Pane::dns, Pane::profile })
            QCOMPARE(Panes::fromString(Panes::toString(pane)), pane);
        QCOMPARE(Panes::toString(Pane::subscriptions), u"subscriptions"_s);
        // settings on its own is not a pane name, even though destination names begin with it.
        QVERIFY(!Panes::fromString(u"settings"_s));
    }
};

PALVEX_TEST_GUILESS_MAIN(E2ELaunchTest)
#include "tst_e2elaunch.moc"
