// What the requests page and the active connections list share around their rows: the kind,
// application and search controls tied to one filter, the pause button, the list view's set-up,
// the detail card in its resizable pane, the status line under the rows with its dot, the state
// drawn over the rows, and keeping the first row in view while rows come and go above it. Each
// page lays these parts out itself and says what a new filter and the pause do to its rows.
#pragma once

#include "ApplicationRequestPicker.h"
#include "RequestsRules.h"

#include "ui/kit/Notices.h"
#include "ui/kit/ResizableColumns.h"

#include <QModelIndex>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppNames;
class ListFilterControls;
class QAbstractItemView;
class QGridLayout;
class QHBoxLayout;
class QListView;
class RoundIconButton;
class SearchField;
class ToneDot;
struct UiContext;
template <typename T> class Segmented;

class RequestListPage : public QWidget {
    Q_OBJECT
public:
    ~RequestListPage() override;

    const RequestsRules::Filter &filter() const;
    void setSearch(const QString &text);
    void setKind(OutboundKind kind);
    void setApplication(const std::optional<QString> &key);
    void clearFilters();
    bool paused() const { return m_paused; }
    void togglePause();

    SearchField *searchField() const { return m_search; }
    RoundIconButton *pauseButton() const { return m_pause; }

protected:
    struct Setup {
        QString names; // the controls' object names start with it
        QList<RequestsRules::KindOption> kinds;
        QString searchPrompt;
        int searchWidth;
    };
    RequestListPage(const Setup &setup, UiContext &context, AppNames &names, QWidget *parent);

    // The page's answers to a new filter, and to the pause switched (paused() tells which way).
    virtual void filterChanged(const RequestsRules::Filter &filter) = 0;
    virtual void pauseChanged() = 0;

    static void setUpList(QListView *list);
    // The detail card holding `detail`, in a resizable pane made with `parent`: its drag handle
    // is a sibling laid over the pane's edge.
    ResizablePane *detailPane(QWidget *detail, const PaneSizing::Pane &sizing, QWidget *parent);
    // The list card stretching, the detail pane beside it.
    static QHBoxLayout *contentRow(QWidget *card, QWidget *pane, int bottom);
    // The line under the rows: the dot and a caption.
    QHBoxLayout *statusRow(QWidget *parent, const QString &dotName, const QString &lineName);
    TokenLabel *statusLine() const { return m_status; }
    // The dot: warn while paused, ok while the core runs, else off.
    void showStatusTone(bool running);
    // The pause button's symbol and name for the pause state.
    void showPauseState();
    template <typename Row> void offerProcesses(const QList<Row> &rows)
    {
        QList<std::optional<QString>> processes;
        processes.reserve(rows.size());
        for (const Row &row : rows)
            processes.append(row.process);
        m_picker->setProcesses(std::move(processes));
    }

    // What is drawn over the rows, in the cell of `grid` that holds the list.
    void setOverlayCell(QGridLayout *grid) { m_overlayCell = grid; }
    QWidget *overlay() const { return m_overlay; }
    // Puts `next` (or nothing) over the rows. The old one goes once the event at hand is over:
    // its own button may be what changed the situation.
    void setOverlay(QWidget *next, const QString &objectName);
    EmptyState *notRunningState(const QString &detail) const;
    EmptyState::Action clearFiltersAction();
    static QWidget *loadingLine(const QString &text);

    // The first row in view, before the rows change; after, the list scrolls to keep `again`
    // (that row found anew) where it was.
    struct TopRow {
        QModelIndex index;
        int scrolled = 0;
        int offset = 0;
    };
    static TopRow topRow(QAbstractItemView *list, QPoint probe);
    static void keepInView(QAbstractItemView *list, const TopRow &was, const QModelIndex &again);

    UiContext &m_context;
    AppNames &m_names;
    Segmented<OutboundKind> *m_kind;
    ApplicationRequestPicker *m_picker;
    SearchField *m_search;
    RoundIconButton *m_pause;

private:
    ListFilterControls *m_filterControls;
    bool m_paused = false;
    ToneDot *m_dot = nullptr;
    TokenLabel *m_status = nullptr;
    QGridLayout *m_overlayCell = nullptr;
    QPointer<QWidget> m_overlay;
};
