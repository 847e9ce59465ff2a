/*
 * Checks how AppPaths::fromEnvironment turns environment variables into the application's
 * directories, and how hostLabel turns a host name into one file name component. Each test builds
 * its own QProcessEnvironment, so the results depend only on the inserted values. The one
 * exception is a missing HOME, where the home directory comes from the system. Per-user paths
 * follow the XDG variables and fall back to folders under home, while the root-owned paths
 * expected here sit under /var, /run and /opt.
 */
#include "Platform/AppPaths.h"

#include <QSysInfo>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

class AppPathsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every XDG variable set to an absolute path wins over its HOME-based default. XDG_STATE_HOME
    // is given with a trailing slash ("/s/") and still yields "/s/<app>/logs", so the slash is not
    // doubled. Autostart sits directly in the config home, beside the application's folder.
    void xdgVariablesWin()
    {
        QProcessEnvironment env;
        env.insert(u"HOME"_s, u"/home/u"_s);
        env.insert(u"XDG_DATA_HOME"_s, u"/d"_s);
        env.insert(u"XDG_STATE_HOME"_s, u"/s/"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, u"/c"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, u"/run/user/7"_s);
        const AppPaths p = AppPaths::fromEnvironment(env);
        QCOMPARE(p.home, u"/home/u"_s);
        QCOMPARE(p.supportDirectory, u"/d/Palvex"_s);
        QCOMPARE(p.profilesDirectory, u"/d/Palvex/profiles"_s);
        QCOMPARE(p.legacyProfile(), u"/d/Palvex/palvex.conf"_s);
        QCOMPARE(p.logsDirectory, u"/s/Palvex/logs"_s);
        QCOMPARE(p.settingsDirectory, u"/c/Palvex"_s);
        QCOMPARE(p.autostartDirectory, u"/c/autostart"_s);
        // XDG_RUNTIME_DIR is taken as is, with no application folder appended.
        QCOMPARE(p.runtimeDirectory, u"/run/user/7"_s);
        // With no token-directory variable set, the token directory is the support directory.
        QCOMPARE(p.apiTokenDirectory, u"/d/Palvex"_s);
        // These root-owned paths do not follow any of the variables set above.
        QCOMPARE(p.rootCoreLog, u"/var/log/palvex/core.log"_s);
        QCOMPARE(p.helperStagingDirectory, u"/var/lib/palvex/helper"_s);
        QCOMPARE(p.proxyBackupFile, u"/var/lib/palvex/proxy-state/system-proxy.json"_s);
        QCOMPARE(p.helperSocket, u"/run/palvex/helper.sock"_s);
        QCOMPARE(p.installPrefix, u"/opt/palvex"_s);
    }

    // Unset, empty and relative XDG values all fall back to the home directory.
    void unusableVariablesFallBack_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("unset") << QString();
        QTest::newRow("empty") << u""_s;
        QTest::newRow("relative") << u"rel/dir"_s;
    }
    void unusableVariablesFallBack()
    {
        QFETCH(QString, value);
        QProcessEnvironment env;
        env.insert(u"HOME"_s, u"/home/u"_s);
        // The unset row inserts nothing, so only HOME exists. The other rows give every variable,
        // the token-directory one included, the same unusable value.
        if (!value.isNull()) {
            for (const auto &name : { u"XDG_DATA_HOME"_s, u"XDG_STATE_HOME"_s, u"XDG_CONFIG_HOME"_s,
                                      u"XDG_CACHE_HOME"_s, u"XDG_RUNTIME_DIR"_s, u"PALVEX_API_TOKEN_DIR"_s })
                env.insert(name, value);
        }
        const AppPaths p = AppPaths::fromEnvironment(env);
        QCOMPARE(p.supportDirectory, u"/home/u/.local/share/Palvex"_s);
        QCOMPARE(p.logsDirectory, u"/home/u/.local/state/Palvex/logs"_s);
        QCOMPARE(p.settingsDirectory, u"/home/u/.config/Palvex"_s);
        // The fallback name depends on the real host name, so the expectation is built with the
        // same hostLabel call rather than a literal.
        QCOMPARE(p.runtimeDirectory,
                 u"/home/u/.cache/Palvex/runtime-"_s + AppPaths::hostLabel(QSysInfo::machineHostName()));
        QVERIFY(p.runtimeDirectoryIsFallback);
        // The token directory is the one variable taken as given, relative or not.
        QCOMPARE(p.apiTokenDirectory, value.isEmpty() ? p.supportDirectory : value);
    }

    // Without a session's runtime directory: a folder in the user's own cache, never a fixed name
    // in the shared temporary folder (another user could make that first), whatever TMPDIR says.
    void runtimeFallbackIsInTheUsersCache()
    {
        QProcessEnvironment env;
        env.insert(u"HOME"_s, u"/home/u"_s);
        env.insert(u"XDG_CACHE_HOME"_s, u"/c2/"_s);
        env.insert(u"TMPDIR"_s, u"/tmp"_s);
        const AppPaths p = AppPaths::fromEnvironment(env);
        // The trailing slash of "/c2/" is dropped, and TMPDIR plays no part.
        QCOMPARE(p.runtimeDirectory, u"/c2/Palvex/runtime-"_s + AppPaths::hostLabel(QSysInfo::machineHostName()));
        QVERIFY(p.runtimeDirectoryIsFallback);
        // The same environment is reused, so adding a session runtime directory is the only
        // change, and the fallback flag clears.
        env.insert(u"XDG_RUNTIME_DIR"_s, u"/run/user/7"_s);
        QVERIFY(!AppPaths::fromEnvironment(env).runtimeDirectoryIsFallback);
    }

    // One file name component per host, whatever the host is called.
    void hostLabel_data()
    {
        // The rows trace the rules: a null host becomes "localhost", and a slash and a space each
        // become one underscore. Here two non-ASCII characters give two underscores, and 100
        // characters are cut to the first 64.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << u"work-pc.lan"_s << u"work-pc.lan"_s;
        QTest::newRow("none") << QString() << u"localhost"_s;
        QTest::newRow("slash and space") << u"a/b c"_s << u"a_b_c"_s;
        QTest::newRow("not ASCII") << u"主机"_s << u"__"_s;
        QTest::newRow("too long") << QString(100, u'h') << QString(64, u'h');
    }
    void hostLabel()
    {
        QFETCH(QString, host);
        QFETCH(QString, label);
        QCOMPARE(AppPaths::hostLabel(host), label);
    }

    // An empty environment has no HOME, so the home directory has to come from the password
    // database. Only its shape is asserted, because its value depends on the account running the
    // test.
    void noHomeUsesPasswordDatabase()
    {
        const AppPaths p = AppPaths::fromEnvironment(QProcessEnvironment());
        QVERIFY(!p.home.isEmpty());
        QVERIFY(p.home.startsWith(u'/'));
        // A home of "/" is expected separately, so the settings path does not start with "//".
        QCOMPARE(p.settingsDirectory, p.home == u"/"_s ? u"/.config/Palvex"_s : p.home + u"/.config/Palvex"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(AppPathsTest)
#include "tst_apppaths.moc"
