// The gnome proxy backend: its mapping to and from the managed keys, and the real thing under a
// private session bus with dconf in a temporary configuration directory.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/GnomeProxyBackend.h"
#include "PalvexHelper/ProxyStateStore.h"
#include "PalvexHelper/SystemProxyTransaction.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace HelperHarness;

namespace {

QStringList L(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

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

Q_DECLARE_METATYPE(GnomeProxySettings)

class TestGnomeProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        GnomeProxyBackend backend({});
        QCOMPARE(backend.normalised(c), written.toConfiguration());
    }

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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        session.setProcessEnvironment(env);
        session.start(runSession, { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec sleep 600") });
        QVERIFY(session.waitForStarted());
        QVERIFY(session.waitForReadyRead(10000));
        const QString bus = QString::fromUtf8(session.readLine()).trimmed();
        QVERIFY(bus.startsWith(QStringLiteral("unix:")));
        auto gsettings = [&](const QStringList &args) {
            QProcess p;
            QProcessEnvironment e = env;
            e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
            p.setProcessEnvironment(e);
            p.start(QStringLiteral("gsettings"), args);
            p.waitForFinished(10000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        gsettings(L({ "set", "org.gnome.system.proxy", "mode", "'auto'" }));
        gsettings(L({ "set", "org.gnome.system.proxy", "autoconfig-url", "'http://pac.corp/x.pac'" }));
        gsettings(L({ "set", "org.gnome.system.proxy.http", "host", "'corp'" }));
        gsettings(L({ "set", "org.gnome.system.proxy.http", "port", "3128" }));
        gsettings(L({ "set", "org.gnome.system.proxy", "ignore-hosts", "['intra.corp']" }));

        const QString stateDir = run.path() + QStringLiteral("/proxy-state");
        ProxyStateStore store(stateDir, ::geteuid(), true);
        auto backedUp = [&store] { return store.load().keys(); };
        GnomeProxyBackend backend(backedUp, bus, configHome);
        const HelperSystemProxy::Endpoints endpoints { QStringLiteral("127.0.0.1"), 7890, QStringLiteral("127.0.0.1"), 7891 };
        HelperSystemProxy::applyPreferences(backend, store, true, endpoints, ::geteuid());
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'manual'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "host" })), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "port" })), QStringLiteral("7890"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.https", "port" })), QStringLiteral("7890"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.socks", "port" })), QStringLiteral("7891"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "ignore-hosts" })), QStringLiteral("['intra.corp']"));
        QCOMPARE(store.load().keys(), QStringList { GnomeProxyBackend::serviceId(::geteuid()) });

        // No session bus: the copy fails and the backup stays for the next attempt.
        GnomeProxyBackend noBus(backedUp, QStringLiteral("unix:path=") + home.filePath(QStringLiteral("missing-bus")), configHome);
        bool failed = false;
        try {
            HelperSystemProxy::applyPreferences(noBus, store, false, {}, std::nullopt);
        } catch (const HelperSystemProxy::Failure &failure) {
            failed = failure.message.startsWith(QStringLiteral("无法读取网络服务: "));
        }
        QVERIFY(failed);
        QCOMPARE(store.load().size(), 1);
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'manual'"));

        // A restore with no client finds the user through the backup and puts everything back.
        HelperSystemProxy::applyPreferences(backend, store, false, {}, std::nullopt);
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "mode" })), QStringLiteral("'auto'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "autoconfig-url" })), QStringLiteral("'http://pac.corp/x.pac'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "host" })), QStringLiteral("'corp'"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy.http", "port" })), QStringLiteral("3128"));
        QCOMPARE(gsettings(L({ "get", "org.gnome.system.proxy", "ignore-hosts" })), QStringLiteral("['intra.corp']"));
        QVERIFY(store.load().isEmpty());

        ::kill(pid_t(session.processId()), SIGTERM);
        session.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestGnomeProxy)
#include "tst_gnomeproxy.moc"
