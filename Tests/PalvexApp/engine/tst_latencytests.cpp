// Node and group latency tests on a Core that runs no core: the gate, the measurement store, the
// node probe and the bookkeeping, with a scripted tool runner.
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

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;
using TestSupport::ScopedEnv;

namespace {

// The APIError a probe ends in (waitFor does not pass on a failure that happens before a suspension).
QCoro::Task<std::optional<APIError>> probeFailure(const Core &core, QString profile)
{
    try {
        const NodeTestResult result = co_await core.latency().probe(u"/bin/core"_s, profile, u"X"_s, std::nullopt);
        Q_UNUSED(result);
    } catch (const APIError &error) {
        co_return error;
    }
    co_return std::nullopt;
}

} // namespace

class LatencyTestsTest : public QObject, CoreFixture {
    Q_OBJECT

    // The probe answers with this JSON for every node, or fails with `status` and the text.
    void answer(const QString &json, qint32 status = 0)
    {
        fakes->tools->handler = [json, status](const FakeToolRunner::Call &) { return ToolResult { status, json }; };
    }

    QStringList probedNames() const
    {
        QStringList names;
        for (const FakeToolRunner::Call &call : fakes->tools->calls)
            names.append(call.arguments.value(2));
        return names;
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::placeholder, "[General]\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n");
    }

    void cleanup() { tearDown(); }

    void canTestNodes_data()
    {
        using Set = std::function<void(CoreStateInjector &)>;
        QTest::addColumn<Set>("set");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("stopped with an executable") << Set([](CoreStateInjector &) { }) << true;
        QTest::newRow("failed with an executable") << Set([](CoreStateInjector &i) { i.setState(Core::State::failed(u"x"_s)); }) << true;
        QTest::newRow("running") << Set([](CoreStateInjector &i) { i.setState(Core::State::running()); }) << true;
        QTest::newRow("starting") << Set([](CoreStateInjector &i) { i.setState(Core::State::starting()); }) << false;
        QTest::newRow("running, reloading") << Set([](CoreStateInjector &i) {
            i.setState(Core::State::running());
            i.setReloading(true);
        }) << false;
        QTest::newRow("running, restarting") << Set([](CoreStateInjector &i) {
            i.setState(Core::State::running());
            i.setRestarting(true);
        }) << false;
        QTest::newRow("stopped, reloading") << Set([](CoreStateInjector &i) { i.setReloading(true); }) << false;
    }

    void canTestNodes()
    {
        QFETCH(std::function<void(CoreStateInjector &)>, set);
        QFETCH(bool, allowed);
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        set(inject);
        QCOMPARE(core->latency().canTestNodes(), allowed);
    }

    // The probe passes the URL as the fourth argument only when given, runs with its time-out,
    // and a failure's message is the trimmed output.
    void probeArgumentsAndFailure()
    {
        const auto core = makeCore();
        answer(uR"({"node":"HK","ok":true,"latency_ms":12})"_s);
        const NodeTestResult plain = QCoro::waitFor(core->latency().probe(u"/bin/core"_s, profile, u"HK"_s, std::nullopt));
        QCOMPARE(plain.latencyMs, std::optional<qint64>(12));
        QCoro::waitFor(core->latency().probe(u"/bin/core"_s, profile, u"HK"_s, u"http://t.test/"_s));
        QCOMPARE(fakes->tools->calls.size(), 2);
        QCOMPARE(fakes->tools->calls.at(0).program, u"/bin/core"_s);
        QCOMPARE(fakes->tools->calls.at(0).arguments, (QStringList { u"probe"_s, profile, u"HK"_s }));
        QCOMPARE(fakes->tools->calls.at(1).arguments, (QStringList { u"probe"_s, profile, u"HK"_s, u"http://t.test/"_s }));
        QCOMPARE(fakes->tools->calls.at(0).timeout, std::optional(std::chrono::milliseconds(30000)));

        answer(u"  no such node\n\n"_s, 2);
        const std::optional<APIError> error = QCoro::waitFor(probeFailure(*core, profile));
        QCOMPARE(error, (std::optional(APIError { u"no such node"_s, std::nullopt })));
    }

    // One result for an alias is stored under every name of the node; a node sharing an alias
    // adds its id. The other names count as under test meanwhile, and the catalog's options show it.
    void aResultIsStoredUnderEveryName()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setCatalogNodes({ node(u"R"_s, QStringList { u"a"_s, u"b"_s }), node(u"S"_s, QStringList { u"b"_s, u"c"_s }) });
        inject.setCatalogGroups({ group(u"G"_s, u"select"_s, u"a"_s, QList { option(u"a"_s), option(u"c"_s, 5, u"old"_s) }) });
        inject.setAutomaticLatencyTotal(3);
        core->setLastActionError(u"old banner"_s);
        answer(uR"({"node":"a","ok":true,"latency_ms":55})"_s);
        CoreStateInjector(*core).latency().testNode(u"a"_s);
        QCOMPARE(core->latency().automaticLatencyTotal(), 0);
        QVERIFY(core->latency().isTestingNode(u"b"_s));
        QVERIFY(core->latency().isTestingNode(u"R"_s));
        // S's keys reach R through b, but not a: keys are not symmetric.
        QVERIFY(!core->latency().isTestingNode(u"S"_s));
        QTRY_VERIFY(core->latency().testingNodes().isEmpty());
        const Latency::LatencyMap expected { { u"a"_s, 55 }, { u"R"_s, 55 }, { u"b"_s, 55 }, { u"S"_s, 55 } };
        QCOMPARE(core->latency().nodeLatencies(), expected);
        QCOMPARE(core->latency().nodeTests().value(u"S"_s).latencyMs, std::optional<qint64>(55));
        QCOMPARE(core->lastActionError(), std::nullopt);
        QCOMPARE(core->config().catalogGroups().first().options, (QList { option(u"a"_s, 55), option(u"c"_s, 5, u"old"_s) }));
        QCOMPARE(probedNames(), QStringList { u"a"_s });
    }

    void storedResults_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("stored");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::newRow("ok without latency") << uR"({"node":"x","ok":true})"_s << -1 << std::optional<QString>();
        QTest::newRow("failed result") << uR"({"node":"x","ok":false,"error":"timeout"})"_s << -1 << std::optional(u"timeout"_s);
        QTest::newRow("ok") << uR"({"node":"x","ok":true,"latency_ms":0})"_s << 0 << std::optional<QString>();
    }

    void storedResults()
    {
        QFETCH(QString, json);
        QFETCH(int, stored);
        QFETCH(std::optional<QString>, error);
        const auto core = makeCore();
        core->setLastActionError(u"old banner"_s);
        answer(json);
        CoreStateInjector(*core).latency().testNode(u"x"_s);
        QTRY_VERIFY(core->latency().testingNodes().isEmpty());
        QCOMPARE(core->latency().nodeLatencies().value(u"x"_s, 999), stored);
        QCOMPARE(core->latency().nodeTests().value(u"x"_s).error, error);
        QCOMPARE(core->lastActionError(), std::nullopt);
    }

    // A failed probe stores nothing and names the node by its label.
    void failedProbeReportsTheLabel()
    {
        const auto core = makeCore();
        answer(u"dial failed\n"_s, 1);
        CoreStateInjector(*core).latency().testNode(u"@Sub/HK%201"_s);
        QTRY_VERIFY(core->latency().testingNodes().isEmpty());
        QCOMPARE(core->lastActionError(), std::optional(u"测试 Sub / HK 1 失败：dial failed"_s));
        QVERIFY(core->latency().nodeLatencies().isEmpty());
        QVERIFY(core->latency().nodeTests().isEmpty());
    }

    // Refused tests: the automatic tests are cancelled all the same.
    void refusedNodeTests()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setState(Core::State::starting());
        inject.setAutomaticLatencyTotal(2);
        CoreStateInjector(*core).latency().testNode(u"x"_s);
        QCOMPARE(core->latency().automaticLatencyTotal(), 0);
        QVERIFY(core->latency().testingNodes().isEmpty());

        // A node waiting in a group test, under one of its names.
        inject.setState(Core::State::stopped());
        inject.setCatalogNodes({ node(u"R"_s, QStringList { u"n"_s }) });
        inject.setGroups({ group(u"G"_s, u"select"_s, u"n"_s, QStringList { u"n"_s, u"m"_s }) });
        inject.setTestingGroups({ u"G"_s });
        QVERIFY(core->latency().isTestingNode(u"R"_s)); // no pending entry: every option waits
        QVERIFY(core->latency().isTestingGroupOption(u"G"_s, u"m"_s));
        inject.setGroupPendingOptions({ { u"G"_s, { u"n"_s } } });
        QVERIFY(core->latency().isTestingNode(u"R"_s));
        QVERIFY(!core->latency().isTestingNode(u"m"_s));
        QVERIFY(!core->latency().isTestingGroupOption(u"G"_s, u"m"_s));
        QVERIFY(!core->latency().isTestingGroupOption(u"H"_s, u"n"_s));
        CoreStateInjector(*core).latency().testNode(u"R"_s);
        QVERIFY(core->latency().testingNodes().isEmpty());
        QCOMPARE(fakes->tools->calls.size(), 0);
    }

    // x, y, x tests two names once each.
    void batchTestsEachNameOnce()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setCatalogNodes({ node(u"R"_s, QStringList { u"a"_s }) });
        answer(uR"({"node":"n","ok":true,"latency_ms":30})"_s);
        CoreStateInjector(*core).latency().testNodes({ u"x"_s, u"y"_s, u"x"_s, u"a"_s });
        QCOMPARE(core->routing().batchPendingNodes(), (QSet { u"x"_s, u"y"_s, u"a"_s }));
        // Refused while the batch runs or its names are pending.
        CoreStateInjector(*core).latency().testNodes({ u"z"_s });
        QTRY_VERIFY(core->routing().batchPendingNodes().isEmpty());
        QVERIFY(core->latency().testingNodes().isEmpty());
        QCOMPARE(probedNames(), (QStringList { u"x"_s, u"y"_s, u"a"_s }));
        QCOMPARE(core->latency().nodeLatencies().value(u"R"_s), 30);

        // Refused during a group test.
        inject.setTestingGroups({ u"G"_s });
        CoreStateInjector(*core).latency().testNodes({ u"z"_s });
        QVERIFY(core->routing().batchPendingNodes().isEmpty());
    }

    // A group test that waits while node tests run does not measure; switching profile abandons it.
    void groupTestWaitsForNodeTestsAndIsAbandonedBySwitch()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setGroups({ group(u"G"_s, u"select"_s, u"n"_s, QStringList { u"n"_s, u"m"_s }) });
        inject.setTestingNodes({ u"busy"_s });
        CoreStateInjector(*core).latency().testGroup(u"G"_s);
        QCOMPARE(core->latency().testingGroups(), QSet { u"G"_s });
        QCOMPARE(core->latency().testingTotal(), 1);
        QCOMPARE(core->routing().groupPendingOptions().value(u"G"_s), (QSet { u"n"_s, u"m"_s }));
        CoreStateInjector(*core).latency().testGroup(u"G"_s); // a second start does nothing
        QCOMPARE(core->latency().testingTotal(), 1);
        // Several waiting rounds pass; nothing is measured.
        QTest::qWait(20);
        QCOMPARE(fakes->tools->calls.size(), 0);
        QCOMPARE(core->latency().testingGroups(), QSet { u"G"_s });

        core->switchProfileState(home->dataHome() + u"/Palvex/profiles/Other.conf"_s);
        QVERIFY(core->latency().testingGroups().isEmpty());
        QVERIFY(core->routing().groupPendingOptions().isEmpty());
        inject.setTestingNodes({});
        QTest::qWait(20);
        QCOMPARE(fakes->tools->calls.size(), 0);
        QCOMPARE(core->lastActionError(), std::nullopt);
    }

    void refusedGroupTest()
    {
        const auto core = makeCore();
        CoreStateInjector(*core).setState(Core::State::starting());
        CoreStateInjector(*core).latency().testGroup(u"G"_s);
        QCOMPARE(core->lastActionError(), std::optional(u"测试 G 失败：内核正在启动或应用配置，请稍后重试"_s));
        QVERIFY(core->latency().testingGroups().isEmpty());
    }

    void testAllIsRefusedWhileTestsRun()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setTestingNodes({ u"x"_s });
        CoreStateInjector(*core).latency().testAll();
        QVERIFY(!core->latency().automaticLatencyEnabled());
        inject.setTestingNodes({});
        CoreStateInjector(*core).latency().testAll();
        QVERIFY(core->latency().automaticLatencyEnabled());
    }
};

PALVEX_TEST_GUILESS_MAIN(LatencyTestsTest)
#include "tst_latencytests.moc"
