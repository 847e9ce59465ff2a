// The automatic latency tests on a Core that runs no core: which names are due, batches of four
// applied as they end, and the passes that end early. Probes go to a scripted tool runner; time is
// a manual clock.
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "RoutingFixtures.h"
#include "TestSupport.h"

#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;
using TestSupport::ScopedEnv;

namespace {

// A Core that reports no core binary, so a probe has no executable to run;
// noControlAPINoExecutable uses it to get the "找不到内核" failure.
class CorelessCore : public Core {
public:
    using Core::Core;
    std::optional<QString> coreBinary() const override { return std::nullopt; }
};

// Shared by all probes of a test: now is the number in flight, most the highest seen, and release
// false holds every probe in its wait loop.
struct Flight {
    int now = 0;
    int most = 0;
    bool release = true;
};

// Builds the probe's JSON output; e.g. "n1" and 50 give {"node":"n1","ok":true,"latency_ms":50}.
QString answerFor(const QString &name, int latency)
{
    return uR"({"node":")"_s + name + uR"(","ok":true,"latency_ms":)"_s + QString::number(latency) + u'}';
}

// A probe that takes a few milliseconds (longer while held), counting the probes in flight.
QCoro::Task<ToolResult> slowProbe(std::shared_ptr<Flight> flight, QString name)
{
    // Counted before the first sleep, so while a batch is held the whole batch shows in now and
    // most.
    ++flight->now;
    flight->most = std::max(flight->most, flight->now);
    // The do-while always sleeps at least once, so a probe never ends before it is awaited, and
    // keeps waiting while release is false.
    do
        co_await QCoro::sleepFor(std::chrono::milliseconds(3));
    while (!flight->release);
    --flight->now;
    // Every probe answers 50 ms, so the tests check applied results by that value.
    co_return ToolResult { 0, answerFor(name, 50) };
}

// Ids run n1 to n<count>, starting at 1; with zero the list is empty.
QList<SubscriptionNode> nodes(int count)
{
    QList<SubscriptionNode> list;
    for (int i = 1; i <= count; ++i)
        list.append(node(u"n"_s + QString::number(i)));
    return list;
}

} // namespace

class AutomaticLatencyTest : public QObject, CoreFixture {
    Q_OBJECT

    std::shared_ptr<Flight> flight;

    // Points the settings at the test profile, builds the Core with the fake services, then
    // injects the catalog nodes and turns automatic latency on directly, so no catalog run is
    // needed; C allows CorelessCore.
    template <class C = Core> std::unique_ptr<C> makeCore(int nodeCount)
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<C>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        CoreStateInjector inject(*core);
        inject.setCatalogNodes(nodes(nodeCount));
        inject.setAutomaticLatencyEnabled(true);
        return core;
    }

    // The third argument of each probe call is the node name, so this lists probed names in call
    // order.
    QStringList probed() const
    {
        QStringList names;
        for (const FakeToolRunner::Call &call : fakes->tools->calls)
            names.append(call.arguments.value(2));
        return names;
    }

private Q_SLOTS:
    // Each test gets a fresh Flight, and every async tool call is answered by slowProbe for the
    // name in its third argument.
    void init()
    {
        setUp(CoreProgram::placeholder, "[General]\nloglevel = info\n\n[Rule]\nFINAL,n1\n");
        flight = std::make_shared<Flight>();
        // The handler holds its own copy of the shared Flight, so the probes keep it alive as long
        // as they run.
        fakes->tools->asyncHandler = [flight = flight](FakeToolRunner::Call call) {
            return slowProbe(flight, call.arguments.value(2));
        };
    }

    void cleanup() { tearDown(); }

    // The rows fix the rules: a success at 80 ms is due again after 300 s (299 s is not), a
    // failure after 60 s (59 s is not, 61 s is), a node never measured is always due, and force
    // ignores the age.
    void due_data()
    {
        QTest::addColumn<std::optional<int>>("measuredAgo"); // seconds; none: never measured
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("due");
        QTest::newRow("never measured") << std::optional<int>() << false << false << true;
        QTest::newRow("299 s at 80 ms") << std::optional(299) << false << false << false;
        QTest::newRow("300 s at 80 ms") << std::optional(300) << false << false << true;
        QTest::newRow("59 s after a failure") << std::optional(59) << true << false << false;
        QTest::newRow("61 s after a failure") << std::optional(61) << true << false << true;
        QTest::newRow("forced, just measured") << std::optional(0) << false << true << true;
    }

    void due()
    {
        QFETCH(std::optional<int>, measuredAgo);
        QFETCH(bool, failed);
        QFETCH(bool, force);
        QFETCH(bool, due);
        const auto core = makeCore(1);
        // Recording at the current monotonic time and then advancing the clock makes the age
        // exactly measuredAgo seconds.
        if (measuredAgo) {
            CoreStateInjector(*core).latency().recordMeasurement(
                failed ? result(u"n1"_s, false, std::nullopt, u"x"_s) : result(u"n1"_s, true, 80), u"n1"_s,
                fakes->clock->monotonicNow());
            fakes->clock->advance(std::chrono::seconds(*measuredAgo));
        }
        CoreStateInjector(*core).latency().scheduleAutomaticTests(force);
        // The total is set when the pass is scheduled, before any probe runs.
        QCOMPARE(core->latency().automaticLatencyTotal(), due ? 1 : 0);
        if (!due) {
            // The wait gives a probe started by mistake time to show up in the calls.
            QTest::qWait(10);
            QVERIFY(fakes->tools->calls.isEmpty());
            return;
        }
        QTRY_COMPARE(core->latency().automaticLatencyTotal(), 0);
        QCOMPARE(probed(), QStringList { u"n1"_s });
        QCOMPARE(core->latency().nodeLatencies().value(u"n1"_s), 50);
    }

    // Nine names: batches of 4, 4 and 1, never more than 4 probes at once; the remaining count
    // falls batch by batch, and both counters end at 0 with every result applied.
    void nineNamesInBatches()
    {
        const auto core = makeCore(9);
        QList<int> remaining;
        // Logs only changes of the remaining count, so repeated signals collapse; 9, 5, 1, 0 shows
        // each batch applied as a whole when it ends.
        connect(core.get(), &Core::latencyChanged, this, [&] {
            if (remaining.isEmpty() || remaining.last() != core->latency().automaticLatencyRemaining())
                remaining.append(core->latency().automaticLatencyRemaining());
        });
        CoreStateInjector(*core).latency().scheduleAutomaticTests(false);
        QCOMPARE(core->latency().automaticLatencyTotal(), 9);
        QTRY_COMPARE(core->latency().automaticLatencyTotal(), 0);
        QCOMPARE(remaining, (QList<int> { 9, 5, 1, 0 }));
        // At most four probes were in flight at once, the batch size.
        QCOMPARE(flight->most, 4);
        QCOMPARE(probed().size(), 9);
        QCOMPARE(probed().first(), u"n1"_s);
        QCOMPARE(core->latency().nodeLatencies().size(), 9);
        QVERIFY(core->latency().testingNodes().isEmpty());
        // Every probe call starts with "probe" and the profile path; the node name follows.
        for (const FakeToolRunner::Call &call : fakes->tools->calls)
            QCOMPARE(call.arguments.mid(0, 2), (QStringList { u"probe"_s, profile }));
        // A second request finds nothing due.
        CoreStateInjector(*core).latency().scheduleAutomaticTests(false);
        QCOMPARE(core->latency().automaticLatencyTotal(), 0);
    }

    // A request while a pass runs does nothing; once it ended, a forced one starts anew.
    void requestDuringAPass()
    {
        const auto core = makeCore(2);
        // Holding the probes keeps the pass running, so both nodes stay under test.
        flight->release = false;
        CoreStateInjector(*core).latency().scheduleAutomaticTests(false);
        QTRY_COMPARE(core->latency().testingNodes().size(), 2);
        // Even a forced request mid-pass leaves the total at 2: no pass is added or restarted.
        CoreStateInjector(*core).latency().scheduleAutomaticTests(true);
        QCOMPARE(core->latency().automaticLatencyTotal(), 2);
        flight->release = true;
        QTRY_COMPARE(core->latency().automaticLatencyTotal(), 0);
        QCOMPARE(probed().size(), 2);
        // After the pass ended, a forced request probes both nodes again, for four probes in all.
        CoreStateInjector(*core).latency().scheduleAutomaticTests(true);
        QTRY_COMPARE(probed().size(), 4);
    }

    // A group test starting mid-pass: the batch's names leave the tests at once and count as never
    // measured; their late results are dropped.
    void groupTestCancelsThePass()
    {
        const auto core = makeCore(6);
        // Group G lists n1 and n2, two of the nodes in the held batch.
        CoreStateInjector(*core).setGroups({ group(u"G"_s, u"select"_s, u"n1"_s, QStringList { u"n1"_s, u"n2"_s }) });
        flight->release = false;
        CoreStateInjector(*core).latency().scheduleAutomaticTests(false);
        // Waits until the first batch of four is in flight and held.
        QTRY_COMPARE(core->latency().testingNodes().size(), 4);
        CoreStateInjector(*core).latency().testGroup(u"G"_s);
        QVERIFY(core->latency().testingNodes().isEmpty());
        QCOMPARE(core->latency().automaticLatencyTotal(), 0);
        QVERIFY(core->latency().automaticMeasuredAt().isEmpty());
        flight->release = true;
        // Waits until every held probe has ended, then a little longer, so a late result that got
        // applied would show.
        QTRY_COMPARE(flight->now, 0);
        QTest::qWait(20);
        QVERIFY(core->latency().nodeLatencies().isEmpty());
        QCOMPARE(probed().size(), 4);
    }

    // A profile switch mid-pass: the batch in flight is not applied and no further batch starts.
    void profileSwitchEndsThePass()
    {
        const auto core = makeCore(6);
        flight->release = false;
        CoreStateInjector(*core).latency().scheduleAutomaticTests(false);
        QTRY_COMPARE(core->latency().testingNodes().size(), 4);
        // Switches to another profile file while the first batch is held.
        core->switchProfileState(home->dataHome() + u"/Palvex/profiles/Other.conf"_s);
        flight->release = true;
        QTRY_COMPARE(flight->now, 0);
        QTest::qWait(20);
        QVERIFY(core->latency().nodeLatencies().isEmpty());
        QCOMPARE(probed().size(), 4);
        QCOMPARE(core->latency().automaticLatencyTotal(), 0);
    }

    // Running without a control API and without an executable: every probe fails with "找不到内核".
    void noControlAPINoExecutable()
    {
        const auto core = makeCore<CorelessCore>(2);
        // Running state without a binary: the probes fail without any tool call, each node gets -1
        // and the error text.
        CoreStateInjector(*core).setState(Core::State::running());
        CoreStateInjector(*core).latency().scheduleAutomaticTests(false);
        QTRY_COMPARE(core->latency().automaticLatencyTotal(), 0);
        QVERIFY(fakes->tools->calls.isEmpty());
        QCOMPARE(core->latency().nodeLatencies().value(u"n1"_s), -1);
        QCOMPARE(core->latency().nodeTests().value(u"n2"_s).error, std::optional(u"找不到内核"_s));
        // These probe failures leave the last action error unset.
        QCOMPARE(core->lastActionError(), std::nullopt);
    }

    // Each row sets one condition that blocks a pass even when forced: automatic tests off, a
    // takeover change under way, an explicit node or group test running, the core starting, or no
    // catalog nodes.
    void refusedPasses_data()
    {
        using Set = std::function<void(CoreStateInjector &)>;
        QTest::addColumn<Set>("set");
        QTest::newRow("not enabled") << Set([](CoreStateInjector &i) { i.setAutomaticLatencyEnabled(false); });
        QTest::newRow("takeover busy") << Set([](CoreStateInjector &i) { i.setSettingSystemProxy(true); });
        QTest::newRow("explicit node test") << Set([](CoreStateInjector &i) { i.setTestingNodes({ u"x"_s }); });
        QTest::newRow("group test") << Set([](CoreStateInjector &i) { i.setTestingGroups({ u"G"_s }); });
        QTest::newRow("core starting") << Set([](CoreStateInjector &i) { i.setState(Core::State::starting()); });
        QTest::newRow("no candidates") << Set([](CoreStateInjector &i) { i.setCatalogNodes({}); });
    }

    void refusedPasses()
    {
        QFETCH(std::function<void(CoreStateInjector &)>, set);
        TestSupport::writeFile(profile, "[General]\n\n[Rule]\nFINAL,REJECT\n");
        const auto core = makeCore(3);
        CoreStateInjector inject(*core);
        set(inject);
        // Forced, so the refusal comes from the row's condition and not from the nodes having been
        // measured.
        CoreStateInjector(*core).latency().scheduleAutomaticTests(true);
        QCOMPARE(core->latency().automaticLatencyTotal(), 0);
        QTest::qWait(10);
        QVERIFY(fakes->tools->calls.isEmpty());
    }

    // Enabling loads the catalog first, then measures what it lists.
    void enablingLoadsTheCatalog()
    {
        // No nodes are injected here, so the nodes to measure can only come from the catalog run.
        defaults->setString(SettingsKeys::configPath.name, profile);
        const auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        // The catalog call answers one node n1 in its third field; every other call is a probe.
        fakes->tools->asyncHandler = [flight = flight](FakeToolRunner::Call call) -> QCoro::Task<ToolResult> {
            if (call.arguments.value(0) == u"catalog"_s)
                return [](QString json) -> QCoro::Task<ToolResult> { co_return ToolResult { 0, json, json }; }(
                           uR"({"nodes":[{"id":"n1","name":"n1","source":"Sub"}],"groups":[]})"_s);
            return slowProbe(flight, call.arguments.value(2));
        };
        CoreStateInjector(*core).latency().enableAutomaticTests();
        QTRY_COMPARE(core->latency().nodeLatencies().value(u"n1"_s), 50);
        // The catalog runs before the probe.
        QCOMPARE(fakes->tools->calls.first().arguments.value(0), u"catalog"_s);
        // A second enable starts nothing: the calls stay at two, the catalog and one probe.
        CoreStateInjector(*core).latency().enableAutomaticTests(); // once only
        QTest::qWait(10);
        QCOMPARE(fakes->tools->calls.size(), 2);
    }
};

PALVEX_TEST_GUILESS_MAIN(AutomaticLatencyTest)
#include "tst_automaticlatency.moc"
