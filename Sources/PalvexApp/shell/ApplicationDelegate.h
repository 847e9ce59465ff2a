// Ties the process's life to Core: the taskbar and tray visibility at launch and on every
// settings change, the tray entry, the observers that bring the main window forward (a new
// problem notice, a later launch), wake-ups and network path changes passed to Core, and the
// stop of the core when the application quits. It has Core from the start, so nothing that
// happens before the first window is lost.
#pragma once

#include "engine/Pane.h"
#include "shell/ApplicationVisibility.h"
#include "shell/WindowHost.h"

#include "Platform/PathSource.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Core;
class SingleInstance;
class TrayHostWatch;
class WakeSource;

class ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    using ShowDashboard = std::function<void()>;
    using ShowWindow = std::function<void(std::optional<Pane>)>;
    using StatusItemFactory = std::function<std::unique_ptr<StatusItem>(Core &, ShowDashboard, ShowWindow)>;

    ApplicationDelegate(Core &core, WindowHost &windows, ActivationPolicy &policy, bool trayAvailable,
        QObject *parent = nullptr);
    ~ApplicationDelegate() override;

    // Once: applies the visibility, creates the tray entry, observes problem notices and the
    // settings, and activates the application. Later calls do nothing.
    void launch(const StatusItemFactory &makeStatusItem);
    // Wake-ups and changed paths call Core::networkEnvironmentChanged(); a path's first report
    // is only recorded.
    void followNetwork(WakeSource &wake, PathSource &paths);
    // The tray host comes and goes with the panel: the tray entry appears with a host, and the
    // taskbar entry and the main window take over when it goes.
    void followTrayHost(TrayHostWatch &host);
    void setTrayAvailable(bool available);
    bool trayAvailable() const { return m_trayAvailable; }
    // A later launch's request opens the main window; at quit it is no longer answered.
    void acceptShowRequests(SingleInstance &instance);

    void openMainWindow();
    void showDashboard();
    // Opens the main window, on `pane` when one is given.
    void showWindow(std::optional<Pane> pane);
    // Preview mode only: pops the tray entry's menu up inside the active window.
    void inspectStatusMenu();
    // The application quits: stops answering later launches, then stops the core (blocks,
    // bounded), then runs the step after the core's stop. Runs once.
    void quit();
    // Runs at quit once the core is stopped (the updater's install of a waiting download).
    void setAfterCoreStop(std::function<void()> step) { m_afterCoreStop = std::move(step); }

    StatusItem *statusItem() const { return m_statusItem.get(); }

Q_SIGNALS:
    // The quit begins: later launches are no longer answered.
    void quitting();

private:
    void applyVisibility();
    void noticeChanged();
    void pathReported(const QString &key, const QString &signature);

    Core &m_core;
    WindowHost &m_windows;
    ActivationPolicy &m_policy;
    bool m_trayAvailable;
    bool m_launched = false;
    bool m_followingNetwork = false;
    bool m_quit = false;
    std::unique_ptr<StatusItem> m_statusItem;
    std::optional<QUuid> m_lastNotice;
    PathChanges m_paths;
    SingleInstance *m_instance = nullptr;
    std::function<void()> m_afterCoreStop;
};
