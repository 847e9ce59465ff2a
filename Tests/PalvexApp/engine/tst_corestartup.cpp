/*
 * Checks what Core does at launch and in its poll loop. At launch it clears up a core left by an
 * earlier launch: a tunnel, a daemon core reached through the helper, a core named in the pid
 * file, or one answering on the control API port. It then makes at most one automatic start. In
 * the loop, each tick runs a chosen set of live-data refreshes. WatchedCore replaces takeover,
 * network recovery, proxy refresh, routing refreshes and live sampling with recorders, and the
 * CoreFixture fakes script the helper, privileged commands, process and port tables and the clock.
 * Some tests run the real reference core on a free loopback port and set its answers through
 * PALVEX_TEST_* environment hooks.
 */
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "engine/LiveSampling.h"
#include "engine/LiveFeed.h"
#include "engine/LiveData.h"
#include "engine/SettingsKeys.h"
#include "engine/CoreStateInjector.h"
#include "engine/CoreStop.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "Platform/Defaults.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// What the poll loop asked of the live data, recorded in order.
class RecordingSampling final : public LiveSampling {
public:
    // Each override records its name and completes at once without any request, so a tick awaiting
    // it never waits.
    explicit RecordingSampling(QStringList &calls) : m_calls(calls) { }
    QCoro::Task<> sampleTraffic(APIClient) override
    {
        m_calls.append(u"traffic"_s);
        co_return;
    }
    QCoro::Task<> refreshConnections(APIClient) override
    {
        m_calls.append(u"connections"_s);
        co_return;
    }
    QCoro::Task<> refreshActiveConnections(APIClient) override
    {
        m_calls.append(u"active"_s);
        co_return;
    }
    QCoro::Task<> sampleStats(APIClient) override
    {
        m_calls.append(u"stats"_s);
        co_return;
    }
    QCoro::Task<> followEvents(APIClient) override
    {
        m_calls.append(u"events"_s);
        co_return;
    }

private:
    QStringList &m_calls;
};

// A Core that records what the launch and the poll loop asked of the operations of other parts.
class WatchedCore : public Core {
public:
    template <class... Args>
    explicit WatchedCore(Args &&...args)
        : Core(std::forward<Args>(args)...)
    {
        // Installed in the constructor, so the recorders are in place before a test runs any tick.
        useLiveSampling(m_sampling);
        // The poll loop's routing refreshes are recorded instead of run.
        CoreStateInjector(*this).replaceRoutingRefreshes(
            [this](APIClient) -> QCoro::Task<> {
                calls.append(u"restore"_s);
                co_return;
            },
            [this](APIClient) -> QCoro::Task<bool> {
                calls.append(u"policies"_s);
                co_return true;
            });
    }

    // Every target passed to changeTakeover, in order; the override returns no message and changes
    // nothing.
    QList<TakeoverMode> takeovers;
    // Calls to networkEnvironmentChanged, which the tests count as network recoveries.
    int recoveries = 0;
    int proxyRefreshes = 0;
    int subscriptionLists = 0;
    QStringList calls; // live-data operations, in order

    void networkEnvironmentChanged() override { ++recoveries; }
    void refreshSystemProxy() override { ++proxyRefreshes; }
    QCoro::Task<std::optional<QString>> changeTakeover(TakeoverMode target, bool, bool, std::optional<QUuid>, bool,
        TakeoverActionsRef, TakeoverSystemRef) override
    {
        takeovers.append(target);
        co_return std::nullopt;
    }

private:
    // Built from calls, which is declared earlier and so is already constructed when this member
    // is.
    RecordingSampling m_sampling { calls };
};

// Counts the liveness probes: one per tick of a loop that watches a root core.
class CountingProbe final : public ProcessProbe {
public:
    int signalZero(pid_t) const override
    {
        // EPERM makes the process count as alive but another user's, as the rootWatch rows show;
        // each call is one probe.
        ++probes;
        return EPERM;
    }
    std::optional<QString> commandName(pid_t) const override { return u"palvex"_s; }
    std::optional<QString> executablePath(pid_t) const override { return std::nullopt; }
    // Owned by root, matching the root core this probe is used with.
    std::optional<uid_t> ownerUid(pid_t) const override { return 0; }
    int sendSignal(pid_t, int) const override { return 0; }
    mutable int probes = 0;
};

// The reference core, started by the test as a core left by an earlier launch.
std::unique_ptr<QProcess> startReferenceCore(const QString &profile, quint16 apiPort)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(TestSupport::referenceCorePath());
    process->setArguments({ u"run"_s, profile });
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start();
    // Returns null when the process does not start or never becomes ready, so the caller's QVERIFY
    // fails instead of hanging.
    if (!process->waitForStarted(5000))
        return nullptr;
    // The core listens before it writes its token: a request made in between is refused, so it is
    // ready only once both are there.
    const QString tokenFile = AppPaths::fromEnvironment().apiTokenDirectory + u"/api-token-"_s + QString::number(apiPort);
    // Up to 100 tries of at most 100 ms to connect plus 50 ms of waiting each.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(u"127.0.0.1"_s, apiPort);
        if (socket.waitForConnected(100) && QFile::exists(tokenFile))
            return process;
        QTest::qWait(50);
    }
    return nullptr;
}

void stopReferenceCore(QProcess *process)
{
    // Already finished or never started: nothing to kill.
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(5000);
}

// Which ticks of a run called each live-data operation, as "0 2 4".
using TickCalls = QMap<QString, QString>;

// Flattens the map to "name: ticks; ..." in key order, so a failed QCOMPARE prints both sides
// readably.
QString describe(const TickCalls &calls)
{
    QStringList parts;
    for (auto it = calls.cbegin(); it != calls.cend(); ++it)
        parts.append(it.key() + u": "_s + it.value());
    return parts.join(u"; "_s);
}

} // namespace

// Lets TickCalls be a QTest data column.
Q_DECLARE_METATYPE(TickCalls)

class CoreStartupTest : public QObject, CoreFixture {
    Q_OBJECT

    void writeProfile(const QString &general)
    {
        // The rule section makes a complete profile; only the [General] lines differ between
        // tests.
        TestSupport::writeFile(profile, (u"[General]\n"_s + general + u"\n\n[Rule]\nFINAL,DIRECT\n"_s).toUtf8());
    }

    std::unique_ptr<WatchedCore> makeCore(bool discoverExisting)
    {
        // Stored before construction so the core loads this test's profile.
        defaults->setString(SettingsKeys::configPath.name, profile);
        // discoverExisting selects whether the launch clear-up runs; the tests then wait for
        // discovering() to turn false.
        auto core = std::make_unique<WatchedCore>(*defaults, std::nullopt, std::nullopt, discoverExisting, fakes->services());
        QObject::connect(&core->config(), &ConfigOperations::subscriptionsReceived, core.get(),
            [watched = core.get()] { ++watched->subscriptionLists; });
        return core;
    }

    // A profile whose control API listens on a free port.
    quint16 writeAPIProfile(const QString &extra = {})
    {
        // Two separate free ports, for the API and the HTTP listener.
        const quint16 apiPort = TestSupport::freeLoopbackPort();
        const quint16 httpPort = TestSupport::freeLoopbackPort();
        // extra is appended straight after the loglevel line, so it must begin with its own line
        // feed.
        writeProfile(u"api-listen = 127.0.0.1:"_s + QString::number(apiPort) + u"\nhttp-listen = 127.0.0.1:"_s
            + QString::number(httpPort) + u"\nloglevel = info"_s + extra);
        return apiPort;
    }

    // Runs ticks of one poll run on `core`, a second of the clock apart, and tells which ticks
    // called what. `between` runs after each tick.
    TickCalls runTicks(WatchedCore &core, int count, std::shared_ptr<CoreRun::PollRun> run = {},
        const std::function<void(int)> &between = {})
    {
        // Without a given run, a fresh PollRun is made current through its monitoring id, which
        // tick requires to accept it.
        if (!run) {
            run = std::make_shared<CoreRun::PollRun>();
            run->id = QUuid::createUuid();
            CoreStateInjector(core).setMonitoringID(run->id);
        }
        TickCalls calls;
        const auto note = [&calls](const QString &name, int tick) {
            // Ticks 0 and 2 of one operation give "0 2".
            calls[name] += (calls[name].isEmpty() ? QString() : u" "_s) + QString::number(tick);
        };
        for (int i = 0; i < count; ++i) {
            core.calls.clear();
            // Subscription reads go through the core run, not the recorders, so a changed last
            // poll time marks them.
            const CoreRun::MonotonicTime subscriptionsBefore = core.run().lastSubscriptionPoll();
            const bool goOn = QCoro::waitFor(CoreStateInjector(core).run().tick(run));
            // A tick that returns false ends the loop, and the loop here ends with it.
            if (!goOn)
                break;
            for (const QString &name : std::as_const(core.calls))
                note(name, run->tick);
            if (core.run().lastSubscriptionPoll() != subscriptionsBefore)
                note(u"subscriptions"_s, run->tick);
            if (between)
                between(run->tick);
            ++run->tick;
            // One second per tick, so an interval of n seconds shows as every n-th tick: the 5 s
            // statistics interval gives ticks 0, 5, 10.
            fakes->clock->advance(1s);
        }
        return calls;
    }

    QString pidFile(const Core &core) const { return core.logDir() + u'/' + CoreRun::pidFileName; }

    // A process the fakes report as alive, named like the core.
    void addCoreProcess(pid_t pid, int signalZeroErrno = 0)
    {
        // The first field is the errno signal zero gives (0: alive), then the command name,
        // executable and owner uid 0.
        fakes->processes->processes.insert(pid,
            FakeProcessProbe::Process { signalZeroErrno, u"palvex"_s, u"/opt/palvex/Resources/palvex"_s, 0 });
    }

private Q_SLOTS:
    void init()
    {
        // Without api-listen the launch clear-up skips the port check; the loop can only watch a
        // process.
        setUp(CoreProgram::inherited);
        // No control API: the clear-up skips the port, the poll loop only watches.
        writeProfile(u"http-listen = 127.0.0.1:6252"_s);
        // The intervals of the live data as the application has them: the tests step the clock.
        fakes->durations.statsInterval = 5s;
        fakes->durations.statsIntervalHidden = 30s;
        fakes->durations.subscriptionInterval = 60s;
    }

    void cleanup() { tearDown(); }

    // MARK: Clearing up at launch

    void connectedTunnelIsAdopted()
    {
        // The tunnel adoption succeeds, so the launch ends with the adopted core running.
        fakes->tunnel->adoptResult = true;
        defaults->setBool(SettingsKeys::autoStart.name, true);
        auto core = makeCore(true);
        QVERIFY(core->discovering());
        QTRY_VERIFY(!core->discovering());
        CoreStateInjector inspect(*core);
        QCOMPARE(core->state(), Core::State::running());
        QVERIFY(inspect.run().networkExtensionActive());
        QVERIFY(core->privileged());
        QCOMPARE(inspect.run().runningSummary(), std::optional(core->config().summary()));
        QVERIFY(inspect.run().hasPollTask());
        // Nothing else is asked, automatic start finds a core running, recovery is not needed.
        QCOMPARE(fakes->helper->statusCalls, 0);
        QVERIFY(!inspect.run().autoStarted());
        // Gives any queued automatic start time to run before checking that none did.
        QTest::qWait(20);
        QVERIFY(core->takeovers.isEmpty());
        QCOMPARE(core->recoveries, 0);
    }

    void daemonCore_data()
    {
        QTest::addColumn<bool>("stopFails");
        QTest::addColumn<bool>("endsOnStop");
        QTest::addColumn<QString>("failure"); // empty: stopped
        QTest::newRow("stopped") << false << true << QString();
        QTest::newRow("daemon refuses") << true << true << u"无法停止现有内核：helper: timed out"_s;
        QTest::newRow("does not end") << false << false << u"无法停止现有内核：内核停止超时 (pid 77)"_s;
    }

    void daemonCore()
    {
        QFETCH(bool, stopFails);
        QFETCH(bool, endsOnStop);
        QFETCH(QString, failure);
        // EPERM: alive but another user's, so the core can only be stopped through the helper.
        addCoreProcess(77, EPERM);
        // The helper reports pid 77 as its core.
        fakes->helper->statusResult = 77;
        if (stopFails)
            fakes->helper->stopResult = ServiceResult<>::failure(u"helper: timed out"_s);
        auto *processes = fakes->processes.get();
        if (endsOnStop)
            fakes->helper->onStop = [processes] { processes->processes.remove(77); };
        auto core = makeCore(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->discovering(), 5000);
        CoreStateInjector inspect(*core);
        // The helper is asked to stop exactly once, and no privileged command is sent: the pid
        // file is not used for this core.
        QCOMPARE(fakes->helper->stopCalls, 1);
        QVERIFY(fakes->privileged->commands.isEmpty());
        QVERIFY(!inspect.run().hasPollTask());
        if (failure.isEmpty()) {
            QCOMPARE(core->state(), Core::State::stopped());
            QCOMPARE(inspect.run().rootPID(), std::nullopt);
            QVERIFY(!core->privileged());
            // Once the old core is gone the network environment is recovered once.
            QCOMPARE(core->recoveries, 1);
        } else {
            // The state carries the expected failure text; the core stays recorded as root through
            // the helper, with its summary, and no loop watches it.
            QCOMPARE(core->state(), Core::State::failed(failure));
            QCOMPARE(inspect.run().rootPID(), std::optional<qint32>(77));
            QVERIFY(inspect.run().rootViaHelper());
            QVERIFY(core->privileged());
            QCOMPARE(inspect.run().runningSummary(), std::optional(core->config().summary()));
            // A core is still recorded: no recovery.
            QCOMPARE(core->recoveries, 0);
        }
    }

    void daemonFailureMovesOn()
    {
        // The helper cannot report its status; the launch goes on as if no daemon core existed and
        // records no error.
        fakes->helper->statusResult = ServiceResult<qint32>::failure(u"helper: timed out"_s);
        auto core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        QCOMPARE(fakes->helper->statusCalls, 1);
        QCOMPARE(fakes->helper->stopCalls, 0);
        QCOMPARE(core->state(), Core::State::stopped());
        QCOMPARE(core->lastActionError(), std::nullopt);
    }

    void pidFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<int>("signalZeroErrno"); // -1: no such process
        QTest::addColumn<QString>("executable"); // empty: unreadable
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("interrupted");

        const QString core = u"/opt/palvex/Resources/palvex"_s;
        // Only the content, errno, executable and command differ between rows; interrupted says
        // whether one privileged interrupt is expected.
        QTest::newRow("no file") << QByteArray("-") << 0 << core << u"palvex"_s << false;
        // White space around the number is trimmed.
        QTest::newRow("white space around") << QByteArray(" \t4242 \r\n") << 0 << core << u"palvex"_s << true;
        // Zero, negative and non-numeric contents name no process.
        QTest::newRow("zero") << QByteArray("0\n") << 0 << core << u"palvex"_s << false;
        QTest::newRow("negative") << QByteArray("-4242") << 0 << core << u"palvex"_s << false;
        QTest::newRow("no number") << QByteArray("pid") << 0 << core << u"palvex"_s << false;
        QTest::newRow("gone") << QByteArray("4242") << -1 << core << u"palvex"_s << false;
        // Another user's process whose executable cannot be read is still interrupted, judged by
        // its command name alone.
        QTest::newRow("another user's core") << QByteArray("4242") << EPERM << QString() << u"palvex"_s << true;
        QTest::newRow("full path") << QByteArray("4242") << 0 << core << u"palvex"_s << true;
        // An executable reported with " (deleted)" still counts as the core.
        QTest::newRow("rebuilt since it started") << QByteArray("4242") << 0 << core + u" (deleted)"_s
                                                  << u"palvex"_s << true;
        // A name that only begins with the core's name does not count.
        QTest::newRow("prefix only") << QByteArray("4242") << 0 << u"/usr/bin/palvexd"_s << u"palvexd"_s << false;
        QTest::newRow("other program") << QByteArray("4242") << 0 << u"/usr/bin/bash"_s << u"bash"_s << false;
    }

    void pidFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, signalZeroErrno);
        QFETCH(QString, executable);
        QFETCH(QString, command);
        QFETCH(bool, interrupted);

        // -1 leaves the pid out of the process table, so the probe finds nothing there.
        if (signalZeroErrno >= 0)
            fakes->processes->processes.insert(4242,
                FakeProcessProbe::Process { signalZeroErrno, command, executable, 0 });
        auto *processes = fakes->processes.get();
        // Any privileged command removes the process, so a sent interrupt appears to work.
        fakes->privileged->effect = [processes](const QStringList &) { processes->processes.remove(4242); };
        {
            // The file is read at launch only; the clear-up never writes or removes it.
            auto probeCore = makeCore(false);
            // A core built without the clear-up supplies the log directory path; it is destroyed
            // at the end of the block, before the core under test is built.
            if (content != "-")
                TestSupport::writeFile(pidFile(*probeCore), content);
        }
        auto core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        // In every row the launch ends stopped, with no root pid and one recovery, whether a
        // process was interrupted or not.
        QCOMPARE(core->state(), Core::State::stopped());
        QCOMPARE(core->run().rootPID(), std::nullopt);
        QVERIFY(!core->privileged());
        if (interrupted) {
            QCOMPARE(fakes->privileged->commands.size(), 1);
            // The interrupt is built by CoreStop::interruptCommand from the pid, the command name
            // and this user's uid.
            QCOMPARE(fakes->privileged->commands.first(), CoreStop::interruptCommand(4242, u"palvex"_s, ::getuid()));
        } else {
            QVERIFY(fakes->privileged->commands.isEmpty());
        }
        QCOMPARE(QFile::exists(pidFile(*core)), content != "-");
        QCOMPARE(core->recoveries, 1);
    }

    void pidFileCoreNotStopped()
    {
        addCoreProcess(4242);
        // The privileged command fails with "Cancelled".
        fakes->privileged->result = ServiceResult<QString>::failure(u"Cancelled"_s);
        auto core = makeCore(false);
        TestSupport::writeFile(pidFile(*core), "4242\n");
        core.reset();
        core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        CoreStateInjector inspect(*core);
        // The failure text becomes the state; the process stays recorded as root, not through the
        // helper, with no loop watching and no recovery.
        QCOMPARE(core->state(), Core::State::failed(u"Cancelled"_s));
        QCOMPARE(inspect.run().rootPID(), std::optional<qint32>(4242));
        QVERIFY(!inspect.run().rootViaHelper());
        QVERIFY(core->privileged());
        QVERIFY(!inspect.run().hasPollTask());
        QCOMPARE(core->recoveries, 0);
    }

    // MARK: Automatic start

    void autoStartTarget_data()
    {
        QTest::addColumn<QString>("stored"); // empty: none stored
        QTest::addColumn<bool>("profileEnhanced");
        QTest::addColumn<TakeoverMode>("target");
        // A stored mode is used whatever the profile says; "off" and unknown text are not. After
        // "off" the target is system, and after unknown text it follows the profile, as with no
        // stored mode.
        QTest::newRow("enhanced") << u"enhanced"_s << false << TakeoverMode::enhanced;
        QTest::newRow("system over an enhanced profile") << u"system"_s << true << TakeoverMode::system;
        QTest::newRow("off") << u"off"_s << true << TakeoverMode::system;
        QTest::newRow("none, enhanced profile") << QString() << true << TakeoverMode::enhanced;
        QTest::newRow("none") << QString() << false << TakeoverMode::system;
        QTest::newRow("other text") << u"tunnel"_s << true << TakeoverMode::enhanced;
    }

    void autoStartTarget()
    {
        QFETCH(QString, stored);
        QFETCH(bool, profileEnhanced);
        QFETCH(TakeoverMode, target);
        if (profileEnhanced)
            writeProfile(u"http-listen = 127.0.0.1:6252\nenhanced-mode = true"_s);
        if (!stored.isEmpty())
            defaults->setString(SettingsKeys::lastTakeoverMode.name, stored);
        defaults->setBool(SettingsKeys::autoStart.name, true);
        auto core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        // The automatic start follows the clear-up, so the test waits for it.
        QTRY_COMPARE(core->takeovers.size(), 1);
        QCOMPARE(core->takeovers.first(), target);
        QVERIFY(core->run().autoStarted());
        QCOMPARE(core->recoveries, 0);

        // Once per launch, whoever asks again.
        core->run().requestAutomaticStart();
        QTest::qWait(20);
        QCOMPARE(core->takeovers.size(), 1);
    }

    void autoStartWaitsForClearUp()
    {
        defaults->setBool(SettingsKeys::autoStart.name, true);
        auto core = makeCore(true);
        // The main window shows before the clear-up has run.
        core->run().requestAutomaticStart();
        // Asked during the clear-up, the start is held back, not refused: after the clear-up
        // exactly one takeover follows.
        QVERIFY(!core->run().autoStarted());
        QTRY_VERIFY(!core->discovering());
        QTRY_COMPARE(core->takeovers.size(), 1);
    }

    void autoStartRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("setting off") << u"off"_s;
        QTest::newRow("root core") << u"root"_s;
        QTest::newRow("tunnel") << u"tunnel"_s;
        QTest::newRow("child") << u"child"_s;
    }

    void autoStartRefusals()
    {
        QFETCH(QString, situation);
        defaults->setBool(SettingsKeys::autoStart.name, situation != u"off"_s);
        defaults->setString(SettingsKeys::lastTakeoverMode.name, u"system"_s);
        // No clear-up here, so the request is judged at once by the situation set up below.
        auto core = makeCore(false);
        CoreStateInjector inspect(*core);
        // Declared after core, so it is destroyed first; setProcess(nullptr) at the end clears the
        // core's pointer before that.
        QProcess child;
        if (situation == u"root"_s)
            inspect.setRootPID(4242);
        else if (situation == u"tunnel"_s)
            inspect.setNetworkExtensionActive(true);
        else if (situation == u"child"_s)
            inspect.setProcess(&child);
        core->run().requestAutomaticStart();
        QTest::qWait(20);
        QVERIFY(core->takeovers.isEmpty());
        QVERIFY(!inspect.run().autoStarted());
        inspect.setProcess(nullptr);
    }

    // MARK: Clearing up a core on the control API port (the reference core)

    void apiPortCore_data()
    {
        // Each row sets the reference core's status and HTTP answers through the hooks.
        QTest::addColumn<QByteArray>("statusHook"); // PALVEX_TEST_STATUS
        QTest::addColumn<QByteArray>("httpHook"); // PALVEX_TEST_HTTP_STATUS
        QTest::addColumn<QString>("outcome"); // "stopped", "kept", "kept after wait"
        QTest::newRow("shut down") << QByteArray() << QByteArray() << u"stopped"_s;
        // The status reports enhanced mode, and the shutdown request gets HTTP 409.
        QTest::newRow("shutdown refused") << QByteArray("enhanced_mode=true") << QByteArray("shutdown=409")
                                          << u"kept"_s;
        QTest::newRow("does not end") << QByteArray("pid=") << QByteArray() << u"kept after wait"_s;
    }

    void apiPortCore()
    {
        QFETCH(QByteArray, statusHook);
        QFETCH(QByteArray, httpHook);
        QFETCH(QString, outcome);
        const quint16 apiPort = writeAPIProfile();
        // The pid it reports is one that lives on: this test's own process.
        if (statusHook == "pid=")
            statusHook += QByteArray::number(::getpid());
        ScopedEnv hooks("PALVEX_TEST_HOOKS", "1");
        // Marked as the daemon's launcher marks a core it starts: its status says privileged.
        ScopedEnv marked("PALVEX_PRIVILEGED_LAUNCH", "1");
        std::optional<ScopedEnv> status;
        if (!statusHook.isEmpty())
            status.emplace("PALVEX_TEST_STATUS", statusHook);
        std::optional<ScopedEnv> http;
        if (!httpHook.isEmpty())
            http.emplace("PALVEX_TEST_HTTP_STATUS", httpHook);
        auto left = startReferenceCore(profile, apiPort);
        QVERIFY(left);
        const qint32 leftPid = qint32(left->processId());

        // The active profile says nothing of enhanced mode; the core's status does.
        fakes->durations.rootStatusTimeout = 2s;
        fakes->durations.rootShutdownTimeout = 10s;
        // A core expected to stop gets 5 s to exit; the kept rows get 300 ms so the timeout row
        // stays short.
        fakes->durations.exitWait = outcome == u"stopped"_s ? 5000ms : 300ms;
        CoreServices services = fakes->services();
        // The real process table, since the pid to check belongs to a real process.
        services.processes = std::make_shared<SystemProcessProbe>();
        defaults->setString(SettingsKeys::configPath.name, profile);
        // Built directly instead of through makeCore, to pass the changed services.
        WatchedCore core(*defaults, std::nullopt, std::nullopt, true, services);
        QTRY_VERIFY_WITH_TIMEOUT(!core.discovering(), 10000);
        CoreStateInjector inspect(core);
        // The helper's status is asked once before the port is tried.
        QCOMPARE(fakes->helper->statusCalls, 1);

        if (outcome == u"stopped"_s) {
            // It ended by its own shutdown, before the clear-up finished.
            QCOMPARE(left->state(), QProcess::NotRunning);
            QCOMPARE(left->exitStatus(), QProcess::NormalExit);
            QCOMPARE(left->exitCode(), 0);
            QCOMPARE(core.state(), Core::State::stopped());
            QCOMPARE(inspect.run().rootPID(), std::nullopt);
            QVERIFY(!core.privileged());
            QCOMPARE(inspect.run().runningSummary(), std::nullopt);
            QCOMPARE(core.lastActionError(), std::nullopt);
            QVERIFY(!inspect.run().hasPollTask());
            QCOMPARE(core.recoveries, 1);
        } else {
            // The kept core is the reference core itself; after the wait the core watches the pid
            // its status reported, this process.
            const qint32 watched = outcome == u"kept"_s ? leftPid : qint32(::getpid());
            QCOMPARE(core.state(), Core::State::running());
            QCOMPARE(inspect.run().rootPID(), std::optional(watched));
            QVERIFY(!inspect.run().rootViaHelper());
            QVERIFY(core.privileged());
            QVERIFY(inspect.run().runningSummary());
            QCOMPARE(inspect.run().runningSummary()->apiPort, std::optional<qint64>(apiPort));
            // Enhanced mode comes from the core's status, not from the profile.
            QCOMPARE(inspect.run().runningSummary()->enhancedMode, outcome == u"kept"_s);
            QCOMPARE(core.lastActionError(),
                std::optional(outcome == u"kept"_s ? u"test hook 409"_s : CoreStop::timeoutMessage(watched)));
            QVERIFY(inspect.run().hasPollTask());
            QCOMPARE(core.recoveries, 0);
            // Keep the watch on this process from ending anything: the run is simply dropped.
            inspect.setRootPID(std::nullopt);
            CoreStateInjector(core).setState(Core::State::stopped());
        }
        stopReferenceCore(left.get());
    }

    // The core on the port names the profile it runs; a FIFO there is never read (a read would wait
    // for a writer, on the main thread), so the kept core's summary comes from the empty text.
    void reportedProfileThatIsNoFileIsNotRead()
    {
        const quint16 apiPort = writeAPIProfile();
        const QString fifo = home->path() + u"/reported.conf"_s;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Whoever opens the FIFO to read gets a profile of another port.
        std::signal(SIGPIPE, SIG_IGN);
        std::atomic<bool> done = false;
        std::thread writer([&done, path = QFile::encodeName(fifo)] {
            while (!done) {
                // O_NONBLOCK makes open fail at once while nobody has the FIFO open for reading,
                // so the loop only writes when a reader has opened it.
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    const char text[] = "[General]\napi-listen = 127.0.0.1:1\n";
                    [[maybe_unused]] const ssize_t written = ::write(fd, text, sizeof text - 1);
                    ::close(fd);
                }
                std::this_thread::sleep_for(5ms);
            }
        });
        ScopedEnv hooks("PALVEX_TEST_HOOKS", "1");
        // The reference core's status names the FIFO as its profile.
        ScopedEnv status("PALVEX_TEST_STATUS", "config=" + QFile::encodeName(fifo));
        // The shutdown is refused, so the core is kept and its summary is built.
        ScopedEnv http("PALVEX_TEST_HTTP_STATUS", "shutdown=409");
        auto left = startReferenceCore(profile, apiPort);
        QVERIFY(left);

        fakes->durations.rootStatusTimeout = 2s;
        fakes->durations.rootShutdownTimeout = 10s;
        CoreServices services = fakes->services();
        services.processes = std::make_shared<SystemProcessProbe>(); // the kept core is watched for real
        defaults->setString(SettingsKeys::configPath.name, profile);
        WatchedCore core(*defaults, std::nullopt, std::nullopt, true, services);
        QTRY_VERIFY_WITH_TIMEOUT(!core.discovering(), 10000);
        // Stops the writer only after the clear-up, so a read of the FIFO at any point would have
        // found a writer.
        done = true;
        writer.join();
        CoreStateInjector inspect(core);
        QCOMPARE(core.state(), Core::State::running());
        QVERIFY(inspect.run().runningSummary());
        // A read of the FIFO would have given port 1; no port shows the summary came from empty
        // text.
        QCOMPARE(inspect.run().runningSummary()->apiPort, std::nullopt);
        inspect.setRootPID(std::nullopt);
        CoreStateInjector(core).setState(Core::State::stopped());
        stopReferenceCore(left.get());
    }

    void apiPortCoreWithoutStatus_data()
    {
        QTest::addColumn<QList<PortOwner>>("owners");
        QTest::addColumn<bool>("interruptFails");
        QTest::addColumn<QString>("failure"); // empty: stopped
        const PortOwner nginx { u"nginx"_s, 812 };
        // A listener with another name is never taken for the core.
        QTest::newRow("no listener named like the core") << QList<PortOwner> { nginx } << false
                                                          << CoreRun::unknownPidMessage;
        // 4294967296 is 2^32, beyond the range of a pid, so the listener is not used.
        QTest::newRow("pid out of range") << QList<PortOwner> { PortOwner { u"palvex"_s, 4294967296 } } << false
                                          << CoreRun::unknownPidMessage;
        // Among several listeners the one named like the core is chosen.
        QTest::newRow("interrupted") << QList<PortOwner> { nginx, PortOwner { u"palvex"_s, 4242 } } << false
                                     << QString();
        QTest::newRow("interrupt refused") << QList<PortOwner> { PortOwner { u"palvex"_s, 4242 } } << true
                                           << u"Cancelled"_s;
    }

    void apiPortCoreWithoutStatus()
    {
        QFETCH(QList<PortOwner>, owners);
        QFETCH(bool, interruptFails);
        QFETCH(QString, failure);
        const quint16 apiPort = writeAPIProfile();
        ScopedEnv hooks("PALVEX_TEST_HOOKS", "1");
        // The status request gets 404, so the core on the port cannot say who it is and the port
        // table is searched.
        ScopedEnv http("PALVEX_TEST_HTTP_STATUS", "status=404");
        auto left = startReferenceCore(profile, apiPort);
        QVERIFY(left);

        // The listener found is a scripted one: the fakes stand for the port table and the prompt.
        fakes->portOwners->set(apiPort, owners);
        addCoreProcess(4242);
        auto *processes = fakes->processes.get();
        if (interruptFails)
            fakes->privileged->result = ServiceResult<QString>::failure(u"Cancelled"_s);
        else
            fakes->privileged->effect = [processes](const QStringList &) { processes->processes.remove(4242); };
        fakes->durations.rootStatusTimeout = 2s;
        auto core = makeCore(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->discovering(), 10000);
        CoreStateInjector inspect(*core);
        // The port table is searched exactly once.
        QCOMPARE(fakes->portOwners->lookups(), 1);
        QVERIFY(!inspect.run().hasPollTask());
        if (failure.isEmpty()) {
            QCOMPARE(core->state(), Core::State::stopped());
            QCOMPARE(fakes->privileged->commands.size(), 1);
            QCOMPARE(inspect.run().rootPID(), std::nullopt);
            QVERIFY(!core->privileged());
        } else if (failure == CoreRun::unknownPidMessage) {
            QCOMPARE(core->state(), Core::State::failed(failure));
            QVERIFY(fakes->privileged->commands.isEmpty());
            // The listener named nothing to stop, so no root pid is recorded.
            QCOMPARE(inspect.run().rootPID(), std::nullopt);
            QVERIFY(!core->privileged());
        } else {
            QCOMPARE(core->state(), Core::State::failed(failure));
            // The interrupt was refused: pid 4242 stays recorded as root, and the state carries
            // the refusal's text.
            QCOMPARE(inspect.run().rootPID(), std::optional<qint32>(4242));
            QVERIFY(core->privileged());
        }
        stopReferenceCore(left.get());
    }

    void nothingOnAPIPort()
    {
        // The API port is free, so the clear-up finds nothing, searches no port table and records
        // no error.
        writeAPIProfile();
        auto core = makeCore(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->discovering(), 5000);
        QCOMPARE(core->state(), Core::State::stopped());
        QCOMPARE(fakes->portOwners->lookups(), 0);
        QCOMPARE(core->lastActionError(), std::nullopt);
        QCOMPARE(core->recoveries, 1);
    }

    // MARK: Poll loop

    void loopWithoutRunReturns()
    {
        auto core = makeCore(false);
        CoreStateInjector inspect(*core);
        const QUuid before = inspect.run().monitoringID();
        // An event task is present, so the test can tell whether any clean-up cancelled it.
        inspect.setEventTask(TaskHandle {});
        // The core is stopped, so the loop returns without taking over the monitoring id.
        CoreStateInjector(*core).startPollRun();
        QTest::qWait(20);
        QCOMPARE(inspect.run().monitoringID(), before);
        // No clean-up ran: the event task of whatever owns it stays.
        QVERIFY(inspect.live().eventStreamFollowed());
    }

    void rootWatch_data()
    {
        QTest::addColumn<int>("signalZeroErrno");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<QString>("outcome");
        // EPERM: another user's process that is still alive is kept running.
        QTest::newRow("another user's process is alive") << EPERM << false << u"running"_s;
        // A vanished root core fails the run with an exit status of 1, unless a stop was under
        // way, which ends as stopped.
        QTest::newRow("gone") << ESRCH << false << u"failed"_s;
        QTest::newRow("gone while stopping") << ESRCH << true << u"stopped"_s;
    }

    void rootWatch()
    {
        QFETCH(int, signalZeroErrno);
        QFETCH(bool, stopping);
        QFETCH(QString, outcome);
        auto core = makeCore(false);
        CoreStateInjector inspect(*core);
        // For ESRCH the pid is left out of the table, so the probe finds no process.
        if (signalZeroErrno != ESRCH)
            addCoreProcess(4242, signalZeroErrno);
        inspect.setRootPID(4242);
        inspect.setStopping(stopping);
        CoreStateInjector(*core).setState(Core::State::running());
        CoreStateInjector(*core).startPollRun();
        if (outcome == u"running"_s) {
            QTest::qWait(50);
            QCOMPARE(core->state(), Core::State::running());
            QCOMPARE(inspect.run().rootPID(), std::optional<qint32>(4242));
        } else if (outcome == u"failed"_s) {
            QTRY_COMPARE(core->state(), Core::State::failed(u"the core exited with status 1"_s));
            QCOMPARE(inspect.run().rootPID(), std::nullopt);
        } else {
            QTRY_COMPARE(core->state(), Core::State::stopped());
            QCOMPARE(inspect.run().rootPID(), std::nullopt);
        }
    }

    void rootLogFollowedWhileStreamDown_data()
    {
        QTest::addColumn<bool>("eventsConnected");
        QTest::newRow("stream down") << false;
        QTest::newRow("stream connected") << true;
    }

    void rootLogFollowedWhileStreamDown()
    {
        QFETCH(bool, eventsConnected);
        auto core = makeCore(false);
        CoreStateInjector inspect(*core);
        addCoreProcess(4242, EPERM);
        inspect.setRootPID(4242);
        CoreStateInjector(*core).setEventsConnected(eventsConnected);
        CoreStateInjector(*core).setState(Core::State::running());
        const QByteArray line = "[2025-01-02T03:04:05Z INFO] hello from root\n";
        // The root core's log, which the loop reads from a stored offset.
        TestSupport::writeFile(core->logDir() + u"/core.log"_s, line);
        runTicks(*core, 2);
        if (eventsConnected) {
            // The stream brings the lines; the file is left where it was.
            QCOMPARE(inspect.run().logOffset(), 0u);
            // When the root core is gone its log is read one last time, stream or not.
            fakes->processes->processes.remove(4242);
            runTicks(*core, 1);
            // Once the process is gone the file is read to its end, stream or not.
            QCOMPARE(inspect.run().logOffset(), quint64(line.size()));
        } else {
            QCOMPARE(inspect.run().logOffset(), quint64(line.size()));
            QTRY_VERIFY(std::any_of(core->logs().cbegin(), core->logs().cend(),
                [](const LogLine &logLine) { return logLine.message == u"hello from root"_s; }));
        }
        inspect.setRootPID(std::nullopt);
        CoreStateInjector(*core).setState(Core::State::stopped());
    }

    void tickIntervalFollowsState()
    {
        // Each tick probes the root core once, so probes counts the ticks.
        auto probe = std::make_shared<CountingProbe>();
        CoreServices services = fakes->services();
        services.processes = probe;
        // A short interval while starting and a long one while running make the two kinds of wait
        // easy to tell apart.
        services.durations.pollStarting = 10ms;
        services.durations.pollRunning = 60s;
        defaults->setString(SettingsKeys::configPath.name, profile);
        WatchedCore core(*defaults, std::nullopt, std::nullopt, false, services);
        CoreStateInjector inspect(core);
        inspect.setRootPID(4242);
        CoreStateInjector(core).setState(Core::State::starting());
        CoreStateInjector(core).startPollRun();
        // The loop's waits go through the test clock, which notes each one.
        const QList<std::chrono::milliseconds> &sleeps = fakes->clock->sleeps;
        // At least 5 ticks and 4 waits, all of the starting interval, before the state changes.
        QTRY_VERIFY(probe->probes >= 5 && sleeps.size() >= 4);
        QVERIFY(std::all_of(sleeps.cbegin(), sleeps.cend(), [](auto delay) { return delay == 10ms; }));
        CoreStateInjector(core).setState(Core::State::running());
        // The wait under way ends at its short interval; every wait after the next tick is long.
        QTRY_VERIFY(!sleeps.isEmpty() && sleeps.last() == 60s);
        // Each short wait is followed by a tick, and one tick came before any wait, so with n
        // short waits there were n + 1 ticks and then one long wait: n + 1 waits and n + 1 probes.
        const qsizetype shortWaits = std::count(sleeps.cbegin(), sleeps.cend(), 10ms);
        QCOMPARE(sleeps.size(), shortWaits + 1);
        QCOMPARE(probe->probes, int(shortWaits) + 1);
        inspect.setRootPID(std::nullopt);
        CoreStateInjector(core).setState(Core::State::stopped());
    }

    void cancelEndsSleepAndCleansUp_data()
    {
        QTest::addColumn<bool>("newerRun");
        QTest::newRow("current run") << false;
        QTest::newRow("newer run began") << true;
    }

    void cancelEndsSleepAndCleansUp()
    {
        QFETCH(bool, newerRun);
        // A long interval, so the loop is still asleep when it is cancelled and the cancel must
        // end the wait.
        fakes->durations.pollRunning = 60s;
        auto core = makeCore(false);
        CoreStateInjector inspect(*core);
        CoreStateInjector(*core).setState(Core::State::running());
        CoreStateInjector(*core).startPollRun();
        QTest::qWait(20); // the first tick has run; the loop sleeps
        const TaskHandle events;
        inspect.setEventTask(events);
        // A newer run has taken the monitoring id; the cancelled run then leaves the event task
        // alone.
        if (newerRun)
            inspect.setMonitoringID(QUuid::createUuid());
        inspect.cancelPollTask();
        if (newerRun) {
            QTest::qWait(100);
            QVERIFY(inspect.live().eventStreamFollowed());
            QVERIFY(!events.token.isCancelled());
        } else {
            // The current run's cancel cancels the event task and stops following the stream.
            QTRY_VERIFY_WITH_TIMEOUT(!inspect.live().eventStreamFollowed(), 1000);
            QVERIFY(events.token.isCancelled());
        }
    }

    void readiness_data()
    {
        // "foreign child" is a started child that the core's status does not name.
        QTest::addColumn<QString>("who"); // "child", "foreign child", "tunnel", "preview"
        QTest::addColumn<bool>("becomesRunning");
        QTest::newRow("the started child") << u"child"_s << true;
        QTest::newRow("another core on the port") << u"foreign child"_s << false;
        QTest::newRow("tunnel accepts any core") << u"tunnel"_s << true;
        QTest::newRow("preview accepts any core") << u"preview"_s << true;
    }

    void readiness()
    {
        QFETCH(QString, who);
        QFETCH(bool, becomesRunning);
        const quint16 apiPort = writeAPIProfile();
        ScopedEnv hooks("PALVEX_TEST_HOOKS", "1");
        // Every core but the started child reports some other process as its own.
        std::optional<ScopedEnv> status;
        if (who != u"child"_s)
            status.emplace("PALVEX_TEST_STATUS", "pid=1,enhanced_mode=true");
        auto coreProcess = startReferenceCore(profile, apiPort);
        QVERIFY(coreProcess);
        fakes->durations.pollStarting = 20ms;

        std::unique_ptr<WatchedCore> core;
        if (who == u"preview"_s) {
            // A preview core attached to the reference core's port; it runs its own loop, so no
            // state or poll run is set up here.
            E2ELaunch attachment { u"127.0.0.1"_s, apiPort, profile, u"editor-rules"_s, home->path() + u"/ready.json"_s,
                std::nullopt, u"dev.palvex.e2e.TEST"_s };
            core = std::make_unique<WatchedCore>(*defaults, std::nullopt, attachment, false, fakes->services());
        } else {
            core = makeCore(false);
            CoreStateInjector inspect(*core);
            // The summary a start of this profile would have recorded.
            inspect.setRunningSummary(core->config().summary());
            if (who == u"tunnel"_s)
                inspect.setNetworkExtensionActive(true);
            else
                inspect.setProcess(coreProcess.get());
            CoreStateInjector(*core).setState(Core::State::starting());
            CoreStateInjector(*core).startPollRun();
        }
        CoreStateInjector inspect(*core);
        if (becomesRunning) {
            QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 5000);
            // Becoming ready restores routing once and refreshes the system proxy once.
            QCOMPARE(core->calls.count(u"restore"_s), 1);
            QCOMPARE(core->proxyRefreshes, 1);
            if (who != u"preview"_s)
                QCOMPARE(inspect.run().runningSummary()->enhancedMode, who != u"child"_s);
        } else {
            // Asked every tick, never accepted: no time limit ends the starting state.
            QTest::qWait(400);
            QCOMPARE(core->state(), Core::State::starting());
            // No refresh runs while the core is not accepted.
            QVERIFY(core->calls.isEmpty());
            // The same answers, once the tunnel counts, make it ready.
            inspect.setNetworkExtensionActive(true);
            QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 5000);
        }
        inspect.setProcess(nullptr);
        inspect.setNetworkExtensionActive(false);
        CoreStateInjector(*core).setState(Core::State::stopped());
        stopReferenceCore(coreProcess.get());
    }

    void refreshGates_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<TickCalls>("expected");
        // With the clock moving a second per tick, visible and with the stream down, policies are
        // refreshed every 2 ticks, traffic and connections every tick, statistics every 5 s and
        // subscriptions at the start of the run; the event stream is set off at tick 0.
        const QString everyTick = u"0 1 2 3 4 5 6 7 8 9 10 11"_s;
        QTest::newRow("window, stream down") << u"window"_s << 12
                                             << TickCalls { { u"policies"_s, u"0 2 4 6 8 10"_s },
                                                    { u"events"_s, u"0"_s }, { u"traffic"_s, everyTick },
                                                    { u"connections"_s, everyTick }, { u"subscriptions"_s, u"0"_s },
                                                    { u"stats"_s, u"0 5 10"_s } };
        // Active connections are refreshed only while an observer is registered.
        QTest::newRow("window, active connections shown")
            << u"window, observed"_s << 12
            << TickCalls { { u"policies"_s, u"0 2 4 6 8 10"_s }, { u"events"_s, u"0"_s }, { u"traffic"_s, everyTick },
                   { u"connections"_s, everyTick }, { u"active"_s, everyTick }, { u"subscriptions"_s, u"0"_s },
                   { u"stats"_s, u"0 5 10"_s } };
        // A connected stream brings traffic, connections and active connections itself, so only
        // policies, subscriptions and statistics are polled.
        QTest::newRow("stream connected")
            << u"stream, observed"_s << 12
            << TickCalls { { u"policies"_s, u"0 2 4 6 8 10"_s }, { u"subscriptions"_s, u"0"_s },
                   { u"stats"_s, u"0 5 10"_s } };
        const QString tenths = u"0 10 20 30 40 50 60 70"_s;
        // Without a window policies and traffic come every 10 s, statistics every 30 s and
        // subscriptions every 60 s; 71 ticks reach tick 70.
        QTest::newRow("no window") << u"hidden, observed"_s << 71
                                   << TickCalls { { u"policies"_s, tenths }, { u"traffic"_s, tenths },
                                          { u"subscriptions"_s, u"0 60"_s }, { u"stats"_s, u"0 30 60"_s } };
        // While starting no tick runs any refresh.
        QTest::newRow("starting") << u"starting"_s << 3 << TickCalls {};
    }

    void refreshGates()
    {
        QFETCH(QString, situation);
        QFETCH(int, ticks);
        QFETCH(TickCalls, expected);
        writeAPIProfile(); // nothing listens there: every request of the loop fails at once
        auto core = makeCore(false);
        CoreStateInjector inspect(*core);
        // "main" is the observer name the feed also uses for the window.
        if (situation.contains(u"observed"_s))
            inspect.addActiveConnectionObserver(u"main"_s);
        if (situation.startsWith(u"hidden"_s))
            core->feed().setWindowVisible(false, u"main"_s);
        if (situation.startsWith(u"stream"_s)) {
            // A present event task that counts as connected makes the stream followed and up.
            inspect.setEventTask(TaskHandle {});
            CoreStateInjector(*core).setEventsConnected(true);
        }
        CoreStateInjector(*core).setState(situation == u"starting"_s ? Core::State::starting() : Core::State::running());
        QCOMPARE(describe(runTicks(*core, ticks)), describe(expected));
        CoreStateInjector(*core).setState(Core::State::stopped());
    }

    void modeAndSubscriptionsFromTheCore_data()
    {
        QTest::addColumn<bool>("changingMode");
        QTest::newRow("published") << false;
        QTest::newRow("a mode change is under way") << true;
    }

    void modeAndSubscriptionsFromTheCore()
    {
        QFETCH(bool, changingMode);
        const quint16 apiPort = writeAPIProfile();
        auto coreProcess = startReferenceCore(profile, apiPort);
        QVERIFY(coreProcess);
        auto core = makeCore(false);
        CoreStateInjector(*core).setMode(u"direct"_s);
        CoreStateInjector(*core).setChangingMode(changingMode);
        CoreStateInjector(*core).setState(Core::State::running());
        // The first tick reads the mode and the subscriptions; the 60 s interval keeps the second
        // from reading them again.
        runTicks(*core, 2);
        // The reference core runs in rule mode; a mode change in flight keeps what it shows.
        QCOMPARE(core->routing().mode(), changingMode ? u"direct"_s : u"rule"_s);
        // The subscriptions are received once.
        QCOMPARE(core->subscriptionLists, 1);
        CoreStateInjector(*core).setChangingMode(false);
        CoreStateInjector(*core).setState(Core::State::stopped());
        stopReferenceCore(coreProcess.get());
    }

    void answersOfAnOlderRunAreDropped()
    {
        const quint16 apiPort = writeAPIProfile();
        ScopedEnv hooks("PALVEX_TEST_HOOKS", "1");
        // The reference core answers mode and subscriptions 300 ms late, after the newer run began
        // at 100 ms.
        ScopedEnv delay("PALVEX_TEST_DELAY", "mode=300,subscriptions=300");
        auto coreProcess = startReferenceCore(profile, apiPort);
        QVERIFY(coreProcess);
        auto core = makeCore(false);
        CoreStateInjector(*core).setMode(u"direct"_s);
        CoreStateInjector(*core).setState(Core::State::running());
        // A newer run begins while the answers are on their way.
        QTimer::singleShot(100, core.get(), [&core] { CoreStateInjector(*core).setMonitoringID(QUuid::createUuid()); });
        // The tick belongs to the run made current when it started; its late answers come after
        // another run took over.
        const TickCalls calls = runTicks(*core, 1);
        QCOMPARE(calls.value(u"subscriptions"_s), u"0"_s); // asked
        // The late answers change nothing: the mode stays as set and no subscriptions are
        // received.
        QCOMPARE(core->routing().mode(), u"direct"_s);
        QCOMPARE(core->subscriptionLists, 0);
        CoreStateInjector(*core).setState(Core::State::stopped());
        stopReferenceCore(coreProcess.get());
    }

    // The core ends every fetch of a source with a line naming it: the statuses are read at the
    // next tick, not a minute on. Other lines change nothing.
    void subscriptionLinesBringTheStatuses_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reads");
        QTest::newRow("fetched") << u"INFO"_s << u"subscription \"A\": 3 nodes"_s << u"0 2"_s;
        QTest::newRow("failed") << u"WARN"_s << u"subscription \"A\": download timed out"_s << u"0 2"_s;
        QTest::newRow("another line") << u"INFO"_s << u"reloaded profile"_s << u"0"_s;
        QTest::newRow("an error line") << u"ERROR"_s << u"subscription \"A\": x"_s << u"0"_s;
    }

    void subscriptionLinesBringTheStatuses()
    {
        QFETCH(QString, level);
        QFETCH(QString, message);
        QFETCH(QString, reads);
        writeAPIProfile();
        auto core = makeCore(false);
        CoreStateInjector(*core).setState(Core::State::running());
        // The line is appended after tick 1, so a read it brings shows at tick 2.
        const TickCalls calls = runTicks(*core, 4, {}, [&](int tick) {
            if (tick == 1)
                core->run().appendLog(std::nullopt, level, message, false);
        });
        // "0 2" means the line brought a read; "0" means only the read at the start of the run.
        QCOMPARE(calls.value(u"subscriptions"_s), reads);
        CoreStateInjector(*core).setState(Core::State::stopped());
    }

    void eventStreamRestartsWhenShownAgain()
    {
        writeAPIProfile();
        auto core = makeCore(false);
        CoreStateInjector(*core).setState(Core::State::running());
        // After tick 0 the window is hidden and after tick 1 shown again, so the stream is set off
        // again at tick 2.
        const TickCalls calls = runTicks(*core, 3, {}, [&core](int tick) {
            core->feed().setWindowVisible(tick != 0, u"main"_s);
        });
        QCOMPARE(calls.value(u"events"_s), u"0 2"_s);
        CoreStateInjector(*core).setState(Core::State::stopped());
    }

    void intervalsAcrossRuns()
    {
        writeAPIProfile();
        auto core = makeCore(false);
        CoreStateInjector(*core).setState(Core::State::running());
        const TickCalls first = runTicks(*core, 10);
        // The first run reads subscriptions at tick 0 and statistics at ticks 0 and 5.
        QCOMPARE(first.value(u"subscriptions"_s), u"0"_s);
        QCOMPARE(first.value(u"stats"_s), u"0 5"_s);
        // A new run samples statistics at once, but reads subscriptions 60 s after any run did.
        const TickCalls second = runTicks(*core, 51);
        QCOMPARE(second.value(u"stats"_s), u"0 5 10 15 20 25 30 35 40 45 50"_s);
        QCOMPARE(second.value(u"subscriptions"_s), u"50"_s);
        CoreStateInjector(*core).setState(Core::State::stopped());
    }

    void previewNeverAutoStarts()
    {
        defaults->setBool(SettingsKeys::autoStart.name, true);
        const QString ready = home->path() + u"/ready.json"_s;
        E2ELaunch attachment { u"127.0.0.1"_s, 1, profile, u"editor-rules"_s, ready, std::nullopt,
            u"dev.palvex.e2e.TEST"_s };
        // An attached preview core skips the clear-up even when asked for it, and never makes an
        // automatic start.
        WatchedCore core(*defaults, std::nullopt, attachment, true, fakes->services());
        core.run().requestAutomaticStart();
        QTest::qWait(20);
        QVERIFY(core.takeovers.isEmpty());
        QVERIFY(!core.discovering());
    }
};

PALVEX_TEST_GUILESS_MAIN(CoreStartupTest)
#include "tst_corestartup.moc"
