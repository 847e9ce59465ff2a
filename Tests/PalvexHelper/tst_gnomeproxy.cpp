// The gnome proxy backend: its mapping to and from the managed keys, and the real thing under a
// private session bus with dconf in a temporary configuration directory.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/GnomeProxyBackend.h"
#include "PalvexHelper/ProxyStateStore.h"
#include "PalvexHelper/SystemProxyTransaction.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace HelperHarness;

namespace {

// Builds a QStringList from UTF-8 literals, in order. The data rows use it for `key=value`
// entries, and the tests use it for gsettings argument lists; an empty brace list gives an empty
// list.
QStringList L(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Fills the three host/port slots in the order the rows treat as http, https, socks. Missing
// entries fall back to QList::value's default, an empty host and port 0. For example, hosts { "a"
// } with ports { 1 } gives hosts a, "", "" and ports 1, 0, 0.
GnomeProxySettings settings(const char *mode, const char *url, std::initializer_list<const char *> hosts, QList<qint64> ports)
{
    GnomeProxySettings s;
    s.mode = QString::fromUtf8(mode);
    s.autoconfigUrl = QString::fromUtf8(url);
    const QStringList h = L(hosts);
    for (int i = 0; i < 3; ++i) {
        s.hosts[i] = h.value(i);
        s.ports[i] = ports.value(i);
    }
    return s;
}

} // namespace

// QTest::addColumn and QFETCH can carry the struct in data rows only once it is a registered
// metatype; QCOMPARE on it then relies on its operator==.
Q_DECLARE_METATYPE(GnomeProxySettings)

class TestGnomeProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In manual mode a slot counts as on only when both its host and its port are set. In the
    // first row, slot 0 ("a", 1) is on, slot 1 ("b", 0) is off and slot 2 ("", 1080) is off. Auto
    // with a URL maps to the PAC enable, and auto with an empty URL maps to discovery. Mode none
    // enables nothing, even when a URL is stored.
    void readMapping_data()
    {
        QTest::addColumn<GnomeProxySettings>("gnome");
        QTest::addColumn<QList<int>>("enables"); // http, https, socks, pac, discovery
        QTest::newRow("manual") << settings("manual", "", { "a", "b", "" }, { 1, 0, 1080 }) << QList<int> { 1, 0, 0, 0, 0 };
        QTest::newRow("auto with a URL") << settings("auto", "http://pac/x", { "a" }, { 1 }) << QList<int> { 0, 0, 0, 1, 0 };
        QTest::newRow("auto without") << settings("auto", "", { "a" }, { 1 }) << QList<int> { 0, 0, 0, 0, 1 };
        QTest::newRow("none") << settings("none", "http://pac/x", { "a" }, { 1 }) << QList<int> { 0, 0, 0, 0, 0 };
    }

    void readMapping()
    {
        QFETCH(GnomeProxySettings, gnome);
        QFETCH(QList<int>, enables);
        const ProxyConfiguration c = gnome.toConfiguration();
        const QString keys[5] = { ProxyKeys::httpEnable, ProxyKeys::httpsEnable, ProxyKeys::socksEnable, ProxyKeys::autoConfigEnable, ProxyKeys::autoDiscoveryEnable };
        for (int i = 0; i < 5; ++i)
            QCOMPARE(c.value(keys[i]).integer(), std::optional<std::int64_t>(enables[i]));
        QCOMPARE(c.value(ProxyKeys::httpProxy).text(), std::optional<QString>(gnome.hosts[0]));
        QCOMPARE(c.value(ProxyKeys::autoConfigURLString).text(), std::optional<QString>(gnome.autoconfigUrl));
        // What reads back writes back unchanged.
        QCOMPARE(GnomeProxySettings::fromConfiguration(c), gnome.mode == u"manual" ? settings("manual", "", { "a", "", "" }, { 1, 0, 1080 }) : gnome);
    }

    // Each row is a configuration that the GNOME settings cannot hold exactly, together with what
    // gets written for it. With discovery on and autoconfiguration off, the URL is dropped. When
    // both are on, the URL wins. An HTTP entry with port 0 counts as off, so the mode becomes none
    // while the host "h" is kept.
    void lossyWrites_data()
    {
        QTest::addColumn<QStringList>("entries"); // key=value
        QTest::addColumn<GnomeProxySettings>("written");
        QTest::newRow("an off entry's host is cleared in manual mode")
            << L({ "HTTPEnable=1", "HTTPProxy=127.0.0.1", "HTTPPort=7890", "SOCKSEnable=0", "SOCKSProxy=s.corp", "SOCKSPort=1080" })
            << settings("manual", "", { "127.0.0.1", "", "" }, { 7890, 0, 1080 });
        QTest::newRow("discovery drops the URL")
            << L({ "ProxyAutoDiscoveryEnable=1", "ProxyAutoConfigEnable=0", "ProxyAutoConfigURLString=http://pac/x" })
            << settings("auto", "", {}, {});
        QTest::newRow("configuration wins over discovery")
            << L({ "ProxyAutoDiscoveryEnable=1", "ProxyAutoConfigEnable=1", "ProxyAutoConfigURLString=http://pac/x" })
            << settings("auto", "http://pac/x", {}, {});
        QTest::newRow("an entry without a port is off") << L({ "HTTPEnable=1", "HTTPProxy=h", "HTTPPort=0" }) << settings("none", "", { "h" }, { 0 });
    }

    void lossyWrites()
    {
        QFETCH(QStringList, entries);
        QFETCH(GnomeProxySettings, written);
        ProxyConfiguration c;
        for (const QString &e : entries) {
            const QString key = e.section(u'=', 0, 0);
            const QString value = e.section(u'=', 1);
            bool number = false;
            const qint64 n = value.toLongLong(&number);
            c.insert(key, number ? ProxyValue(std::int64_t(n)) : ProxyValue(value));
        }
        QCOMPARE(GnomeProxySettings::fromConfiguration(c), written);
        GnomeProxyBackend backend(0, {});
        QCOMPARE(backend.normalised(c), written.toConfiguration());
    }

    // Runs only as root with dbus-run-session, gsettings and setpriv on the PATH. Every gsettings
    // call here goes to a private bus, so the real user's settings are never touched.
    void realSettingsUnderASessionBus()
    {
        const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        if (runSession.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("dbus-run-session, gsettings or setpriv is not installed");
        if (::geteuid() != 0)
            QSKIP("the backend switches to the user with setpriv (CI runs as root)");
        RunDir run;
        QVERIFY(run.isValid());
        QTemporaryDir home;
        const QString configHome = home.filePath(QStringLiteral("config"));

        // A private session bus whose dconf writes into the temporary configuration directory.
        QProcess session;
        // XDG_CONFIG_HOME points dconf's database into the temporary directory. XDG_RUNTIME_DIR
        // keeps the session's runtime files there too.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        session.setProcessEnvironment(env);
        // The shell prints its own pid and the bus address on one line and then execs sleep. Since
        // exec keeps the pid, the printed pid is the sleep process, which stands for the whole
        // session.
        session.start(runSession, { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo \"$$ $DBUS_SESSION_BUS_ADDRESS\"; exec sleep 600") });
        QVERIFY(session.waitForStarted());
        QVERIFY(session.waitForReadyRead(10000));
        const QString line = QString::fromUtf8(session.readLine()).trimmed();
        // The line has the form "PID ADDRESS". section(…, 1) keeps everything after the first
        // space, so an address with spaces would survive.
        const pid_t sleeper = pid_t(line.section(u' ', 0, 0).toInt());
        const QString bus = line.section(u' ', 1);
        QVERIFY(bus.startsWith(QStringLiteral("unix:")));
        // The session's own end: dbus-run-session then ends its bus, and the bus's dconf-service
        // goes with it. Killing dbus-run-session instead would leave both behind.
        auto endSession = qScopeGuard([&] {
            ::kill(sleeper, SIGTERM);
            // Runs on every early return. At the normal end it is dismissed, so the test can check
            // that the session really finishes.
            session.waitForFinished(10000);
        });
        // Runs the real gsettings on the private bus and returns its trimmed stdout. The `get`
        // output is in GVariant text form: strings in single quotes such as 'manual', and numbers
        // bare such as 3128.
        auto gsettings = [&](const QStringList &args) {
            QProcess p;
            QProcessEnvironment e = env;
            e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
            p.setProcessEnvironment(e);
            p.start(QStringLiteral("gsettings"), args);
            p.waitForFinished(10000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        // Seeds a state to save and restore: auto mode with a PAC URL, an HTTP host and port that
        // auto mode does not use, and an ignore list. The test later checks that the ignore list
        // is never changed.
        gsettings(L({ "set", "org.gnome.system.proxy", "mode", "'auto'" }));
        gsettings(L({ "set", "org.gnome.system.proxy", "autoconfig-url", "'http://pac.corp/x.pac'" }));
        gsettings(L({ "set", "org.gnome.system.proxy.http", "host", "'corp'" }));
        gsettings(L({ "set", "org.gnome.system.proxy.http", "port", "3128" }));
        gsettings(L({ "set", "org.gnome.system.proxy", "ignore-hosts", "['intra.corp']" }));

        const QString stateDir = run.path() + QStringLiteral("/proxy-state");
        ProxyStateStore store(stateDir, ::geteuid(), true);
        // The backend receives this lambda and, through it, sees the keys of the backups the store
        // holds on disk at each call.
        auto backedUp = [&store] { return store.load().keys(); };
        // gsettings through a wrapper that records every write, in order.
        const QString writes = home.filePath(QStringLiteral("writes"));
        const QString recorder = home.filePath(QStringLiteral("gsettings"));
        // The wrapper appends "schema key value" for every `set` call and then execs the real
        // gsettings with all its arguments, so the backend's behaviour is unchanged apart from the
        // log.
        TestSupport::writeFile(recorder, "#!/bin/sh\n[ \"$1\" = set ] && printf '%s %s %s\\n' \"$2\" \"$3\" \"$4\" >> '" + QFile::encodeName(writes)
                                             + "'\nexec /usr/bin/gsettings \"$@\"\n");
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::ExeOwner);
        // The backend is given the private bus, the configuration directory, and the recorder as
        // its gsettings program.
        GnomeProxyBackend backend(::geteuid(), backedUp, { bus, configHome }, recorder);
        const HelperSystemProxy::Endpoints endpoints { QStringLiteral("127.0.0.1"), 7890, QStringLiteral("127.0.0.1"), 7891 };
        // The proxies a state enables, for the check that no write passes through a state that
        // enables one that neither the state before nor the one after enables.
        QMap<QString, QString> model;
        // The model mirrors the seeded state in gsettings text form, keyed "schema key". HTTPS and
        // SOCKS start as an empty host and port 0.
        for (const auto &[key, value] : std::initializer_list<std::pair<const char *, const char *>> {
                 { "org.gnome.system.proxy mode", "'auto'" }, { "org.gnome.system.proxy autoconfig-url", "'http://pac.corp/x.pac'" },
                 { "org.gnome.system.proxy.http host", "'corp'" }, { "org.gnome.system.proxy.http port", "3128" },
                 { "org.gnome.system.proxy.https host", "''" }, { "org.gnome.system.proxy.https port", "0" },
                 { "org.gnome.system.proxy.socks host", "''" }, { "org.gnome.system.proxy.socks port", "0" } })
            model.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        // Lists the proxies a state would send traffic to. Auto mode gives a single "pac URL"
        // entry; manual mode gives "schema host:port" for each schema whose host isn't '' and
        // whose port isn't 0; any other mode gives an empty set.
        auto enabled = [](const QMap<QString, QString> &m) {
            QSet<QString> on;
            const QString mode = m.value(QStringLiteral("org.gnome.system.proxy mode"));
            if (mode == u"'auto'")
                on << QStringLiteral("pac ") + m.value(QStringLiteral("org.gnome.system.proxy autoconfig-url"));
            if (mode == u"'manual'")
                for (const char *schema : GnomeProxyText::schemas) {
                    const QString host = m.value(QLatin1String(schema) + QStringLiteral(" host"));
                    const QString port = m.value(QLatin1String(schema) + QStringLiteral(" port"));
                    if (host != u"''" && port != u"0")
                        on << QLatin1String(schema) + u' ' + host + u':' + port;
                }
            return on;
        };
        // Counts the recorded lines already applied to the model. It persists across calls, so
        // each call replays only the newest batch.
        qsizetype replayed = 0;
        // Replays the writes since the last call; every state between must enable nothing new.
        auto checkWrites = [&]() -> QString {
            QList<QByteArray> lines = TestSupport::readFile(writes).split('\n');
            // Splitting leaves an empty element after the final newline; removeAll drops it, along
            // with any other blank line.
            lines.removeAll(QByteArray()); // the end of the last line
            const QSet<QString> before = enabled(model);
            QList<QMap<QString, QString>> states;
            for (; replayed < lines.size(); ++replayed) {
                const QString line = QString::fromUtf8(lines[replayed]);
                // The first two words form the key and the rest is the value, so list values
                // containing spaces stay whole.
                model[line.section(u' ', 0, 1)] = line.section(u' ', 2);
                states << model;
            }
            const QSet<QString> allowed = before + enabled(model);
            for (const auto &state : states)
                for (const QString &proxy : enabled(state))
                    if (!allowed.contains(proxy))
                        return proxy;
            return {};
        };
        // Switching on must write no state in between that enables a new proxy. Afterwards there
        // is exactly one backup, keyed by the user's service id.
        HelperSystemProxy::applyPreferences(backend, store, true, endpoints, ::geteuid());
        QCOMPARE(checkWrites(), QString());
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'manual'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "host" })), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "port" })), QStringLiteral("7890"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.https", "port" })), QStringLiteral("7890"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.socks", "port" })), QStringLiteral("7891"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "ignore-hosts" })), QStringLiteral("['intra.corp']"));
        QCOMPARE(store.load().keys(), QStringList { GnomeProxyBackend::serviceId(::geteuid()) });

        // No session bus: the copy fails and the backup stays for the next attempt.
        GnomeProxyBackend noBus(::geteuid(), backedUp, { QStringLiteral("unix:path=") + home.filePath(QStringLiteral("missing-bus")), configHome });
        bool failed = false;
        try {
            HelperSystemProxy::applyPreferences(noBus, store, false, {}, std::nullopt);
        } catch (const HelperSystemProxy::Failure &failure) {
            failed = failure.message.startsWith(QStringLiteral("无法读取网络服务: "));
        }
        QVERIFY(failed);
        QCOMPARE(store.load().size(), 1);
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'manual'"));

        // Another port while on, then off (the switch takes back what it set).
        HelperSystemProxy::applyPreferences(backend, store, true, { QStringLiteral("127.0.0.1"), 7990, QString(), 0 }, ::geteuid());
        QCOMPARE(checkWrites(), QString());
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "port" })), QStringLiteral("7990"));
        HelperSystemProxy::applyPreferences(backend, store, true, endpoints, ::geteuid());
        QCOMPARE(checkWrites(), QString());

        // A restore with no client finds the user through the backup and puts everything back.
        HelperSystemProxy::applyPreferences(backend, store, false, {}, std::nullopt);
        QCOMPARE(checkWrites(), QString());
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'auto'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "autoconfig-url" })), QStringLiteral("'http://pac.corp/x.pac'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "host" })), QStringLiteral("'corp'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "port" })), QStringLiteral("3128"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "ignore-hosts" })), QStringLiteral("['intra.corp']"));
        QVERIFY(store.load().isEmpty());

        // The guard is dismissed and the same steps are taken here, so that a session that does
        // not finish fails the test instead of passing quietly.
        endSession.dismiss();
        ::kill(sleeper, SIGTERM);
        QVERIFY(session.waitForFinished(10000));
        // Nothing of the session is left running.
        auto leftOver = [&] {
            // Any process whose environment holds the temporary configuration path came from this
            // session, for example the session's dconf-service. Non-numeric /proc entries fail
            // toInt, and an environ that cannot be opened is skipped.
            for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
                if (pid.toInt() > 0 && environ.open(QIODevice::ReadOnly) && environ.readAll().contains(QFile::encodeName(configHome)))
                    return true;
            }
            return false;
        };
        // Processes exit asynchronously after the bus ends, so the check polls every 50 ms for up
        // to 10 s before giving its verdict.
        QDeadlineTimer deadline(10000);
        while (leftOver() && !deadline.hasExpired())
            QThread::msleep(50);
        QVERIFY(!leftOver());
    }

    // The real daemon with the gnome backend: the owner's session bus goes away (a logout) before
    // the owner does, so the restore fails; when the bus comes back, the restore follows at once,
    // though the next timed retry is far beyond this test's wait.
    void restoreWaitsForTheSessionBus()
    {
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (busDaemon.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("dbus-daemon, gsettings or setpriv is not installed");
        if (::geteuid() != 0)
            QSKIP("the backend switches to the user with setpriv (CI runs as root)");
        RunDir run;
        QVERIFY(run.isValid());
        QTemporaryDir home;
        const QString configHome = home.filePath(QStringLiteral("config"));
        // A fixed socket path, so the restarted bus has the same address that the daemon was
        // given.
        const QString socket = home.filePath(QStringLiteral("bus"));
        const QString address = QStringLiteral("unix:path=") + socket;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

        // The bus, on a fixed path so that it can come back there; its dconf-service goes with it.
        QProcess bus;
        bus.setProcessEnvironment(env);
        auto startBus = [&] {
            // --print-address provides the line that waitForReadyRead waits for. The bus counts as
            // up only once the socket file also exists.
            bus.start(busDaemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--address=") + address });
            return bus.waitForStarted() && bus.waitForReadyRead(10000) && QFileInfo::exists(socket);
        };
        auto stopBus = [&] {
            bus.terminate();
            bus.waitForFinished(10000);
            // Removing the file leaves nothing at the address while the bus is down, so
            // connections fail and the next start can bind the path again.
            QFile::remove(socket);
        };
        auto endBus = qScopeGuard(stopBus);
        auto gsettings = [&](const QStringList &args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("gsettings"), args);
            p.waitForFinished(10000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        QVERIFY(startBus());
        gsettings(L({ "set", "org.gnome.system.proxy", "mode", "'auto'" }));
        gsettings(L({ "set", "org.gnome.system.proxy", "autoconfig-url", "'http://pac.corp/x.pac'" }));

        Daemon daemon;
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_BACKEND"), QStringLiteral("gnome"));
        // The daemon uses the GNOME backend on the test's bus address and keeps its state and
        // stage directories under the run directory. Its timed retry is set to 600000 ms, far
        // longer than the 10 s wait below, so a restore within that wait must come from the bus's
        // return.
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_SESSION_BUS"), address);
        daemon.setEnv(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), run.path() + QStringLiteral("/proxy-state"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_RETRY_MS"), QStringLiteral("600000"));
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        Probe owner;
        QVERIFY(owner.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        owner.command(QStringLiteral("send {\"id\":1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":true,\"httpHost\":\"127.0.0.1\",\"httpPort\":7890,"
                                     "\"socksHost\":\"\",\"socksPort\":0}}"));
        QCOMPARE(owner.command(QStringLiteral("read")), QStringLiteral("{\"id\":1,\"reply\":{\"error\":null}}"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'manual'"));

        // Logged out: the bus goes, then the application.
        stopBus();
        owner.command(QStringLiteral("close"));
        QVERIFY(daemon.waitForLog(QStringLiteral("system proxy restore failed (will retry)")));
        QVERIFY(daemon.log().contains(QStringLiteral("has no running session (") + socket + u')'));

        // Back: restored on its return.
        QVERIFY(startBus());
        QDeadlineTimer deadline(10000);
        // Polls for up to 10 s, every 100 ms, until the daemon's restore on the bus's return shows
        // up in the settings.
        while (gsettings(L({ "get", "org.gnome.system.proxy", "mode" })) != u"'auto'" && !deadline.hasExpired())
            QThread::msleep(100);
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'auto'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "autoconfig-url" })), QStringLiteral("'http://pac.corp/x.pac'"));
        // Exactly one failure is logged: the attempt after the bus returned succeeded at the first
        // try.
        QCOMPARE(daemon.log().count(QStringLiteral("restore failed")), 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestGnomeProxy)
#include "tst_gnomeproxy.moc"
