// The live list of the core's open connections and UDP sessions, shown by the requests page's
// "活动" switch: kind, application and search filters, sections per application, a pause that
// freezes rows and rates while traffic goes on, closing one connection or (after confirmation)
// all, and the selected connection's detail in a resizable pane. Its state starts afresh each
// time it is made. While shown it keeps Core reading the open connections ("main").
#pragma once

#include "ActiveConnectionsRules.h"

#include "engine/LiveData.h"
#include "ui/pages/lists/RequestListPage.h"

#include <QPointer>

#include <memory>
#include <optional>

class ActiveConnectionDelegate;
class ActiveConnectionDetail;
class ActiveConnectionListHeader;
class ActiveConnectionModel;
class AlertPresenter;
class AppNames;
class CapsuleButton;
class CardSurface;
class EmptyState;
class QHBoxLayout;
class QListView;
class RoundIconButton;
class TokenLabel;
struct UiContext;

class ActiveRequestsView : public RequestListPage {
    Q_OBJECT
public:
    static inline const QString observerSource = QStringLiteral("main");

    ActiveRequestsView(UiContext &context, AppNames &names, QWidget *parent = nullptr);
    ~ActiveRequestsView() override;

    // Tests answer the close-all confirmation.
    void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

    // The filter and the pause: RequestListPage.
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
    CapsuleButton *closeAllButton() const { return m_closeAll; }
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
    void filterChanged(const RequestsRules::Filter &filter) override;
    void pauseChanged() override;
    void connectionsUpdated(const ConnectionsDelta &delta);
    void afterRowsChanged();
    void refresh();
    void showStatus();
    void showOverlay(ActiveConnectionsRules::Overlay overlay);
    void arrangeBar();
    void updateWidth();
    void observe(bool on);

    std::shared_ptr<AlertPresenter> m_alerts;
    QList<ActiveConnection> m_frozen;
    LiveData::ConnectionRateMap m_frozenRates;
    std::optional<quint64> m_selection;
    bool m_observing = false;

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
    QPointer<EmptyState> m_emptyState;
    ActiveConnectionsRules::Overlay m_overlayKind = ActiveConnectionsRules::Overlay::none;
    bool m_overlayShown = false;
};
