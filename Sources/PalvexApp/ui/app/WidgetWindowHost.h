// The application's two windows as widgets, created on demand (again after they were closed)
// and brought forward, with the application's commands in their menu bars. The commands are
// one set of actions shared by both windows, so an application-wide shortcut exists once.
#pragma once

#include "shell/WindowHost.h"
#include "ui/window/MaintenanceModels.h"
#include "ui/kit/DesignSystem.h"

#include <QObject>
#include <QPointer>

class DashboardWindow;
class HelperSettings;
class MainWindow;
class QAction;
class QMainWindow;
class ResidentTrim;
class TrayHostWatch;
class Updater;
class WidgetActivationPolicy;
struct UiContext;

struct WindowHostOptions {
    HelperSettings *helperSettings = nullptr; // the daemon card's model, if any
    bool trayAvailable = false;
    bool preview = false; // adds the inspection menu
    MaintenanceModels maintenance {}; // the diagnostics card's exporter and file reveal
    TrayHostWatch *trayHost = nullptr; // what the tray settings offer follows it
};

class WidgetWindowHost : public QObject, public WindowHost {
    Q_OBJECT
public:
    WidgetWindowHost(UiContext &context, WidgetActivationPolicy &policy, WindowHostOptions options, QObject *parent = nullptr);
    ~WidgetWindowHost() override;

    void openWindow(const QString &id) override;
    void activateApplication() override;

    // The open window of that identifier, if any.
    QMainWindow *window(const QString &id) const;
    QAction *openDashboardAction() const { return m_openDashboard; }
    QAction *inspectStatusMenuAction() const { return m_inspectStatusMenu; }
    // Gives a window's memory back when it closes.
    ResidentTrim *residentTrim() const { return m_trim; }
    // Whether "检查更新…" can act now (the updater can check).
    void setUpdatesAvailable(bool canCheck);
    // The colour scheme of every window, open or opened later.
    void setScheme(DS::Scheme scheme);
    // Whether a tray host is there (the visibility card's switches), from the next main window on.
    void setTrayAvailable(bool available);
    // The updater whose findings the main window's banner shows (from the next main window on).
    void setUpdater(Updater *updater);

Q_SIGNALS:
    void windowOpened(const QString &id);
    void inspectStatusMenuRequested();
    void checkForUpdatesRequested();

private:
    QMainWindow *create(const QString &id);
    void addMenuBar(QMainWindow *window);

    UiContext &m_context;
    WidgetActivationPolicy &m_policy;
    WindowHostOptions m_options;
    DS::Scheme m_scheme = DS::Scheme::light;
    QPointer<MainWindow> m_main;
    QPointer<DashboardWindow> m_dashboard;
    QPointer<QMainWindow> m_lastOpened;
    QPointer<Updater> m_updater;
    ResidentTrim *m_trim = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_openDashboard = nullptr;
    QAction *m_inspectStatusMenu = nullptr;
    QAction *m_quit = nullptr;
};
