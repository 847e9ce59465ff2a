// Wake-ups from a stand-in logind on a private bus (dbus-run-session): PrepareForSleep(true) is the
// way down and reports nothing, PrepareForSleep(false) is the wake and reaches Core once.
#include "shell/ApplicationDelegate.h"

#include "engine/Core.h"

#include "Platform/Defaults.h"
#include "Platform/WakeSource.h"

#include "CoreFakes.h"
#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Counts networkEnvironmentChanged calls, the only effect of a wake that the test observes on
// Core.
class CountingCore : public Core {
public:
    using Core::Core;
    void networkEnvironmentChanged() override { ++networkChanges; }
    int networkChanges = 0;
};

// A WindowHost and, below, an ActivationPolicy with no effects, only so that ApplicationDelegate
// can be built without windows.
class NoWindows : public WindowHost {
public:
    void openWindow(const QString &) override { }
    void activateApplication() override { }
};

class NoPolicy : public ActivationPolicy {
public:
    Kind current() const override { return Kind::regular; }
    void set(Kind) override { }
    bool isActive() const override { return false; }
    void activate() override { }
};

// Sends PrepareForSleep from the given connection with logind's object path and interface; the
// sender's bus name is whatever that connection owns.
void emitPrepareForSleep(QDBusConnection &bus, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s,
        u"PrepareForSleep"_s);
    signal << sleeping;
    QVERIFY(bus.send(signal));
}

} // namespace

class WakeSourceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        const QString runSession = QStandardPaths::findExecutable(u"dbus-run-session"_s);
        if (runSession.isEmpty())
            QSKIP("dbus-run-session is not installed");
        // $$ is the shell's pid and exec keeps that pid for sleep, so m_sleepPid names the process
        // whose end lets dbus-run-session exit; sleep 600 keeps the bus up meanwhile.
        m_session.start(runSession, { u"--"_s, u"sh"_s, u"-c"_s, u"echo \"$$ $DBUS_SESSION_BUS_ADDRESS\"; exec sleep 600"_s });
        QVERIFY(m_session.waitForReadyRead(10000));
        const QString line = QString::fromUtf8(m_session.readLine()).trimmed();
        // The line reads "<pid> <address>"; the address is everything after the first space.
        m_sleepPid = line.section(u' ', 0, 0).toInt();
        m_address = line.section(u' ', 1);
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase()
    {
        // Nothing to stop when initTestCase skipped or the session never started.
        if (m_session.state() == QProcess::NotRunning)
            return;
        if (m_sleepPid > 0)
            ::kill(m_sleepPid, SIGTERM);
        if (!m_session.waitForFinished(10000))
            m_session.kill();
    }

    void wakeReachesCoreOnce()
    {
        QDBusConnection logind = QDBusConnection::connectToBus(m_address, u"fake-logind"_s);
        QVERIFY(logind.isConnected());
        // Owning org.freedesktop.login1 is what makes this connection logind; the impostor below
        // sends the same signal without owning the name.
        QVERIFY(logind.registerService(u"org.freedesktop.login1"_s));
        QDBusConnection client = QDBusConnection::connectToBus(m_address, u"wake-client"_s);
        QVERIFY(client.isConnected());

        TestSupport::TempHome home;
        CoreFakes fakes;
        auto defaults = Defaults::inMemory();
        CountingCore core(*defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services());
        NoWindows windows;
        NoPolicy policy;
        ApplicationDelegate delegate(core, windows, policy, false);
        WakeSource wake(client);
        QVERIFY(wake.start());
        // followNetwork takes a path source too; its roots here do not exist.
        PathSource paths(PathSignature::Roots { u"/nonexistent"_s, u"/nonexistent"_s });
        delegate.followNetwork(wake, paths);
        QSignalSpy woke(&wake, &WakeSource::woke);

        // The way down must not wake; only the false that follows it does.
        emitPrepareForSleep(logind, true);
        emitPrepareForSleep(logind, false);
        QVERIFY(woke.wait(10000));
        // The signal of the way down was delivered before the wake's: nothing more will come.
        QCOMPARE(woke.size(), 1);
        QCOMPARE(core.networkChanges, 1);

        // Another sender claiming logind's path is not logind.
        QDBusConnection impostor = QDBusConnection::connectToBus(m_address, u"impostor"_s);
        emitPrepareForSleep(impostor, false);
        // A round trip: the bus has routed the impostor's signal before logind's next one.
        QVERIFY(impostor.interface()->isServiceRegistered(u"org.freedesktop.login1"_s).value());
        emitPrepareForSleep(logind, false);
        QVERIFY(woke.wait(10000));
        // A short wait lets any extra woke emission arrive before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(woke.size(), 2);
        QCOMPARE(core.networkChanges, 2);
    }

    void noBusNoWake()
    {
        // A connection by a name never connected to any bus, so start reports failure.
        WakeSource wake(QDBusConnection(u"not-connected"_s));
        QVERIFY(!wake.start());
    }

private:
    QProcess m_session;
    qint64 m_sleepPid = 0;
    QString m_address;
};

PALVEX_TEST_GUILESS_MAIN(WakeSourceTest)
#include "tst_wakesource.moc"
