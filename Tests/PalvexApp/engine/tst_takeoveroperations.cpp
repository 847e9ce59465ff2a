// The takeover's request queue, switch, system proxy read-back and network recovery, over recorded
// switch steps and scripted system services (no core, no daemon).
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "system/HelperReadiness.h"
#include "system/TakeoverTransition.h"

#include "../system/HelperBundle.h"
#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TakeoverFakes.h"
#include "TakeoverScripts.h"
#include "TestSupport.h"

#include "Platform/Defaults.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString profileText = u"[General]\napi-listen = 127.0.0.1:6170\nhttp-listen = 127.0.0.1:6252\n"
                            "socks5-listen = 127.0.0.1:6253\n\n[Rule]\nFINAL,DIRECT\n"_s;

// Holds the first prepare of a recording until the gate opens.
TakeoverActionsRef heldActions(const RecordingTakeoverActions &recording, std::shared_ptr<Gate> gate)
{
    // This works on a copy of the recording's actions, so every other step still records as before
    // and only prepare is wrapped.
    TakeoverActions actions = recording.actions();
    const auto prepare = actions.prepare;
    // The inner coroutine lambda takes prepare and the gate as parameters, not as captures.
    // Parameters are copied into the coroutine frame. Captures live in the closure object, and
    // that object is a temporary gone once the outer lambda returns.
    actions.prepare = [prepare, gate]() -> QCoro::Task<ServiceResult<>> {
        return [](std::function<QCoro::Task<ServiceResult<>>()> inner, std::shared_ptr<Gate> held)
                   -> QCoro::Task<ServiceResult<>> {
            // The coroutine suspends here until the test opens the gate. The tests see this wait
            // through the gate's waiting count, e.g. waiting == 1 right after requestTakeover
            // returns.
            co_await pass(held);
            // The recorded prepare only runs after the gate opens, so its own call and failure are
            // recorded after the hold.
            const ServiceResult<> result = co_await inner();
            co_return result;
        }(prepare, gate);
    };
    // The result is shared and const, so the worker and the test read the same action table.
    return std::make_shared<const TakeoverActions>(std::move(actions));
}

// This is the plain form of heldActions: the recording's actions with no hold, for requests that
// should run straight through.
TakeoverActionsRef recorded(const RecordingTakeoverActions &recording)
{
    return std::make_shared<const TakeoverActions>(recording.actions());
}

// It keeps only messages of exactly the given level, in log order. This lets a test assert that a
// failure reached the ERROR log once and not twice.
QStringList logLines(const Core &core, const QString &level)
{
    QStringList found;
    for (const LogLine &line : core.logs())
        if (line.level == level)
            found.append(line.message);
    return found;
}

// Records the switches the recovery asks for instead of making them.
class RecoveryCore final : public Core {
public:
    using Core::Core;
    // Each entry is the target's name, with "!" appended when forceRestart is set. For example, a
    // forced restart into enhanced mode records "enhanced!", and a plain switch to the system
    // proxy records "system".
    QStringList switches;
    QCoro::Task<std::optional<QString>> changeTakeover(TakeoverMode target, bool forceRestart, bool, std::optional<QUuid>,
        bool, TakeoverActionsRef, TakeoverSystemRef) override
    {
        switches.append(Takeover::toString(target) + (forceRestart ? u"!"_s : QString()));
        // It returns no message, which changeTakeover's callers treat as a switch that succeeded.
        // Nothing is switched for real.
        co_return std::nullopt;
    }
};

} // namespace

// Each test builds a fresh core through makeCore, on CoreFixture's settings and fakes. The
// ScriptedSystem answers the system proxy reads and writes and counts them.
class TakeoverOperationsTest : public QObject, CoreFixture {
    Q_OBJECT

    std::shared_ptr<ScriptedSystem> script;

    // The config path is set before construction because the constructor reads the profile and
    // runs its first proxy refresh. C lets recovery tests build a RecoveryCore. A given attachment
    // makes an attached core.
    template <class C = Core> std::unique_ptr<C> makeCore(std::optional<E2ELaunch> attachment = std::nullopt)
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        return std::make_unique<C>(*defaults, std::nullopt, std::move(attachment), false, fakes->services());
    }
    ManualClock &clock() const { return *fakes->clock; }
    // It reads the setting straight from the fixture's defaults and returns nullopt when the key
    // is absent. Callers turn that into an empty string with value_or.
    std::optional<QString> stored(const SettingKey<std::optional<QString>> &key) const { return key.read(*defaults); }

private Q_SLOTS:
    void init()
    {
        // The inherited program is used, with the default profile text as the profile file's
        // contents.
        setUp(CoreProgram::inherited, profileText.toUtf8());
        // Times compared with the manual clock keep their real length; the waits between looks
        // stay short.
        fakes->durations.networkQuiet = 3s;
        // This spacing is what makes a second recovery within 10 s of a restart do nothing in
        // recoveriesAreSpacedInBootTime.
        fakes->durations.networkRecoverySpacing = 10s;
        // The read-back after a write keeps looking for at most this long before it reports that
        // the state could not be confirmed.
        fakes->durations.proxyReadBackLimit = 2s;
        script = std::make_shared<ScriptedSystem>();
        // The core's own system services answer from the same script. Because of this, the
        // constructor's refresh already shows up as one read.
        fakes->takeoverSystem = ScriptedSystem::bundle(script);
    }

    void cleanup()
    {
        script.reset();
        tearDown();
    }

    // MARK: The read-back after a write

    void readBack_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QList<SystemProxy::Status>>("statuses");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("proxyOn"); // systemProxyOn afterwards (it starts true)
        QTest::addColumn<int>("reads"); // -1: at least two

        // This status is readable and points at the profile's http port, but it carries data that
        // otherProxy() reports. That row checks that the data is published.
        const SystemProxy::Status foreign { true, false, true, { u"127.0.0.1:6252"_s }, { u"other"_s } };
        // With enabled true, the unreadable and off answers do not confirm the write, so reads go
        // on. The third answer, ours, settles it after 3 reads, and systemProxyOn stays true.
        QTest::newRow("settles on the third read")
            << true << QList { ScriptedSystem::unreadable(), ScriptedSystem::off(), ScriptedSystem::palvex() } << QString()
            << true << 3;
        // The very first read matches the request, so one read is enough and systemProxyOn becomes
        // false.
        QTest::newRow("off at once") << false << QList { ScriptedSystem::off() } << QString() << false << 1;
        // The single status keeps being answered on every read, so the read-back keeps looking
        // until its limit and fails. systemProxyOn keeps the true it started with.
        QTest::newRow("never readable") << true << QList { ScriptedSystem::unreadable() }
                                        << u"无法确认系统代理状态，请检查系统网络设置"_s << true << -1;
        // Another program's proxy keeps pointing at our port: what was read is published.
        QTest::newRow("off, someone else on our port")
            << false << QList { foreign } << u"系统代理状态与请求不一致，请检查系统网络设置"_s << true << -1;
        // The status that was read, off, is published even though the call fails. So systemProxyOn
        // ends false.
        QTest::newRow("on, but never ours")
            << true << QList { ScriptedSystem::off() } << u"系统代理状态与请求不一致，请检查系统网络设置"_s << false << -1;
    }

    void readBack()
    {
        QFETCH(bool, enabled);
        QFETCH(QList<SystemProxy::Status>, statuses);
        QFETCH(QString, error);
        QFETCH(bool, proxyOn);
        QFETCH(int, reads);
        auto core = makeCore();
        // The proxy starts on, so a row that expects true shows that nothing was published over
        // it.
        CoreStateInjector(*core).setSystemProxyOn(true);
        // The read count is reset so that the constructor's refresh is not counted with the
        // read-back's reads.
        script->reads = 0;
        script->statuses = statuses;
        const ServiceResult<> result
            = finishTask(core->takeoverOperations().writeSystemProxy(enabled, ScriptedSystem::bundle(script)), clock(), 20ms);
        QCOMPARE(result ? QString() : result.error().message, error);
        QCOMPARE(core->takeover().systemProxyOn(), proxyOn);
        // Exactly one write happens per call. It is recorded as the mode followed by the http and
        // socks listener addresses.
        QCOMPARE(script->sets, QStringList { enabled ? u"on 127.0.0.1:6252 127.0.0.1:6253"_s : u"off 127.0.0.1:6252 127.0.0.1:6253"_s });
        if (reads >= 0)
            QCOMPARE(script->reads, reads);
        else
            QVERIFY(script->reads >= 2);
        // Only this row has a foreign proxy to check. The other rows have no otherProxy data to
        // compare.
        if (QTest::currentDataTag() == QByteArray("off, someone else on our port"))
            QCOMPARE(core->takeover().otherSystemProxy(), statuses.first().otherProxy());
    }

    void writeFollowsTheListeners_data()
    {
        QTest::addColumn<QString>("general");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("error");
        QTest::newRow("socks only") << u"socks5-listen = 0.0.0.0:7001"_s << true << u"on - 127.0.0.1:7001"_s << QString();
        // Turning the proxy on with no listener is refused before any write, so no set is
        // recorded.
        QTest::newRow("no listener, on") << QString() << true << QString() << u"配置中没有 http-listen 或 socks5-listen"_s;
        // Turning the proxy off needs no listener, so it still writes, with both addresses as "-".
        QTest::newRow("no listener, off") << QString() << false << u"off - -"_s << QString();
    }

    void writeFollowsTheListeners()
    {
        QFETCH(QString, general);
        QFETCH(bool, enabled);
        QFETCH(QString, set);
        QFETCH(QString, error);
        // The profile is rebuilt to hold only api-listen plus the row's own General line.
        TestSupport::writeFile(profile, (u"[General]\napi-listen = 127.0.0.1:6170\n"_s + general + u"\n"_s).toUtf8());
        auto core = makeCore();
        // The scripted answer matches the request, so the read-back settles on its first read.
        script->statuses = { enabled ? ScriptedSystem::palvex() : ScriptedSystem::off() };
        const ServiceResult<> result = finishTask(core->takeoverOperations().writeSystemProxy(enabled, ScriptedSystem::bundle(script)), clock());
        QCOMPARE(result ? QString() : result.error().message, error);
        QCOMPARE(script->sets, set.isEmpty() ? QStringList {} : QStringList { set });
    }

    void writeUsesTheRunningCoresListeners()
    {
        auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setRootPID(4242);
        // With a root PID and a running summary, the write takes its listeners from the running
        // core's summary, port 9000, and not from the profile file's 6252 and 6253.
        inject.setRunningSummary(ConfigSummary::fromText(u"[General]\nhttp-listen = 127.0.0.1:9000\n"_s));
        script->statuses = { ScriptedSystem::palvex() };
        QVERIFY(finishTask(core->takeoverOperations().writeSystemProxy(true, ScriptedSystem::bundle(script)), clock()).ok());
        QCOMPARE(script->sets, QStringList { u"on 127.0.0.1:9000 -"_s });
    }

    void refreshesPublishOnlyWhenCurrent()
    {
        auto core = makeCore();
        QTRY_COMPARE(script->reads, 1); // the construction's own refresh
        CoreStateInjector inject(*core);

        // Two refreshes in a row: the first one's answer, arriving last, is dropped.
        auto first = std::make_shared<Gate>();
        auto second = std::make_shared<Gate>();
        // Both gates start closed, so the two refreshes are both parked at their read before
        // either is answered.
        first->closed = second->closed = true;
        // One read was already used by the constructor. So the second refresh, let through first,
        // is answered with the proxy on, and the first refresh then gets off.
        script->statuses = { ScriptedSystem::unreadable(), ScriptedSystem::palvex(), ScriptedSystem::off() };
        script->statusGate = first;
        core->refreshSystemProxy();
        script->statusGate = second;
        core->refreshSystemProxy();
        second->open();
        QTRY_COMPARE(script->reads, 2);
        QTRY_VERIFY(core->takeover().systemProxyOn());
        first->open();
        QTRY_COMPARE(script->reads, 3);
        // This gives the stale off answer time to be published before the test checks that it was
        // not.
        QTest::qWait(5);
        QVERIFY(core->takeover().systemProxyOn());
        // A fresh gate, which starts open, replaces the two used ones for the rest of the test.
        script->statusGate = std::make_shared<Gate>();

        // A refresh that finishes during a switch, or after the run changed, publishes nothing.
        script->statuses = { ScriptedSystem::off() };
        script->reads = 0;
        script->statusGate->closed = true;
        core->refreshSystemProxy();
        // The test waits until the refresh is parked at the gate, so the state change below
        // happens while its read is still in flight.
        QTRY_COMPARE(script->statusGate->waiting, 1);
        // A switch of the system proxy is now marked as running, so the refresh's off answer must
        // not be published.
        inject.setSettingSystemProxy(true);
        script->statusGate->open();
        QTRY_COMPARE(script->reads, 1);
        QTest::qWait(5);
        QVERIFY(core->takeover().systemProxyOn());
        inject.setSettingSystemProxy(false);

        script->statusGate->closed = true;
        core->refreshSystemProxy();
        QTRY_COMPARE(script->statusGate->waiting, 1);
        // A change of the run state between the start and the end of a refresh also makes its
        // answer stale.
        inject.setState(Core::State::running());
        script->statusGate->open();
        QTRY_COMPARE(script->reads, 2);
        QTest::qWait(5);
        QVERIFY(core->takeover().systemProxyOn());

        // An unreadable state changes nothing either; a readable one does.
        script->statuses = { ScriptedSystem::unreadable() };
        core->refreshSystemProxy();
        QTRY_COMPARE(script->reads, 3);
        QTest::qWait(5);
        QVERIFY(core->takeover().systemProxyOn());
        // After the stale and unreadable cases, an off answer from a current refresh is published.
        script->statuses = { ScriptedSystem::off() };
        core->refreshSystemProxy();
        QTRY_VERIFY(!core->takeover().systemProxyOn());
    }

    // MARK: The request queue

    void onlyTheLastOfSeveralRequestsIsApplied()
    {
        auto core = makeCore();
        RecordingTakeoverActions first(profileText), second(profileText), third(profileText);
        auto gate = std::make_shared<Gate>();
        gate->closed = true;
        // The first request starts the worker, which then parks at the gate inside prepare. Its
        // handle identifies the worker for later requests.
        const std::optional<TaskHandle> worker
            = core->takeoverOperations().requestTakeover(TakeoverMode::system, TakeoverControl::systemProxy, false, heldActions(first, gate));
        QVERIFY(worker);
        QVERIFY(core->takeover().workerRunning());
        // The worker has already reached the gate by the time requestTakeover returns.
        QCOMPARE(gate->waiting, 1);
        // While a worker runs, toggling is refused, and the displayed switches follow the request:
        // a system target shows the proxy on and enhanced mode off.
        QVERIFY(!core->takeoverOperations().canToggleTakeover());
        QVERIFY(core->takeover().busy());
        QVERIFY(core->takeoverOperations().displayedSystemProxyOn());
        QVERIFY(!core->takeoverOperations().displayedEnhancedModeOn());

        // Accepted while the worker runs; each replaces the one waiting.
        QCOMPARE(core->takeoverOperations().requestTakeover(TakeoverMode::off, TakeoverControl::systemProxy, true, recorded(second)), worker);
        QCOMPARE(core->takeover().progress(), std::optional(u"正在关闭系统代理…"_s));
        QVERIFY(!core->takeoverOperations().displayedSystemProxyOn());
        QCOMPARE(core->takeoverOperations().requestTakeover(TakeoverMode::enhanced, TakeoverControl::enhancedMode, false, recorded(third)), worker);
        QCOMPARE(core->takeover().progress(), std::optional(u"正在开启增强模式…"_s));
        QVERIFY(core->takeoverOperations().displayedEnhancedModeOn());
        // A pending enhanced target also shows the system proxy as on.
        QVERIFY(core->takeoverOperations().displayedSystemProxyOn());

        // Once released, the first request finishes its prepare and then sees that a newer request
        // is waiting.
        gate->open();
        QTRY_VERIFY(!core->takeover().workerRunning());
        // The first stopped right after the step it was in; the second never ran.
        QCOMPARE(first.calls(), (QStringList { u"正在检查辅助程序…"_s, u"prepare"_s }));
        QCOMPARE(second.calls(), QStringList {});
        QVERIFY(third.calls().contains(u"正在开启增强模式…"_s));
        QVERIFY(!core->takeover().pendingTakeover());
        QVERIFY(!core->takeover().progress());
        QVERIFY(!core->takeover().settingSystemProxy());
        // Only the request that was actually applied stores its mode.
        QCOMPARE(stored(SettingsKeys::lastTakeoverMode), std::optional(u"enhanced"_s));
        QVERIFY(core->takeoverOperations().canToggleTakeover());
    }

    void refusedRequests()
    {
        auto core = makeCore();
        CoreStateInjector inject(*core);
        RecordingTakeoverActions actions(profileText);
        // A profile switch runs and no worker is busy: refused silently.
        inject.setSwitchingProfile(u"Other"_s);
        QVERIFY(!core->takeoverOperations().requestTakeover(TakeoverMode::system, TakeoverControl::systemProxy, false, recorded(actions)));
        QVERIFY(!core->takeover().pendingTakeover());
        inject.setSwitchingProfile(std::nullopt);
        // A core that is still starting also refuses toggles and requests.
        inject.setState(Core::State::starting());
        QVERIFY(!core->takeoverOperations().canToggleTakeover());
        QVERIFY(!core->takeoverOperations().requestTakeover(TakeoverMode::system, TakeoverControl::systemProxy, false, recorded(actions)));
        // Neither refused request ran any step, and neither sets lastActionError.
        QCOMPARE(actions.calls(), QStringList {});
        QVERIFY(!core->lastActionError());
    }

    void returnTargetAndKeepFlag()
    {
        auto core = makeCore();
        CoreStateInjector inject(*core);
        // While the gate is closed, each queued switch stays pending, so the queued request can be
        // inspected.
        script->statusGate->closed = true; // every switch waits at its first read
        // With nothing stored before enhanced mode, leaving it goes to off. Once "system" is
        // stored, it goes back to the system proxy.
        QCOMPARE(core->takeoverOperations().enhancedModeReturnTarget(), TakeoverMode::off);
        defaults->setString(SettingsKeys::beforeEnhanced.name, u"system"_s);
        QCOMPARE(core->takeoverOperations().enhancedModeReturnTarget(), TakeoverMode::system);
        // Turning enhanced mode off queues a request whose target is the return target found
        // above.
        core->takeoverOperations().setEnhancedMode(false);
        QCOMPARE(core->takeover().pendingTakeover()->target, TakeoverMode::system);
        QCOMPARE(core->takeover().pendingTakeover()->control, TakeoverControl::enhancedMode);
        QCOMPARE(core->takeover().progress(), std::optional(u"正在关闭增强模式…"_s));

        // The system proxy off while a plain core runs keeps the core.
        inject.setRootPID(4242);
        inject.setSystemProxyOn(true);
        core->takeoverOperations().setSystemProxy(false);
        QCOMPARE(core->takeover().pendingTakeover()->target, TakeoverMode::off);
        QVERIFY(core->takeover().pendingTakeover()->keepCoreOnDisable);
        QCOMPARE(core->takeover().pendingTakeover()->control, TakeoverControl::systemProxy);
        // The prepare failure ends the worker early, so the test can wait for it without running a
        // real switch.
        script->prepareFailure = u"stop here"_s;
        script->statusGate->open();
        QTRY_VERIFY(!core->takeover().workerRunning());
        inject.setRootPID(std::nullopt);
    }

    void blockingDaemonShowsThePromptAndItsRetryQueues()
    {
        HelperBundle bundle;
        auto daemon = std::make_shared<FakeDaemonService>();
        auto compatibility = std::make_shared<FakeCompatibilityHelper>();
        // With no compatibility helper needed, the daemon's status alone decides readiness.
        compatibility->isNeeded = false;
        daemon->currentStatus = DaemonService::requiresApproval;
        auto readiness = std::make_shared<HelperReadiness>(*fakes->helper, *daemon, *compatibility, bundle.path(), bundle.path());
        // The prompt is attached to this readiness, so its retry goes back to the same core's
        // request.
        fakes->helperPrompt->attach(readiness.get(), nullptr); // the prompt only announces itself
        CoreServices services = fakes->services();
        services.readiness = readiness;
        defaults->setString(SettingsKeys::configPath.name, profile);
        // The core is built by hand rather than through makeCore because it needs the services
        // carrying this readiness.
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        QSignalSpy prompts(fakes->helperPrompt.get(), &HelperPrompt::repairRequested);

        // The readiness check runs before queuing. A daemon that still needs approval raises one
        // prompt, and no request or worker is left behind.
        core->takeoverOperations().setSystemProxy(true);
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first().at(0).value<HelperIssue>(), HelperIssue::notApproved);
        QVERIFY(!core->takeover().pendingTakeover());
        QVERIFY(!core->takeover().workerRunning());

        // Approved: the retry queues the same request again.
        daemon->currentStatus = DaemonService::enabled;
        // The closed gate keeps the retried request pending long enough to read its target.
        script->statusGate->closed = true;
        // The retry queues the request at once, before returning.
        fakes->helperPrompt->retryAfterRepair();
        QVERIFY(core->takeover().pendingTakeover());
        QCOMPARE(core->takeover().pendingTakeover()->target, TakeoverMode::system);
        // Ends before anything starts.
        script->prepareFailure = u"stop here"_s;
        script->statusGate->open();
        QTRY_VERIFY(!core->takeover().workerRunning());
        QCOMPARE(core->lastActionError(), std::optional(u"代理模式没有切换：stop here"_s));

        // Enhanced mode in the tunnel needs no daemon: no check, and the tunnel is what is prepared.
        daemon->currentStatus = DaemonService::requiresApproval;
        TestSupport::writeFile(profile,
            profileText.toUtf8().replace("[General]\n", "[General]\nenhanced-mode = true\nenhanced-backend = network-extension\n"));
        // The core rereads the profile, so the enhanced-mode and backend lines take effect.
        core->refreshSummary();
        fakes->tunnel->prepareResult = ServiceResult<>::failure(u"tunnel says no"_s);
        core->takeoverOperations().setEnhancedMode(true);
        // The prompt count is still one, so no readiness prompt was raised. The tunnel's prepare
        // ran once, and its failure is the reported one.
        QCOMPARE(prompts.size(), 1);
        QTRY_VERIFY(!core->takeover().workerRunning());
        QCOMPARE(fakes->tunnel->prepareCalls, 1);
        QCOMPARE(core->lastActionError(), std::optional(u"代理模式没有切换：tunnel says no"_s));
    }

    // A daemon failure during the switch goes to the daemon prompt, not to lastActionError; the
    // prompt's retry asks for the same switch again.
    void daemonFailureDuringTheSwitchPrompts()
    {
        auto core = makeCore();
        // The prompt's durations are set to 1 ms. Its repairRequested is then awaited with QTRY
        // rather than checked at once.
        fakes->helperPrompt->setDurations({ std::chrono::milliseconds(1) });
        QSignalSpy prompts(fakes->helperPrompt.get(), &HelperPrompt::repairRequested);
        // A prepare failure with this text is the daemon failure in this test.
        script->prepareFailure = u"helper: the daemon does not answer"_s;
        const std::optional<QString> message = finishTask(
            core->changeTakeover(TakeoverMode::enhanced, false, false, std::nullopt, false, nullptr, nullptr), clock());
        // The switch returns no message and leaves lastActionError empty. The failure is only
        // logged, and then announced by the prompt.
        QCOMPARE(message, std::nullopt);
        QVERIFY(!core->lastActionError());
        QCOMPARE(logLines(*core, u"ERROR"_s), QStringList { u"代理模式没有切换：helper: the daemon does not answer"_s });
        QTRY_COMPARE(prompts.size(), 1);
        QVERIFY(!core->takeover().settingSystemProxy());

        // The retried switch is held at its first read, so the requeued target and control can be
        // checked.
        script->statusGate->closed = true;
        fakes->helperPrompt->retryAfterRepair();
        QVERIFY(core->takeover().pendingTakeover());
        QCOMPARE(core->takeover().pendingTakeover()->target, TakeoverMode::enhanced);
        QCOMPARE(core->takeover().pendingTakeover()->control, TakeoverControl::enhancedMode);
        script->statusGate->open();
        QTRY_VERIFY(!core->takeover().workerRunning());
    }

    // MARK: The switch

    void storedModes_data()
    {
        QTest::addColumn<QString>("lastBefore");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("lastMode"); // "" absent
        QTest::addColumn<QString>("beforeEnhanced");
        // Steps: S, E, O (off), R (off returning from enhanced); "!" fails; "p" turns the proxy
        // off and stops the core (so that storing again would give another value).
        QTest::newRow("proxy off keeps the mode") << u"system"_s << QStringList { u"O"_s } << u"system"_s << QString();
        QTest::newRow("system") << QString() << QStringList { u"S"_s } << u"system"_s << QString();
        // After p, the failed system switch stores nothing, and "enhanced" stays stored.
        QTest::newRow("failed system changes nothing") << u"enhanced"_s << QStringList { u"p"_s, u"S!"_s } << u"enhanced"_s << QString();
        // beforeEnhanced ends as system, the state before the first failed attempt, not the off
        // state that p left behind.
        QTest::newRow("two failed enhanced, then success")
            << u"system"_s << QStringList { u"E!"_s, u"p"_s, u"E!"_s, u"E"_s } << u"enhanced"_s << u"system"_s;
        // Returning from enhanced mode to off stores off and clears beforeEnhanced.
        QTest::newRow("back from enhanced to off")
            << u"system"_s << QStringList { u"E"_s, u"R"_s } << u"off"_s << QString();
        QTest::newRow("back from enhanced to system")
            << QString() << QStringList { u"E"_s, u"S"_s } << u"system"_s << QString();
    }

    void storedModes()
    {
        QFETCH(QString, lastBefore);
        QFETCH(QStringList, steps);
        QFETCH(QString, lastMode);
        QFETCH(QString, beforeEnhanced);
        if (!lastBefore.isEmpty())
            defaults->setString(SettingsKeys::lastTakeoverMode.name, lastBefore);
        auto core = makeCore();
        CoreStateInjector inject(*core);
        // A plain core runs with the system proxy on.
        inject.setRootPID(4242);
        // Every row starts from a running plain core with the proxy on.
        inject.setSystemProxyOn(true);
        for (const QString &step : steps) {
            if (step == u"p") {
                inject.setSystemProxyOn(false);
                inject.setRootPID(std::nullopt);
                continue;
            }
            RecordingTakeoverActions actions(profileText);
            // Only a step marked "!" fails, at its prepare.
            if (step.endsWith(u'!'))
                actions.fail(u"prepare"_s, u"boom"_s);
            const QChar kind = step.at(0);
            const TakeoverMode target = kind == u'E' ? TakeoverMode::enhanced
                : kind == u'S'                       ? TakeoverMode::system
                                                     : TakeoverMode::off;
            // The fifth argument is set only for R, the off step that returns from enhanced mode.
            const std::optional<QString> message = finishTask(core->changeTakeover(target, false, false, std::nullopt,
                                                                  kind == u'R', recorded(actions), nullptr),
                clock());
            // Each switch returns a message exactly when it failed.
            QCOMPARE(message.has_value(), step.endsWith(u'!'));
        }
        QCOMPARE(stored(SettingsKeys::lastTakeoverMode).value_or(QString()), lastMode);
        QCOMPARE(stored(SettingsKeys::beforeEnhanced).value_or(QString()), beforeEnhanced);
        inject.setRootPID(std::nullopt);
    }

    void failureIsReportedOnce()
    {
        auto core = makeCore();
        RecordingTakeoverActions actions(profileText);
        // The failure comes at the step that turns the proxy on, after prepare has passed.
        actions.fail(u"proxy(true)"_s, u"the daemon said no"_s);
        const std::optional<QString> message = finishTask(
            core->changeTakeover(TakeoverMode::system, false, false, std::nullopt, false, recorded(actions), nullptr), clock());
        const QString expected = u"代理模式没有切换：the daemon said no"_s;
        // The same text is returned, kept as lastActionError and logged once, with the
        // switch-failure prefix in front.
        QCOMPARE(message, std::optional(expected));
        QCOMPARE(core->lastActionError(), std::optional(expected));
        QCOMPARE(logLines(*core, u"ERROR"_s), QStringList { expected });
        // After the failure, both switching flags and the progress text are cleared.
        QVERIFY(!core->takeover().settingSystemProxy());
        QVERIFY(!core->takeover().settingEnhancedMode());
        QVERIFY(!core->takeover().progress());
    }

    void supersededFailureIsNotShown()
    {
        auto core = makeCore();
        RecordingTakeoverActions failing(profileText), next(profileText);
        failing.fail(u"prepare"_s, u"late failure"_s);
        auto firstGate = std::make_shared<Gate>();
        auto nextGate = std::make_shared<Gate>();
        firstGate->closed = true;
        nextGate->closed = true;
        // The second request waits behind the first, which is held at its prepare.
        core->takeoverOperations().requestTakeover(TakeoverMode::system, TakeoverControl::systemProxy, false, heldActions(failing, firstGate));
        core->takeoverOperations().requestTakeover(TakeoverMode::system, TakeoverControl::systemProxy, false, heldActions(next, nextGate));
        firstGate->open();
        // The newer request has reached its own prepare, so the failed first one has already
        // ended.
        QTRY_COMPARE(nextGate->waiting, 1);
        // The failure was logged, but the newer request is what the user waits for.
        QCOMPARE(logLines(*core, u"ERROR"_s), QStringList { u"代理模式没有切换：late failure"_s });
        // The failure is logged, but because a newer request superseded it, it is not set as
        // lastActionError. It is not set later either.
        QVERIFY(!core->lastActionError());
        nextGate->open();
        QTRY_VERIFY(!core->takeover().workerRunning());
        QVERIFY(!core->lastActionError());
    }

    void unreadableProxyStateRefuses()
    {
        auto core = makeCore();
        // This earlier error shows that the refusal below does not overwrite lastActionError.
        core->setLastActionError(u"earlier"_s);
        script->statuses = { ScriptedSystem::unreadable() };
        const std::optional<QString> message = finishTask(
            core->changeTakeover(TakeoverMode::system, false, false, std::nullopt, false, nullptr, nullptr), clock());
        // An unreadable proxy state refuses with its own message, without the switch-failure
        // prefix, and without writing the proxy.
        QCOMPARE(message, std::optional(u"无法读取系统代理状态，请稍后重试"_s));
        QCOMPARE(core->lastActionError(), std::optional(u"earlier"_s));
        QVERIFY(!core->takeover().settingSystemProxy());
        QCOMPARE(script->sets, QStringList {});
    }

    void refusalsBeforeAnything()
    {
        auto core = makeCore();
        CoreStateInjector inject(*core);
        // A pending request placed directly makes changeTakeover refuse before it reads anything.
        inject.setPendingTakeover(PendingTakeover { QUuid::createUuid(), TakeoverControl::systemProxy, TakeoverMode::off, false });
        std::optional<QString> message = finishTask(
            core->changeTakeover(TakeoverMode::system, false, false, std::nullopt, false, nullptr, nullptr), clock());
        QCOMPARE(message, std::optional(u"正在切换代理模式，请稍后再试"_s));
        QVERIFY(!core->takeover().settingSystemProxy());
        QCOMPARE(script->reads, 1); // only the construction's refresh
    }

    // Another writer changes the profile while the switch runs: the switch writes nothing over it.
    void profileChangedMidSwitch_data()
    {
        QTest::addColumn<QByteArray>("writer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("edited") << QByteArray("[General]\napi-listen = 127.0.0.1:6170\n# edited\n")
                                << u"配置已被其他操作修改，请重试"_s;
        // For bytes that are not UTF-8, only the prefix of the failure message is checked.
        QTest::newRow("not UTF-8") << QByteArray("[General]\n\xff\xfe\n") << QString();
    }

    void profileChangedMidSwitch()
    {
        QFETCH(QByteArray, writer);
        QFETCH(QString, reason);
        // Enhanced mode on in the file, no core: the switch to the system proxy rewrites the line.
        const QByteArray original = (u"[General]\napi-listen = 127.0.0.1:6170\nhttp-listen = 127.0.0.1:6252\n"
                                     "enhanced-mode = true\n"_s)
                                        .toUtf8();
        TestSupport::writeFile(profile, original);
        auto core = makeCore();
        const QString path = profile;
        // The concurrent write lands during prepare, after the switch has read the profile and
        // before it writes the profile back.
        script->onPrepare = [path, writer] { TestSupport::writeFile(path, writer); };
        const std::optional<QString> message = finishTask(
            core->changeTakeover(TakeoverMode::system, false, false, std::nullopt, false, nullptr, nullptr), clock());
        QVERIFY(message);
        QVERIFY2(message->startsWith(u"代理模式没有切换："_s), qPrintable(*message));
        if (!reason.isEmpty())
            QCOMPARE(*message, u"代理模式没有切换："_s + reason);
        // The other writer's bytes are left as they were. No core was started, and no proxy was
        // written.
        QCOMPARE(TestSupport::readFile(profile), writer);
        QVERIFY(!core->coreRunning());
        QCOMPARE(script->sets, QStringList {});
    }

    // MARK: Network recovery

    void recoveryDecisions_data()
    {
        QTest::addColumn<QString>("run"); // none, running, failed
        QTest::addColumn<bool>("enhanced"); // the profile turns enhanced mode on
        QTest::addColumn<bool>("proxyOurs");
        QTest::addColumn<QString>("lastMode");
        QTest::addColumn<QString>("action");
        // With a plain core running and the proxy ours, nothing needs recovery.
        QTest::newRow("running plain core, proxy ours") << u"running"_s << false << true << QString() << QString();
        QTest::newRow("running enhanced, proxy off") << u"running"_s << true << false << QString() << QString();
        // A running enhanced core with the proxy ours is restarted by force, recorded as
        // "enhanced!".
        QTest::newRow("running enhanced, proxy ours") << u"running"_s << true << true << QString() << u"enhanced!"_s;
        // A stopped core with our proxy and "off" stored still recovers to the system proxy.
        QTest::newRow("stopped, last off") << u"none"_s << true << true << u"off"_s << u"system"_s;
        QTest::newRow("stopped, last enhanced") << u"none"_s << false << true << u"enhanced"_s << u"enhanced"_s;
        QTest::newRow("stopped, none stored, enhanced profile") << u"none"_s << true << true << QString() << u"enhanced"_s;
        QTest::newRow("stopped, none stored, plain profile") << u"none"_s << false << true << QString() << u"system"_s;
        // An attached core that has failed is treated like a stopped one and recovers to the
        // system proxy.
        QTest::newRow("attached but failed") << u"failed"_s << false << true << QString() << u"system"_s;
        // When the proxy belongs to someone else, a stopped core is left alone even with system
        // stored.
        QTest::newRow("stopped, proxy someone else's") << u"none"_s << false << false << u"system"_s << QString();
    }

    void recoveryDecisions()
    {
        QFETCH(QString, run);
        QFETCH(bool, enhanced);
        QFETCH(bool, proxyOurs);
        QFETCH(QString, lastMode);
        QFETCH(QString, action);
        if (!lastMode.isEmpty())
            defaults->setString(SettingsKeys::lastTakeoverMode.name, lastMode);
        if (enhanced)
            TestSupport::writeFile(profile, profileText.toUtf8().replace("[General]\n", "[General]\nenhanced-mode = true\n"));
        auto core = makeCore<RecoveryCore>();
        CoreStateInjector inject(*core);
        if (run == u"running") {
            inject.setRootPID(4242);
            inject.setState(Core::State::running());
        } else if (run == u"failed") {
            inject.setRootPID(4242);
            inject.setState(Core::State::failed(u"gone"_s));
        }
        QTRY_VERIFY(script->reads >= 1);
        script->statuses = { proxyOurs ? ScriptedSystem::palvex() : SystemProxy::Status { true, false, false, { u"10.0.0.1:80"_s }, {} } };
        // Reads are reset so the constructor's refresh does not count. The recovery itself reads
        // exactly once.
        script->reads = 0;
        core->networkEnvironmentChanged();
        QVERIFY(core->takeover().networkRecoveryRunning());
        // Advancing by the whole quiet period lets the recovery decide.
        clock().advance(3s);
        QTRY_VERIFY(!core->takeover().networkRecoveryRunning());
        QCOMPARE(script->reads, 1);
        QCOMPARE(core->switches, action.isEmpty() ? QStringList {} : QStringList { action });
        if (!action.isEmpty())
            QCOMPARE(logLines(*core, u"APP"_s).size(), 1);
        inject.setRootPID(std::nullopt);
    }

    void quietPeriodFollowsTheLastChange()
    {
        auto core = makeCore<RecoveryCore>();
        QTRY_VERIFY(script->reads >= 1);
        script->statuses = { ScriptedSystem::palvex() };
        // Five changes 1 s apart keep restarting the quiet period, so it is measured from the last
        // change.
        for (int i = 0; i < 5; ++i) {
            core->networkEnvironmentChanged();
            clock().advance(1s);
            // The short real wait lets the recovery task run after each clock advance.
            QTest::qWait(2);
        }
        // 1 s after the last change; the task looks every 250 ms (2.5 ms here, scaled).
        QVERIFY(core->switches.isEmpty());
        std::chrono::milliseconds sinceLast = 1s;
        // The clock is advanced in 50 ms steps up to 5 s after the last change, until a switch is
        // recorded.
        while (core->switches.isEmpty() && sinceLast < 5s) {
            clock().advance(50ms);
            sinceLast += 50ms;
            QTest::qWait(6);
        }
        QCOMPARE(core->switches, QStringList { u"system"_s });
        // The switch must come at the 3 s quiet mark or within one 250 ms look after it, so
        // between 3000 and 3250 ms.
        QVERIFY2(sinceLast >= 3s && sinceLast <= 3250ms, qPrintable(QString::number(sinceLast.count())));
    }

    void recoveryWaitsForAPendingRequestThenGivesUp()
    {
        auto core = makeCore<RecoveryCore>();
        CoreStateInjector inject(*core);
        QTRY_VERIFY(script->reads >= 1);
        script->statuses = { ScriptedSystem::palvex() };
        // A pending request makes the recovery wait rather than switch.
        inject.setPendingTakeover(PendingTakeover { QUuid::createUuid(), TakeoverControl::systemProxy, TakeoverMode::system, false });
        core->networkEnvironmentChanged();
        clock().advance(3s);
        // The recovery's sleeps on the manual clock are counted. The test waits for 60 more of
        // them, or for the recovery to end.
        const qsizetype sleepsBefore = clock().sleeps.size();
        QTRY_VERIFY_WITH_TIMEOUT(clock().sleeps.size() >= sleepsBefore + 60 || !core->takeover().networkRecoveryRunning(), 20000);
        QTRY_VERIFY(!core->takeover().networkRecoveryRunning());
        // The recovery gave up while the request was still pending, without switching.
        QVERIFY(core->switches.isEmpty());

        // Freed within the wait: the recovery goes on.
        core->networkEnvironmentChanged();
        clock().advance(3s);
        QTest::qWait(10);
        // This time the recovery is still waiting. Once the pending request is cleared, it goes on
        // to switch.
        QVERIFY(core->takeover().networkRecoveryRunning());
        inject.setPendingTakeover(std::nullopt);
        QTRY_VERIFY(!core->takeover().networkRecoveryRunning());
        QCOMPARE(core->switches, QStringList { u"system"_s });
    }

    void recoveryIgnoresPreviewAndTunnel()
    {
        auto core = makeCore<RecoveryCore>();
        // While the network extension is active, a network change is ignored entirely, and not
        // even its time is recorded.
        CoreStateInjector(*core).setNetworkExtensionActive(true);
        core->networkEnvironmentChanged();
        QVERIFY(!core->takeover().lastNetworkChangeAt());
        QVERIFY(!core->takeover().networkRecoveryRunning());
        CoreStateInjector(*core).setNetworkExtensionActive(false);

        E2ELaunch attachment;
        attachment.host = u"127.0.0.1"_s;
        attachment.port = 1;
        attachment.config = profile;
        attachment.destination = u"overview"_s;
        attachment.preferenceDomain = u"dev.palvex.e2e.0C"_s;
        // An attached core with a launch attachment also ignores network changes.
        auto attached = makeCore<RecoveryCore>(attachment);
        attached->networkEnvironmentChanged();
        QVERIFY(!attached->takeover().lastNetworkChangeAt());
    }

    void recoveriesAreSpacedInBootTime()
    {
        // With enhanced mode in the profile and the core running, each recovery here is a forced
        // restart.
        TestSupport::writeFile(profile, profileText.toUtf8().replace("[General]\n", "[General]\nenhanced-mode = true\n"));
        auto core = makeCore<RecoveryCore>();
        CoreStateInjector inject(*core);
        inject.setRootPID(4242);
        inject.setState(Core::State::running());
        QTRY_VERIFY(script->reads >= 1);
        script->statuses = { ScriptedSystem::palvex() };
        const auto recoverNow = [&] {
            core->networkEnvironmentChanged();
            clock().advance(3s);
            QTRY_VERIFY(!core->takeover().networkRecoveryRunning());
        };
        recoverNow();
        QCOMPARE(core->switches, QStringList { u"enhanced!"_s });
        // Within 10 s of that restart: nothing.
        recoverNow();
        QCOMPARE(core->switches.size(), 1);
        // A long sleep: the monotonic clock stood still, boot time did not.
        clock().suspend(8h);
        recoverNow();
        QCOMPARE(core->switches, (QStringList { u"enhanced!"_s, u"enhanced!"_s }));
        inject.setRootPID(std::nullopt);
    }
};

PALVEX_TEST_GUILESS_MAIN(TakeoverOperationsTest)
#include "tst_takeoveroperations.moc"
