// The live list of the core's open connections and UDP sessions, shown by the requests page's
// "活动" switch: kind, application and search filters, sections per application, a pause that
// freezes rows and rates while traffic goes on, closing one connection or (after confirmation)
// all, and the selected connection's detail in a resizable pane. Its state starts afresh each
// time it is made. While shown it keeps Core reading the open connections ("main").
#pragma once

#include "ActiveConnectionsRules.h"

#include "engine/LiveData.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class ActiveConnectionDelegate;
class ActiveConnectionDetail;
class ActiveConnectionListHeader;
class ActiveConnectionModel;
class AlertPresenter;
class AppNames;
class ApplicationRequestPicker;
class CapsuleButton;
class CardSurface;
class EmptyState;
class QHBoxLayout;
class QListView;
class RoundIconButton;
class ListFilterControls;
class SearchField;
class TokenLabel;
struct UiContext;
template <typename T> class Segmented;

class ActiveRequestsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString observerSource = QStringLiteral("main");

    ActiveRequestsView(UiContext &context, AppNames &names, QWidget *parent = nullptr);
    ~ActiveRequestsView() override;

    // Tests answer the close-all confirmation.
    void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

    const ActiveConnectionsRules::Filter &filter() const;
    void setSearch(const QString &text);
    void setKind(OutboundKind kind);
    void setApplication(const std::optional<QString> &key);
    void clearFilters();
    bool paused() const { return m_paused; }
    void togglePause();
    std::optional<quint64> selection() const { return m_selection; }
    void select(std::optional<quint64> id);
    void toggleCollapsed(const QString &key);
    void askCloseAll();
    // Whether closing `id` can act now: the core runs and its live list holds it.
    bool canClose(quint64 id) const;
    bool wide() const;

    const QList<ActiveConnection> &sourceRows() const;

    // Parts, for tests and pictures.
    QListView *list() const { return m_list; }
    ActiveConnectionModel *model() const { return m_model; }
    ActiveConnectionDetail *detail() const { return m_detail; }
    ActiveConnectionListHeader *columnHeader() const { return m_columns; }
    RoundIconButton *pauseButton() const { return m_pause; }
    CapsuleButton *closeAllButton() const { return m_closeAll; }
    SearchField *searchField() const { return m_search; }
    QWidget *listCard() const;
    ActiveConnectionsRules::Overlay overlay() const { return m_overlayKind; }
    EmptyState *emptyState() const;
    QString errorLine() const;
    QString statusText() const;

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectionsUpdated(const ConnectionsDelta &delta);
    void afterRowsChanged();
    void refresh();
    void showStatus();
    void showOverlay(ActiveConnectionsRules::Overlay overlay);
    void arrangeBar();
    void updateWidth();
    void observe(bool on);

    UiContext &m_context;
    AppNames &m_names;
    std::shared_ptr<AlertPresenter> m_alerts;
    bool m_paused = false;
    QList<ActiveConnection> m_frozen;
    LiveData::ConnectionRateMap m_frozenRates;
    std::optional<quint64> m_selection;
    bool m_observing = false;

    Segmented<OutboundKind> *m_kind;
    ApplicationRequestPicker *m_picker;
    SearchField *m_search;
    ListFilterControls *m_filterControls;
    RoundIconButton *m_pause;
    CapsuleButton *m_closeAll;
    QWidget *m_filters;
    QWidget *m_actions;
    QHBoxLayout *m_firstRow;
    QHBoxLayout *m_secondRow;
    bool m_barWrapped = false;
    TokenLabel *m_error;
    CardSurface *m_card;
    ActiveConnectionListHeader *m_columns;
    QListView *m_list = nullptr;
    ActiveConnectionModel *m_model;
    ActiveConnectionDelegate *m_delegate;
    ActiveConnectionDetail *m_detail;
    QWidget *m_dot;
    TokenLabel *m_status;
    QPointer<QWidget> m_overlay;
    QPointer<EmptyState> m_emptyState;
    ActiveConnectionsRules::Overlay m_overlayKind = ActiveConnectionsRules::Overlay::none;
    bool m_overlayShown = false;
};
