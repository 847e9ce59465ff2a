// The dashboard's recent requests tab (`active` false) and active connections tab (true): a
// sortable table of DashboardRequest rows with a search, a sidebar that narrows it to one
// application or destination host, a pause that freezes the list while traffic goes on, clearing
// (recent) or closing (active), a footer with the live source and the count, and an inspector of
// the selected row in a resizable pane. Its state starts afresh each time it is made. While shown,
// the active tab keeps Core reading the open connections ("dashboard").
#pragma once

#include "DashboardRequest.h"
#include "DashboardRequestTable.h"

#include "engine/LiveData.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppNames;
class DashboardGroupCounts;
class DashboardRequestDetail;
class DashboardRequestModel;
class DashboardSidebar;
class DashboardTableView;
class EmptyState;
class PaneHeader;
class ResizablePane;
class RoundIconButton;
class SearchField;
class TokenLabel;
class ToneDot;
struct UiContext;

class DashboardRequestsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString observerSource = QStringLiteral("dashboard");
    using Grouping = DashboardGrouping::Grouping;

    DashboardRequestsView(UiContext &context, AppNames &names, bool active, QWidget *parent = nullptr);
    ~DashboardRequestsView() override;

    // The active variant registers "dashboard" as a viewer of the active connections while it
    // shows. A host that registers for it (the dashboard window, whose clients tab needs the same
    // list) turns that off before the view is shown.
    void setRegistersViewer(bool on) { m_registersViewer = on; }

    bool active() const { return m_active; }
    Grouping grouping() const { return m_grouping; }
    void setGrouping(Grouping grouping);
    const std::optional<QString> &selectedGroup() const { return m_group; }
    void selectGroup(const std::optional<QString> &key);
    const std::optional<QString> &selection() const { return m_selection; }
    void select(const std::optional<QString> &id);
    QString query() const;
    void setSearch(const QString &text);
    bool paused() const { return m_paused; }
    void togglePause();
    // "清除请求" (recent): Core's list and the paused copy emptied.
    void clear();
    bool showDetails() const { return m_showDetails; }
    void toggleDetails();
    // Whether "断开连接" can act now on `number`: the core runs and still lists the connection.
    bool canClose(quint64 number) const;
    // The right-click menu of a shown row, built now.
    std::unique_ptr<class QMenu> menuFor(const QString &id) const;

    // The rows the list starts from: the paused copy, or Core's.
    const QList<DashboardRequest> &sourceRows() const;
    QStringList shownIds() const;
    QString subtitle() const;
    QString footerText() const;

    // Parts, for tests and pictures.
    DashboardTableView *table() const { return m_table; }
    DashboardRequestModel *rowsModel() const { return m_rows; }
    DashboardRequestTable *tableModel() const { return m_shown; }
    DashboardSidebar *sidebar() const { return m_sidebar; }
    DashboardRequestDetail *detail() const { return m_detail; }
    ResizablePane *sidebarPane() const { return m_sidebarPane; }
    ResizablePane *inspectorPane() const { return m_inspectorPane; }
    RoundIconButton *pauseButton() const { return m_pause; }
    RoundIconButton *clearButton() const { return m_clear; }
    RoundIconButton *inspectorButton() const { return m_inspector; }
    SearchField *searchField() const { return m_search; }
    EmptyState *emptyState() const { return m_empty; }
    // The width the body's panes share (W).
    double bodyWidth() const;

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void connectionsUpdated(const ConnectionsDelta &delta);
    void requestsUpdated(const RequestsDelta &delta);
    void afterRowsChanged();
    void refresh();
    void updateRanges();
    void observe(bool on);
    void showSelection();
    // Runs a change of the rows or their filter; the table's own selection changes meanwhile are
    // not the user's.
    template <typename Change> void changeRows(Change change)
    {
        const bool was = m_selecting;
        m_selecting = true;
        change();
        m_selecting = was;
    }

    UiContext &m_context;
    AppNames &m_names;
    const bool m_active;
    Grouping m_grouping = Grouping::application;
    std::optional<QString> m_group;
    std::optional<QString> m_selection;
    bool m_paused = false;
    bool m_showDetails = true;
    bool m_observing = false;
    bool m_registersViewer = true;
    bool m_selecting = false;

    PaneHeader *m_header;
    SearchField *m_search;
    RoundIconButton *m_pause;
    RoundIconButton *m_clear = nullptr;
    RoundIconButton *m_inspector;
    DashboardSidebar *m_sidebar;
    ResizablePane *m_sidebarPane;
    DashboardRequestModel *m_rows;
    DashboardRequestTable *m_shown;
    DashboardGroupCounts *m_counts;
    DashboardTableView *m_table;
    EmptyState *m_empty;
    ToneDot *m_dot;
    TokenLabel *m_status;
    TokenLabel *m_count;
    DashboardRequestDetail *m_detail;
    ResizablePane *m_inspectorPane;
};
