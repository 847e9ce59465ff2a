// The application's updater: no engine without a feed or in the preview mode; with a feed, our
// engine on it, its cache under the user's cache directory.
#include "PlatformFakes.h"

#include "shell/UpdaterSetup.h"

#include "Platform/Defaults.h"

#include <QTest>

using namespace Qt::StringLiterals;

class UpdaterSetupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only a feed with preview off yields a configured engine: no feed, or the same feed in
    // preview mode, gives an unconfigured one.
    void engineOnlyWithAFeed_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("configured");
        QTest::newRow("no feed") << QString() << false << false;
        QTest::newRow("preview") << u"https://palvex.dev/downloads/appcast.xml"_s << true << false;
        QTest::newRow("feed") << u"https://palvex.dev/downloads/appcast.xml"_s << false << true;
    }
    void engineOnlyWithAFeed()
    {
        QFETCH(QString, feed);
        QFETCH(bool, preview);
        QFETCH(bool, configured);
        auto defaults = Defaults::inMemory();
        FakePrivilegedRunner runner;
        AppPaths paths;
        paths.home = u"/home/u"_s;
        paths.installPrefix = u"/opt/palvex"_s;
        QProcessEnvironment env;
        // An absolute XDG_CACHE_HOME under the temporary directory, so the setup's cache directory
        // comes out as that path plus /Palvex/updates and not under /home/u.
        env.insert(u"XDG_CACHE_HOME"_s, QDir::tempPath() + u"/palvex-updatersetup-cache"_s);
        // Setup is built from one aggregate whose members are positional, so this order must
        // follow its declaration; the lambda here does nothing.
        UpdaterSetup::Setup setup({ *defaults, paths, runner, u"/opt/palvex"_s, feed, preview, [] {}, env });
        QCOMPARE(setup.updater().isConfigured(), configured);
        QCOMPARE(setup.updater().info().channel, configured ? u"稳定版"_s : u"未配置"_s);
        QCOMPARE(setup.updater().canCheck(), configured);
    }

    // The cache directory is XDG_CACHE_HOME/Palvex/updates only when that variable is absolute;
    // unset or relative ("relative") both fall back to the home directory, giving
    // /home/u/.cache/Palvex/updates.
    void cacheDirectory()
    {
        AppPaths paths;
        paths.home = u"/home/u"_s;
        QProcessEnvironment env;
        QCOMPARE(UpdaterSetup::cacheDirectory(paths, env), u"/home/u/.cache/Palvex/updates"_s);
        env.insert(u"XDG_CACHE_HOME"_s, u"relative"_s);
        QCOMPARE(UpdaterSetup::cacheDirectory(paths, env), u"/home/u/.cache/Palvex/updates"_s);
        env.insert(u"XDG_CACHE_HOME"_s, u"/var/cache/u"_s);
        QCOMPARE(UpdaterSetup::cacheDirectory(paths, env), u"/var/cache/u/Palvex/updates"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(UpdaterSetupTest)
#include "tst_updatersetup.moc"
