// The main window: the sidebar beside a detail column that holds the pill group, the banners and
// the page of the selected pane. It owns the pane selection, the configuration draft the pages
// share and the nodes intent; applies the appearance setting over the desktop's scheme; reports
// its visibility under "main"; shows problem notices as a sheet; and each time it is shown runs
// the steps that need a window (the requested pane, the proxy read-back, automatic latency tests,
// the automatic start). A window that is shown builds its first page once it is on screen, under
// the detail column's cover, so the first frame does not wait for it; asked for before that, the
// page is built at once.
#pragma once

#include "PanePages.h"

#include "config/ConfigDraft.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "engine/Pane.h"
#include "engine/SharedEnums.h"
#include "ui/kit/DesignSystem.h"
#include "ui/shell/ProblemNoticeView.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>

class Core;
class HelperSettings;
class QVBoxLayout;
class Sidebar;
class ToolbarPills;
class TrayHostWatch;
class Updater;
class WindowBanners;
struct UiContext;

struct MainWindowOptions {
    HelperSettings *helperSettings = nullptr; // the daemon card's model, if any
    bool trayAvailable = false;
    MaintenanceModels maintenance;
    Updater *updater = nullptr; // none: no update banner
    TrayHostWatch *trayHost = nullptr;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 860;
    static constexpr int minWidth = 900;
    static constexpr int minHeight = 640;
    static inline const QString visibilitySource = QStringLiteral("main");

    MainWindow(UiContext &context, MainWindowOptions options, QWidget *parent = nullptr);
    ~MainWindow() override;

    std::optional<Pane> pane() const { return m_pane; }
    // Selects a pane; a different one replaces the page by a new one, without animation.
    void setPane(std::optional<Pane> pane);
    QWidget *page();
    std::optional<NodesIntent> nodesIntent() const { return m_nodesIntent; }
    ConfigDraft &configDraft() { return m_configDraft; }
    ConfigPageFlows &configFlows() { return m_configFlows; }

    // The desktop's scheme; the "appearance" setting may force another.
    void setSystemScheme(DS::Scheme scheme);
    DS::Scheme effectiveScheme() const;
    // A tray host came or went: the shown page and the pages built later follow.
    void setTrayAvailable(bool available);

    Sidebar *sidebar() const { return m_sidebar; }
    WindowBanners *banners() const { return m_banners; }
    ToolbarPills *pills() const { return m_pills; }
    QWidget *detailColumn() const { return m_detail; }
    // The open problem notice sheet, if any.
    ProblemNoticeView *noticeSheet() const { return m_sheet; }

Q_SIGNALS:
    void dashboardRequested();
    // Another pane's page was built in the detail column.
    void pageChanged();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPage();
    void installShortcuts();
    void applyScheme();
    void refreshNotice();
    void takeRequestedPane();

    UiContext &m_context;
    Core &m_core;
    MainWindowOptions m_options;
    ConfigDraft m_configDraft;
    ConfigPageFlows m_configFlows;
    std::optional<Pane> m_pane = Pane::activity;
    std::optional<NodesIntent> m_nodesIntent;
    PaneContext m_paneContext;
    DS::Scheme m_systemScheme = DS::Scheme::light;
    Sidebar *m_sidebar = nullptr;
    QWidget *m_detail = nullptr;
    ToolbarPills *m_pills = nullptr;
    WindowBanners *m_banners = nullptr;
    QVBoxLayout *m_pageSlot = nullptr;
    QWidget *m_page = nullptr;
    // Hides the detail column until its first page is built; then the column fades in.
    QPointer<QWidget> m_cover;
    QPointer<ProblemNoticeView> m_sheet;
};
