/*
 * Checks how Core tells receivers about change. Each group of state (status, logs, traffic,
 * connections, policies and more) has its own parameterless signal, and one action must fire each
 * affected group exactly once. ChangeBatcher and ChangeGroup defer and merge these notifications.
 * LiveData and CoreRun send deltas that let a model insert, remove or update rows instead of
 * reloading: open connections, recent requests and logs. A last test checks the typed SettingsKeys
 * table. Each test gets a Core from CoreFixture running the reference core program and a profile
 * whose two listeners take free loopback ports.
 */
#include "engine/ChangeGroup.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "config/PolicyGroupCollapseState.h"
#include "config/ProfileStore.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

// Spies on every group signal of a Core.
struct GroupSpies {
    // Builds one QSignalSpy per group signal, keyed by a short name; it must be built before the
    // action so that only the action's emissions are counted.
    explicit GroupSpies(const Core &core)
    {
        // Every group signal takes no arguments, so one pointer-to-member type fits them all.
        const auto add = [&](const char *name, void (Core::*signal)()) {
            spies.emplace(name, std::make_unique<QSignalSpy>(&core, signal));
        };
        add("status", &Core::statusChanged);
        add("logs", &Core::logsChanged);
        add("takeover", &Core::takeoverChanged);
        add("profile", &Core::profileChanged);
        add("traffic", &Core::trafficChanged);
        add("connections", &Core::connectionsChanged);
        add("policies", &Core::policiesChanged);
        add("latency", &Core::latencyChanged);
        add("subscriptions", &Core::subscriptionsChanged);
        add("publicIP", &Core::publicIPChanged);
        add("notices", &Core::noticesChanged);
    }

    // The groups that announced a change, with how often.
    QMap<QString, int> counts() const
    {
        // Only the groups that fired are inserted, so comparing with an expected map also demands
        // that every group left out of it stayed silent.
        QMap<QString, int> result;
        for (const auto &[name, spy] : spies)
            if (!spy->isEmpty())
                result.insert(QString::fromLatin1(name), int(spy->size()));
        return result;
    }

    // Keyed by the literal's pointer, so iteration order is not alphabetical; counts() moves the
    // names into a QMap, which orders them by text.
    std::map<const char *, std::unique_ptr<QSignalSpy>> spies;
};

// Every field is derived from the id, so two calls with the same id compare equal, and startMs
// grows with the id, which keeps a list built from ascending ids in start order; id 3 gives
// startMs 1'700'000'000'003, up 3, down 6.
ActiveConnection openConnection(quint64 id)
{
    ActiveConnection connection;
    connection.id = id;
    connection.startMs = 1'700'000'000'000 + id;
    connection.network = u"TCP"_s;
    connection.target = u"host-"_s + QString::number(id) + u".example:443"_s;
    connection.rule = u"FINAL"_s;
    connection.policy = u"Proxy"_s;
    connection.outbound = u"node-a"_s;
    connection.up = id;
    connection.down = 2 * id;
    return connection;
}

QList<ActiveConnection> openConnections(const QList<quint64> &ids)
{
    QList<ActiveConnection> connections;
    for (quint64 id : ids)
        connections.append(openConnection(id));
    return connections;
}

// Only the id and target are set; the request tests look at ids alone.
Connection request(qint64 id)
{
    Connection connection;
    connection.id = id;
    connection.target = u"r"_s + QString::number(id);
    return connection;
}

} // namespace

class TestCoreSignals : public QObject, CoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::reference);
        // Each test writes a fresh profile; asking for free ports keeps a started core from
        // colliding with one left by another test.
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .toUtf8());
    }

    void cleanup() { tearDown(); }

    void oneChangeAnnouncesEachGroupOnce_data();
    void oneChangeAnnouncesEachGroupOnce();
    void batchesNestAndReceiversSeeEveryValue();

    void connectionsFeedReportsChangedIDs();
    void connectionsDelta_data();
    void connectionsDelta();
    void recentRequestsReportAppendedAndTrimmed();
    void logsReportAppendedTrimmedAndReplaced();

    void settingsKeys();
};

void TestCoreSignals::oneChangeAnnouncesEachGroupOnce_data()
{
    using Action = std::function<void(Core &, const QString &profile)>;
    QTest::addColumn<Action>("action");
    QTest::addColumn<QMap<QString, int>>("announced");

    // Switching profiles writes Other.conf next to the active profile so activate has a file to
    // switch to; only the profile group may fire.
    QTest::newRow("profile switch") << Action([](Core &core, const QString &profile) {
        TestSupport::writeFile(QFileInfo(profile).path() + u"/Other.conf"_s, "[General]\n");
        core.profileStore()->activate(u"Other"_s);
        core.applyProfilePath();
    }) << QMap<QString, int> { { u"profile"_s, 1 } };

    // A start clears what the last run measured, spread over three groups, and shows a new state,
    // a running process and its first log line.
    QTest::newRow("start") << Action([](Core &core, const QString &) {
        core.run().start(false);
        QCOMPARE(core.state(), Core::State::starting());
        QVERIFY(core.coreRunning());
    }) << QMap<QString, int> { { u"status"_s, 1 }, { u"logs"_s, 1 }, { u"traffic"_s, 1 }, { u"connections"_s, 1 },
                              { u"policies"_s, 1 } };

    // Removing the profile makes the start fail; the expected map shows it touching status,
    // profile and notices once each, and nothing that a successful start touches.
    QTest::newRow("start that fails") << Action([](Core &core, const QString &profile) {
        QFile::remove(profile);
        core.run().start(false);
    }) << QMap<QString, int> { { u"status"_s, 1 }, { u"profile"_s, 1 }, { u"notices"_s, 1 } };

    QTest::newRow("traffic tick") << Action([](Core &core, const QString &) {
        // One published tick must fire the traffic group once, even though it carries totals,
        // rates and a rate point together.
        CoreStateInjector(core).live().publishTrafficTick(
            Traffic { 10, 20, 3 }, DisplayedRates {}, { TrafficRatePoint { QDateTime::fromSecsSinceEpoch(1), 1, 2 } });
    }) << QMap<QString, int> { { u"traffic"_s, 1 } };
}

void TestCoreSignals::oneChangeAnnouncesEachGroupOnce()
{
    using Action = std::function<void(Core &, const QString &profile)>;
    QFETCH(Action, action);
    QFETCH(decltype(QMap<QString, int>()), announced);

    const auto core = makeCore();
    {
        // What a run before left behind, so that a start has something to clear.
        CoreStateInjector inject(*core);
        inject.setStatsFallback(true);
        inject.setStatsError(u"x"_s);
        inject.setConnectionsLoaded(true);
        inject.setPoliciesLoaded(true);
    }
    // Built after the injection so the injection's own signals are not counted.
    const GroupSpies spies(*core);
    action(*core, profile);
    QCOMPARE(spies.counts(), announced);
    // Ends whatever run the action began, so no core process outlives the test.
    core->run().stopForQuit();
}

void TestCoreSignals::batchesNestAndReceiversSeeEveryValue()
{
    ChangeBatcher batcher;
    int a = 0;
    int b = 0;
    QStringList heard;
    ChangeGroup first(batcher, [&] { heard.append(u"first:"_s + QString::number(a) + u","_s + QString::number(b)); });
    ChangeGroup second(batcher, [&] { heard.append(u"second:"_s + QString::number(a) + u","_s + QString::number(b)); });

    // Without an open batch the callback runs inside assign, already seeing the new value.
    first.assign(a, 1); // outside a batch: at once
    QCOMPARE(heard, QStringList { u"first:1,0"_s });
    heard.clear();
    {
        // Notifications wait until the outermost batch ends; the inner one only nests.
        const ChangeBatch outer(batcher);
        second.assign(b, 1);
        {
            const ChangeBatch inner(batcher);
            first.assign(a, 2);
            // Assigning the value a group already holds does not mark it.
            first.assign(a, 2); // unchanged: nothing to mark
            second.assign(b, 2);
        }
        QVERIFY(heard.isEmpty()); // the inner batch's end is not the end
        first.assign(a, 3);
    }
    // Once per group, in the order of their first change, with every value already set.
    QCOMPARE(heard, (QStringList { u"second:3,2"_s, u"first:3,2"_s }));
}

// The open connections tell a model which rows to insert, remove and update.
void TestCoreSignals::connectionsFeedReportsChangedIDs()
{
    const auto core = makeCore();
    LiveData &live = CoreStateInjector(*core).live();
    QList<quint64> ids;
    for (quint64 id = 1; id <= 10'000; ++id)
        ids.append(id);
    // Published before the receiver is connected, so the delta for the first 10 000 rows is not
    // recorded.
    live.publishActiveConnections(openConnections(ids));

    QList<ConnectionsDelta> deltas;
    connect(&live, &LiveData::connectionsUpdated, this, [&deltas](const ConnectionsDelta &delta) { deltas.append(delta); });
    QSignalSpy group(core.get(), &Core::connectionsChanged);

    // 50 close, 50 open at the end, 500 of the others change their counters.
    ConnectionsDelta expected;
    QList<ActiveConnection> next;
    for (quint64 id : std::as_const(ids)) {
        // Ids 7, 207, ..., 9807 close: exactly 50 of them.
        if (id % 200 == 7) {
            expected.removed.append(id);
            continue;
        }
        ActiveConnection connection = openConnection(id);
        // There are 526 multiples of 19 up to 10 000, a few of them already closed, so the cap
        // stops the list at 500.
        if (id % 19 == 0 && expected.changed.size() < 500) {
            connection.down += 4096;
            connection.rateDown = 4096;
            expected.changed.append(id);
        }
        next.append(connection);
    }
    // New ids go at the end, so they are reported as added in this order.
    for (quint64 id = 20'001; id <= 20'050; ++id) {
        next.append(openConnection(id));
        expected.added.append(id);
    }
    QCOMPARE(expected.removed.size(), 50);
    QCOMPARE(expected.changed.size(), 500);

    live.publishActiveConnections(next);
    // One publish gives one delta and one group signal, with ids in list order.
    QCOMPARE(deltas.size(), 1);
    QCOMPARE(deltas.first().added, expected.added);
    QCOMPARE(deltas.first().removed, expected.removed);
    QCOMPARE(deltas.first().changed, expected.changed);
    QCOMPARE(group.size(), 1);
    // The published list itself is kept, field for field.
    QCOMPARE(core->live().activeConnections(), next);

    // The same rows again: nothing to tell.
    live.publishActiveConnections(next);
    QCOMPARE(deltas.size(), 1);
    QCOMPARE(group.size(), 1);
}

void TestCoreSignals::connectionsDelta_data()
{
    QTest::addColumn<QList<ActiveConnection>>("before");
    QTest::addColumn<QList<ActiveConnection>>("after");
    QTest::addColumn<ConnectionsDelta>("delta");

    // Giving connection 2 a chain is enough to make it a change.
    QList<ActiveConnection> changed = openConnections({ 1, 2, 3 });
    changed[1].chain = { u"Proxy"_s, u"node-b"_s };
    // The deltas are aggregates of added, removed and changed ids; added follows the new list's
    // order and removed the old list's order.
    QTest::newRow("first list") << QList<ActiveConnection>() << openConnections({ 3, 1, 2 })
                                << ConnectionsDelta { { 3, 1, 2 }, {}, {} };
    QTest::newRow("all closed") << openConnections({ 3, 1, 2 }) << QList<ActiveConnection>()
                                << ConnectionsDelta { {}, { 3, 1, 2 }, {} };
    // A different order with the same rows is no change at all.
    QTest::newRow("order only") << openConnections({ 1, 2, 3 }) << openConnections({ 3, 2, 1 }) << ConnectionsDelta {};
    QTest::newRow("any field counts") << openConnections({ 1, 2, 3 }) << changed << ConnectionsDelta { {}, {}, { 2 } };
    // Ids 1 and 2 stay and are unchanged, so only 4 is added.
    QTest::newRow("closed and reopened id")
        << openConnections({ 1, 2 }) << openConnections({ 2, 1, 4 }) << ConnectionsDelta { { 4 }, {}, {} };
    // Lists in Core's order (start, then id) are walked along; a start that moved is still a change.
    QList<ActiveConnection> walked = openConnections({ 2, 3, 4, 6 });
    walked[1].down = 99;
    // Before 1, 2, 3, 5 and after 2, 3, 4, 6: 4 and 6 are added, 1 and 5 removed, and 3 changed
    // because of its down counter.
    QTest::newRow("in start order") << openConnections({ 1, 2, 3, 5 }) << walked
                                    << ConnectionsDelta { { 4, 6 }, { 1, 5 }, { 3 } };
    QList<ActiveConnection> later = openConnections({ 1, 3, 2 });
    // later[2] is id 2, which now starts 10 ms after id 3; its changed start makes it a change,
    // though its position in the new list is where that start belongs.
    later[2].startMs = later[1].startMs + 10;
    QTest::newRow("a start moved past another") << openConnections({ 1, 2, 3 }) << later << ConnectionsDelta { {}, {}, { 2 } };
    QList<ActiveConnection> earlier = openConnections({ 1, 2, 3 });
    // Id 2 takes id 1's start and stays in its place; the equal start still counts as a change.
    earlier[1].startMs = earlier[0].startMs;
    QTest::newRow("a start moved in place") << openConnections({ 1, 2, 3 }) << earlier << ConnectionsDelta { {}, {}, { 2 } };
}

void TestCoreSignals::connectionsDelta()
{
    QFETCH(QList<ActiveConnection>, before);
    QFETCH(QList<ActiveConnection>, after);
    QFETCH(ConnectionsDelta, delta);
    QCOMPARE(ConnectionsDelta::between(before, after), delta);
}

void TestCoreSignals::recentRequestsReportAppendedAndTrimmed()
{
    const auto core = makeCore();
    CoreStateInjector inject(*core);
    QList<RequestsDelta> deltas;
    connect(&inject.live(), &LiveData::requestsUpdated, this, [&deltas](const RequestsDelta &delta) { deltas.append(delta); });

    QList<Connection> first;
    for (qint64 id = 0; id < 1500; ++id)
        first.append(request(id));
    // The deltas carry the number appended, the number trimmed from the front and whether the list
    // was replaced.
    inject.live().appendRequests(first);
    QList<Connection> second;
    for (qint64 id = 1500; id < 2100; ++id)
        second.append(request(id));
    // 1500 + 600 = 2100 requests against a cap of maxRequests: the oldest 100 go, leaving ids 100
    // to 2099.
    inject.live().appendRequests(second);
    // An empty append gives no delta, so two remain after it.
    inject.live().appendRequests({}); // nothing new: nothing told

    QCOMPARE(deltas, (QList<RequestsDelta> { RequestsDelta { 1500, 0, false, {} }, RequestsDelta { 600, 100, false, {} } }));
    QCOMPARE(core->live().connections().size(), LiveData::maxRequests);
    QCOMPARE(core->live().connections().first().id, 100);
    QCOMPARE(core->live().connections().last().id, 2099);

    // Replacing the list reports replaced, with nothing appended or trimmed.
    inject.setConnections({});
    QCOMPARE(deltas.last(), (RequestsDelta { 0, 0, true, {} }));
    QVERIFY(core->live().connections().isEmpty());
}

void TestCoreSignals::logsReportAppendedTrimmedAndReplaced()
{
    const auto core = makeCore();
    QList<LogsDelta> deltas;
    // Each delta arrives before the group's signal, with the list already changed.
    QList<qsizetype> sizesAtDelta;
    int groupSignals = 0;
    connect(&core->run(), &CoreRun::logsUpdated, this, [&](const LogsDelta &delta) {
        deltas.append(delta);
        sizesAtDelta.append(core->logs().size());
        // At the n-th delta exactly n - 1 group signals have been counted, so the delta comes
        // before its group's signal.
        QCOMPARE(groupSignals, deltas.size() - 1);
    });
    connect(core.get(), &Core::logsChanged, this, [&groupSignals] { ++groupSignals; });

    for (int i = 0; i < 1500; ++i)
        core->run().appendLog(std::nullopt, u"OUT"_s, QString::number(i), true);
    core->run().appendLog(std::nullopt, u"APP"_s, u"flush"_s, false);
    for (int i = 0; i < 600; ++i)
        core->run().appendLog(std::nullopt, u"OUT"_s, u"n"_s + QString::number(i), true);
    // 1501 + 601 = 2102 lines against a cap of 2000: 102 are trimmed.
    core->run().appendLog(std::nullopt, u"APP"_s, u"flush"_s, false);
    // More waiting than the log keeps: every old line goes, and the oldest waiting ones too.
    for (int i = 0; i < 2100; ++i)
        core->run().appendLog(std::nullopt, u"OUT"_s, u"m"_s + QString::number(i), true);
    // 2101 lines wait, more than the cap: all 2000 old lines are trimmed and only the newest 2000
    // of the waiting ones are appended, so m0 to m100 never appear.
    core->run().appendLog(std::nullopt, u"APP"_s, u"flush"_s, false);

    QCOMPARE(deltas, (QList<LogsDelta> { LogsDelta { 1501, 0, false }, LogsDelta { 601, 102, false },
                                          LogsDelta { 2000, 2000, false } }));
    QCOMPARE(sizesAtDelta, (QList<qsizetype> { 1501, 2000, 2000 }));
    QCOMPARE(core->logs().first().message, u"m101"_s);

    core->run().clearLogs();
    // Clearing reports a replaced list; it is the fourth group signal.
    QCOMPARE(deltas.last(), (LogsDelta { 0, 0, true }));
    QCOMPARE(groupSignals, 4);
    core->run().clearLogs(); // already empty: nothing told
    QCOMPARE(deltas.size(), 4);
}

void TestCoreSignals::settingsKeys()
{
    const auto defaults = Defaults::inMemory();
    QCOMPARE(SettingsKeys::autoStart.read(*defaults), false);
    // A key written as a string is not read back as a bool: the read falls back to false.
    defaults->setString(SettingsKeys::autoStart.name, u"true"_s); // another type reads as none
    QCOMPARE(SettingsKeys::autoStart.read(*defaults), false);
    SettingsKeys::autoStart.write(*defaults, true);
    QCOMPARE(SettingsKeys::autoStart.read(*defaults), true);

    QCOMPARE(SettingsKeys::lastTakeoverMode.read(*defaults), std::nullopt);
    SettingsKeys::lastTakeoverMode.write(*defaults, u"system"_s);
    QCOMPARE(defaults->string(u"takeover.lastMode"_s), std::optional(u"system"_s));
    SettingsKeys::lastTakeoverMode.write(*defaults, std::nullopt); // none removes the key
    QVERIFY(!defaults->contains(u"takeover.lastMode"_s));

    // A per-profile key appends the profile path to its name, as the next comparison shows.
    SettingsKeys::routingMode(u"/p/A.conf"_s).write(*defaults, u"global"_s);
    QCOMPARE(defaults->string(u"routing.mode./p/A.conf"_s), std::optional(u"global"_s));

    // The configuration layer keeps its keys itself; the table names the same ones.
    QCOMPARE(SettingsKeys::activeProfileName.name, ProfileStore::activeProfileKey);
    QCOMPARE(SettingsKeys::collapsedPolicyGroups.name, PolicyGroupCollapseState::defaultsKey);
}

PALVEX_TEST_GUILESS_MAIN(TestCoreSignals)
#include "tst_coresignals.moc"
