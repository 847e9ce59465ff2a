/*
 * Drives a Core through start, stop, restart and quit in three ways: against a real reference core
 * started as a child with test hooks, against fakes for the privileged daemon, privileged runner,
 * process probe and tunnel, and in an attached preview. init writes a profile with two free
 * loopback ports, and each test builds its core after that from the fixture's defaults and
 * services. Environment variables set through ScopedEnv before the core is made steer how the
 * reference child behaves. WatchedCore records each proxy refresh and recovery call with what was
 * visible at that moment. Tests that leave a core running end with cleanUp, which takes the
 * synchronous quit path.
 */
#include "api/FriendlyError.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "engine/CoreProcess.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"
#include "ValueChanges.h"

#include "Platform/Defaults.h"
#include "Platform/ProcessProbe.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// A daemon that takes its time to answer a start.
class SlowHelperClient final : public HelperClient {
public:
    QCoro::Task<ServiceResult<HelperHello>> hello() override { co_return HelperHello { u"5"_s, 0 }; }
    QCoro::Task<ServiceResult<>> checkReady() override { co_return ServiceResult<> {}; }
    QCoro::Task<ServiceResult<>> setSystemProxy(bool, std::optional<HelperEndpoint>, std::optional<HelperEndpoint>) override
    {
        co_return ServiceResult<> {};
    }
    // Counts every call before it waits, so a second start that reaches the daemon during the
    // pause shows up as a count of 2.
    QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) override
    {
        ++starts;
        // Keeps the start pending long enough for the test to call start again before the reply
        // arrives.
        co_await QCoro::sleepFor(50ms);
        // Answers with pid 4242, which the test has registered in the fake process probe, and a
        // log path built from the config path.
        co_return HelperStartReply { 4242, configPath + u".log"_s };
    }
    QCoro::Task<ServiceResult<>> stop() override { co_return ServiceResult<> {}; }
    QCoro::Task<ServiceResult<qint32>> status() override { co_return 0; }
    // The synchronous quit-time operations do nothing, so a test using this client sees no side
    // effects from them.
    void stopSynchronously() override { }
    void restoreSystemProxySynchronously(bool) override { }

    // How many starts reached this daemon; secondStartWhileTheDaemonStartsIsRefused expects
    // exactly 1.
    int starts = 0;
};

// Records what the end of a run hands on to the takeover operations, with what was visible then.
class WatchedCore final : public Core {
public:
    using Core::Core;

    // Each entry is "proxy:" or "recovery:" followed by the describe() snapshot taken at that
    // call, in call order.
    QStringList calls;

    // Replaces the base behaviour with a record and never calls Core's own version, so no real
    // proxy work happens here.
    void refreshSystemProxy() override { calls.append(u"proxy:"_s + describe()); }
    // Recorded only when the run ends without a stop; a deliberate stop leaves this entry out.
    void networkEnvironmentChanged() override { calls.append(u"recovery:"_s + describe()); }

private:
    // Joins three fields with "|": "failed", "stopped" or "other" for the state; "run" or "none"
    // for whether a run is recorded; and the last log message. For example, after a clean stop:
    // "stopped|none|core exited with status 0".
    QString describe() const
    {
        // An empty log yields an empty last field rather than reading past the end of the list.
        const QString last = logs().isEmpty() ? QString() : logs().constLast().message;
        return (state().isFailed() ? u"failed"_s : state() == State::stopped() ? u"stopped"_s : u"other"_s) + u"|"_s
            + (coreRunning() ? u"run"_s : u"none"_s) + u"|"_s + last;
    }
};

// Signal 0 checks that the pid exists without sending anything. EPERM means it exists but cannot
// be signalled by this user, so it still counts as alive. A pid of 0 or below is rejected first,
// because kill would then target a process group.
bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Keeps the log's order, so .last() in the tests is the newest line of that level.
QStringList messages(const QList<LogLine> &lines, const QString &level)
{
    QStringList found;
    for (const LogLine &line : lines)
        if (line.level == level)
            found.append(line.message);
    return found;
}

} // namespace

// CoreFixture supplies defaults, fakes, profile, home, setUp and tearDown.
class CoreLifecycleTest : public QObject, CoreFixture {
    Q_OBJECT

    quint16 apiPort = 0;
    // Both ports are picked afresh in init, so tests do not share listeners.
    quint16 httpPort = 0;

    // Writes a [General] section with the given lines, followed by loglevel = info and a single
    // FINAL,DIRECT rule. This replaces any profile written before.
    void writeProfile(const QString &general)
    {
        TestSupport::writeFile(profile,
            (u"[General]\n"_s + general + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s).toUtf8());
    }

    QString listeners() const
    {
        return u"api-listen = 127.0.0.1:"_s + QString::number(apiPort) + u"\nhttp-listen = 127.0.0.1:"_s
            + QString::number(httpPort);
    }

    // The config path is set before construction so the core reads this test's profile. Passing an
    // attachment gives a preview core.
    std::unique_ptr<WatchedCore> makeCore(std::optional<E2ELaunch> attachment = std::nullopt)
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        return std::make_unique<WatchedCore>(*defaults, std::nullopt, std::move(attachment), false, fakes->services());
    }

    // Stops whatever a test left running, without the event loop.
    static void cleanUp(Core &core) { core.run().stopForQuit(); }

private Q_SLOTS:
    void init()
    {
        // Every test runs against the reference core program that reads the PALVEX_TEST_* hooks.
        setUp(CoreProgram::referenceWithHooks);
        // A busy machine may take a while to end a real core: only the tests of time-outs wait short.
        fakes->durations.exitWait = 10s;
        // Generous limits, so only tests that lower them on purpose see a timeout.
        fakes->durations.restartDeadline = 20s;
        // Quitting still goes through SIGINT and SIGTERM quickly; only the wait after SIGKILL, which
        // ends as soon as the child is collected, has room.
        fakes->durations.quitKillWait = 10s;
        apiPort = TestSupport::freeLoopbackPort();
        httpPort = TestSupport::freeLoopbackPort();
        // Every test starts from a valid profile; a test that needs something else calls
        // writeProfile again.
        writeProfile(listeners());
    }

    void cleanup() { tearDown(); }

    // Each start checks its preconditions in order, and each failure becomes the state rather than
    // an action error.
    void startFailuresInOrder()
    {
        auto core = makeCore();
        // Without the file, the first check fails; the message names the missing path.
        QFile::remove(profile);
        core->run().start(false);
        QCOMPARE(core->state(), Core::State::failed(u"Config file not found: "_s + profile));

        // Only an HTTP listener is present, so the next check, the API listener, fails.
        writeProfile(u"http-listen = 127.0.0.1:6252"_s); // no api-listen
        core->run().start(false);
        QCOMPARE(core->state(),
            Core::State::failed(u"The app controls Palvex through its API. Add `api-listen = 127.0.0.1:6170` to [General]."_s));
        // A config problem is shown as the state, not as a failed action.
        QVERIFY(!core->lastActionError());

        writeProfile(listeners());
        // PALVEX_CORE points at a file that does not exist, so the profile passes its checks and
        // the launch itself fails.
        ScopedEnv missing("PALVEX_CORE", home->path().toUtf8() + "/no-such-core");
        core->run().start(false);
        QVERIFY(core->state().isFailed());
        QVERIFY2(core->state().message().startsWith(u"Couldn't launch the core: "_s), qPrintable(core->state().message()));
        QVERIFY(!core->coreRunning());
        // A launch that never happened logs no "started" line.
        QVERIFY(messages(core->logs(), u"APP"_s).isEmpty());
    }

    void childRunsAndStops()
    {
        auto core = makeCore();
        core->run().start(false);
        // The state is starting as soon as start returns, before any poll has run.
        QCOMPARE(core->state(), Core::State::starting());
        const CoreRun &coreRun = core->run();
        const qint64 pid = coreRun.childPid();
        QVERIFY(pid > 0);
        QVERIFY(core->coreRunning());
        // Exactly one APP line so far: the launch, naming the binary and the profile.
        QCOMPARE(messages(core->logs(), u"APP"_s),
            QStringList { u"started "_s + TestSupport::referenceCorePath() + u" with "_s + profile });

        // The core's own lines arrive with their level and a local time.
        QTRY_VERIFY_WITH_TIMEOUT(!messages(core->logs(), u"INFO"_s).isEmpty(), 10000);
        // Takes the first INFO line, or an empty LogLine if there is none.
        const LogLine first = [&] {
            for (const LogLine &line : core->logs())
                if (line.level == u"INFO"_s)
                    return line;
            return LogLine {};
        }();
        // The time field is exactly HH:MM:SS, anchored at both ends.
        QVERIFY(QRegularExpression(u"\\A[0-9]{2}:[0-9]{2}:[0-9]{2}\\z"_s).match(first.time).hasMatch());

        // The poll loop turns the run into running once the status names this child.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        const std::optional<APIClient> client = core->api();
        QVERIFY(client);
        // The API that answers belongs to the child this run started, not to some other core on
        // the port.
        QCOMPARE(QCoro::waitFor(client->status()).pid, pid);

        // A second start while a run is recorded leaves the same child in place.
        core->run().start(false); // a run is recorded: nothing happens
        QCOMPARE(coreRun.childPid(), pid);

        // Clears earlier entries, so only what the stop causes is compared below.
        core->calls.clear();
        core->run().stop();
        // The stopping flag is raised at once, before the child has exited.
        QVERIFY(coreRun.stopping());
        core->run().stop(); // the second stop does nothing
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 10000);
        QVERIFY(!core->coreRunning());
        QVERIFY(!coreRun.stopping());
        // By the time the state is stopped, the child has been collected.
        QVERIFY(!processAlive(pid));
        QCOMPARE(messages(core->logs(), u"APP"_s).last(), u"core exited with status 0"_s);
        // A stopped core is not recovered.
        QCOMPARE(core->calls, QStringList { u"proxy:stopped|none|core exited with status 0"_s });
    }

    void exitStatus_data()
    {
        // Each row's hook is the exit status the reference core should use, optionally followed by
        // error lines, separated by ";".
        QTest::addColumn<QByteArray>("hook");
        QTest::addColumn<Core::State>("state");
        // When several error lines are printed, the state carries the last one, prefixed "error:
        // ".
        QTest::newRow("last error line wins") << QByteArray("1;first;second") << Core::State::failed(u"error: second"_s);
        QTest::newRow("no error line") << QByteArray("1") << Core::State::failed(u"the core exited with status 1"_s);
        // Status 0 ends as stopped even when error lines were printed.
        QTest::newRow("status 0 with error lines") << QByteArray("0;odd") << Core::State::stopped();
        QTest::newRow("status 3") << QByteArray("3") << Core::State::failed(u"the core exited with status 3"_s);
    }

    void exitStatus()
    {
        QFETCH(QByteArray, hook);
        QFETCH(Core::State, state);
        // Set before makeCore, so the child inherits it.
        ScopedEnv fail("PALVEX_TEST_START_FAIL", hook);
        auto core = makeCore();
        core->run().start(false);
        core->calls.clear(); // what reading the summary again asked for
        QTRY_VERIFY_WITH_TIMEOUT(!core->coreRunning(), 10000);
        QCOMPARE(core->state(), state);
        QVERIFY(!core->lastActionError());
        const QString exitLine = messages(core->logs(), u"APP"_s).last();
        QVERIFY(exitLine.startsWith(u"core exited with status "_s));
        // A failed end is a problem line of the log: the core's own last error line, else one of ours.
        if (state.isFailed())
            QCOMPARE(messages(core->logs(), u"ERROR"_s).last(), state.message());
        // True when the failure message is the generic one. That ERROR line is written after the
        // exit line, so it becomes the last log message.
        const bool ownLine = state.isFailed() && !state.message().startsWith(u"error: "_s);
        // After the run's fields are cleared, the log lines and the state: the system proxy is read
        // again, then the recovery runs, since nobody stopped this core.
        const QString seen = (state.isFailed() ? u"failed"_s : u"stopped"_s) + u"|none|"_s + (ownLine ? state.message() : exitLine);
        QCOMPARE(core->calls, (QStringList { u"proxy:"_s + seen, u"recovery:"_s + seen }));
    }

    // A core a signal ended from outside is named by that signal, a sentence the problem notice
    // shows as its headline, not as an operation that did not finish.
    void killedBySignal_data()
    {
        // Each row pairs a signal with the localised message expected to name it by number and
        // name.
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("message");
        QTest::newRow("kill") << SIGKILL << u"内核被信号 9 (SIGKILL) 终止"_s;
        QTest::newRow("hang-up") << SIGHUP << u"内核被信号 1 (SIGHUP) 终止"_s;
    }

    void killedBySignal()
    {
        QFETCH(int, signal);
        QFETCH(QString, message);
        auto core = makeCore();
        core->run().start(false);
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        // Sent straight to the child's pid, from outside the Core.
        QVERIFY(::kill(pid_t(core->run().childPid()), signal) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!core->coreRunning(), 10000);
        QCOMPARE(core->state(), Core::State::failed(message));
        QCOMPARE(messages(core->logs(), u"APP"_s).last(), u"core killed by signal "_s + QString::number(signal));
        // A problem line, so that the log's problems show why the run ended.
        QCOMPARE(messages(core->logs(), u"ERROR"_s).last(), message);
        // explain leaves this message unchanged as its headline.
        QCOMPARE(FriendlyError::explain(message).headline, message);
    }

    void unterminatedLastLineIsLogged()
    {
        // A core that ends by itself after serving, its last words without a line feed.
        ScopedEnv exit("PALVEX_TEST_EXIT_AFTER_MS", "200;1;boom");
        // This output has no trailing line feed, so it remains buffered when the process ends.
        ScopedEnv last("PALVEX_TEST_FINAL_OUTPUT", "last words");
        auto core = makeCore();
        core->run().start(false);
        QTRY_VERIFY_WITH_TIMEOUT(!core->coreRunning(), 10000);
        QCOMPARE(core->state(), Core::State::failed(u"error: boom"_s));
        // The unterminated text is still logged as one OUT line once the child exits.
        QCOMPARE(messages(core->logs(), u"OUT"_s), QStringList { u"last words"_s });
        QCOMPARE(messages(core->logs(), u"ERROR"_s), QStringList { u"error: boom"_s });
        // Nothing is left in the buffer after the run ends.
        QVERIFY(core->run().pendingOutput().isEmpty());
    }

    void connectionsFromOutputLines()
    {
        QByteArray lines;
        // Writes maxLines + 1 connection lines, numbered 0 through maxLines, so one line must be
        // dropped.
        for (int i = 0; i <= Core::maxLines; ++i)
            lines += "[2025-01-02T03:04:08Z INFO] UDP 10.0.0." + QByteArray::number(i) + ":53 -> DIRECT [FINAL] via DIRECT\n";
        // Not a connection, and written last, so once it appears in the log every line before it
        // has been read.
        lines += "not a connection -> x [y] via z\n";
        const QString file = home->path() + u"/output.txt"_s;
        TestSupport::writeFile(file, lines);
        ScopedEnv output("PALVEX_TEST_OUTPUT", file.toUtf8());
        auto core = makeCore();
        core->run().start(false);
        // With the connection API off, connections are built from the core's output lines.
        CoreStateInjector(*core).useConnectionAPI(false);
        QTRY_VERIFY_WITH_TIMEOUT(messages(core->logs(), u"OUT"_s).contains(u"not a connection -> x [y] via z"_s), 10000);
        // With maxLines at 2000, lines .0 through .2000 arrive; the oldest, .0, is dropped,
        // leaving .1 first and .2000 last.
        QCOMPARE(core->live().connections().size(), Core::maxLines); // the newest, the first one gone
        QCOMPARE(core->live().connections().first().target, u"10.0.0.1:53"_s);
        QCOMPARE(core->live().connections().last().target, u"10.0.0.2000:53"_s);
        QCOMPARE(core->live().connections().last().network, u"UDP"_s);
        cleanUp(*core);
    }

    void portInUseIsExplained()
    {
        // Holds the HTTP port on localhost so the core cannot bind it.
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, httpPort));
        // The fake probe reports an owner name and pid for that port, and both appear in the
        // expected message.
        fakes->portOwners->set(httpPort, { PortOwner { u"nginx"_s, 812 } });
        auto core = makeCore();
        core->run().start(false);
        // The expected message is built from the port number and the owner the fake reports.
        const QString expected = u"端口 "_s + QString::number(httpPort) + u" 已被 nginx(812) 占用"_s;
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::failed(expected), 10000);
    }

    void splitCharactersReachTheLogWhole()
    {
        // Makes the reference core split multi-byte UTF-8 characters across separate writes.
        ScopedEnv split("PALVEX_TEST_SPLIT_UTF8", "1");
        auto core = makeCore();
        core->run().start(false);
        QTRY_VERIFY_WITH_TIMEOUT(messages(core->logs(), u"INFO"_s).contains(u"测试：中文日志"_s), 10000);
        // No replacement character means partial bytes were held back until the rest of the
        // character arrived.
        for (const LogLine &line : core->logs())
            QVERIFY(!line.message.contains(QChar::ReplacementCharacter));
        cleanUp(*core);
    }

    void stopEscalates()
    {
        // The child ignores SIGINT, so only the SIGTERM that follows can end it.
        ScopedEnv ignore("PALVEX_TEST_IGNORE_SIGNALS", "INT");
        // A grace long enough that a SIGTERM sent at once would end the core well within it.
        fakes->durations.childTerminateAfter = 1000ms;
        auto core = makeCore();
        core->run().start(false);
        // The first INFO line shows the child has installed its signal handling, so the ignore is
        // in effect.
        QTRY_VERIFY_WITH_TIMEOUT(!messages(core->logs(), u"INFO"_s).isEmpty(), 10000); // signals set up
        QElapsedTimer sinceStop;
        sinceStop.start();
        core->run().stop();
        // SIGINT is ignored; SIGTERM, only once the grace has passed, ends it. The core cannot end
        // sooner however fast or slow the machine is, so the lower bound is safe to assert.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 10000);
        // Ending sooner would mean SIGTERM was sent before the grace period was over.
        QVERIFY2(sinceStop.elapsed() >= 1000, qPrintable(QString::number(sinceStop.elapsed())));
        QVERIFY(!core->lastActionError());
    }

    void stopTimesOut()
    {
        // Both signals are ignored, so only SIGKILL could end this child.
        ScopedEnv ignore("PALVEX_TEST_IGNORE_SIGNALS", "INT,TERM");
        // A short exit wait lets the stop fail fast instead of escalating further.
        fakes->durations.exitWait = 200ms;
        auto core = makeCore();
        core->run().start(false);
        QTRY_VERIFY_WITH_TIMEOUT(!messages(core->logs(), u"INFO"_s).isEmpty(), 10000);
        const CoreRun &coreRun = core->run();
        const qint64 pid = coreRun.childPid();
        // The stop fails within a quarter second; the run must be running by then to show that it
        // stays so.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        core->run().stop();
        QTRY_VERIFY_WITH_TIMEOUT(core->lastActionError().has_value(), 10000);
        // The message carries the pid of the child that did not stop.
        QCOMPARE(*core->lastActionError(), u"停止失败：内核停止超时 (pid "_s + QString::number(pid) + u")"_s);
        QVERIFY(!coreRun.stopping());
        QVERIFY(core->coreRunning()); // the run stays recorded
        QCOMPARE(core->state(), Core::State::running());

        // Quitting goes on to SIGKILL and leaves nothing behind.
        core->run().stopForQuit();
        // stopForQuit is synchronous, so the child is already gone when it returns.
        QVERIFY(!processAlive(pid));
    }

    void restartStartsAgain()
    {
        auto core = makeCore();
        core->run().restart(); // no run: a plain start
        const CoreRun &coreRun = core->run();
        const qint64 first = coreRun.childPid();
        QVERIFY(first > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!messages(core->logs(), u"INFO"_s).isEmpty(), 10000);
        // Records the value of restarting() at each statusChanged.
        TestSupport::ValueChanges<bool> restarting(core.get(), &Core::statusChanged, [&core] { return core->restarting(); });
        core->run().restart();
        QVERIFY(core->restarting());
        core->run().restart(); // while a restart waits, nothing
        QTRY_VERIFY_WITH_TIMEOUT(!core->restarting(), 10000);
        // Exactly two changes, true then false: the ignored third call added none.
        QCOMPARE(restarting.size(), 2);
        QVERIFY(core->state() == Core::State::starting() || core->state() == Core::State::running());
        QVERIFY(coreRun.childPid() > 0);
        // The restart replaced the child, and the old one was collected.
        QVERIFY(coreRun.childPid() != first);
        QVERIFY(!processAlive(first));
        cleanUp(*core);
    }

    void restartGivesUp()
    {
        ScopedEnv ignore("PALVEX_TEST_IGNORE_SIGNALS", "INT,TERM");
        // The restart deadline, 100 ms, runs out well before the 5 s exit wait, so the restart
        // gives up while the stop is still pending.
        fakes->durations.restartDeadline = 100ms;
        fakes->durations.exitWait = 5s; // the stop is still waiting when the restart gives up
        auto core = makeCore();
        core->run().start(false);
        QTRY_VERIFY_WITH_TIMEOUT(!messages(core->logs(), u"INFO"_s).isEmpty(), 10000);
        const qint64 pid = core->run().childPid();
        core->run().restart();
        QTRY_VERIFY_WITH_TIMEOUT(!core->restarting(), 10000);
        QCOMPARE(core->lastActionError(), std::optional(u"内核停止超时，未能应用新配置"_s));
        // Giving up starts no second child; the old one stays recorded.
        QCOMPARE(core->run().childPid(), pid); // no second core
        cleanUp(*core);
        // cleanUp's quit path goes on to SIGKILL, which ends a child that ignores INT and TERM.
        QVERIFY(!processAlive(pid));
    }

    void quitLeavesNoCore()
    {
        auto core = makeCore();
        core->run().start(false);
        const qint64 pid = core->run().childPid();
        QTRY_VERIFY_WITH_TIMEOUT(!messages(core->logs(), u"INFO"_s).isEmpty(), 10000);
        core->run().stopForQuit();
        QVERIFY(!processAlive(pid));
        // Quitting restores the system proxy once, passing false.
        QCOMPARE(fakes->helper->restoreCalls, QList<bool> { false });
        // A child run never involves the daemon's synchronous stop.
        QCOMPARE(fakes->helper->stopSynchronouslyCalls, 0);
    }

    // The daemon and the tunnel through their fakes.

    void daemonStart()
    {
        // enhanced-mode sends the start through the helper daemon instead of launching a child.
        writeProfile(listeners() + u"\nenhanced-mode = true"_s);
        const QString log = home->path() + u"/root-core.log"_s;
        TestSupport::writeFile(log, "[2025-01-02T03:04:05Z INFO] from root\n");
        // The daemon replies with pid 4242 and the log the core reads from; that log already holds
        // one INFO line.
        fakes->helper->startResult = HelperStartReply { 4242, log };
        // Registers pid 4242 with the fake probe under the core's name, reporting EPERM.
        fakes->processes->processes.insert(4242, { EPERM, u"palvex"_s, {}, 0 });
        auto core = makeCore();
        core->run().start(false);
        QCOMPARE(core->state(), Core::State::starting());
        core->run().start(false); // the daemon has not answered: refused
        QTRY_VERIFY(core->run().rootPID().has_value());
        QCOMPARE(fakes->helper->startedConfigs, QStringList { profile });
        const CoreRun &coreRun = core->run();
        QCOMPARE(coreRun.rootPID(), std::optional<qint32>(4242));
        QVERIFY(coreRun.rootViaHelper());
        QVERIFY(core->privileged());
        QCOMPARE(messages(core->logs(), u"APP"_s),
            QStringList { u"started core as root (pid 4242, via helper) with "_s + profile });

        // Stopped through the daemon; the last lines of the log are read before the run ends.
        fakes->helper->onStop = [this, log] {
            fakes->processes->processes.remove(4242);
            QFile file(log);
            QVERIFY(file.open(QIODevice::Append));
            file.write("[2025-01-02T03:04:06Z INFO] bye\n");
        };
        core->run().stop();
        QTRY_COMPARE(core->state(), Core::State::stopped());
        // The stop went through the daemon exactly once.
        QCOMPARE(fakes->helper->stopCalls, 1);
        QVERIFY(messages(core->logs(), u"INFO"_s).contains(u"bye"_s));
        QVERIFY(!core->privileged());
        QVERIFY(!coreRun.rootPID());
    }

    void secondStartWhileTheDaemonStartsIsRefused()
    {
        writeProfile(listeners() + u"\nenhanced-mode = true"_s);
        fakes->processes->processes.insert(4242, { EPERM, u"palvex"_s, {}, 0 });
        // Replaces the fake helper with the slow one, so its start stays pending during the second
        // and third start calls.
        auto slow = std::make_shared<SlowHelperClient>();
        CoreServices services = fakes->services();
        services.helper = slow;
        defaults->setString(SettingsKeys::configPath.name, profile);
        // A plain Core is enough here, since no proxy or recovery calls are checked.
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        core.run().start(false);
        QCOMPARE(core.state(), Core::State::starting());
        // While the daemon is working, no run is recorded, yet starting another is still refused.
        QVERIFY(!core.coreRunning()); // no run recorded while the daemon works
        core.run().start(false);
        core.run().start(true);
        QTRY_VERIFY(core.run().rootPID().has_value());
        QCOMPARE(slow->starts, 1);
        // Only one APP line, the daemon launch, was logged.
        QCOMPARE(messages(core.logs(), u"APP"_s).size(), 1);
    }

    void rootCoreFoundAtLaunch()
    {
        // When the privileged runner runs, the effect removes pid 4343, as an interrupt that ends
        // the process would.
        fakes->processes->processes.insert(4343, { EPERM, u"palvex"_s, {}, 0 });
        fakes->privileged->effect = [this](const QStringList &) { fakes->processes->processes.remove(4343); };
        auto core = makeCore();
        // Makes the core treat 4343 as a root core that was already running when it launched.
        CoreStateInjector(*core).adoptRoot(4343);
        core->run().stop();
        QTRY_COMPARE(core->state(), Core::State::stopped());
        QCOMPARE(fakes->privileged->commands.size(), 1);
        // Elements 4 and 5 of the privileged command are the pid and the process name to check.
        QCOMPARE(fakes->privileged->commands[0].mid(4, 2), (QStringList { u"4343"_s, u"palvex"_s }));
        QVERIFY(!core->privileged());

        // The user dismisses the authorisation: the stop fails and the core stays recorded.
        fakes->processes->processes.insert(4344, { EPERM, u"palvex"_s, {}, 0 });
        fakes->privileged->effect = {};
        // The privileged runner now fails as if the user cancelled, so the process stays and the
        // stop fails.
        fakes->privileged->result = ServiceResult<QString>::failure(PrivilegedRunner::cancelledMessage);
        CoreStateInjector(*core).adoptRoot(4344);
        core->run().stop();
        QTRY_COMPARE(core->lastActionError(), std::optional(u"停止失败："_s + PrivilegedRunner::cancelledMessage));
        QCOMPARE(core->run().rootPID(), std::optional<qint32>(4344));

        // At quit the interrupt runs off the main thread, bounded.
        fakes->privileged->result = ServiceResult<QString>(QString());
        fakes->privileged->effect = [this](const QStringList &) { fakes->processes->processes.remove(4344); };
        core->run().stopForQuit();
        // Three commands in all: the first stop, the cancelled stop, and this quit.
        QCOMPARE(fakes->privileged->commands.size(), 3);
        QVERIFY(!fakes->processes->processes.contains(4344));
    }

    // A stop that cannot signal the core fails and leaves the run as it was: the name checked is the
    // core's own whatever file the application would start, and a process whose entry cannot be read
    // is no ended process.
    void rootStopThatCannotSignalFails_data()
    {
        QTest::addColumn<QByteArray>("coreBinary");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("core started from another file name") << QByteArray("/opt/palvex/bin/palvex-nightly") << false;
        QTest::newRow("unreadable process entry") << QByteArray() << true;
    }

    void rootStopThatCannotSignalFails()
    {
        QFETCH(QByteArray, coreBinary);
        QFETCH(bool, hidden);
        // PALVEX_CORE is set only for rows that give a binary path.
        std::optional<ScopedEnv> binary;
        if (!coreBinary.isEmpty())
            binary.emplace("PALVEX_CORE", coreBinary);
        FakeProcessProbe::Process process { EPERM, u"palvex"_s, {}, 0 };
        // A hidden entry makes the probe unable to read the process.
        process.hidden = hidden;
        fakes->processes->processes.insert(4343, process);
        // The privileged runner reports cancellation, so the stop cannot end the process.
        fakes->privileged->result = ServiceResult<QString>::failure(PrivilegedRunner::cancelledMessage);
        auto core = makeCore();
        CoreStateInjector(*core).adoptRoot(4343);
        core->run().stop();
        QTRY_COMPARE(core->lastActionError(), std::optional(u"停止失败："_s + PrivilegedRunner::cancelledMessage));
        QCOMPARE(fakes->privileged->commands.size(), 1);
        QCOMPARE(fakes->privileged->commands[0].mid(4, 2), (QStringList { u"4343"_s, u"palvex"_s }));
        // After the failed stop, the run is exactly as before: running, the same pid, not
        // stopping, privileged.
        QCOMPARE(core->state(), Core::State::running());
        QCOMPARE(core->run().rootPID(), std::optional<qint32>(4343));
        QVERIFY(!core->run().stopping());
        QVERIFY(core->privileged());
        // Drops the fake entry once the checks are done.
        fakes->processes->processes.remove(4343);
    }

    void rootCoreFoundAtLaunchAnswersItsAPI_data()
    {
        // Rows set the status hook, the HTTP hook, both or neither; an empty value leaves that
        // variable unset.
        QTest::addColumn<QByteArray>("statusHook");
        QTest::addColumn<QByteArray>("httpHook");
        QTest::addColumn<int>("privilegedCommands");
        QTest::addColumn<QString>("error"); // empty: stopped
        // The status reports this core's own pid, so the shutdown goes through the API and no
        // privileged command runs.
        QTest::newRow("its own pid: shut down through the API") << QByteArray() << QByteArray() << 0 << QString();
        QTest::newRow("another pid: the privileged interrupt")
            << QByteArray("pid=1") << QByteArray() << 1 << QString();
        QTest::newRow("status fails: the privileged interrupt")
            << QByteArray() << QByteArray("status=500") << 1 << QString();
        // A refused shutdown is final: there is no fallback, and the HTTP status appears in the
        // error.
        QTest::newRow("shutdown refused: final") << QByteArray() << QByteArray("shutdown=409") << 0
                                                 << u"停止失败：test hook 409"_s;
    }

    void rootCoreFoundAtLaunchAnswersItsAPI()
    {
        QFETCH(QByteArray, statusHook);
        QFETCH(QByteArray, httpHook);
        QFETCH(int, privilegedCommands);
        QFETCH(QString, error);
        std::optional<ScopedEnv> status, http;
        if (!statusHook.isEmpty())
            status.emplace("PALVEX_TEST_STATUS", statusHook);
        if (!httpHook.isEmpty())
            http.emplace("PALVEX_TEST_HTTP_STATUS", httpHook);
        // A core this application did not start, serving the active profile's port.
        QProcess other;
        other.setProgram(TestSupport::referenceCorePath());
        other.setArguments({ u"run"_s, profile });
        other.start();
        QVERIFY(other.waitForStarted());
        const pid_t pid = pid_t(other.processId());
        // The pid file under the state home shows the other core is up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home->stateHome() + u"/Palvex/logs/core.pid"_s), 10000);

        // When the privileged path runs, it ends the other core with SIGINT.
        fakes->privileged->effect = [pid](const QStringList &) { ::kill(pid, SIGINT); };
        // Real requests to a real core: a busy machine must not turn a slow answer into a failure,
        // which would take the other way.
        fakes->durations.rootStatusTimeout = 2s;
        fakes->durations.rootShutdownTimeout = 10s;
        CoreServices services = fakes->services();
        // The real process probe, so the real pid of the other core can be seen.
        services.processes = std::make_shared<SystemProcessProbe>();
        defaults->setString(SettingsKeys::configPath.name, profile);
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        CoreStateInjector(core).adoptRoot(pid);
        core.run().stop();
        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(core.state(), Core::State::stopped(), 10000);
            QVERIFY(other.state() == QProcess::NotRunning || other.waitForFinished(5000));
            // Exit code 0 shows that the core ended through an orderly shutdown.
            QCOMPARE(other.exitCode(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(core.lastActionError(), std::optional(error), 10000);
            QCOMPARE(core.run().rootPID(), std::optional<qint32>(pid));
            // On the error path the other core is still running, so the test ends it itself.
            other.terminate();
            QVERIFY(other.waitForFinished(5000));
        }
        QCOMPARE(fakes->privileged->commands.size(), privilegedCommands);
    }

    void daemonStartFails()
    {
        writeProfile(listeners() + u"\nenhanced-mode = true"_s);
        // The daemon refuses the start with the given reason.
        fakes->helper->startResult = ServiceResult<HelperStartReply>::failure(u"profile refused"_s);
        auto core = makeCore();
        core->run().start(false);
        const QString message = u"增强模式启动失败：profile refused"_s;
        QTRY_COMPARE(core->state(), Core::State::failed(message));
        // Unlike the config failures above, a daemon failure is also reported as the action's
        // error.
        QCOMPARE(core->lastActionError(), std::optional(message));
        // Exactly one ERROR line, carrying the same message.
        QCOMPARE(messages(core->logs(), u"ERROR"_s), QStringList { message });
        QVERIFY(!core->coreRunning());
    }

    void missingDaemonOpensThePrompt()
    {
        writeProfile(listeners() + u"\nenhanced-mode = true"_s);
        // The readiness check reports that the daemon is missing.
        fakes->helper->readyResult = ServiceError { u"helper: missing"_s, HelperIssue::missing };
        auto core = makeCore();
        QSignalSpy prompted(fakes->helperPrompt.get(), &HelperPrompt::repairRequested);
        core->run().start(false);
        // A missing daemon leaves the core stopped, not failed, with no action error; it logs an
        // error and asks for repair.
        QTRY_COMPARE(core->state(), Core::State::stopped());
        QVERIFY(!core->lastActionError());
        QCOMPARE(messages(core->logs(), u"ERROR"_s), QStringList { u"增强模式启动失败：helper: missing"_s });
        QTRY_COMPARE(prompted.size(), 1);
        // The start never reached the daemon.
        QCOMPARE(fakes->helper->startedConfigs, QStringList {});

        // The retry after the repair starts again.
        fakes->helper->readyResult = ServiceResult<> {};
        // Repairing makes the readiness check pass, and the retry starts the same profile.
        fakes->helperPrompt->retryAfterRepair();
        QTRY_COMPARE(fakes->helper->startedConfigs, QStringList { profile });
    }

    void rootStopFailureKeepsTheRun()
    {
        writeProfile(listeners() + u"\nenhanced-mode = true"_s);
        fakes->processes->processes.insert(4242, { EPERM, u"palvex"_s, {}, 0 });
        // The daemon fails the stop.
        fakes->helper->stopResult = ServiceResult<>::failure(u"no answer"_s);
        auto core = makeCore();
        core->run().start(false);
        QTRY_VERIFY(core->run().rootPID().has_value());
        core->run().stop();
        QTRY_COMPARE(core->lastActionError(), std::optional(u"停止失败：no answer"_s));
        // The failed stop clears stopping and keeps the root pid recorded.
        QVERIFY(!core->run().stopping());
        QCOMPARE(core->run().rootPID(), std::optional<qint32>(4242));
        // At quit the daemon is asked to stop it, bounded.
        core->run().stopForQuit();
        // At quit, the daemon's synchronous stop is called once.
        QCOMPARE(fakes->helper->stopSynchronouslyCalls, 1);
    }

    void tunnel()
    {
        // The network-extension backend sends the start through the tunnel instead of the helper.
        writeProfile(listeners() + u"\nenhanced-mode = true\nenhanced-backend = network-extension"_s);
        auto core = makeCore();
        core->run().start(false);
        QCOMPARE(core->state(), Core::State::starting());
        // Privileged and tunnel-active are set at once, before the tunnel has reported its start.
        QVERIFY(core->privileged());
        QVERIFY(core->run().networkExtensionActive());
        QTRY_COMPARE(fakes->tunnel->startedConfigs, QStringList { profile });

        fakes->tunnel->stopResult = ServiceResult<>::failure(u"tunnel did not stop"_s);
        core->run().stop();
        QTRY_COMPARE(core->lastActionError(), std::optional(u"tunnel did not stop"_s));
        // A failed tunnel stop keeps the run recorded.
        QVERIFY(core->coreRunning());

        fakes->tunnel->stopResult = ServiceResult<> {};
        core->run().stop();
        QTRY_COMPARE(core->state(), Core::State::stopped());
        // A successful stop clears privileged and the recorded run together.
        QVERIFY(!core->privileged());
        QVERIFY(!core->coreRunning());

        core->run().start(false);
        core->run().stopForQuit();
        QCOMPARE(fakes->tunnel->stopCalls, 1);
    }

    void tunnelStartFails()
    {
        writeProfile(listeners() + u"\nenhanced-mode = true\nenhanced-backend = network-extension"_s);
        // The tunnel refuses the start; its message becomes both the state and the action error.
        fakes->tunnel->startResult = ServiceResult<>::failure(u"the tunnel refused"_s);
        auto core = makeCore();
        core->run().start(false);
        QTRY_COMPARE(core->state(), Core::State::failed(u"the tunnel refused"_s));
        QCOMPARE(core->lastActionError(), std::optional(u"the tunnel refused"_s));
        // A failed tunnel start leaves neither privileged nor a recorded run.
        QVERIFY(!core->privileged());
        QVERIFY(!core->coreRunning());
    }

    void previewNeverStartsOrStops()
    {
        // An attachment to an API on this test's port and profile makes a preview core.
        E2ELaunch attachment;
        attachment.host = u"127.0.0.1"_s;
        attachment.port = apiPort;
        attachment.config = profile;
        attachment.destination = u"overview"_s;
        attachment.preferenceDomain = u"dev.palvex.e2e.0A"_s;
        auto core = makeCore(attachment);
        core->run().start(false);
        core->run().stop();
        core->run().restart();
        // None of start, stop or restart reached the daemon.
        QCOMPARE(fakes->helper->startedConfigs, QStringList {});
        // The preview also never launched a child.
        QVERIFY(!core->run().hasChildProcess());
        core->run().stopForQuit();
        QVERIFY(fakes->helper->restoreCalls.isEmpty()); // nothing of the system is touched
    }
};

// Runs the test class without a GUI application.
PALVEX_TEST_GUILESS_MAIN(CoreLifecycleTest)
#include "tst_corelifecycle.moc"
