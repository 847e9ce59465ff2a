// Palvex: the daemon's command line (`--helper <word>`, no display), a hand-off to the instance
// that already runs, or the application itself with its one Core, windows and tray entry.
#include "engine/Core.h"
#include "engine/HelperCommandEntry.h"
#include "shell/ApplicationDelegate.h"
#include "shell/ApplicationVisibility.h"
#include "shell/DiagnosticsExporter.h"
#include "shell/LocalizationSetup.h"
#include "shell/BuildInfo.h"
#include "shell/SingleInstance.h"
#include "shell/UpdaterSetup.h"
#include "system/HelperPrompt.h"
#include "system/HelperReadiness.h"
#include "system/HelperSettings.h"
#include "ui/app/E2EWindowPreparation.h"
#include "ui/app/LaunchHooks.h"
#include "ui/app/UpdateMenuBinding.h"
#include "ui/app/WidgetWindowHost.h"
#include "ui/kit/ColorSchemeSource.h"
#include "ui/kit/MessageBoxAlertPresenter.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TextFaces.h"
#include "ui/context/UiContext.h"
#include "ui/menubar/MenuBarStatusItem.h"
#include "ui/menubar/StatusNotifierTray.h"
#include "ui/shell/DiagnosticsSavePanel.h"
#include "ui/shell/UpdateWindow.h"
#include "ui/shell/WidgetActivationPolicy.h"

#include "Platform/AppPaths.h"
#include "Platform/ChildEnvironment.h"
#include "Platform/CrashReports.h"
#include "Platform/Defaults.h"
#include "Platform/FileReveal.h"
#include "Platform/PathSource.h"
#include "Platform/TerminationSignals.h"
#include "Platform/TrayHostWatch.h"
#include "Platform/WakeSource.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QMainWindow>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QThreadPool>

#include <clocale>
#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    // Decided on the raw arguments (Qt takes some options out of argv), with no display.
    if (const std::optional<int> status = HelperCommandEntry::runIfRequested(argc, argv))
        return *status;

    // X11: without MIT-SHM each flush carries its pixels in the request. With it, Qt waits for a
    // round trip to the server before painting again where it flushed last: the idle window wakes
    // twice as often for about the same CPU, while a page switch costs the application and the
    // server a quarter more without it. Set while this process has one thread (nothing above
    // starts one: glibc's setenv races other threads' getenv), and not passed on to its children.
    ChildEnvironment::setForThisProcess("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    // The font database is read on its first use (every family fontconfig knows): begun here on the
    // side, it is mostly ready when the interface font is fitted below.
    QThreadPool::globalInstance()->start([] { QFontDatabase::families(); });
    // Connecting to the session bus takes round trips to its daemon: begun on the side, it is up
    // when the desktop's colour scheme is read below.
    QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
    // What the start runs on the pool (the font database, the bus, the English table) ends before
    // the application does, however early it quits (a hand-off to the running instance, a signal).
    const auto poolFirst = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
    // Numbers in files and on the wire are written with a point, whatever the locale says.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(u"Palvex"_s);
    QApplication::setDesktopFileName(u"dev.palvex.Palvex"_s);
    QApplication::setQuitOnLastWindowClosed(false);

    TerminationSignals termination;
    termination.install();
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    const AppPaths paths = AppPaths::fromEnvironment();
    CrashReports::install(CrashReports::directoryIn(paths.stateHome), QByteArray(BuildInfo::shortVersion));
    const std::optional<E2ELaunch> &preview = E2ELaunch::current();
    // Before the claim, though a second start only hands off: the English table is built on the
    // pool from here, and the first window would wait for it.
    const QString resources = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../Resources"_s);
    std::unique_ptr<Defaults> defaults = Defaults::standard(paths);
    LocalizationSetup::install(app, *defaults, resources, paths.installPrefix);
    // Preview launches run side by side: no lock, no hand-off.
    std::unique_ptr<SingleInstance> instance;
    if (!preview) {
        if (paths.runtimeDirectoryIsFallback) {
            if (auto failure = SingleInstance::preparePrivateDirectory(paths.runtimeDirectory)) {
                std::fprintf(stderr, "%s\n", qPrintable(*failure));
                return 1;
            }
        }
        instance = std::make_unique<SingleInstance>(SingleInstance::directoryIn(paths.runtimeDirectory));
        switch (instance->claim()) {
        case SingleInstance::Claim::handedOff:
            return 0;
        case SingleInstance::Claim::failed:
            std::fprintf(stderr, "%s\n", qPrintable(instance->failure()));
            return 1;
        case SingleInstance::Claim::primary:
            break;
        }
    }

    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    Symbols::setResourcesDirectory(resources);

    CoreServices services = CoreServices::system();
    MessageBoxAlertPresenter presenter;
    services.helperPrompt->attach(services.readiness.get(), &presenter);
    Core core(*defaults, std::nullopt, preview, true, services);
    // Asks the desktop's settings portal now; read before the first window is built.
    ColorSchemeSource scheme;

    // Every operation forwarded, the configuration and editor ones included.
    CoreCommands actions(core);
    SystemClipboard clipboard;
    UiContext context { core, actions, clipboard };
    HelperSettings helperSettings(*services.readiness);
    // Never Qt's own check: it would settle the tray's protocol before the panel is up. Started
    // below, after the window where it can be.
    StatusNotifierWatch trayHost;
    WidgetActivationPolicy policy;
    // One exporter for the settings card and the tray menu.
    auto reveal = std::make_shared<DesktopFileReveal>();
    DiagnosticsExporter diagnostics(core.logDir(), services.tools);
    diagnostics.setPresent(DiagnosticsExporter::saveWith(DiagnosticsSavePanel::chooser(), reveal));
    WidgetWindowHost windows(context, policy,
        { &helperSettings, trayHost.isAvailable(), preview.has_value(), { &diagnostics, reveal }, &trayHost });
    windows.setScheme(scheme.scheme());
    QObject::connect(&scheme, &ColorSchemeSource::schemeChanged, &windows, &WidgetWindowHost::setScheme);

    // No engine without a feed in the build or in the preview mode: the command stays disabled.
    UpdaterSetup::Setup updates({ *defaults, paths, *services.privileged, HelperReadiness::applicationBundle(),
        QString::fromUtf8(BuildInfo::updateFeed), preview.has_value(), [] { QCoreApplication::quit(); } });
    UpdateWindowHostImpl updateWindow(updates.updater().driver());
    UpdateMenuBinding::bind(windows, updates.updater());

    ApplicationDelegate delegate(core, windows, policy, trayHost.isAvailable());
    QObject::connect(&trayHost, &TrayHostWatch::availabilityChanged, &windows, &WidgetWindowHost::setTrayAvailable);
    delegate.setAfterCoreStop([&updates] { UpdaterSetup::installAtQuit(updates.updater()); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &ApplicationDelegate::quit);
    QObject::connect(&windows, &WidgetWindowHost::inspectStatusMenuRequested, &delegate, &ApplicationDelegate::inspectStatusMenu);
    LaunchHooks hooks(core, windows, delegate);
    // Follows the main window from its first opening, which the tray entry may make.
    std::unique_ptr<E2EWindowPreparation> previewWindow;
    if (preview) {
        E2EWindowPreparation::Durations durations;
        // Tests shorten the 40 s wait for live data (only with the test hooks on).
        if (qEnvironmentVariable("PALVEX_TEST_HOOKS") == u"1"_s)
            if (const int ms = qEnvironmentVariableIntValue("PALVEX_TEST_E2E_DEADLINE_MS"); ms > 0)
                durations.deadline = std::chrono::milliseconds(ms);
        previewWindow
            = std::make_unique<E2EWindowPreparation>(core, *preview, services.readiness->isBundled(), durations);
        QObject::connect(&windows, &WidgetWindowHost::windowOpened, previewWindow.get(), [&](const QString &id) {
            if (id == WindowHost::mainWindow)
                if (QMainWindow *window = windows.window(id))
                    previewWindow->follow(window);
        });
    }
    // As late as the first widget allows (the tray entry may open the main window): by now the
    // font database read on the pool is ready, not waited for.
    TextFaces::fitApplicationFont();
    // The window comes first, the tray entry and the icon after it, unless the user keeps the
    // application out of the task bar: whether it is then depends on the tray host, and a window
    // shown as the other kind would be shown again.
    const bool windowFirst = ApplicationVisibility::read(*defaults).dockIconShown;
    if (windowFirst)
        windows.openWindow(WindowHost::mainWindow);
    trayHost.start();
    delegate.followTrayHost(trayHost);
    delegate.launch([&](Core &owner, ApplicationDelegate::ShowDashboard showDashboard, ApplicationDelegate::ShowWindow showWindow) {
        MenuBarStatusItem::Services tray;
        tray.actions = &actions;
        tray.routing = &context.commands.routing;
        tray.latency = &context.commands.latency;
        tray.clipboard = &clipboard;
        tray.diagnostics = &diagnostics;
        tray.updater = &updates.updater();
        // Registered at once; its rows and image are made on the next pass of the event loop.
        tray.fillOnFirstPass = true;
        tray.windowShown = windowFirst;
        // GNOME's top bar is dark whatever the scheme.
        tray.darkPanel = [&scheme] {
            return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(u"GNOME"_s, Qt::CaseInsensitive)
                || scheme.scheme() == DS::Scheme::dark;
        };
        auto item = std::make_unique<MenuBarStatusItem>(owner, std::move(showDashboard), std::move(showWindow),
            makeTrayIcon(&trayHost), std::move(tray));
        QObject::connect(&scheme, &ColorSchemeSource::schemeChanged, item.get(), &MenuBarStatusItem::appearanceChanged);
        return item;
    });
    if (instance)
        delegate.acceptShowRequests(*instance);
    // Without a tray the tray entry opened it already, as it was made.
    if (!windowFirst && trayHost.isAvailable())
        windows.openWindow(WindowHost::mainWindow);
    // Reading the icon loads its picture plugins: the windows and the sidebar take it up when it
    // comes, before their first paint.
    if (const QIcon icon(resources + u"/icons/palvex.svg"_s); !icon.isNull())
        QApplication::setWindowIcon(icon);
    // Once the window is mapped: watching for wake-ups connects to the system bus.
    WakeSource wake;
    wake.start();
    PathSource networkPaths;
    networkPaths.start();
    delegate.followNetwork(wake, networkPaths);
    return app.exec();
}
