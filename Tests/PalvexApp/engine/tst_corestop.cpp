/*
 * Tests CoreStop, which ends a core process the app cannot signal itself, either by a privileged
 * interrupt command or through the helper daemon, and then polls until the pid is gone. Fixture
 * wires a fake helper, privileged runner and process probe together so that either route removes
 * pid 4242 from the probe, as the real core's exit would. Each test then clears those effects or
 * sets results to model refusals, survivors and a pid that now names something else. The last two
 * tests run the real interrupt command against a /bin/sleep child.
 */
#include "engine/CoreStop.h"

#include "PlatformFakes.h"
#include "SystemFakes.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr pid_t corePid = 4242;
constexpr uid_t userUid = 1000;

// Shared pointers let the constructor's lambdas, services() and the test body all act on the same
// fakes, so changes made after construction still reach the stop.
struct Fixture {
    std::shared_ptr<FakeHelperClient> helper = std::make_shared<FakeHelperClient>();
    std::shared_ptr<FakePrivilegedRunner> privileged = std::make_shared<FakePrivilegedRunner>();
    std::shared_ptr<FakeProcessProbe> probe = std::make_shared<FakeProcessProbe>();
    // Kept short so that a core which survives fails its test in about 200ms instead of hanging
    // it.
    CoreStop::Waits waits { 200ms, 5ms };

    Fixture()
    {
        // The core as the probe sees it: probing answers EPERM, so it counts as alive but cannot
        // be signalled from here, with the name palvex and owner uid 0.
        probe->processes.insert(corePid, { EPERM, u"palvex"_s, u"/opt/palvex/Resources/palvex"_s, 0 });
        // The interrupt ends the process, as the real core does.
        privileged->effect = [this](const QStringList &) { probe->processes.remove(corePid); };
        // The helper route ends the core too; tests that need a survivor clear these effects.
        helper->onStop = [this] { probe->processes.remove(corePid); };
    }

    CoreStop::Services services() const { return { helper, privileged, probe, u"palvex"_s, userUid }; }
};

// Drives the coroutine to completion; viaHelper picks the daemon route over the privileged
// command.
ServiceResult<> stopRoot(const Fixture &fixture, pid_t pid, bool viaHelper)
{
    return QCoro::waitFor(CoreStop::stopRoot(fixture.services(), pid, viaHelper, fixture.waits));
}

// Runs the interrupt command as this user, without the authorisation step.
QString runInterruptCommand(pid_t pid, const QString &name, uid_t uid)
{
    const QStringList argv = CoreStop::interruptCommand(pid, name, uid);
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    // A timeout or a nonzero exit yields a string no test expects, so it fails the comparison
    // instead of passing as empty output.
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return u"<failed>"_s;
    return QString::fromUtf8(process.readAll());
}

} // namespace

class CoreStopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waitForExit()
    {
        auto probe = std::make_shared<FakeProcessProbe>();
        // Another user's process answers EPERM and counts as alive.
        probe->processes.insert(77, { EPERM, u"palvex"_s, {}, 0 });
        // Pid 77 never leaves the probe, so every 5ms poll within the 30ms limit sees it alive and
        // the wait fails.
        ServiceResult<> result = QCoro::waitFor(CoreStop::waitForExit(probe, 77, 30ms, 5ms));
        QVERIFY(!result);
        QCOMPARE(result.error().message, u"内核停止超时 (pid 77)"_s);

        // Removed at 20ms, inside the 5s limit; the timer can fire because waitFor runs an event
        // loop while it waits.
        QTimer::singleShot(20ms, [probe] { probe->processes.remove(77); });
        result = QCoro::waitFor(CoreStop::waitForExit(probe, 77, 5s, 5ms));
        QVERIFY(result.ok());

        result = QCoro::waitFor(CoreStop::waitForExit(probe, 0, 5s, 5ms));
        QCOMPARE(result.error().message, u"invalid core PID: 0"_s);
        QCOMPARE(CoreStop::waitForExitBlocking(*probe, -3, 5s, 5ms).error().message, u"invalid core PID: -3"_s);
        // A default entry still counts as present, so the blocking wait times out after 20ms.
        probe->processes.insert(78, {});
        QCOMPARE(CoreStop::waitForExitBlocking(*probe, 78, 20ms, 5ms).error().message, u"内核停止超时 (pid 78)"_s);
        probe->processes.remove(78);
        QVERIFY(CoreStop::waitForExitBlocking(*probe, 78, 20ms, 5ms).ok());
    }

    void privilegedInterruptChecksTheProcess()
    {
        Fixture fixture;
        QVERIFY(stopRoot(fixture, corePid, false).ok());
        QCOMPARE(fixture.privileged->commands.size(), 1);
        QCOMPARE(fixture.privileged->commands[0], CoreStop::interruptCommand(corePid, u"palvex"_s, userUid));
        // Past its first three elements, the command is palvex-interrupt followed by the pid, the
        // expected name and the uid as separate arguments.
        QCOMPARE(fixture.privileged->commands[0].mid(3), (QStringList { u"palvex-interrupt"_s, u"4242"_s, u"palvex"_s, u"1000"_s }));
        QCOMPARE(fixture.helper->stopCalls, 0);
    }

    void noPromptForAProcessThatIsNoLongerTheCore_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("owner");
        QTest::addColumn<bool>("present");
        QTest::newRow("gone") << u"palvex"_s << 0u << false;
        QTest::newRow("other program") << u"bash"_s << 0u << true;
        QTest::newRow("other user") << u"palvex"_s << 1001u << true;
    }

    void noPromptForAProcessThatIsNoLongerTheCore()
    {
        QFETCH(QString, name);
        QFETCH(uint, owner);
        QFETCH(bool, present);
        Fixture fixture;
        fixture.probe->processes.remove(corePid);
        // When present, the row's name and owner replace the fixture's core entry under the same
        // pid.
        if (present)
            fixture.probe->processes.insert(corePid, { EPERM, name, {}, uid_t(owner) });
        // The core this pid named has ended: nothing to interrupt and nothing to wait for.
        QVERIFY(stopRoot(fixture, corePid, false).ok());
        QVERIFY(fixture.privileged->commands.isEmpty());
    }

    // Only "no such process" means gone: a process whose entry cannot be read from here is left to
    // the command, which looks again as root; a refused command is then a failed stop.
    void unreadableProcessIsNotTakenForGone()
    {
        Fixture fixture;
        // hidden marks an entry whose details cannot be read here; the stop still sends the
        // command.
        fixture.probe->processes[corePid].hidden = true;
        QVERIFY(stopRoot(fixture, corePid, false).ok());
        QCOMPARE(fixture.privileged->commands.size(), 1);

        Fixture refused;
        refused.probe->processes[corePid].hidden = true;
        refused.privileged->effect = {};
        refused.privileged->result = ServiceResult<QString>::failure(PrivilegedRunner::cancelledMessage);
        QCOMPARE(stopRoot(refused, corePid, false).error().message, PrivilegedRunner::cancelledMessage);
        QVERIFY(refused.probe->isAlive(corePid));
    }

    void ownProcessMayBeInterrupted()
    {
        Fixture fixture;
        fixture.probe->processes[corePid].uid = userUid;
        QVERIFY(stopRoot(fixture, corePid, false).ok());
        QCOMPARE(fixture.privileged->commands.size(), 1);
    }

    void commandFindingAnotherProcessDoesNotWait()
    {
        Fixture fixture;
        fixture.privileged->effect = {}; // the pid stays alive: it now names another program
        // The marker line tells the stop that the pid now names another program, so it returns ok
        // without waiting on a pid that will not end.
        fixture.privileged->result = ServiceResult<QString>(CoreStop::notCoreMarker + u"\n"_s);
        QVERIFY(stopRoot(fixture, corePid, false).ok());
    }

    void stopFailures()
    {
        Fixture fixture;
        fixture.privileged->effect = {};
        fixture.privileged->result = ServiceResult<QString>::failure(PrivilegedRunner::cancelledMessage);
        QCOMPARE(stopRoot(fixture, corePid, false).error().message, PrivilegedRunner::cancelledMessage);

        // Empty output means the signal went out; with no effect the pid stays, and the 200ms wait
        // ends in the timeout error.
        fixture.privileged->result = ServiceResult<QString>(QString()); // signalled, but it lives on
        QCOMPARE(stopRoot(fixture, corePid, false).error().message, u"内核停止超时 (pid 4242)"_s);

        // Invalid pids fail before either route runs, so even the viaHelper call leaves the
        // helper's count at 0.
        QCOMPARE(stopRoot(fixture, 0, false).error().message, u"invalid core PID: 0"_s);
        QCOMPARE(stopRoot(fixture, -1, true).error().message, u"invalid core PID: -1"_s);
        QCOMPARE(fixture.helper->stopCalls, 0);
    }

    void throughTheDaemon()
    {
        Fixture fixture;
        QVERIFY(stopRoot(fixture, corePid, true).ok());
        QCOMPARE(fixture.helper->stopCalls, 1);
        QVERIFY(fixture.privileged->commands.isEmpty());

        Fixture refused;
        refused.helper->onStop = {};
        refused.helper->stopResult = ServiceResult<>::failure(u"no core is running"_s);
        QCOMPARE(stopRoot(refused, corePid, true).error().message, u"no core is running"_s);
    }

    void blockingStopForQuitting()
    {
        Fixture fixture;
        // The blocking form's result is not inspected; the recorded command and the removed pid
        // show that the stop ran.
        CoreStop::stopRootBlocking(fixture.services(), corePid, fixture.waits, 5s);
        QCOMPARE(fixture.privileged->commands.size(), 1);
        QVERIFY(!fixture.probe->processes.contains(corePid));

        // A core that does not end: the wait is bounded by the limit, not by the stop's own waits.
        Fixture stuck;
        stuck.privileged->effect = {};
        // A 10s exit wait leaves only the 50ms limit to end the call within the 5s bound checked
        // below.
        stuck.waits.exitWait = 10s;
        QElapsedTimer timer;
        timer.start();
        CoreStop::stopRootBlocking(stuck.services(), corePid, stuck.waits, 50ms);
        QVERIFY(timer.elapsed() < 5000);
    }

    void theCommandRechecksBeforeSignalling()
    {
        QProcess child;
        child.start(u"/bin/sleep"_s, { u"30"_s });
        QVERIFY(child.waitForStarted());
        const pid_t pid = pid_t(child.processId());
        // Named otherwise: reported, not signalled.
        QCOMPARE(runInterruptCommand(pid, u"palvex"_s, getuid()), CoreStop::notCoreMarker + u"\n"_s);
        // The child is named sleep, so asking for palvex left it running, and this 100ms wait must
        // time out.
        QVERIFY(!child.waitForFinished(100));
        // The name and owner match: interrupted.
        QCOMPARE(runInterruptCommand(pid, u"sleep"_s, getuid()), QString());
        QVERIFY(child.waitForFinished(5000));
        // Ended by SIGINT: a crash exit, with the signal number in exitCode.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGINT);
        // Gone by now: nothing to do, and no failure.
        QCOMPARE(runInterruptCommand(pid, u"sleep"_s, getuid()), QString());
    }

    void theCommandTakesItsArgumentsAsData()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath(u"ran"_s);
        QProcess child;
        child.start(u"/bin/sleep"_s, { u"30"_s });
        QVERIFY(child.waitForStarted());
        const pid_t pid = pid_t(child.processId());
        // A live process, so the script gets as far as comparing the name; shell syntax in the name
        // must stay a name that does not match.
        const QStringList names { u"sleep; touch "_s + marker, u"sleep\" ]; touch "_s + marker + u"; [ \""_s,
            u"$(touch "_s + marker + u")"_s, u"`touch "_s + marker + u"`"_s };
        // Each name, shell syntax and all, is compared as a plain string, fails to match sleep and
        // gives the marker output.
        for (const QString &name : names)
            QCOMPARE(runInterruptCommand(pid, name, getuid()), CoreStop::notCoreMarker + u"\n"_s);
        // No marker file and a still-running child show that no embedded command ran and nothing
        // was signalled.
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished(5000));
    }
};

PALVEX_TEST_GUILESS_MAIN(CoreStopTest)
#include "tst_corestop.moc"
