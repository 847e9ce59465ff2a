// The application's tray entry: an image drawn in code (the mark, the outbound-mode badge and the
// live speeds), a tooltip that says the same, and the status menu, rebuilt from Core each time it
// is about to show and kept current in place while it is open. The menu a host draws from the
// exported copy is rebuilt whenever what it shows of Core changes, since the host shows it
// without asking first.
//
// The host gets the mark alone (see MenuBarLabel::trayImage) and the label as its tooltip; the
// full image is kept for pictures and for hosts that show wide icons. A primary click pops a fresh
// copy of the menu, drawn by Qt, at the pointer. Without a tray host the item opens the main
// window once when it is made.
#pragma once

#include "shell/ApplicationDelegate.h"
#include "ui/menubar/MenuBarImage.h"
#include "ui/menubar/MenuBarModel.h"
#include "ui/menubar/MenuRows.h"
#include "ui/menubar/TrayIcon.h"

#include "engine/PolicyLatencyLookup.h"

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Clipboard;
class Core;
class CoreActions;
class DiagnosticsExporter;
class LatencyCommands;
class QTimer;
class RoutingCommands;
class Updater;

class MenuBarStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds menuTick { 150 };
    static constexpr int menuMinimumWidth = 320;
    static constexpr int submenuMinimumWidth = 260;
    static constexpr int maxProcesses = 5;
    static constexpr int maxNotices = 3;
    static inline const QString rateWatcher = QStringLiteral("tray");

    using ShowDashboard = ApplicationDelegate::ShowDashboard;
    using ShowWindow = ApplicationDelegate::ShowWindow;
    using Refresher = std::function<void(const PolicyLatencyLookup &)>;

    struct Services {
        CoreActions *actions = nullptr; // required
        RoutingCommands *routing = nullptr; // required
        LatencyCommands *latency = nullptr; // required
        Clipboard *clipboard = nullptr; // required
        DiagnosticsExporter *diagnostics = nullptr; // none: the export stays disabled
        Updater *updater = nullptr; // none: "检查更新…" does nothing
        // Whether the panel the icon sits on is dark; none: light.
        std::function<bool()> darkPanel;
        // None: the application quits through its event loop.
        std::function<void()> quit;
        // None: the running application's icon, else the "gearshape" symbol.
        std::function<QIcon(const QString &process)> processIcon;
        // The menu's rows and the first image made on the event loop's first pass instead of at
        // once: the application's start shows its window in between.
        bool fillOnFirstPass = false;
        // The main window is open already: without a tray the entry need not open it.
        bool windowShown = false;
    };

    MenuBarStatusItem(Core &core, ShowDashboard showDashboard, ShowWindow showWindow, std::unique_ptr<TrayIcon> tray,
        Services services, QObject *parent = nullptr);
    ~MenuBarStatusItem() override;

    // StatusItem
    void setVisible(bool visible) override;
    void inspectMenu() override;

    // The panel's appearance changed: the image is drawn again in its ink.
    void appearanceChanged() { scheduleRefresh(); }
    // Reads the menu-bar settings again (also after the menu changed one).
    void refreshSettings();

    // Rebuilds `menu` from a fresh snapshot, unless it is shown right now.
    void menuNeedsUpdate(QMenu *menu);
    // One tick of the open-menu timer: every row updater with a fresh lookup.
    void refreshMeasurements();

    // The menu's parts, for the builder and its tests.
    std::optional<QString> terminalProxyCommand() const;
    QList<std::pair<QString, double>> busiestProcesses() const;
    static QAction *sectionTitle(const QString &title, QMenu *menu);

    // What is shown, for tests and pictures.
    QMenu *menu() { return &m_menu; }
    TrayIcon &tray() { return *m_tray; }
    const MenuBarLayout &layout() const { return m_layout; }
    const MenuBarSettings &settings() const { return m_settings; }
    const MenuBarImageCache &imageCache() const { return m_imageCache; }
    const QImage &image() const { return m_image; }
    QIcon trayIcon() const { return m_trayIcon; }
    const std::optional<QString> &accessibilityLabel() const { return m_accessibilityLabel; }
    int refreshCount() const { return m_refreshCount; }
    int imageCount() const { return m_imageCount; }
    bool menuIsTracking() const { return m_menuIsTracking; }
    bool menuTimerRunning() const;
    // The last copy a click popped up (deleted when it closes).
    QMenu *poppedMenu() const { return m_popped; }
    const QList<Refresher> &measurementRefreshers() const { return m_measurementRefreshers; }
    const MenuBarState &snapshot() const { return m_snapshot; }
    const MenuBarModel &menuModel() const { return m_menuModel; }

Q_SIGNALS:
    // The image on the tray changed (a new key).
    void imageChanged();

private:
    void followRates();
    void scheduleRefresh();
    void refreshImage();
    void build(QMenu *menu);
    bool diagnosticsExporting() const;
    void followState();
    void menuWillOpen();
    void menuDidClose();
    void popUpCopy(const QPoint &at);
    QMenu *newMenu(QWidget *parent);
    PolicyLatencyLookup lookup() const;

    // The menu's sections (StatusMenu.cpp, StatusMenuSections.cpp).
    void addModeSubmenu(QMenu *menu, QList<MenuRows::RightColumn> &rows);
    void addPolicyGroups(QMenu *menu, QList<MenuRows::RightColumn> &rows, const PolicyLatencyLookup &lookup);
    void addGlobalExit(QMenu *menu, QList<MenuRows::RightColumn> &rows, const PolicyLatencyLookup &lookup);
    void addSubscriptions(QMenu *menu);
    void addProcesses(QMenu *menu, QList<MenuRows::RightColumn> &rows);
    void addFeatures(QMenu *menu);
    void addProfiles(QMenu *menu);
    void copyTerminalCommand();
    void exportDiagnostics();
    void checkForUpdates();
    void switchProfile(const QString &name);
    QAction *readableInfo(QMenu *menu, const QString &text, const QColor &color);
    QIcon processIcon(const QString &process) const;

    Core &m_core;
    ShowDashboard m_showDashboard;
    ShowWindow m_showWindow;
    std::unique_ptr<TrayIcon> m_tray;
    Services m_services;
    MenuBarModel m_menuModel;
    QMenu m_menu;
    MenuBarSettings m_settings;
    MenuBarState m_snapshot; // of the last build
    MenuBarState m_exportedState; // of the last build of the tray's own menu
    MenuBarLayout m_layout;
    MenuBarImageCache m_imageCache;
    QImage m_image;
    QIcon m_trayIcon;
    std::optional<MenuBarImageKey> m_trayKey;
    bool m_refreshPending = false;
    bool m_shown = false;
    std::optional<QString> m_accessibilityLabel;
    bool m_menuIsTracking = false;
    QList<Refresher> m_measurementRefreshers;
    QTimer *m_menuTimer = nullptr;
    QPointer<QMenu> m_popped;
    int m_refreshCount = 0;
    int m_imageCount = 0;
};
