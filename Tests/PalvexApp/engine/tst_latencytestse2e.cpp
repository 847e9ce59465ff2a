// Node, batch and group latency tests against the reference core, through the control API while it
// runs and through its command line while it does not; latencies come from its probe fixture.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "RoutingFixtures.h"
#include "TestSupport.h"

#include "Platform/ToolRunner.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;
using TestSupport::ScopedEnv;

namespace {

// Milliseconds; bounds every QTRY wait here and the nested loop's fallback quit, so a core that
// never answers fails a test instead of hanging it.
constexpr int coreTimeout = 20000;

// Returns a pointer into the given list (the first match, or nullptr when none matches); for a
// list returned by value it lives only to the end of the full expression, which is how the
// assertions below use it.
const PolicyGroup *findGroup(const QList<PolicyGroup> &groups, const QString &name)
{
    for (const PolicyGroup &group : groups)
        if (group.group == name)
            return &group;
    return nullptr;
}

} // namespace

// Each test builds its own Core over the fixture's fakes, so the reference core runs and answers
// probes from the table that probes() writes; the environment guards are members so cleanup can
// restore them.
class LatencyTestsE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> probeEnv;
    std::unique_ptr<ScopedEnv> groupEnv;

    // The config path must name the profile before the Core is built, so it reads what
    // writeProfile wrote; only tools differs from the fakes, going through ProcessToolRunner for
    // the command-line probes.
    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

    void probes(const QByteArray &json)
    {
        const QString file = home->path() + u"/probes.json"_s;
        TestSupport::writeFile(file, json);
        probeEnv.reset(); // the old one puts back what it found when it goes
        // The reset above must come first: make_unique runs before the assignment destroys the old
        // guard, so without it the new guard would record the previous table and cleanup would
        // restore that.
        probeEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_PROBE", file.toUtf8());
    }

    // A failed QTRY only returns from this helper, so every caller checks
    // QTest::currentTestFailed() and stops itself.
    static void startAndLoad(Core &core)
    {
        core.run().start(false);
        QTRY_COMPARE_WITH_TIMEOUT(core.state(), Core::State::running(), coreTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(core.routing().policiesLoaded(), coreTimeout);
    }

private Q_SLOTS:
    // HK measures 42 ms and answers after 80 ms; JP 01 measures 20 ms and answers after 10 ms.
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        probes(R"({"HK":{"latency_ms":42,"delay_ms":80},"JP 01":{"latency_ms":20,"delay_ms":10}})");
        writeProfile({});
    }

    // The standard profile with further proxies of these names.
    void writeProfile(const QStringList &proxies)
    {
        // Each call draws two fresh loopback ports. Extra proxies share one endpoint, since only
        // their names matter to the probe table. Auto is url-test with tolerance 0, so the lower
        // latency wins outright.
        QString extra;
        for (const QString &name : proxies)
            extra += name + u" = http, 127.0.0.1, 3128\n"_s;
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nloglevel = info\n\n[Proxy]\nHK = socks5, 127.0.0.1, 1080\nJP 01 = http, 127.0.0.1, 3128\n"_s + extra
                + u"\n[Proxy Group]\nProxy = select, DIRECT, HK, JP 01\n"
                  "Auto = url-test, HK, JP 01, url=http://127.0.0.1:9/generate_204, interval=300, tolerance=0\n"
                  "Chain = relay, HK, JP 01\n\n[Rule]\nFINAL,Proxy\n"_s)
                .toUtf8());
    }

    void cleanup()
    {
        groupEnv.reset();
        probeEnv.reset();
        tearDown();
    }

    // Through the control API while the core runs, through `probe` once it stopped.
    void nodeTestRunningAndStopped()
    {
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        // testNode marks the node before any answer arrives, so the next line can check it without
        // waiting.
        CoreStateInjector(*core).latency().testNode(u"HK"_s);
        QVERIFY(core->latency().isTestingNode(u"HK"_s));
        QTRY_VERIFY_WITH_TIMEOUT(core->latency().testingNodes().isEmpty(), coreTimeout);
        QCOMPARE(core->latency().nodeLatencies().value(u"HK"_s), 42);
        QVERIFY(core->latency().nodeTests().value(u"HK"_s).ok);
        // The core must reach stopped, so the later probes go through the command line rather than
        // the control API.
        core->run().stopForQuit();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), coreTimeout);

        CoreStateInjector(*core).latency().testNode(u"JP 01"_s);
        QTRY_VERIFY_WITH_TIMEOUT(core->latency().testingNodes().isEmpty(), coreTimeout);
        QCOMPARE(core->lastActionError(), std::nullopt);
        QCOMPARE(core->latency().nodeLatencies().value(u"JP 01"_s), 20);
        // Unknown to the fixture: the probe fails; nothing is stored and the banner says why.
        CoreStateInjector(*core).latency().testNode(u"Nowhere"_s);
        QTRY_VERIFY_WITH_TIMEOUT(core->latency().testingNodes().isEmpty(), coreTimeout);
        QVERIFY(!core->latency().nodeLatencies().contains(u"Nowhere"_s));
        QVERIFY(core->lastActionError().value_or(QString()).startsWith(u"测试 Nowhere 失败："_s));
    }

    // 40 names with slow probes: never more than 16 at once, each once, nothing pending at the end.
    // A name that is measured under another name meanwhile leaves the pending set at once.
    void batchOfFortyNames()
    {
        QByteArray table = "{";
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            // Zero-padded to two digits, e.g. i = 7 gives n07.
            const QString name = u"n%1"_s.arg(i, 2, 10, QChar(u'0'));
            names.append(name);
            if (i)
                table += ',';
            // Each name measures 100 + i, so a stored value shows which probe it came from; 200 ms
            // answer delays keep many probes in flight at once.
            table += QStringLiteral("\"%1\":{\"latency_ms\":%2,\"delay_ms\":200}").arg(name).arg(100 + i).toUtf8();
        }
        probes(table + "}");
        writeProfile(names);
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        // R is a catalog node tied to n00; it must end with n00's measurement, 100.
        CoreStateInjector(*core).setCatalogNodes({ node(u"R"_s, QStringList { u"n00"_s }) });
        // names is now n00, R, n01 … n39: index 0 holds n00, and index i + 1 holds n(i) for i ≥ 1.
        names.insert(1, u"R"_s);

        qsizetype most = 0;
        bool aliasLeftWhileMeasured = false;
        connect(core.get(), &Core::latencyChanged, this, [&] { most = std::max(most, core->latency().testingNodes().size()); });
        // True once R has left the pending set while n00's probe is still running.
        connect(core.get(), &Core::policiesChanged, this, [&] {
            if (!core->routing().batchPendingNodes().contains(u"R"_s) && core->latency().testingNodes().contains(u"n00"_s))
                aliasLeftWhileMeasured = true;
        });
        CoreStateInjector(*core).latency().testNodes(names);
        // Checking testingNodes after the pending set drains catches a probe still running after
        // the batch ended.
        QTRY_VERIFY_WITH_TIMEOUT(core->routing().batchPendingNodes().isEmpty(), coreTimeout);
        QVERIFY(core->latency().testingNodes().isEmpty());
        // How many run at once depends on how fast the machine starts them; never more than 16.
        QVERIFY(most > 1);
        QVERIFY(most <= 16);
        QVERIFY(aliasLeftWhileMeasured);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(core->latency().nodeLatencies().value(names.at(i == 0 ? 0 : i + 1)), 100 + i);
        QCOMPARE(core->latency().nodeLatencies().value(u"R"_s), 100);
        core->run().stopForQuit();
    }

    // With slow probes the batch fills 16 slots and waits; a profile switch in the middle of it
    // starts no further names and publishes nothing.
    void profileSwitchMidBatch()
    {
        QByteArray table = "{";
        QStringList names;
        for (int i = 0; i < 30; ++i) {
            names.append(u"m%1"_s.arg(i));
            if (i)
                table += ',';
            // 1500 ms answer delays keep the first 16 probes in flight through the waits and the
            // switch below.
            table += QStringLiteral("\"m%1\":{\"latency_ms\":5,\"delay_ms\":1500}").arg(i).toUtf8();
        }
        probes(table + "}");
        writeProfile(names);
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        qsizetype most = 0;
        const QMetaObject::Connection counting
            = connect(core.get(), &Core::latencyChanged, this, [&] { most = std::max(most, core->latency().testingNodes().size()); });
        CoreStateInjector(*core).latency().testNodes(names);
        // 30 names, 16 slots: 14 must still be waiting here.
        QTRY_COMPARE_WITH_TIMEOUT(core->latency().testingNodes().size(), 16, coreTimeout);
        QTest::qWait(100); // a few of the batch's 30-ms waits
        QCOMPARE(core->latency().testingNodes().size(), 16);
        // most is exactly 16, so no emission ever saw a 17th probe in flight.
        QCOMPARE(most, 16);
        disconnect(counting);
        // The switch clears the in-flight and pending sets synchronously; the next two checks do
        // not wait.
        core->switchProfileState(home->dataHome() + u"/Palvex/profiles/Other.conf"_s);
        QVERIFY(core->latency().testingNodes().isEmpty());
        QVERIFY(core->routing().batchPendingNodes().isEmpty());
        qsizetype startedAfter = 0;
        // Any name started after the switch would make this sum nonzero.
        connect(core.get(), &Core::latencyChanged, this, [&] { startedAfter += core->latency().testingNodes().size(); });
        // Long enough for the running probes to answer and for further names to be started.
        QTest::qWait(2000);
        QCOMPARE(startedAfter, 0);
        // Answers to probes started before the switch arrive during the wait but store neither a
        // latency nor a test record.
        QVERIFY(core->latency().nodeLatencies().isEmpty());
        QVERIFY(core->latency().nodeTests().isEmpty());
        core->run().stopForQuit();
    }

    // A group test empties its pending options one by one and takes the core's selection, through
    // the control API and through `probe-group`.
    void groupTest_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("control API") << true;
        QTest::newRow("probe-group") << false;
    }

    void groupTest()
    {
        QFETCH(bool, running);
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        if (running) {
            startAndLoad(*core);
            if (QTest::currentTestFailed())
                return;
        } else {
            // A stopped core has loaded no policies, so Auto is injected with HK selected.
            inject.setGroups({ group(u"Auto"_s, u"url-test"_s, u"HK"_s, QStringList { u"HK"_s, u"JP 01"_s }) });
        }
        // Other also lists HK and must keep its selection: only the tested group changes.
        inject.setCatalogGroups({ group(u"Auto"_s, u"url-test"_s, u"HK"_s, QStringList { u"HK"_s, u"JP 01"_s }),
            group(u"Other"_s, u"select"_s, u"HK"_s, QStringList { u"HK"_s }) });
        QList<qsizetype> pendingSizes;
        // Auto's pending count at each policiesChanged, -1 once its entry is gone, repeats
        // skipped: 2 with both pending, 1 after the first answer, 0 after both, -1 once removed.
        connect(core.get(), &Core::policiesChanged, this, [&] {
            const auto found = core->routing().groupPendingOptions().constFind(u"Auto"_s);
            const qsizetype size = found == core->routing().groupPendingOptions().cend() ? -1 : found->size();
            if (pendingSizes.isEmpty() || pendingSizes.constLast() != size)
                pendingSizes.append(size);
        });
        CoreStateInjector(*core).latency().testGroup(u"Auto"_s);
        QCOMPARE(core->latency().testingGroups(), QSet { u"Auto"_s });
        QVERIFY(core->latency().isTestingGroupOption(u"Auto"_s, u"HK"_s));
        QTRY_VERIFY_WITH_TIMEOUT(core->latency().testingGroups().isEmpty(), coreTimeout);
        QCOMPARE(core->lastActionError(), std::nullopt);
        QCOMPARE(pendingSizes, (QList<qsizetype> { 2, 1, 0, -1 }));
        QCOMPARE(core->latency().testingTotal(), 0);
        QCOMPARE(core->latency().nodeLatencies().value(u"HK"_s), 42);
        QCOMPARE(core->latency().nodeLatencies().value(u"JP 01"_s), 20);
        // JP 01's 20 ms against HK's 42 ms with tolerance 0 makes JP 01 the selection in both the
        // routing groups and the catalog.
        QCOMPARE(findGroup(core->routing().groups(), u"Auto"_s)->selected, u"JP 01"_s);
        QCOMPARE(findGroup(core->config().catalogGroups(), u"Auto"_s)->selected, u"JP 01"_s);
        // Option 0 of Auto is HK, carrying its measured 42.
        QCOMPARE(findGroup(core->config().catalogGroups(), u"Auto"_s)->options.at(0).latencyMs, std::optional<qint64>(42));
        QCOMPARE(findGroup(core->config().catalogGroups(), u"Other"_s)->selected, u"HK"_s);
        core->run().stopForQuit();
    }

    void truncatedGroupTest()
    {
        // In truncate mode the test must end with the incomplete-run banner checked below.
        groupEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_GROUP_TEST", "truncate");
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        CoreStateInjector(*core).latency().testGroup(u"Auto"_s);
        QTRY_VERIFY_WITH_TIMEOUT(core->latency().testingGroups().isEmpty(), coreTimeout);
        QCOMPARE(core->lastActionError(), std::optional(u"测试 Auto 失败：测速未完整结束，请重试"_s));
        // What the progress events brought stays.
        QCOMPARE(core->latency().nodeLatencies().value(u"JP 01"_s), 20);
        core->run().stopForQuit();
    }

    // A negative latency in the final result is a failure, as in a progress event.
    void negativeLatencyInTheFinalResult()
    {
        groupEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_GROUP_TEST", "plain");
        probes(R"({"HK":{"latency_ms":-2,"delay_ms":0},"JP 01":{"latency_ms":20,"delay_ms":0}})");
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        CoreStateInjector(*core).latency().testGroup(u"Auto"_s);
        QTRY_VERIFY_WITH_TIMEOUT(core->latency().testingGroups().isEmpty(), coreTimeout);
        // The group test reports no error, while HK's -2 is stored as -1 with a test record that
        // is not ok, and JP 01 keeps 20.
        QCOMPARE(core->lastActionError(), std::nullopt);
        QCOMPARE(core->latency().nodeLatencies().value(u"HK"_s), -1);
        QVERIFY(!core->latency().nodeTests().value(u"HK"_s).ok);
        QCOMPARE(core->latency().nodeLatencies().value(u"JP 01"_s), 20);
        core->run().stopForQuit();
    }

    // Results land while a nested event loop runs, as an open menu runs one.
    void resultsLandInsideANestedLoop()
    {
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        // menu runs its own exec(); results must land while it runs, not after it returns.
        QEventLoop menu;
        bool landedInside = false;
        // Tied to menu as context; quits it once HK has a latency and no group or node test
        // remains.
        connect(core.get(), &Core::latencyChanged, &menu, [&] {
            if (core->latency().nodeLatencies().contains(u"HK"_s) && core->latency().testingGroups().isEmpty() && core->latency().testingNodes().isEmpty()) {
                landedInside = true;
                menu.quit();
            }
        });
        // Fires inside menu.exec(), so the whole group test runs under the nested loop.
        QTimer::singleShot(0, &menu, [&] { CoreStateInjector(*core).latency().testGroup(u"Auto"_s); });
        // If no answer lands, the loop quits after coreTimeout and landedInside fails.
        QTimer::singleShot(coreTimeout, &menu, &QEventLoop::quit);
        menu.exec();
        QVERIFY(landedInside);
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(LatencyTestsE2ETest)
#include "tst_latencytestse2e.moc"
