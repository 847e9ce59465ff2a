/*
 * Builds and drives the live list of open connections: a filter bar, a card with column titles, a
 * divider and the list, a detail pane and a status row. LiveData's deltas reach the model through
 * connectionsUpdated and its rate ticks through ratesChanged, both skipped while paused. Core's
 * connection and status signals call refresh, which recomputes the close-all button, the error
 * line, the status line, the overlay and the detail. Pausing copies the live rows and rates into
 * members that the model reads until the pause ends. The core's reading of open connections is
 * switched on by a non-spontaneous show and off by a hide or by destruction, and m_observing keeps
 * each switch from being sent twice.
 */
#include "ActiveRequestsView.h"

#include "ActiveConnectionDelegate.h"
#include "ActiveConnectionDetail.h"
#include "ActiveConnectionModel.h"
#include "ActiveConnectionsTexts.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "system/AlertPresenter.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/MessageBoxAlertPresenter.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/ActiveConnectionMenu.h"
#include "ui/pages/lists/RowContextMenu.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A one-pixel line in the stroke colour that separates the column titles from the list.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), DS::color(DS::ColorToken::stroke, this));
    }
};

} // namespace

// m_alerts starts as a message-box presenter; setAlertPresenter can replace it before askCloseAll
// is used.
ActiveRequestsView::ActiveRequestsView(UiContext &context, AppNames &names, QWidget *parent)
    : RequestListPage({ u"active"_s, ActiveConnectionsRules::kindOptions(), ActiveConnectionsTexts::searchPrompt, 200 }, context,
          names, parent),
      m_alerts(std::make_shared<MessageBoxAlertPresenter>(this))
{
    setObjectName(u"activeRequestsView"_s);
    Core &core = m_context.core;

    // The filter bar.
    m_filters = new QWidget(this);
    auto *filters = new QHBoxLayout(m_filters);
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(12);
    // The kind selector keeps a fixed width, so the filter bar's size hint, which arrangeBar
    // measures, does not change with the selected kind.
    m_kind->setFixedWidth(200);
    filters->addWidget(m_kind);
    filters->addWidget(m_picker);
    filters->addWidget(m_search);
    m_actions = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    m_pause->setToolTip(Localization::translateKey(ActiveConnectionsTexts::pauseHelp));
    m_closeAll = new CapsuleButton(Localization::translate(ActiveConnectionsTexts::closeAll), CapsuleButton::Kind::secondary, m_actions);
    m_closeAll->setObjectName(u"activeCloseAll"_s);
    m_closeAll->setForeground(DS::ColorToken::fail);
    actions->addWidget(m_pause);
    actions->addWidget(m_closeAll);

    // The bar's rows stay empty here; arrangeBar fills them. Its side margins of 28 match the
    // error row, and arrangeBar subtracts both of them (56) from the width.
    auto *bar = new QVBoxLayout;
    bar->setContentsMargins(28, 0, 28, 0);
    bar->setSpacing(10);
    m_firstRow = new QHBoxLayout;
    m_secondRow = new QHBoxLayout;
    bar->addLayout(m_firstRow);
    bar->addLayout(m_secondRow);

    // Hidden until refresh finds an error reported for the active connections.
    m_error = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::warn, this);
    m_error->setObjectName(u"activeError"_s);
    m_error->hide();

    // The list card: column titles, a divider, the sections; states drawn over them.
    m_card = new CardSurface;
    m_card->setRadius(16);
    m_card->setMinimumWidth(260);
    // The card's resizes go through eventFilter to updateWidth, which switches the rows between
    // narrow and wide layouts.
    m_card->installEventFilter(this);
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    m_columns = new ActiveConnectionListHeader(m_card);
    cardColumn->addWidget(m_columns);
    cardColumn->addWidget(new Divider(m_card));
    auto *listArea = new QGridLayout;
    // Clear of the card's rounded bottom corners, so the list can paint its own background.
    listArea->setContentsMargins(6, 0, 6, 6);
    m_list = new QListView(m_card);
    m_list->setObjectName(u"activeConnectionsList"_s);
    setUpList(m_list);
    // Every tick repaints the rows in view: the viewport fills its own background, so the card
    // and the page behind it are not painted again each time.
    m_list->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Because the viewport is marked opaque, nothing clears it before painting; eventFilter fills
    // each paint rect with the surface colour first.
    m_list->viewport()->installEventFilter(this);
    // The model starts on the live rows and rates; pauseChanged points it at the frozen copies and
    // back again.
    m_model = new ActiveConnectionModel(core.live().activeConnections(), core.live().displayedConnectionRates(), m_names, this);
    m_delegate = new ActiveConnectionDelegate(m_names, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    listArea->addWidget(m_list, 0, 0);
    setOverlayCell(listArea);
    cardColumn->addLayout(listArea, 1);

    m_detail = new ActiveConnectionDetail(m_names);
    auto *pane = detailPane(m_detail, PaneSizing::activeRequestsDetail(), this);
    auto *content = contentRow(m_card, pane, 0);
    auto *status = statusRow(this, u"activeStatusDot"_s, u"activeStatus"_s);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // 12 minus Surfaces::shadowMargin, so that the shadow margin around the surfaces is not added
    // on top of the 12-pixel gap.
    column->setSpacing(12 - Surfaces::shadowMargin);
    column->addLayout(bar);
    auto *errorRow = new QHBoxLayout;
    errorRow->setContentsMargins(28, 0, 28, 0);
    errorRow->addWidget(m_error);
    column->addLayout(errorRow);
    column->addLayout(content, 1);
    column->addLayout(status);
    // Called once here, before any resize: m_firstRow is still empty, so arrangeBar cannot take
    // its early return and fills the rows.
    arrangeBar();

    connect(m_closeAll, &QAbstractButton::clicked, this, &ActiveRequestsView::askCloseAll);
    // The connection may have closed, or the core may have stopped, since the detail was drawn, so
    // canClose is checked again at click time.
    connect(m_detail, &ActiveConnectionDetail::closeRequested, this, [this](quint64 id) {
        if (canClose(id))
            m_context.commands.live.closeConnection(id);
    });
    // A click on a section header collapses or expands it by its key; a click on a connection row
    // selects it by id.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (m_model->isSection(index))
            toggleCollapsed(index.data(ActiveConnectionModel::keyRole).toString());
        else if (index.isValid())
            select(index.data(ActiveConnectionModel::idRole).toULongLong());
    });
    // model->connection returns null for section headers, so they get no context menu.
    RowContextMenu::install(m_list, [this](const QModelIndex &row) -> std::unique_ptr<QMenu> {
        const ActiveConnection *c = m_model->connection(row);
        if (!c)
            return nullptr;
        return ActiveConnectionMenu::menu(*c, m_context);
    });

    connect(&core.live(), &LiveData::connectionsUpdated, this, &ActiveRequestsView::connectionsUpdated);
    // Rate ticks are ignored while paused, so the frozen rates stay on screen.
    connect(&core.live(), &LiveData::connectionRatesUpdated, this, [this](const QList<quint64> &ids) {
        if (!paused())
            m_model->ratesChanged(ids);
    });
    // Changes to the connection list and to the core's state can affect the close-all button, the
    // overlay and the detail, so both signals trigger a full refresh.
    connect(&core, &Core::connectionsChanged, this, &ActiveRequestsView::refresh);
    connect(&core, &Core::statusChanged, this, &ActiveRequestsView::refresh);
    // A traffic tick changes only the stream's status line, never a row.
    connect(&core, &Core::trafficChanged, this, &ActiveRequestsView::showStatus);

    // Shows the initial state, then animates the card in first (0) and the pane second (1).
    refresh();
    Motion::entrance(m_card, 0);
    Motion::entrance(pane, 1);
}

// Stops the core's reading for observerSource, in case the view is destroyed while it is still
// shown.
ActiveRequestsView::~ActiveRequestsView()
{
    observe(false);
}

void ActiveRequestsView::setAlertPresenter(std::shared_ptr<AlertPresenter> presenter)
{
    m_alerts = std::move(presenter);
}

// Sends the command only when the state actually changes, so repeated shows and hides send nothing
// extra.
void ActiveRequestsView::observe(bool on)
{
    if (on == m_observing)
        return;
    m_observing = on;
    m_context.commands.live.observeActiveConnections(on, observerSource);
}

void ActiveRequestsView::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Minimising the window shows and hides spontaneously: that changes nothing.
    if (!e->spontaneous())
        observe(true);
}

void ActiveRequestsView::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    if (!e->spontaneous())
        observe(false);
}

// A new width can make the filters and the actions fit on one row, or stop them fitting.
void ActiveRequestsView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    arrangeBar();
}

// Returns the base result, so both events still reach their own widgets after the card resize is
// handled and the background is filled.
bool ActiveRequestsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_card && event->type() == QEvent::Resize)
        updateWidth();
    if (m_list && watched == m_list->viewport() && event->type() == QEvent::Paint) {
        QPainter painter(m_list->viewport());
        painter.fillRect(static_cast<QPaintEvent *>(event)->rect(), DS::color(DS::ColorToken::surface, m_list));
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *ActiveRequestsView::listCard() const
{
    return m_card;
}

bool ActiveRequestsView::wide() const
{
    return m_delegate->wide();
}

// Runs on each card resize but does work only when the card's width crosses
// ActiveConnectionDelegate::wideFrom. The delegate and the column header switch together, and
// doItemsLayout lays the rows out again at their new sizes.
void ActiveRequestsView::updateWidth()
{
    const bool wide = m_card->cardRect().width() >= ActiveConnectionDelegate::wideFrom;
    if (wide == m_delegate->wide())
        return;
    m_delegate->setWide(wide);
    m_columns->setWide(wide);
    m_list->doItemsLayout();
}

void ActiveRequestsView::arrangeBar()
{
    // One row when the filters and the actions fit beside each other, else the actions below.
    const int room = width() - 56;
    // For example, with a width of 800 the room is 744; filters of 500, a gap of 24 and actions of
    // 240 make 764, so the actions move to the second row.
    const bool wrapped = m_filters->sizeHint().width() + 24 + m_actions->sizeHint().width() > room;
    if (wrapped == m_barWrapped && m_firstRow->count() > 0)
        return;
    // Empties both rows before rebuilding them. Deleting a layout item frees the wrapper or
    // stretch, not the widget, so m_filters and m_actions remain and are added again below.
    m_barWrapped = wrapped;
    for (QHBoxLayout *row : { m_firstRow, m_secondRow })
        while (QLayoutItem *item = row->takeAt(0))
            delete item;
    m_firstRow->addWidget(m_filters);
    m_firstRow->addStretch(1);
    if (wrapped) {
        m_secondRow->addStretch(1);
        m_secondRow->addWidget(m_actions);
    } else {
        m_firstRow->addWidget(m_actions);
    }
}

// While paused, the frozen snapshot taken by pauseChanged; otherwise the live list.
const QList<ActiveConnection> &ActiveRequestsView::sourceRows() const
{
    return paused() ? m_frozen : m_context.core.live().activeConnections();
}

// Filtering can hide the selected row, so afterRowsChanged checks the selection again.
void ActiveRequestsView::filterChanged(const RequestsRules::Filter &filter)
{
    m_model->setFilter(filter);
    afterRowsChanged();
}

// When pausing, the rows and the rates are both copied into members, because the model keeps
// reading its source after this call returns. When resuming, the model returns to the live lists,
// which may have dropped the selected connection.
void ActiveRequestsView::pauseChanged()
{
    const LiveData &live = m_context.core.live();
    if (paused()) {
        m_frozen = live.activeConnections();
        m_frozenRates = live.displayedConnectionRates();
        m_model->setSource(m_frozen, m_frozenRates);
    } else {
        m_model->setSource(live.activeConnections(), live.displayedConnectionRates());
    }
    afterRowsChanged();
}

// nullopt clears the selection; refresh then shows the empty detail.
void ActiveRequestsView::select(std::optional<quint64> id)
{
    m_selection = id;
    m_model->setSelection(id);
    refresh();
}

void ActiveRequestsView::toggleCollapsed(const QString &key)
{
    m_model->toggleCollapsed(key);
    afterRowsChanged();
}

bool ActiveRequestsView::canClose(quint64 id) const
{
    return ActiveConnectionMenu::canClose(m_context.core, id);
}

// Does nothing unless the core is running and has connections, which is the same condition that
// enables the button. The QPointer makes a late answer do nothing if the view is gone by then.
// Index 0 is the close-all button, so only that choice closes anything.
void ActiveRequestsView::askCloseAll()
{
    const Core &core = m_context.core;
    if (core.state().kind() != CoreState::Kind::running || core.live().activeConnections().isEmpty())
        return;
    LiveCommands *live = &m_context.commands.live;
    QPointer<ActiveRequestsView> self(this);
    m_alerts->present({ Localization::translateKey(ActiveConnectionsTexts::confirmTitle),
                          Localization::translate(ActiveConnectionsTexts::confirmMessage),
                          { Localization::translate(ActiveConnectionsTexts::closeAll),
                              Localization::translate(ActiveConnectionsTexts::cancel) },
                          0 },
        [self, live](int chosen) {
            if (self && chosen == 0)
                live->closeAllConnections();
        });
}

// The top visible row is identified by its id, or by its key for a section, before the delta is
// applied, because model indexes do not survive apply. Afterwards keepInView scrolls to where that
// same row now sits.
void ActiveRequestsView::connectionsUpdated(const ConnectionsDelta &delta)
{
    if (paused())
        return;
    // A list scrolled down keeps its first row in view while rows come and go above it.
    const TopRow was = topRow(m_list, QPoint(1, 1));
    const QModelIndex &top = was.index;
    const bool section = m_model->isSection(top);
    const quint64 topId = top.isValid() && !section ? top.data(ActiveConnectionModel::idRole).toULongLong() : 0;
    const QString topKey = top.isValid() ? top.data(ActiveConnectionModel::keyRole).toString() : QString();
    const bool wasValid = top.isValid();

    m_model->apply(delta);

    if (wasValid)
        keepInView(m_list, was, section ? m_model->sectionOf(topKey) : m_model->indexOf(topId));
    afterRowsChanged();
}

// The selection is cleared when the selected connection is no longer displayed, so the detail
// never shows a connection the list hides.
void ActiveRequestsView::afterRowsChanged()
{
    if (m_selection && !m_model->isDisplayed(*m_selection)) {
        m_selection.reset();
        m_model->setSelection(std::nullopt);
    }
    refresh();
}

// The close-all button follows the live list even while paused, because closing acts on the live
// connections and not on the snapshot. The detail looks up the selected id by a linear scan of the
// source rows; if the id is not found, it shows no selection.
void ActiveRequestsView::refresh()
{
    const Core &core = m_context.core;
    const QList<ActiveConnection> &rows = sourceRows();
    offerProcesses(rows);

    const bool running = core.state().kind() == CoreState::Kind::running;
    m_closeAll->setEnabled(running && !core.live().activeConnections().isEmpty());
    showPauseState();

    const std::optional<QString> &error = core.live().activeConnectionsError();
    m_error->setVisible(error.has_value());
    if (error) {
        m_error->setText(Localization::translate(ActiveConnectionsRules::errorHeadline(*error)));
        m_error->setToolTip(*error);
    }
    showStatus();
    showStatusTone(running);

    showOverlay(ActiveConnectionsRules::overlay({ m_model->displayedCount(), core.state().kind(),
        core.live().activeConnectionsLoaded(), filter().active(), error }));

    std::optional<ActiveConnection> shown;
    if (m_selection)
        for (const ActiveConnection &row : rows)
            if (row.id == *m_selection) {
                shown = row;
                break;
            }
    m_detail->show(shown, shown ? m_model->rates(shown->id) : DisplayedRates(), shown && canClose(shown->id));
}

// The text depends on whether the list is paused and whether the live event stream is connected.
void ActiveRequestsView::showStatus()
{
    statusLine()->setText(Localization::translate(ActiveConnectionsRules::status(paused(), m_context.core.live().eventsConnected())));
}

// Uses isVisibleTo(this), so the error text is reported even while the view itself is not on
// screen.
QString ActiveRequestsView::errorLine() const
{
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

QString ActiveRequestsView::statusText() const
{
    return statusLine()->text();
}

// The same overlay is not rebuilt, except for the error overlay, whose detail text can change.
// m_overlayShown is false at first, so the first call goes through setOverlay even for none. Each
// rebuild makes a new widget; with none, a null widget is passed.
void ActiveRequestsView::showOverlay(ActiveConnectionsRules::Overlay overlay)
{
    using Overlay = ActiveConnectionsRules::Overlay;
    const QString error = m_context.core.live().activeConnectionsError().value_or(QString());
    if (overlay == m_overlayKind && m_overlayShown && overlay != Overlay::error)
        return;
    m_overlayKind = overlay;
    m_overlayShown = true;
    m_emptyState = nullptr;
    QWidget *loading = nullptr;
    switch (overlay) {
    case Overlay::none: break;
    case Overlay::notRunning: m_emptyState = notRunningState(ActiveConnectionsTexts::notRunningDetail); break;
    case Overlay::empty:
        m_emptyState = new EmptyState(u"arrow.up.arrow.down"_s, ActiveConnectionsTexts::emptyTitle, ActiveConnectionsTexts::emptyDetail);
        break;
    case Overlay::noMatch:
        m_emptyState = new EmptyState(u"magnifyingglass"_s, ActiveConnectionsTexts::noMatchTitle,
            ActiveConnectionsTexts::noMatchDetail, clearFiltersAction());
        break;
    case Overlay::error:
        m_emptyState = new EmptyState(u"exclamationmark.triangle"_s, ActiveConnectionsTexts::errorTitle,
            ActiveConnectionsRules::errorDetail(error));
        break;
    case Overlay::loading: loading = loadingLine(Localization::translateKey(ActiveConnectionsTexts::loading)); break;
    }
    setOverlay(m_emptyState ? static_cast<QWidget *>(m_emptyState) : loading, u"activeOverlay"_s);
}

EmptyState *ActiveRequestsView::emptyState() const
{
    return m_emptyState;
}
