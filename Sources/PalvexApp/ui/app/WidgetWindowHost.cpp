#include "ui/app/WidgetWindowHost.h"

#include "ui/app/ResidentTrim.h"

#include "ui/kit/AppTexts.h"
#include "ui/context/UiContext.h"
#include "ui/pages/dashboard/DashboardWindow.h"
#include "ui/shell/WidgetActivationPolicy.h"
#include "ui/window/MainWindow.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/SharedEnums.h"
#include "shell/Updater.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>

using namespace Qt::StringLiterals;

WidgetWindowHost::WidgetWindowHost(UiContext &context, WidgetActivationPolicy &policy, WindowHostOptions options, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_policy(policy)
    , m_options(options)
    , m_trim(new ResidentTrim(this))
{
    m_checkForUpdates = new QAction(Localization::translate(AppTexts::checkForUpdates), this);
    m_checkForUpdates->setObjectName(u"checkForUpdates"_s);
    // Enabled by whoever answers checkForUpdatesRequested (UpdateMenuBinding, for the updater).
    m_checkForUpdates->setEnabled(false);
    connect(m_checkForUpdates, &QAction::triggered, this, &WidgetWindowHost::checkForUpdatesRequested);

    m_openDashboard = new QAction(Localization::translateKey(AppTexts::openDashboard), this);
    m_openDashboard->setObjectName(u"openDashboard"_s);
    m_openDashboard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    m_openDashboard->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_openDashboard, &QAction::triggered, this, [this] {
        openWindow(dashboardWindow);
        activateApplication();
    });

    if (m_options.preview) {
        m_inspectStatusMenu = new QAction(Localization::translate(AppTexts::openStatusMenu), this);
        m_inspectStatusMenu->setObjectName(u"inspectStatusMenu"_s);
        m_inspectStatusMenu->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_P));
        m_inspectStatusMenu->setShortcutContext(Qt::ApplicationShortcut);
        connect(m_inspectStatusMenu, &QAction::triggered, this, &WidgetWindowHost::inspectStatusMenuRequested);
    }

    m_quit = new QAction(Localization::translate(AppTexts::quit), this);
    m_quit->setObjectName(u"quit"_s);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

WidgetWindowHost::~WidgetWindowHost()
{
    delete m_main.data();
    delete m_dashboard.data();
}

QMainWindow *WidgetWindowHost::window(const QString &id) const
{
    if (id == mainWindow)
        return m_main.data();
    if (id == dashboardWindow)
        return m_dashboard.data();
    return nullptr;
}

QMainWindow *WidgetWindowHost::create(const QString &id)
{
    QMainWindow *created = nullptr;
    if (id == mainWindow) {
        m_main = new MainWindow(m_context,
            { m_options.helperSettings, m_options.trayAvailable, m_options.maintenance, m_updater.data(),
                m_options.trayHost });
        m_main->setSystemScheme(m_scheme);
        connect(m_main.data(), &MainWindow::dashboardRequested, this, [this] { openWindow(dashboardWindow); });
        created = m_main.data();
    } else if (id == dashboardWindow) {
        m_dashboard = new DashboardWindow(m_context, *this, AppNames::shared());
        m_dashboard->setSystemScheme(m_scheme);
        created = m_dashboard.data();
    } else {
        return nullptr;
    }
    // Closing a window ends it; opening it again builds it afresh.
    created->setAttribute(Qt::WA_DeleteOnClose);
    m_trim->follow(created);
    // The window itself carries the commands, since a hidden menu bar's shortcuts do not fire.
    created->addActions({ m_checkForUpdates, m_quit, m_openDashboard });
    if (m_inspectStatusMenu)
        created->addAction(m_inspectStatusMenu);
    m_policy.adopt(created);
    return created;
}

void WidgetWindowHost::addMenuBar(QMainWindow *window)
{
    QMenuBar *bar = window->menuBar();
    QMenu *application = bar->addMenu(Localization::translateKey(AppTexts::mainTitle));
    application->addAction(m_checkForUpdates);
    application->addSeparator();
    application->addAction(m_quit);
    QMenu *windows = bar->addMenu(Localization::translate(AppTexts::windowMenu));
    windows->addAction(m_openDashboard);
    if (m_inspectStatusMenu) {
        QMenu *inspection = bar->addMenu(Localization::translateKey(AppTexts::inspection));
        inspection->addAction(m_inspectStatusMenu);
    }
    // A desktop with a global menu takes the bar; elsewhere an in-window bar would only sit above
    // the sidebar, so it stays hidden.
    if (!bar->isNativeMenuBar())
        bar->hide();
}

void WidgetWindowHost::setUpdater(Updater *updater)
{
    m_updater = updater;
}

void WidgetWindowHost::setUpdatesAvailable(bool canCheck)
{
    m_checkForUpdates->setEnabled(canCheck);
}

void WidgetWindowHost::setTrayAvailable(bool available)
{
    m_options.trayAvailable = available;
    if (m_main)
        m_main->setTrayAvailable(available);
}

void WidgetWindowHost::setScheme(DS::Scheme scheme)
{
    m_scheme = scheme;
    // The main window lays its appearance setting over the desktop's scheme.
    if (m_main)
        m_main->setSystemScheme(scheme);
    if (m_dashboard)
        m_dashboard->setSystemScheme(scheme);
}

void WidgetWindowHost::openWindow(const QString &id)
{
    QMainWindow *target = window(id);
    const bool made = !target;
    if (!target)
        target = create(id);
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    else
        target->show();
    target->raise();
    target->activateWindow();
    // Hidden or taken by a desktop's global menu, the bar is in no frame of the window: it is made
    // on the event loop's next pass, after what the start does once the window is shown (the tray
    // entry).
    if (made)
        QMetaObject::invokeMethod(
            this, [this, window = QPointer<QMainWindow>(target)] {
                if (window)
                    addMenuBar(window);
            },
            Qt::QueuedConnection);
    m_lastOpened = target;
    Q_EMIT windowOpened(id);
}

void WidgetWindowHost::activateApplication()
{
    // The window opened last comes forward; else the one that is active already.
    QWidget *target = m_lastOpened.data();
    if (!target || !target->isVisible())
        target = QApplication::activeWindow();
    if (target && target->isVisible()) {
        target->raise();
        target->activateWindow();
    }
}
