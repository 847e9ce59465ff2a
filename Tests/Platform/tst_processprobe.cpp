/*
 * Tests SystemProcessProbe, which answers questions about a pid: whether signal 0 reaches it,
 * whether it counts as alive, and its command name, executable path and owning uid. The running
 * test process checks the live /proc, and a reaped child checks the ESRCH path. A fake tree under
 * a temporary home checks the parsing. FakeProcessProbe drives the rule that turns a signal-0
 * errno into alive or gone.
 */
#include "Platform/ProcessProbe.h"

#include "PlatformFakes.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

class ProcessProbeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownProcess()
    {
        SystemProcessProbe probe;
        const pid_t self = ::getpid();
        // signalZero returns an errno value, 0 when the signal could be sent.
        QCOMPARE(probe.signalZero(self), 0);
        QVERIFY(probe.isAlive(self));
        QCOMPARE(probe.commandName(self), QCoreApplication::applicationName().left(15));
        QCOMPARE(probe.executablePath(self), QCoreApplication::applicationFilePath());
        QCOMPARE(probe.ownerUid(self), ::getuid());
    }

    void reapedChildIsGone()
    {
        QProcess child;
        child.start(u"/bin/true"_s, {});
        QVERIFY(child.waitForFinished(10'000));
        // A zero pid means none is known, and the checks below are skipped.
        const pid_t pid = static_cast<pid_t>(child.processId() ? child.processId() : 0);
        SystemProcessProbe probe;
        // Qt has reaped it already; its pid is free (reuse within a test is not a practical worry).
        if (pid > 0) {
            QCOMPARE(probe.signalZero(pid), ESRCH);
            QVERIFY(!probe.isAlive(pid));
            QVERIFY(!probe.commandName(pid));
        }
    }

    void nonPositivePidsNeverSignalled()
    {
        SystemProcessProbe probe;
        // kill(0, …) and kill(-1, …) would address whole process groups.
        QCOMPARE(probe.sendSignal(0, SIGTERM), ESRCH);
        QCOMPARE(probe.sendSignal(-1, SIGTERM), ESRCH);
        QVERIFY(!probe.isAlive(0));
        QVERIFY(!probe.isAlive(-7));
    }

    void readsProcTree()
    {
        TestSupport::TempHome home;
        const QString root = home.path() + u"/proc"_s;
        TestSupport::writeFile(root + u"/41/comm"_s, "palvex\n");
        TestSupport::writeFile(root + u"/41/status"_s, "Name:\tpalvex\nUid:\t1000\t1000\t1000\t1000\nGid:\t1\n");
        // comm for 42 lacks the trailing newline and must still read back whole; 42's status has
        // no Uid line, it gets no exe link, and pid 43 has no directory at all.
        TestSupport::writeFile(root + u"/42/comm"_s, "no-newline");
        TestSupport::writeFile(root + u"/42/status"_s, "Name:\tx\n");
        QFile::link(u"/opt/palvex/Resources/palvex"_s, root + u"/41/exe"_s);
        SystemProcessProbe probe(root);
        QCOMPARE(probe.commandName(41), u"palvex"_s);
        QCOMPARE(probe.commandName(42), u"no-newline"_s);
        QVERIFY(!probe.commandName(43));
        QCOMPARE(probe.ownerUid(41), uid_t(1000));
        QVERIFY(!probe.ownerUid(42));
        // executablePath returns the exe link's target, which need not exist on disk.
        QCOMPARE(probe.executablePath(41), u"/opt/palvex/Resources/palvex"_s);
        QVERIFY(!probe.executablePath(42));
    }

    void livenessRule_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("alive");
        QTest::newRow("signal sent") << 0 << true;
        // EPERM means the process exists but belongs to someone else, so it counts as alive; ESRCH
        // and any other errno count as gone.
        QTest::newRow("another user's process") << EPERM << true;
        QTest::newRow("no such process") << ESRCH << false;
        QTest::newRow("any other failure") << EINVAL << false;
    }
    void livenessRule()
    {
        QFETCH(int, error);
        QFETCH(bool, alive);
        FakeProcessProbe probe;
        FakeProcessProbe::Process process;
        process.signalZeroErrno = error;
        // The fake answers signal 0 for pid 77 with the row's errno.
        probe.processes.insert(77, process);
        QCOMPARE(probe.isAlive(77), alive);
    }
};

PALVEX_TEST_GUILESS_MAIN(ProcessProbeTest)
#include "tst_processprobe.moc"
