/*
 * Builds the requests page and keeps it in step with Core's live connection list. A header with a
 * recent/active switch sits above either the recent pane (filter bar, list card with model, view
 * and delegate, detail pane, footer) or an active pane created on demand. Live deltas reach the
 * model through apply() unless the page is paused, in which case the model reads a frozen copy.
 * Every change to the rows ends in afterRowsChanged(), which adjusts the selection and then calls
 * refresh(), which rewrites subtitle, buttons, footer, empty state and detail from the current
 * rows.
 */
#include "RequestsView.h"

#include "ActiveRequestsSlot.h"
#include "RequestDetail.h"
#include "RequestFilterBar.h"
#include "RequestListModel.h"
#include "RequestListView.h"
#include "RequestRowDelegate.h"
#include "ui/pages/lists/RequestsTexts.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/ListTexts.h"
#include "ui/pages/lists/RowContextMenu.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString listSymbol = u"arrow.up.arrow.down"_s;

RoundIconButton *iconButton(const QString &symbol, const QString &label, QWidget *parent)
{
    auto *button = new RoundIconButton(symbol, false, parent);
    button->setAccessibleName(Localization::translateKey(label));
    return button;
}

} // namespace

RequestsView::RequestsView(UiContext &context, AppNames &names, QWidget *parent)
    : RequestListPage({ u"requests"_s, RequestsRules::kindOptions(), RequestsTexts::searchPrompt, RequestFilterBar::searchWidth },
          context, names, parent)
{
    setObjectName(u"requestsView"_s);
    Core &core = m_context.core;

    // False selects the recent list and true the active requests; the switch starts on recent.
    m_switch = new Segmented<bool>({ { false, RequestsTexts::recent, QString() }, { true, RequestsTexts::active, QString() } });
    m_switch->setObjectName(u"requestsSwitch"_s);
    m_switch->setTitleContext(RequestsTexts::switchContext);
    m_switch->setFixedWidth(140);
    m_switch->setValue(false);
    // The first subtitle is built as not active and unfiltered, with every live connection counted
    // both as shown and as total.
    m_header = new PaneHeader(RequestsTexts::title,
        RequestsRules::subtitle(false, 0, core.live().connections().size(), core.live().connections().size(), false), false, m_switch, this);

    m_recent = new QWidget(this);
    m_recent->setObjectName(u"requestsRecent"_s);

    // The filter bar.
    m_clear = iconButton(u"trash"_s, RequestsTexts::clear, nullptr);
    m_clear->setObjectName(u"requestsClear"_s);
    auto *bar = new RequestFilterBar(m_kind, m_picker, m_search, m_pause, m_clear, m_recent);

    // The list card: the rows, and over them the empty state when there is none.
    auto *card = new CardSurface;
    card->setRadius(16);
    card->setMinimumWidth(260);
    m_card = card;
    auto *cardLayout = new QGridLayout(card);
    cardLayout->setContentsMargins(6, 6, 6, 6);
    m_list = new RequestListView(card);
    m_list->setObjectName(u"requestsList"_s);
    setUpList(m_list);
    // The model reads Core's live list by reference from the start; pauseChanged() and clear()
    // point it at currentRows() later.
    m_model = new RequestListModel(core.live().connections(), m_names, this);
    m_delegate = new RequestRowDelegate(m_names, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    cardLayout->addWidget(m_list, 0, 0);
    setOverlayCell(cardLayout);

    m_detail = new RequestDetail(m_names);
    m_pane = detailPane(m_detail, PaneSizing::requestsDetail(), m_recent);
    // The gap between card and pane is 8 less the surfaces' shadow margin, never below 0.
    auto *content = contentRow(card, m_pane, std::max(0, 8 - Surfaces::shadowMargin));
    auto *footer = statusRow(m_recent, u"requestsFooterDot"_s, u"requestsFooter"_s);

    auto *recent = new QVBoxLayout(m_recent);
    recent->setContentsMargins(0, 0, 0, 0);
    recent->setSpacing(0);
    recent->addWidget(bar);
    recent->addLayout(content, 1);
    recent->addLayout(footer);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_recent, 1);

    connect(m_switch, &GlassSegmented::selectionChanged, this, [this](const QVariant &value) { setActivity(value.toBool()); });
    connect(m_clear, &QAbstractButton::clicked, this, &RequestsView::clear);
    // A header click folds or unfolds its group; a click on any other valid row selects that row's
    // request by id.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (m_model->isHeader(index.row()))
            toggleCollapsed(index.data(RequestListModel::keyRole).toString());
        else if (index.isValid())
            select(index.data(RequestListModel::idRole).toLongLong());
    });
    connect(m_list, &RequestListView::pinnedHeaderClicked, this, [this](int row) {
        toggleCollapsed(m_model->index(row).data(RequestListModel::keyRole).toString());
    });
    // The menu appears only over request rows; target and rule are copied into the actions, so
    // they copy what the row held when the menu opened.
    RowContextMenu::install(m_list, [this](const QModelIndex &row) -> std::unique_ptr<QMenu> {
        const Connection *connection = m_model->connection(row.row());
        if (!connection)
            return nullptr;
        auto menu = std::make_unique<RowContextMenu::Menu>();
        Clipboard &clipboard = m_context.clipboard;
        const QString target = connection->target;
        const QString rule = connection->rule;
        menu->addAction(ListTexts::copyTarget, true, [&clipboard, target] { clipboard.setText(target); });
        menu->addAction(RequestsTexts::copyRule, true, [&clipboard, rule] { clipboard.setText(rule); });
        return menu;
    });
    // Around a model reset, the first visible request or header is remembered and scrolled back to
    // the top afterwards.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &RequestsView::rememberTop);
    connect(m_model, &QAbstractItemModel::modelReset, this, &RequestsView::restoreTop);

    // Live deltas drive the list; connection and status changes only run refresh() and leave the
    // model alone.
    connect(&core.live(), &LiveData::requestsUpdated, this, &RequestsView::requestsUpdated);
    connect(&core, &Core::connectionsChanged, this, &RequestsView::refresh);
    connect(&core, &Core::statusChanged, this, &RequestsView::refresh);

    refresh();
    Motion::entrance(card, 0);
    Motion::entrance(m_pane, 1);
}

RequestsView::~RequestsView() = default;

const QList<Connection> &RequestsView::currentRows() const
{
    // While paused the page reads its own frozen copy; otherwise it reads Core's live list
    // directly.
    return paused() ? m_frozen : m_context.core.live().connections();
}

void RequestsView::filterChanged(const RequestsRules::Filter &filter)
{
    m_model->setFilter(filter);
    afterRowsChanged();
}

void RequestsView::pauseChanged()
{
    // The snapshot is taken at the moment of pausing; resuming hands the model Core's list again,
    // read afresh, so requests that arrived meanwhile show at once.
    if (paused())
        m_frozen = m_context.core.live().connections();
    m_model->setSource(currentRows());
    afterRowsChanged();
}

void RequestsView::clear()
{
    // Clears Core's list as well as the snapshot, then drops the selection in both the page and
    // the model before the model rereads its source.
    m_context.commands.live.clearConnections();
    m_frozen.clear();
    m_selection.reset();
    m_model->setSelection(std::nullopt);
    m_model->setSource(currentRows());
    afterRowsChanged();
}

void RequestsView::select(std::optional<qint64> id)
{
    m_selection = id;
    m_model->setSelection(id);
    refresh();
}

void RequestsView::toggleCollapsed(const QString &key)
{
    m_model->toggleCollapsed(key);
    afterRowsChanged();
}

void RequestsView::setActivity(bool on)
{
    // Setting the same value again does nothing; the switch is updated under a signal blocker so
    // that changing it does not call back into setActivity().
    if (on == m_activity)
        return;
    m_activity = on;
    if (m_switch->value() != on) {
        const QSignalBlocker blocker(m_switch);
        m_switch->setValue(on);
    }
    // The active pane is created afresh each time it is switched on and deleted on the way back,
    // so nothing in it survives between visits.
    if (on) {
        m_recent->hide();
        m_active = ActiveRequestsSlot::make(m_context, m_names);
        m_active->setParent(this);
        // Added to the page's column below the header with the stretch that the now hidden recent
        // pane held.
        static_cast<QVBoxLayout *>(layout())->addWidget(m_active, 1);
        m_active->show();
    } else {
        delete m_active;
        m_recent->show();
    }
    refresh();
}

void RequestsView::requestsUpdated(const RequestsDelta &delta)
{
    // Paused, the list shows its snapshot; Core keeps the new requests meanwhile.
    if (paused())
        return;
    // A list scrolled down keeps its first row in view while rows come and go above it.
    const TopRow was = topRow(m_list, QPoint(1, 0));
    // The top row is recorded as a request id or a header key, because row numbers shift when the
    // delta is applied.
    const QModelIndex &top = was.index;
    const std::optional<qint64> topId = top.isValid() && !m_model->isHeader(top.row())
        ? std::optional<qint64>(top.data(RequestListModel::idRole).toLongLong())
        : std::nullopt;
    const std::optional<QString> topKey = top.isValid() && m_model->isHeader(top.row())
        ? std::optional<QString>(top.data(RequestListModel::keyRole).toString())
        : std::nullopt;

    m_model->apply(delta);

    // After apply() the same request or header is looked up again; if it no longer has a row,
    // keepInView gets an invalid index.
    const std::optional<int> row = topId ? m_model->rowOf(*topId) : topKey ? m_model->headerRow(*topKey) : std::nullopt;
    keepInView(m_list, was, row ? m_model->index(*row) : QModelIndex());
    afterRowsChanged();
}

void RequestsView::afterRowsChanged()
{
    // A selection the rules no longer show is replaced as keptSelection() decides, and the model
    // is told only when it actually changes.
    const std::optional<qint64> kept = RequestsRules::keptSelection(m_selection, m_model->shownIds());
    if (kept != m_selection) {
        m_selection = kept;
        m_model->setSelection(kept);
    }
    refresh();
}

void RequestsView::refresh()
{
    const Core &core = m_context.core;
    const QList<Connection> &rows = currentRows();
    const bool filtered = filter().active();
    m_header->setSubtitle(
        RequestsRules::subtitle(m_activity, core.live().activeConnections().size(), m_model->shownCount(), rows.size(), filtered));

    offerProcesses(rows);

    // Clear is enabled only while the rows the page reads are not empty.
    m_clear->setEnabled(!rows.isEmpty());
    showPauseState();
    m_pause->setToolTip(Localization::translateKey(paused() ? RequestsTexts::resumeHelp : RequestsTexts::pauseHelp));
    statusLine()->setText(Localization::translate(RequestsRules::footer(paused())));
    // The status tone is on only while Core's state is running.
    showStatusTone(core.state().kind() == CoreState::Kind::running);

    // The empty state is chosen from the shown count, whether Core runs, and whether its live list
    // is empty or not yet loaded; the filter state decides which text it carries.
    showEmpty(RequestsRules::empty({ m_model->shownCount(), core.coreRunning(), core.live().connections().isEmpty(),
                  core.live().connectionsLoaded() }),
        filtered);
    // The detail looks the selection up in the current rows, so a paused page details its
    // snapshot.
    m_detail->setConnection(RequestsRules::selected(rows, m_selection));
}

QString RequestsView::footerText() const
{
    return statusLine()->text();
}

EmptyState *RequestsView::emptyState() const
{
    return m_emptyState;
}

void RequestsView::showEmpty(RequestsRules::Empty empty, bool filterActive)
{
    using Empty = RequestsRules::Empty;
    // Skips when nothing changed: the same empty kind, the same filter state where the text
    // depends on it, and for any kind but none an overlay still up. Example: noMatch asked again
    // with the filter still on is skipped; with the filter now off, the overlay is rebuilt.
    const bool filteredMatters = empty == Empty::empty || empty == Empty::noMatch;
    if (empty == m_empty && (!filteredMatters || filterActive == m_emptyFiltered) && (empty == Empty::none || overlay()))
        return;
    m_empty = empty;
    m_emptyFiltered = filterActive;
    // Both pointers are cleared before one of them is set; setOverlay() receives whichever was
    // made, or null for none.
    m_emptyState = nullptr;
    m_loading = nullptr;
    switch (empty) {
    case Empty::none: break;
    case Empty::notRunning: m_emptyState = notRunningState(RequestsTexts::notRunningDetail); break;
    case Empty::loading: m_loading = loadingLine(Localization::translate(RequestsTexts::loading)); break;
    case Empty::empty:
    case Empty::noMatch: {
        const QString title = empty == Empty::empty ? RequestsTexts::emptyTitle : RequestsTexts::noMatchTitle;
        // Only with a filter on does the empty state offer the action to clear the filters.
        if (filterActive)
            m_emptyState = new EmptyState(listSymbol, title, RequestsTexts::filteredDetail, clearFiltersAction());
        else
            m_emptyState = new EmptyState(listSymbol, title, RequestsTexts::emptyDetail);
        break;
    }
    }
    setOverlay(m_emptyState ? static_cast<QWidget *>(m_emptyState) : m_loading.data(), u"requestsEmptyState"_s);
}

void RequestsView::rememberTop()
{
    const QModelIndex top = m_list->indexAt(QPoint(1, 0));
    m_topId.reset();
    m_topHeader.reset();
    // With no row in view or the list at its very top, nothing is remembered and restoreTop()
    // leaves the position to the reset.
    if (!top.isValid() || m_list->verticalScrollBar()->value() == 0)
        return;
    if (m_model->isHeader(top.row()))
        m_topHeader = top.data(RequestListModel::keyRole).toString();
    else
        m_topId = top.data(RequestListModel::idRole).toLongLong();
}

void RequestsView::restoreTop()
{
    // A remembered request is sought by id, otherwise a header by key; the list scrolls only if
    // that row still exists after the reset.
    const std::optional<int> row = m_topId ? m_model->rowOf(*m_topId) : m_topHeader ? m_model->headerRow(*m_topHeader) : std::nullopt;
    if (row)
        m_list->scrollTo(m_model->index(*row), QAbstractItemView::PositionAtTop);
}
