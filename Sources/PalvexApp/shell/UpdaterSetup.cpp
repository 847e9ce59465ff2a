/*
 * Builds the application's updater for this machine. It derives the install locations from the
 * machine's paths and bundle, makes a bundle installer whose finishing callback arranges a
 * relaunch of the installed executable and then quits, and gives the updater a factory that makes
 * an appcast engine over that installer, the machine's defaults and an update cache directory. The
 * setup owns both the installer and the updater, and the updater goes first so that its engine
 * never outlives the installer it refers to.
 */
#include "shell/UpdaterSetup.h"

#include "shell/BuildInfo.h"
#include "shell/BundleUpdateInstaller.h"
#include "shell/Relauncher.h"

#include <QCoreApplication>
#include <QDir>

using namespace Qt::StringLiterals;

namespace UpdaterSetup {

QString cacheDirectory(const AppPaths &paths, const QProcessEnvironment &environment)
{
    const QString cache = environment.value(u"XDG_CACHE_HOME"_s);
    // The variable is used only when it is set and absolute. A relative value such as "cache"
    // falls back to home + "/.cache", which gives "<home>/.cache/Palvex/updates".
    const QString base = !cache.isEmpty() && QDir::isAbsolutePath(cache) ? cache : paths.home + u"/.cache"_s;
    return base + u"/Palvex/updates"_s;
}

Setup::Setup(Machine machine, QObject *parent)
    : QObject(parent)
{
    const InstallLocations locations = InstallLocations::forApplication(machine.paths, machine.bundle);
    const QString application = locations.installPrefix + u"/bin/Palvex"_s;
    std::function<void()> quit = machine.quit;
    // The relaunch is arranged before anything quits. If arranging it fails, the callback returns
    // false and the application keeps running. An empty quit function is skipped, and true is
    // still returned.
    m_installer = std::make_unique<BundleUpdateInstaller>(locations, machine.privileged, [application, quit] {
        Relauncher relauncher(QCoreApplication::applicationPid(), application);
        if (!relauncher.relaunchAfterExit())
            return false;
        if (quit)
            quit();
        return true;
    });
    Updater::Options options;
    options.previewMode = machine.previewMode;
    options.feed = machine.feed;
    AppcastUpdateEngine::Settings settings;
    settings.feed = machine.feed;
    // QByteArray::toLongLong gives 0 when the build number is not a decimal integer.
    settings.runningBuild = QByteArray(BuildInfo::buildNumber).toLongLong();
    settings.cacheDirectory = cacheDirectory(machine.paths, machine.environment);
    // Machine is taken by value, but `defaults` is a reference member, so this pointer refers to
    // the caller's object, which must outlive every engine made below.
    Defaults *defaults = &machine.defaults;
    UpdateInstaller *installer = m_installer.get();
    // The feed argument is ignored because the captured settings already carry the feed.
    options.makeEngine = [settings, defaults, installer](const QString &) -> std::unique_ptr<UpdateEngine> {
        return std::make_unique<AppcastUpdateEngine>(settings, *defaults, *installer);
    };
    options.log = [](const QString &line) { qWarning("%s", qPrintable(line)); };
    m_updater = std::make_unique<Updater>(std::move(options));
}

Setup::~Setup()
{
    // This explicitly destroys the updater, and the engine it owns, while the installer that
    // engine refers to is still alive.
    m_updater.reset(); // the engine goes before its installer
}

} // namespace UpdaterSetup
