// The kde proxy backend: the desktop table, the kioslaverc mapping and its in-place edit, the
// backend writing the file itself, and the real daemon with the real kwriteconfig5/kreadconfig5
// under a private session bus: on, off, the restore when the client is killed, KIO told.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/KdeProxyBackend.h"
#include "PalvexHelper/ProxyStateStore.h"
#include "PalvexHelper/SystemProxyTransaction.h"
#include "PalvexHelperShared/DesktopProxyStore.h"
#include "PalvexHelperShared/KdeProxySettings.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace HelperHarness;
using namespace Qt::StringLiterals;

// Registers the optional store as a metatype so it can be a QTest data column and be fetched by
// QFETCH.
Q_DECLARE_METATYPE(std::optional<DesktopProxyStore>)

namespace {

// The user's kioslaverc before any change: a comment, other groups, a localised key and a proxy
// script setup (ProxyType=2). The tests check that all of these survive an on and off.
const QByteArray kUserFile = "# the user's own\n[General]\nx=1\n\n[Proxy Settings]\nNoProxyFor=intra.corp\n"
                             "Proxy Config Script=http://pac.corp/x.pac\nProxyType=2\nComment[de]=Hallo\n"
                             "\n[Other]\ny=2\n";

// Runs kreadconfig5 against the given config home and returns its trimmed output. This is empty
// when the key is absent or the tool fails, which is what the checks for a removed key rely on.
// The offscreen platform lets the tool run with no display.
QString kread(const QString &configHome, const QString &key)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_CONFIG_HOME"_s, configHome);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    p.setProcessEnvironment(env);
    p.start(u"kreadconfig5"_s, { u"--file"_s, u"kioslaverc"_s, u"--group"_s, u"Proxy Settings"_s, u"--key"_s, key });
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString proxyRequest(int id, bool enabled, const QString &desktop)
{
    return u"send {\"id\":%1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":%2,\"httpHost\":\"127.0.0.1\",\"httpPort\":7890,"
           "\"socksHost\":\"127.0.0.1\",\"socksPort\":7891,\"desktop\":\"%3\"}}"_s
        .arg(id)
        .arg(enabled ? u"true"_s : u"false"_s)
        .arg(desktop);
}

} // namespace

class TestKdeProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // There are three outcomes: a store to write (gnome or kde); none for a desktop that is known
    // or empty but has no store; and no value at all for a name that is refused.
    void desktopTable_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<std::optional<DesktopProxyStore>>("store");
        const auto gnome = std::optional(DesktopProxyStore::gnome);
        const auto kde = std::optional(DesktopProxyStore::kde);
        const auto none = std::optional(DesktopProxyStore::none);
        QTest::newRow("GNOME") << u"GNOME"_s << gnome;
        // Colon-separated lists are accepted, and the names they contain decide the store.
        QTest::newRow("Ubuntu") << u"ubuntu:GNOME"_s << gnome;
        QTest::newRow("Cinnamon") << u"X-Cinnamon"_s << gnome;
        QTest::newRow("MATE") << u"MATE"_s << gnome;
        QTest::newRow("Budgie") << u"Budgie:GNOME"_s << gnome;
        QTest::newRow("Unity") << u"Unity:Unity7:ubuntu"_s << gnome;
        QTest::newRow("Plasma") << u"KDE"_s << kde;
        // Matching ignores case.
        QTest::newRow("case") << u"kde"_s << kde;
        QTest::newRow("Xfce") << u"XFCE"_s << none;
        QTest::newRow("LXQt") << u"LXQt"_s << none;
        // An empty desktop is not refused; it simply has no store.
        QTest::newRow("empty") << QString() << none;
        // Names with slashes, dots, semicolons or spaces, or of excessive length, give no value;
        // the daemon then answers "not a desktop name".
        QTest::newRow("a path") << u"../../etc/passwd"_s << std::optional<DesktopProxyStore>();
        QTest::newRow("a command") << u"KDE;rm -rf ~"_s << std::optional<DesktopProxyStore>();
        QTest::newRow("too long") << QString(300, u'A') << std::optional<DesktopProxyStore>();
    }
    void desktopTable()
    {
        QFETCH(QString, desktop);
        QFETCH(std::optional<DesktopProxyStore>, store);
        QCOMPARE(DesktopProxyStores::fromCurrentDesktop(desktop), store);
    }

    // Parses kioslaverc entries into a host and a port. The separator can be a space or a colon
    // and the scheme is optional. IPv6 hosts keep their brackets, so the colons inside them are
    // never read as the separator.
    void entries_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::newRow("Plasma's form") << u"http://127.0.0.1 7890"_s << u"127.0.0.1"_s << qint64(7890);
        QTest::newRow("a colon") << u"http://proxy.corp:3128"_s << u"proxy.corp"_s << qint64(3128);
        QTest::newRow("no scheme") << u"proxy.corp:3128"_s << u"proxy.corp"_s << qint64(3128);
        QTest::newRow("IPv6 with a space") << u"socks://[::1] 1080"_s << u"[::1]"_s << qint64(1080);
        QTest::newRow("IPv6 with a colon") << u"http://[::1]:8080"_s << u"[::1]"_s << qint64(8080);
        // A missing port reads as 0.
        QTest::newRow("no port") << u"http://proxy.corp"_s << u"proxy.corp"_s << qint64(0);
        QTest::newRow("empty") << QString() << QString() << qint64(0);
    }
    void entries()
    {
        QFETCH(QString, value);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        // ProxyType 1 is the manual mode, and hosts[0] and ports[0] hold the HTTP entry parsed
        // from httpProxy.
        const GnomeProxySettings s = KdeProxySettings::fromValues({ { u"ProxyType"_s, u"1"_s }, { u"httpProxy"_s, value } });
        QCOMPARE(s.hosts[0], host);
        QCOMPARE(s.ports[0], port);
    }

    // The mode and script URL decide ProxyType: none gives 0, manual gives 1, auto with a URL
    // gives 2 and auto without one gives 3.
    void types_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("type");
        QTest::newRow("none") << u"none"_s << u"http://pac/x"_s << u"0"_s;
        QTest::newRow("manual") << u"manual"_s << QString() << u"1"_s;
        QTest::newRow("script") << u"auto"_s << u"http://pac/x"_s << u"2"_s;
        QTest::newRow("discovery") << u"auto"_s << QString() << u"3"_s;
    }
    void types()
    {
        QFETCH(QString, mode);
        QFETCH(QString, url);
        QFETCH(QString, type);
        GnomeProxySettings s;
        s.mode = mode;
        s.autoconfigUrl = url;
        // A host and port are set in every row, so the written values always carry an httpProxy
        // entry.
        s.hosts[0] = u"h"_s;
        s.ports[0] = 1;
        const QMap<QString, QString> values = KdeProxySettings::toValues(s);
        QCOMPARE(values.value(u"ProxyType"_s), type);
        // Entries are written in Plasma's form: scheme, host, a space, then the port.
        QCOMPARE(values.value(u"httpProxy"_s), u"http://h 1"_s);
        // Every row reads back equal, including the URL in the none row, so switching modes never
        // loses the script URL.
        QCOMPARE(KdeProxySettings::fromValues(values), s);
        // The environment's variables (4) are not a proxy this backend knows: none.
        QCOMPARE(KdeProxySettings::fromValues({ { u"ProxyType"_s, u"4"_s } }).mode, u"none"_s);
    }

    void editKeepsEveryOtherByte()
    {
        // withValues edits only the [Proxy Settings] group of the given bytes.
        const QByteArray edited = KdeProxySettings::withValues(kUserFile,
            { { u"ProxyType"_s, u"1"_s }, { u"httpProxy"_s, u"http://127.0.0.1 7890"_s }, { u"socksProxy"_s, u" odd\\"_s } });
        // The existing ProxyType line is changed where it stands, new keys are appended at the end
        // of the group before its blank line, and a leading space is written as \s with the
        // backslash doubled.
        QCOMPARE(edited,
            QByteArray("# the user's own\n[General]\nx=1\n\n[Proxy Settings]\nNoProxyFor=intra.corp\n"
                       "Proxy Config Script=http://pac.corp/x.pac\nProxyType=1\nComment[de]=Hallo\n"
                       "httpProxy=http://127.0.0.1 7890\nsocksProxy=\\sodd\\\\\n\n[Other]\ny=2\n"));
        // readGroup undoes that escaping and reads only [Proxy Settings], which is why x from
        // [General] is absent.
        const QMap<QString, QString> read = KdeProxySettings::readGroup(edited);
        QCOMPARE(read.value(u"socksProxy"_s), u" odd\\"_s);
        QCOMPARE(read.value(u"httpProxy"_s), u"http://127.0.0.1 7890"_s);
        QCOMPARE(read.value(u"NoProxyFor"_s), u"intra.corp"_s);
        QVERIFY(!read.contains(u"x"_s));
        // No group yet, no file yet.
        QCOMPARE(KdeProxySettings::withValues("[General]\nx=1\n", { { u"ProxyType"_s, u"0"_s } }),
            QByteArray("[General]\nx=1\n\n[Proxy Settings]\nProxyType=0\n"));
        // For an empty file, the group is written with no blank line before it.
        QCOMPARE(KdeProxySettings::withValues("", { { u"ProxyType"_s, u"0"_s } }), QByteArray("[Proxy Settings]\nProxyType=0\n"));
    }

    // Without kwriteconfig the backend edits the file itself, as the user, and a restore puts
    // back exactly what was there.
    void writesTheFileWithoutTheTools()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
            QSKIP("the backend switches to the user with setpriv (CI runs as root)");
        RunDir run;
        QVERIFY(run.isValid());
        QTemporaryDir home;
        const QString configHome = home.filePath(u"config"_s);
        QVERIFY(QDir().mkpath(configHome));
        const QString file = configHome + u"/kioslaverc"_s;
        TestSupport::writeFile(file, kUserFile);
        // The store keeps, in the run directory, the settings to restore for this uid.
        ProxyStateStore store(run.path() + u"/proxy-state"_s, ::geteuid(), true);
        // Lets the backend know which entries are already saved in the store.
        auto backedUp = [&store] { return store.load().keys(); };
        // No tool paths are set except dbusSend, and /bin/true makes the KIO notification succeed
        // even though no bus exists.
        KdeProxyBackend::Tools noTools;
        noTools.dbusSend = u"/bin/true"_s;
        KdeProxyBackend backend(::geteuid(), backedUp, { u"unix:path=/nonexistent"_s, configHome }, noTools);
        HelperSystemProxy::applyPreferences(backend, store, true, { u"127.0.0.1"_s, 7890, u"127.0.0.1"_s, 7891 }, ::geteuid());
        const QMap<QString, QString> on = KdeProxySettings::readGroup(TestSupport::readFile(file));
        QCOMPARE(on.value(u"ProxyType"_s), u"1"_s);
        QCOMPARE(on.value(u"httpProxy"_s), u"http://127.0.0.1 7890"_s);
        QCOMPARE(on.value(u"httpsProxy"_s), u"http://127.0.0.1 7890"_s);
        QCOMPARE(on.value(u"socksProxy"_s), u"socks://127.0.0.1 7891"_s);
        // Exactly one backup is saved, keyed by this uid's service id, and it is what the later
        // restore uses.
        QCOMPARE(store.load().keys(), QStringList { KdeProxyBackend::serviceId(::geteuid()) });
        // Turning the proxy off restores from the store instead of writing a fixed "no proxy"
        // setting.
        HelperSystemProxy::applyPreferences(backend, store, false, {}, std::nullopt);
        const QMap<QString, QString> off = KdeProxySettings::readGroup(TestSupport::readFile(file));
        QCOMPARE(off.value(u"ProxyType"_s), u"2"_s);
        QCOMPARE(off.value(u"Proxy Config Script"_s), u"http://pac.corp/x.pac"_s);
        QCOMPARE(off.value(u"NoProxyFor"_s), u"intra.corp"_s);
        QVERIFY(TestSupport::readFile(file).startsWith("# the user's own\n[General]\nx=1\n"));
        // The backup is gone once restored, so a later restore has nothing stale to reapply.
        QVERIFY(store.load().isEmpty());
    }

    // The real daemon picks the kde backend from the request's desktop and writes through the
    // real kwriteconfig5; a desktop with no store, or no desktop name at all, is refused.
    void realDaemonWithThePlasmaTools()
    {
        const QString busDaemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        const QString monitor = QStandardPaths::findExecutable(u"dbus-monitor"_s);
        if (busDaemon.isEmpty() || monitor.isEmpty() || !QFileInfo(u"/usr/bin/kwriteconfig5"_s).isExecutable()
            || !QFileInfo(u"/usr/bin/kreadconfig5"_s).isExecutable())
            QSKIP("dbus-daemon, dbus-monitor or kwriteconfig5/kreadconfig5 (libkf5config-bin) is not installed");
        if (::geteuid() != 0)
            QSKIP("the backend switches to the user with setpriv (CI runs as root)");
        RunDir run;
        QVERIFY(run.isValid());
        QTemporaryDir home;
        const QString configHome = home.filePath(u"config"_s);
        QVERIFY(QDir().mkpath(configHome));
        TestSupport::writeFile(configHome + u"/kioslaverc"_s, kUserFile);
        const QString socket = home.filePath(u"bus"_s);
        const QString address = u"unix:path="_s + socket;
        QProcess bus;
        // A private session bus on a socket in the temporary home. Waiting for its printed address
        // means it is listening before the monitor or the daemon connect.
        bus.start(busDaemon, { u"--session"_s, u"--nofork"_s, u"--print-address"_s, u"--address="_s + address });
        QVERIFY(bus.waitForStarted() && bus.waitForReadyRead(10000));
        // Both scope guards stop their processes even when a QVERIFY or QCOMPARE returns early.
        auto endBus = qScopeGuard([&] {
            bus.terminate();
            bus.waitForFinished(10000);
        });
        QProcess watch;
        // Watches only the KIO Scheduler signals, the notification that tells running KIO workers
        // to reread their settings.
        watch.start(monitor, { u"--address"_s, address, u"type='signal',interface='org.kde.KIO.Scheduler'"_s });
        QVERIFY(watch.waitForStarted());
        auto endWatch = qScopeGuard([&] {
            watch.kill();
            watch.waitForFinished(10000);
        });
        QVERIFY(watch.waitForReadyRead(10000)); // subscribed

        Daemon daemon;
        // The daemon is given the private bus, the temporary config home and run-directory paths
        // for its proxy state and stage, so nothing outside the test is touched.
        daemon.unsetEnv(u"PALVEX_HELPER_PROXY_BACKEND"_s); // the desktop backend, as installed
        daemon.setEnv(u"PALVEX_HELPER_SESSION_BUS"_s, address);
        daemon.setEnv(u"XDG_CONFIG_HOME"_s, configHome);
        daemon.setEnv(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, run.path() + u"/proxy-state"_s);
        daemon.setEnv(u"PALVEX_HELPER_STAGE_DIR"_s, run.path() + u"/stage"_s);
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));

        Probe app;
        // The probe must read "ready" from the daemon before any request is sent.
        QVERIFY(app.connectTo(daemon.socketPath()).startsWith(u"ready"_s));
        // XFCE maps to none, so it gets the "no system proxy setting" error instead of a write.
        app.command(proxyRequest(1, true, u"XFCE"_s));
        QCOMPARE(app.command(u"read"_s), u"{\"id\":1,\"reply\":{\"error\":\"this desktop has no system proxy setting\"}}"_s);
        app.command(proxyRequest(2, true, u"../KDE"_s));
        QCOMPARE(app.command(u"read"_s), u"{\"id\":2,\"reply\":{\"error\":\"not a desktop name\"}}"_s);
        // Both refused requests left the file alone: ProxyType is still the user's 2.
        QCOMPARE(kread(configHome, u"ProxyType"_s), u"2"_s);

        // On.
        app.command(proxyRequest(3, true, u"KDE"_s));
        QCOMPARE(app.command(u"read"_s), u"{\"id\":3,\"reply\":{\"error\":null}}"_s);
        QCOMPARE(kread(configHome, u"ProxyType"_s), u"1"_s);
        QCOMPARE(kread(configHome, u"httpProxy"_s), u"http://127.0.0.1 7890"_s);
        QCOMPARE(kread(configHome, u"httpsProxy"_s), u"http://127.0.0.1 7890"_s);
        QCOMPARE(kread(configHome, u"socksProxy"_s), u"socks://127.0.0.1 7891"_s);
        QCOMPARE(kread(configHome, u"NoProxyFor"_s), u"intra.corp"_s);
        // Changing the settings must also tell KIO, which shows up as a reparseSlaveConfiguration
        // signal on the bus.
        QVERIFY(QTest::qWaitFor([&] { return watch.readAll().contains("reparseSlaveConfiguration"); }, 10000));

        // Off: the user's own settings are back.
        app.command(proxyRequest(4, false, u"KDE"_s));
        QCOMPARE(app.command(u"read"_s), u"{\"id\":4,\"reply\":{\"error\":null}}"_s);
        QCOMPARE(kread(configHome, u"ProxyType"_s), u"2"_s);
        // Turning the proxy off puts back the user's script setup, not just a different ProxyType.
        QCOMPARE(kread(configHome, u"Proxy Config Script"_s), u"http://pac.corp/x.pac"_s);

        // On again, then the application is killed: the daemon takes the change back.
        app.command(proxyRequest(5, true, u"KDE"_s));
        QCOMPARE(app.command(u"read"_s), u"{\"id\":5,\"reply\":{\"error\":null}}"_s);
        QCOMPARE(kread(configHome, u"ProxyType"_s), u"1"_s);
        ::kill(pid_t(app.pid()), SIGKILL);
        QDeadlineTimer deadline(15000);
        // The restore after the client's death happens in the background, so ProxyType is polled
        // for up to 15 seconds.
        while (kread(configHome, u"ProxyType"_s) != u"2" && !deadline.hasExpired())
            QThread::msleep(100);
        QCOMPARE(kread(configHome, u"ProxyType"_s), u"2"_s);
        // httpProxy reads empty, so the key the daemon added is removed rather than left behind.
        QCOMPARE(kread(configHome, u"httpProxy"_s), QString());
        QCOMPARE(kread(configHome, u"NoProxyFor"_s), u"intra.corp"_s);
        // The group after [Proxy Settings] survives the restore.
        QVERIFY(TestSupport::readFile(configHome + u"/kioslaverc"_s).contains("[Other]\ny=2"));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestKdeProxy)
#include "tst_kdeproxy.moc"
