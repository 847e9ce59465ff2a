/*
 * Unit tests of Core, built on CoreFakes services and fresh in-memory defaults, so no real core
 * process or saved settings take part. One table lists every property Core declares with its start
 * value; a second test matches that table against Core's meta-object, so the two must change
 * together. CoreStateInjector sets private state directly, and QSignalSpy counts the change
 * signals that follow. Other tests cover the pure helpers: state equality, byte formatting, short
 * times and parsing connections from log lines. The rest cover the log buffer, the bounded
 * presentation cache and how preview mode refuses a takeover.
 */
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/TakeoverState.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "engine/FormatBytes.h"
#include "engine/Latency.h"
#include "engine/PublicIP.h"
#include "engine/Routing.h"

#include "CoreFakes.h"
#include "TestSupport.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Wraps a value so its exact meta type goes into the row; startValues compares meta types before
// values, so a plain optional or enum row keeps its real type.
template <class T> QVariant v(T value)
{
    return QVariant::fromValue(std::move(value));
}

// Each call makes a new random id, so two rows never share one; only the target mode and keepCore
// differ between rows.
PendingTakeover takeover(TakeoverMode target, bool keepCore)
{
    return PendingTakeover { QUuid::createUuid(), TakeoverControl::systemProxy, target, keepCore };
}

} // namespace

// Each test builds its own Core from the members below, so no state carries over between tests
// except what lives in `home`.
class TestCore : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    CoreFakes fakes; // paths inside `home`
    // Recreated by init before every test, so a setting written by one test is gone in the next.
    std::unique_ptr<Defaults> defaults;

    // With no launch passed the core is not attached; discoverExisting decides whether leftovers
    // are cleared up after construction.
    std::unique_ptr<Core> makeCore(bool discoverExisting = false)
    {
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, discoverExisting, fakes.services());
    }

private Q_SLOTS:
    // A fresh in-memory store per test means every Core starts on empty settings, which is what
    // the start-value rows assume.
    void init() { defaults = Defaults::inMemory(); }

    void startValues_data();
    void startValues();
    void everyPublishedPropertyIsListed();
    void liveAndTakeoverStartValues();
    void configStartValues();
    void privateStartValues();
    void discoveryEndsAfterConstruction();

    void stateEquality_data();
    void stateEquality();
    void displayedCoreState_data();
    void displayedCoreState();
    void coreRunningFollowsAttachment();

    void lastActionErrorReports();
    void failedStateReportsEveryTime();
    void settersAnnounceOnlyChanges();

    void formatBytes_data();
    void formatBytes();

    void appendLogCoalescesBursts();
    void appendLogKeepsNewest2000();
    void clearLogsCancelsWaitingFlush();
    void shortTime_data();
    void shortTime();
    void staleResourceLineIsReported();

    void connectionFromLogLine_data();
    void connectionFromLogLine();
    void hidingLastWindowReturnsRatesToPolling();
    void resetStatsClearsRunState();
    void cancelAutomaticLatencyTests();
    void presentationCacheIsBounded();
    void previewRefusesTakeover();
};

// The published properties, their start values on empty settings and what observers see.
namespace {

// Shared by startValues_data and everyPublishedPropertyIsListed, so a property added here is both
// checked for its start value and counted as listed.
QList<std::pair<QByteArray, QVariant>> startValueRows()
{
    QList<std::pair<QByteArray, QVariant>> rows;
    const auto row = [&rows](const char *name, QVariant expected) { rows.append({ name, std::move(expected) }); };
    row("state", v(Core::State::stopped()));
    row("logs", v(QList<LogLine>()));

    row("lastActionError", v(std::optional<QString>()));
    row("problemNotice", v(std::optional<ProblemNotice>()));
    row("privileged", false);

    row("restarting", false);
    row("requestedPane", v(std::optional<Pane>()));
    row("autoStart", false);
    // True only because startValues builds the core with discovery on and reads it before the
    // event loop has run.
    row("discovering", true);
    row("displayedCoreState", v(Core::State::stopped()));
    row("coreRunning", false);
    return rows;
}

} // namespace

// Each row is named after its property, so a failure names the property at fault.
void TestCore::startValues_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("expected");
    for (const auto &[name, expected] : startValueRows())
        QTest::newRow(name.constData()) << name << expected;
}

void TestCore::startValues()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, expected);

    // Discovery is on so that "discovering" reads true, as its row expects.
    const auto core = makeCore(true);
    const int index = core->metaObject()->indexOfProperty(name.constData());
    QVERIFY2(index >= 0, name.constData());
    const QMetaProperty property = core->metaObject()->property(index);
    // A property without a notify signal could not be observed by the views, so each one must have
    // it.
    QVERIFY(property.hasNotifySignal());
    const QVariant actual = property.read(core.get());
    // Comparing types first makes a wrong type fail here, with a clear message, rather than as an
    // unequal value.
    QCOMPARE(actual.metaType(), expected.metaType());
    // Without an equality operator QVariant would compare addresses, not values.
    QVERIFY(actual.metaType().isEqualityComparable());
    QVERIFY2(actual == expected, name.constData());
}

// The live data and the takeover publish their own values; on empty settings all start empty.
void TestCore::liveAndTakeoverStartValues()
{
    const auto core = makeCore(true);
    const LiveData &live = core->live();
    QCOMPARE(live.connections(), QList<Connection>());
    QCOMPARE(live.activeConnections(), QList<ActiveConnection>());
    QCOMPARE(live.activeConnectionsError(), std::nullopt);
    QVERIFY(!live.activeConnectionsLoaded());
    QVERIFY(!live.connectionsLoaded());
    QCOMPARE(live.displayedConnectionRates(), LiveData::ConnectionRateMap());
    QVERIFY(!live.eventsConnected());
    QCOMPARE(live.displayedRates(), DisplayedRates());
    QCOMPARE(live.traffic(), std::nullopt);
    QCOMPARE(live.rateHistory(), QList<TrafficRatePoint>());
    QCOMPARE(live.stats(), std::nullopt);
    QVERIFY(!live.statsFallback());
    QCOMPARE(live.statsHistory(), QList<TrafficRatePoint>());
    QCOMPARE(live.statsError(), std::nullopt);
    const TakeoverState &takeover = core->takeover();
    QVERIFY(!takeover.systemProxyOn());
    QVERIFY(!takeover.settingSystemProxy());
    QVERIFY(!takeover.settingEnhancedMode());
    QCOMPARE(takeover.pendingTakeover(), std::nullopt);
    QVERIFY(!takeover.validatingStart());
    QCOMPARE(takeover.otherSystemProxy(), std::nullopt);
}

// The profile and subscription groups, which ConfigOperations publishes itself.
void TestCore::configStartValues()
{
    const auto core = makeCore(true);
    const ConfigOperations &config = core->config();
    QVERIFY(config.catalogNodes().isEmpty());
    QVERIFY(config.catalogGroups().isEmpty());
    QCOMPARE(config.catalogError(), std::nullopt);
    QVERIFY(!config.loadingCatalog());
    QVERIFY(config.subscriptions().isEmpty());
    QVERIFY(config.subscriptionNotices().isEmpty());
    QVERIFY(!config.updatingSubscriptions());
    QVERIFY(config.subscriptionTraffic() == SubscriptionTrafficLedger());
    QVERIFY(!config.resettingSubscriptionTraffic());
    // Empty settings: a first launch, whose active profile is the starter profile.
    QVERIFY(config.summary() == ConfigSummary::fromText(Core::starterConfig));
    QCOMPARE(config.switchingProfile(), std::nullopt);
    QVERIFY(!config.reloading());
    // A first launch lists exactly one profile.
    QCOMPARE(config.profileNames(), QStringList { u"Default"_s });
    QVERIFY(!config.updatingProxyChain());
    QVERIFY(!config.settingIPv6());
}

// A property added without a start-value row would go untested.
void TestCore::everyPublishedPropertyIsListed()
{
    QSet<QByteArray> listed;
    for (const auto &row : startValueRows())
        listed.insert(row.first);
    const auto core = makeCore();
    const QMetaObject *meta = core->metaObject();
    QSet<QByteArray> declared;
    // Starting at propertyOffset skips QObject's own properties, such as objectName; comparing
    // sets also fails on a listed row whose property no longer exists.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        declared.insert(meta->property(i).name());
    QCOMPARE(declared, listed);
}

void TestCore::privateStartValues()
{
    const auto core = makeCore();
    // The main window counts as visible from the start, so rates are expected from the first
    // moment.
    QCOMPARE(core->live().visibleWindows(), QSet<QString> { u"main"_s });
    QVERIFY(core->live().windowVisible());
    QVERIFY(core->live().usesConnectionAPI());
    QVERIFY(core->live().requestsDirty());
    // The default rate source; hidingLastWindowReturnsRatesToPolling relies on this same value
    // meaning polling.
    QCOMPARE(core->live().rateSource(), LiveRateSource {});
    QCOMPARE(core->run().nextLogID(), 0);
    QVERIFY(!core->latency().automaticLatencyEnabled());
    // Routing, Latency and PublicIP publish their state themselves.
    const Routing &routing = core->routing();
    QVERIFY(routing.groups().isEmpty() && !routing.policiesLoaded());
    QCOMPARE(routing.mode(), u"rule"_s);
    QVERIFY(!routing.globalRoute() && !routing.changingMode() && !routing.changingGlobalRoute());
    QVERIFY(routing.groupPendingOptions().isEmpty() && routing.batchPendingNodes().isEmpty());
    const Latency &latency = core->latency();
    QVERIFY(latency.testingNodes().isEmpty() && latency.nodeTests().isEmpty() && latency.nodeLatencies().isEmpty());
    QVERIFY(latency.testingGroups().isEmpty());
    QCOMPARE(latency.automaticLatencyRemaining(), 0);
    QCOMPARE(latency.automaticLatencyTotal(), 0);
    QCOMPARE(latency.testingTotal(), 0);
    QVERIFY(core->publicIP().addresses().isEmpty() && core->publicIP().loadingFamilies().isEmpty());
    QVERIFY(core->publicIP().errors().isEmpty());
    QVERIFY(!core->takeover().lastNetworkChangeAt());
    QVERIFY(!core->takeover().workerRunning());
    QVERIFY(!core->takeover().progress());
}

void TestCore::discoveryEndsAfterConstruction()
{
    {
        // Without discovery there is nothing to clear up, so the flag is false at once.
        const auto core = makeCore(false);
        QVERIFY(!core->discovering());
    }
    const auto core = makeCore(true);
    QVERIFY(core->discovering()); // the clearing up runs after the constructor has returned
    QSignalSpy spy(core.get(), &Core::statusChanged);
    // The clearing up finishes within a second and ends with statusChanged; no further signal is
    // needed before the flag reads false.
    QVERIFY(spy.wait(1000));
    QVERIFY(!core->discovering());
}

void TestCore::stateEquality_data()
{
    QTest::addColumn<Core::State>("a");
    QTest::addColumn<Core::State>("b");
    QTest::addColumn<bool>("equal");
    using S = Core::State;
    // A failed state carries its message, compared exactly and case-sensitively.
    QTest::newRow("failed a, failed a") << S::failed(u"a"_s) << S::failed(u"a"_s) << true;
    QTest::newRow("failed a, failed b") << S::failed(u"a"_s) << S::failed(u"b"_s) << false;
    QTest::newRow("failed a, failed A") << S::failed(u"a"_s) << S::failed(u"A"_s) << false;
    QTest::newRow("failed a, stopped") << S::failed(u"a"_s) << S::stopped() << false;
    // Even an empty message keeps failed apart from stopped.
    QTest::newRow("failed empty, stopped") << S::failed({}) << S::stopped() << false;
    QTest::newRow("stopped, stopped") << S::stopped() << S::stopped() << true;
    // A default-constructed state is stopped.
    QTest::newRow("default is stopped") << S() << S::stopped() << true;
    QTest::newRow("starting, running") << S::starting() << S::running() << false;
    QTest::newRow("running, running") << S::running() << S::running() << true;
}

void TestCore::stateEquality()
{
    QFETCH(Core::State, a);
    QFETCH(Core::State, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    // Both orders are checked, so equality must be symmetric.
    QCOMPARE(b == a, equal);
}

void TestCore::displayedCoreState_data()
{
    QTest::addColumn<Core::State>("state");
    QTest::addColumn<std::optional<PendingTakeover>>("pending");
    QTest::addColumn<Core::State>("shown");
    using S = Core::State;
    const std::optional<PendingTakeover> none;
    QTest::newRow("no switch: stopped") << S::stopped() << none << S::stopped();
    QTest::newRow("no switch: failed") << S::failed(u"x"_s) << none << S::failed(u"x"_s);
    QTest::newRow("no switch: starting") << S::starting() << none << S::starting();
    // A pending switch to a takeover mode shows running whatever the core's real state.
    QTest::newRow("to system while stopped") << S::stopped() << std::optional(takeover(TakeoverMode::system, false))
                                             << S::running();
    QTest::newRow("to enhanced while failed") << S::failed(u"x"_s)
                                              << std::optional(takeover(TakeoverMode::enhanced, false)) << S::running();
    // Switching off without keeping the core shows stopped before the core has actually stopped.
    QTest::newRow("to off while running") << S::running() << std::optional(takeover(TakeoverMode::off, false))
                                          << S::stopped();
    QTest::newRow("to off keeping the core") << S::running() << std::optional(takeover(TakeoverMode::off, true))
                                             << S::running();
    // Keeping the core while switching off shows running, even when the core is stopped.
    QTest::newRow("to off keeping, while stopped") << S::stopped() << std::optional(takeover(TakeoverMode::off, true))
                                                   << S::running();
}

void TestCore::displayedCoreState()
{
    QFETCH(Core::State, state);
    QFETCH(std::optional<PendingTakeover>, pending);
    QFETCH(Core::State, shown);

    const auto core = makeCore();
    CoreStateInjector inject(*core);
    QSignalSpy spy(core.get(), &Core::statusChanged);
    inject.setState(state);
    // For example: running with a switch to off gives shown stopped and two signals, one for the
    // state and one for the switch; stopped with no switch gives none.
    inject.setPendingTakeover(pending);
    QCOMPARE(core->displayedCoreState(), shown);
    // Announced exactly when what the views show changed.
    // Announced exactly when what the views show changed: by the state, then by the switch.
    QCOMPARE(spy.size(), int(state != Core::State::stopped()) + int(shown != state));
}

void TestCore::coreRunningFollowsAttachment()
{
    // A core built without a launch is not attached, so it never counts as running.
    QVERIFY(!makeCore()->coreRunning());
    E2ELaunch launch;
    launch.host = u"127.0.0.1"_s;
    launch.port = 1;
    // Host and port make an attached preview core, which counts as running from construction,
    // without any start.
    const Core attached(*defaults, std::nullopt, launch, true, fakes.services());
    QVERIFY(attached.coreRunning());
    QVERIFY(!attached.discovering()); // preview mode clears nothing up
}

void TestCore::lastActionErrorReports()
{
    const auto core = makeCore();
    QSignalSpy reported(core.get(), &Core::problemReported);
    QSignalSpy changed(core.get(), &Core::noticesChanged);

    // Clearing an error that was never set changes nothing and announces nothing.
    core->setLastActionError(std::nullopt);
    QCOMPARE(reported.size(), 0);
    QCOMPARE(changed.size(), 0);

    // A new text is reported once and also raises a notice.
    core->setLastActionError(u"无法刷新配置列表：x"_s);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.last().at(0).toString(), u"无法刷新配置列表：x"_s);
    QVERIFY(core->problemNotice());
    QCOMPARE(changed.size(), 1);

    core->setLastActionError(u"无法刷新配置列表：x"_s); // the same text again
    QCOMPARE(reported.size(), 1);
    QCOMPARE(changed.size(), 1);

    // Closing the banner changes the notices but reports no problem.
    core->setLastActionError(std::nullopt); // the banner was closed
    QCOMPARE(reported.size(), 1);
    QCOMPARE(changed.size(), 2);

    core->setLastActionError(u"无法刷新配置列表：x"_s); // after none, the same text is new again
    QCOMPARE(reported.size(), 2);

    // A different text is new, so it is reported.
    core->setLastActionError(u"y"_s);
    QCOMPARE(reported.size(), 3);
}

void TestCore::failedStateReportsEveryTime()
{
    const auto core = makeCore();
    CoreStateInjector inject(*core);
    QSignalSpy reported(core.get(), &Core::problemReported);
    QSignalSpy changed(core.get(), &Core::statusChanged);

    inject.setState(Core::State::starting());
    QCOMPARE(reported.size(), 0);
    // Each failed assignment is reported, even when it repeats the previous one.
    inject.setState(Core::State::failed(u"boom"_s));
    inject.setState(Core::State::failed(u"boom"_s));
    QCOMPARE(reported.size(), 2);
    // statusChanged, unlike problemReported, fires only on an actual change.
    QCOMPARE(changed.size(), 2); // starting, then failed once: the second assignment changed nothing
    const auto notice = core->problemNotice();
    QVERIFY(notice);
    // The repeat was reported, but the notice did not change.
    QCOMPARE(core->problemNotice(), notice);
    inject.setState(Core::State::stopped());
    QCOMPARE(reported.size(), 2);
}

void TestCore::settersAnnounceOnlyChanges()
{
    const auto core = makeCore();
    CoreStateInjector inject(*core);
    QSignalSpy mode(core.get(), &Core::policiesChanged);
    // "rule" is already the start mode, so setting it again announces nothing.
    inject.setMode(u"rule"_s);
    QCOMPARE(mode.size(), 0);
    inject.setMode(u"global"_s);
    QCOMPARE(mode.size(), 1);
    QCOMPARE(core->routing().mode(), u"global"_s);

    QSignalSpy pane(core.get(), &Core::requestedPaneChanged);
    // Setting the same pane twice is one change; clearing it is the second.
    core->setRequestedPane(Pane::logs);
    core->setRequestedPane(Pane::logs);
    core->setRequestedPane(std::nullopt);
    QCOMPARE(pane.size(), 2);
}

void TestCore::formatBytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    // Negative and non-finite inputs all show as "0 KB" rather than a signed or NaN text.
    QTest::newRow("-5") << -5.0 << u"0 KB"_s;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << u"0 KB"_s;
    QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << u"0 KB"_s;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << u"0 KB"_s;
    QTest::newRow("0") << 0.0 << u"0 KB"_s;
    QTest::newRow("512") << 512.0 << u"0.5 KB"_s;
    // 1023 / 1024 = 0.999, shown with one decimal as "1.0 KB".
    QTest::newRow("1023") << 1023.0 << u"1.0 KB"_s;
    // 10239 is still below 10240 bytes, so it keeps one decimal even though it rounds to "10.0".
    QTest::newRow("10239") << 10239.0 << u"10.0 KB"_s;
    // From 10240 bytes (10 KB) on, whole numbers are shown.
    QTest::newRow("10240") << 10240.0 << u"10 KB"_s;
    // 1048575 bytes rounds to 1024 KB but stays in KB, because it is one byte short of 1 MB.
    QTest::newRow("1048575") << 1048575.0 << u"1024 KB"_s;
    QTest::newRow("1048576") << 1048576.0 << u"1.0 MB"_s;
    QTest::newRow("1.5 GB") << 1.5 * 1024 * 1024 * 1024 << u"1.5 GB"_s;
    // TB is the largest unit: 2^50 / 2^40 = 1024 TB, and 2^60 gives 1048576 TB.
    QTest::newRow("2^50") << std::ldexp(1.0, 50) << u"1024 TB"_s;
    QTest::newRow("2^60") << std::ldexp(1.0, 60) << u"1048576 TB"_s;
}

void TestCore::formatBytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    // A decimal comma in the user's locale must not reach the text.
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    // If this locale is not installed, setlocale returns null and leaves the locale as it was, so
    // the check then runs in the current locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const QString result = ::formatBytes(bytes);
    std::setlocale(LC_NUMERIC, saved.c_str());
    QCOMPARE(result, text);
}

void TestCore::appendLogCoalescesBursts()
{
    const auto core = makeCore();
    QSignalSpy published(core.get(), &Core::logsChanged);

    // A coalesced line waits in the buffer; logs stay empty until the flush timer publishes both
    // lines in one logsChanged.
    const LogLine first = core->run().appendLog(std::nullopt, u"OUT"_s, u"one"_s, true);
    core->run().appendLog(std::nullopt, u"OUT"_s, u"two"_s, true);
    QCOMPARE(first.id, 0);
    QCOMPARE(first.time, u"05:46:40"_s); // the fake clock's moment, in the test's time zone (UTC)
    QCOMPARE(first.level, u"OUT"_s);
    QVERIFY(core->logs().isEmpty());
    QVERIFY(published.wait(1000));
    QCOMPARE(published.size(), 1);
    QCOMPARE(core->logs().size(), 2);
    QCOMPARE(core->logs().at(1).message, u"two"_s);

    // A line that does not coalesce goes out at once, together with what waits before it.
    core->run().appendLog(std::nullopt, u"OUT"_s, u"three"_s, true);
    // The core's time with a +08:00 offset is shown in UTC; ids so far run one=0, two=1, three=2,
    // so this line gets 3.
    const LogLine error = core->run().appendLog(u"2025-12-06T13:46:40+08:00"_s, u"ERROR"_s, u"bad"_s, false);
    QCOMPARE(published.size(), 2);
    QCOMPARE(core->logs().size(), 4);
    QCOMPARE(error.id, 3);
    QCOMPARE(error.time, u"05:46:40"_s);
    // The immediate publish cancels the waiting flush, so no second signal follows.
    QVERIFY(!core->run().logFlushWaiting());
    QVERIFY(!published.wait(50)); // the cancelled flush publishes nothing more
}

void TestCore::appendLogKeepsNewest2000()
{
    const auto core = makeCore();
    // These 1500 coalesced lines are published together by the non-coalescing line after them,
    // 1501 lines in all.
    for (int i = 0; i < 1500; ++i)
        core->run().appendLog(std::nullopt, u"OUT"_s, QString::number(i), true);
    core->run().appendLog(std::nullopt, u"APP"_s, u"flush"_s, false);
    QCOMPARE(core->logs().size(), 1501);
    // 2001 waiting lines exceed the buffer, so the oldest, n0, is dropped and 2000 wait.
    for (int i = 0; i < 2001; ++i)
        core->run().appendLog(std::nullopt, u"OUT"_s, u"n"_s + QString::number(i), true);
    QCOMPARE(core->run().waitingLogLines(), 2000);
    QSignalSpy published(core.get(), &Core::logsChanged);
    QVERIFY(published.wait(1000));
    QCOMPARE(core->logs().size(), 2000);
    QCOMPARE(core->logs().first().message, u"n1"_s);
    QCOMPARE(core->logs().last().message, u"n2000"_s);
    // Ids count every line appended: 0 to 1500 for the first 1501 lines, then n0 = 1501 to n2000 =
    // 3501, so dropped lines still used up their ids.
    QCOMPARE(core->logs().last().id, 3501);
}

void TestCore::clearLogsCancelsWaitingFlush()
{
    const auto core = makeCore();
    core->run().appendLog(std::nullopt, u"APP"_s, u"kept until cleared"_s, false);
    core->run().appendLog(std::nullopt, u"OUT"_s, u"waiting"_s, true);
    // Clearing drops both the published line and the waiting one, and stops the pending flush.
    core->run().clearLogs();
    QVERIFY(core->logs().isEmpty());
    QSignalSpy published(core.get(), &Core::logsChanged);
    QVERIFY(!published.wait(100));
    QVERIFY(core->logs().isEmpty());
    QCOMPARE(core->run().appendLog(std::nullopt, u"APP"_s, u"after"_s, false).id, 2); // ids keep growing
}

void TestCore::shortTime_data()
{
    QTest::addColumn<QString>("coreTime");
    QTest::addColumn<QString>("shown");
    // Only a whole-second timestamp with a zone is turned into a UTC clock time.
    QTest::newRow("UTC") << u"2025-12-06T05:46:40Z"_s << u"05:46:40"_s;
    QTest::newRow("offset") << u"2025-12-06T13:46:40+08:00"_s << u"05:46:40"_s;
    // Fractions, a missing zone, an impossible month or a trailing line feed all pass through
    // unchanged.
    QTest::newRow("fractions") << u"2025-12-06T05:46:40.123Z"_s << u"2025-12-06T05:46:40.123Z"_s;
    QTest::newRow("no zone") << u"2025-12-06T05:46:40"_s << u"2025-12-06T05:46:40"_s;
    QTest::newRow("plain time") << u"12:00:01"_s << u"12:00:01"_s;
    QTest::newRow("month 13") << u"2025-13-06T05:46:40Z"_s << u"2025-13-06T05:46:40Z"_s;
    QTest::newRow("trailing line feed") << u"2025-12-06T05:46:40Z\n"_s << u"2025-12-06T05:46:40Z\n"_s;
}

void TestCore::shortTime()
{
    QFETCH(QString, coreTime);
    QFETCH(QString, shown);
    QCOMPARE(CoreRun::shortTime(coreTime), shown);
}

void TestCore::staleResourceLineIsReported()
{
    const auto core = makeCore();
    QSignalSpy notices(core.get(), &Core::noticesChanged);
    core->run().appendLog(std::nullopt, u"INFO"_s, u"geoip: using stale database cache"_s, true);
    QCOMPARE(notices.size(), 0);
    core->run().appendLog(std::nullopt, u"WARN"_s, u"geoip: using stale database cache"_s, true);
    QCOMPARE(notices.size(), 1);
    core->run().appendLog(std::nullopt, u"WARN"_s, u"rules: using stale cache"_s, true);
    QCOMPARE(notices.size(), 1); // once per launch
}

void TestCore::connectionFromLogLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::optional<Connection>>("expected");
    // id and time come from the log line itself, not from the message.
    Connection udp;
    udp.id = 9;
    udp.time = u"05:46:40"_s;
    udp.network = u"UDP"_s;
    udp.target = u"10.0.0.2:5353"_s;
    udp.policy = u"Proxy"_s;
    udp.rule = u"DOMAIN-SUFFIX,example"_s;
    udp.outbound = u"node-a"_s;
    // A leading "UDP" token sets the network; without one, the greedy row below expects TCP.
    QTest::newRow("udp") << u"UDP 10.0.0.2:5353 -> Proxy [DOMAIN-SUFFIX,example] via node-a"_s << std::optional(udp);
    Connection tcp = udp;
    tcp.network = u"TCP"_s;
    tcp.target = u"example.com:443"_s;
    tcp.policy = u"A [b] c"_s;
    tcp.rule = u"FINAL"_s;
    tcp.outbound = u"DIRECT"_s;
    // The policy takes everything up to the last bracketed part, so brackets inside it survive and
    // only "[FINAL]" is the rule.
    QTest::newRow("greedy policy") << u"example.com:443 -> A [b] c [FINAL] via DIRECT"_s << std::optional(tcp);
    // An outbound containing a space, or a trailing line feed, makes the whole line fail to parse.
    QTest::newRow("outbound with space") << u"a -> b [c] via d e"_s << std::optional<Connection>();
    QTest::newRow("trailing line feed") << u"a -> b [c] via d\n"_s << std::optional<Connection>();
    QTest::newRow("other line") << u"listening on 127.0.0.1:6252"_s << std::optional<Connection>();
}

void TestCore::connectionFromLogLine()
{
    QFETCH(QString, message);
    QFETCH(std::optional<Connection>, expected);
    const LogLine line { 9, u"05:46:40"_s, u"INFO"_s, message };
    QCOMPARE(CoreRun::connection(line), expected);
}

void TestCore::hidingLastWindowReturnsRatesToPolling()
{
    const auto core = makeCore();
    core->feed().setWindowVisible(true, u"dashboard"_s);
    // The dashboard is still visible, so hiding main leaves the app counted as visible.
    core->feed().setWindowVisible(false, u"main"_s);
    QVERIFY(core->live().windowVisible());
    core->feed().setWindowVisible(false, u"dashboard"_s);
    QVERIFY(!core->live().windowVisible());
    QCOMPARE(core->live().rateSource(), LiveRateSource {}); // polling already: no new revision
    core->feed().setWindowVisible(true, u"main"_s);
    QVERIFY(core->live().windowVisible());
}

void TestCore::resetStatsClearsRunState()
{
    const auto core = makeCore();
    CoreStateInjector inject(*core);
    inject.setStatsFallback(true);
    inject.setStatsError(u"x"_s);
    inject.setPoliciesLoaded(true);
    inject.setConnectionsLoaded(true);
    inject.setTraffic(Traffic { 1, 2, 3 });
    // resetStats clears the flags that a new run must load again.
    core->resetStats();
    QVERIFY(!core->live().statsFallback());
    QVERIFY(!core->live().statsError());
    QVERIFY(!core->routing().policiesLoaded());
    QVERIFY(!core->live().connectionsLoaded());
    QCOMPARE(core->live().traffic(), std::optional(Traffic { 1, 2, 3 })); // totals outlive the reset
}

void TestCore::cancelAutomaticLatencyTests()
{
    const auto core = makeCore();
    CoreStateInjector inject(*core);
    // A manually tested node must survive cancelling the automatic tests.
    inject.setTestingNodes({ u"manual"_s });
    inject.setAutomaticLatencyTotal(4);
    inject.setAutomaticLatencyRemaining(2);
    // A second injector is used only to reach the latency part's cancel call; the counters it
    // changes are those set above.
    CoreStateInjector(*core).latency().cancelAutomaticTests();
    QCOMPARE(core->latency().testingNodes(), QSet<QString> { u"manual"_s });
    QCOMPARE(core->latency().automaticLatencyTotal(), 0);
    QCOMPARE(core->latency().automaticLatencyRemaining(), 0);
}

void TestCore::presentationCacheIsBounded()
{
    const auto core = makeCore();
    CoreStateInjector inject(*core);
    // By code point "/p/É" comes after every ASCII name.
    QStringList paths { u"/p/É"_s };
    // Adds /p/A to /p/O, so the cache holds 16 paths and the current path ends as /p/O.
    for (int i = 0; i < 15; ++i)
        paths.append(u"/p/"_s + QChar(u'A' + i));
    for (const QString &path : std::as_const(paths)) {
        inject.setConfigPath(path);
        core->savePresentation();
    }
    const Latency &latency = core->latency();
    QCOMPARE(latency.presentationPaths().size(), 16);

    // Saving the current path again replaces its entry and evicts nothing.
    inject.setMode(u"global"_s);
    // Saved under /p/O, the current path, with the mode set just before.
    core->savePresentation();
    QCOMPARE(latency.presentationPaths().size(), 16);
    QCOMPARE(latency.presentation(u"/p/O"_s)->mode, u"global"_s);

    // A new path makes room by dropping the first path in code-point order.
    inject.setConfigPath(u"/p/Z"_s);
    core->savePresentation();
    QCOMPARE(latency.presentationPaths().size(), 16);
    QVERIFY(!latency.presentationPaths().contains(u"/p/A"_s));
    QVERIFY(latency.presentationPaths().contains(u"/p/É"_s));
}

void TestCore::previewRefusesTakeover()
{
    E2ELaunch launch;
    launch.host = u"127.0.0.1"_s;
    launch.port = 1;
    Core attached(*defaults, std::nullopt, launch, false, fakes.services());
    std::optional<QString> result;
    // The coroutine runs at once when called, and the comparison below does not wait, so the
    // refusal must be set before changeTakeover first suspends.
    [&]() -> QCoro::Task<> {
        result = co_await attached.changeTakeover(TakeoverMode::system, false, false, std::nullopt, false, {}, {});
    }();
    QCOMPARE(result, std::optional(u"界面预览模式不能修改本机代理"_s));
}

PALVEX_TEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
