// The requests page: the recent requests the core reported, newest first in one section per
// application, with the kind, application and search filters, a pause that freezes the list
// while traffic goes on, clearing, a right-click menu per row and the selected request's detail
// in a resizable pane. The header's switch shows the active connections instead. Everything but
// the detail pane's width is page state and starts afresh each time the page is built.
#pragma once

#include "ui/pages/lists/RequestListPage.h"
#include "ui/pages/lists/RequestsRules.h"

#include "engine/LiveData.h"

#include <QList>
#include <QPointer>

#include <optional>

class AppNames;
class EmptyState;
class PaneHeader;
class RequestListView;
class RequestDetail;
class RequestListModel;
class RequestRowDelegate;
class ResizablePane;
class RoundIconButton;
class TokenLabel;
struct UiContext;
template <typename T> class Segmented;

class RequestsView : public RequestListPage {
    Q_OBJECT
public:
    using OutboundKind = ::OutboundKind;

    RequestsView(UiContext &context, AppNames &names, QWidget *parent = nullptr);
    ~RequestsView() override;

    // The page's state and its changes, as the controls make them (the filter and the pause:
    // RequestListPage).
    void clear();
    std::optional<qint64> selection() const { return m_selection; }
    void select(std::optional<qint64> id);
    void toggleCollapsed(const QString &key);
    bool activity() const { return m_activity; }
    void setActivity(bool on);

    // The rows the page works on now: the paused snapshot, else Core's.
    const QList<Connection> &currentRows() const;

    // The page's parts, for tests and pictures.
    PaneHeader *header() const { return m_header; }
    RequestListView *list() const { return m_list; }
    RequestListModel *model() const { return m_model; }
    RequestDetail *detail() const { return m_detail; }
    ApplicationRequestPicker *picker() const { return m_picker; }
    RoundIconButton *clearButton() const { return m_clear; }
    QWidget *activeList() const { return m_active; }
    QString footerText() const;
    // What the list shows instead of rows, and the empty state or loading line shown now.
    RequestsRules::Empty emptyKind() const { return m_empty; }
    EmptyState *emptyState() const;
    QWidget *loadingIndicator() const { return m_loading; }

private:
    void filterChanged(const RequestsRules::Filter &filter) override;
    void pauseChanged() override;
    void requestsUpdated(const RequestsDelta &delta);
    void afterRowsChanged();
    void refresh();
    void showEmpty(RequestsRules::Empty empty, bool filterActive);
    void rememberTop();
    void restoreTop();

    QList<Connection> m_frozen;
    std::optional<qint64> m_selection;
    bool m_activity = false;
    RequestsRules::Empty m_empty = RequestsRules::Empty::none;
    bool m_emptyFiltered = false;

    PaneHeader *m_header;
    Segmented<bool> *m_switch;
    QWidget *m_recent;
    QPointer<QWidget> m_active;
    RoundIconButton *m_clear;
    QWidget *m_card;
    RequestListView *m_list;
    RequestListModel *m_model;
    RequestRowDelegate *m_delegate;
    RequestDetail *m_detail;
    ResizablePane *m_pane;
    QPointer<EmptyState> m_emptyState;
    QPointer<QWidget> m_loading;
    std::optional<qint64> m_topId; // the first row in view across a reset
    std::optional<QString> m_topHeader;
};
