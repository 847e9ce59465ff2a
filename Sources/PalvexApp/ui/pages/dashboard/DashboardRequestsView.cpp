/*
 * Builds the dashboard page for recent requests or active connections. It holds a header with
 * search, pause, clear and inspector buttons, a resizable group sidebar, a table column and a
 * hidden inspector pane. Core's live deltas go into a DashboardRequestModel through changeRows
 * unless paused; DashboardRequestTable filters and sorts that model for the table, and
 * DashboardGroupCounts counts it for the sidebar. After each change, afterRowsChanged drops a
 * selection that is no longer shown, pushes the selection into the table and publishes the counts,
 * and refresh redraws the header, footer, buttons and inspector. The selection is kept as a row
 * id, so it survives re-sorting and filtering.
 */
#include "DashboardRequestsView.h"

#include "DashboardGroupCounts.h"
#include "DashboardRequestDetail.h"
#include "DashboardRequestModel.h"
#include "DashboardRequestsTexts.h"
#include "DashboardSidebar.h"
#include "DashboardTableView.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/ToneDot.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/ListTexts.h"
#include "ui/pages/lists/RowContextMenu.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The table column's plain surface. Its antialiased outline spans the whole column, and the
// raster engine spreads so long a shape over its thread pool each time any part of the surface
// repaints (under the column header with every update): it is drawn once per size and scheme and
// blitted.
class Surface : public QWidget {
public:
    explicit Surface(QWidget *parent = nullptr) : QWidget(parent) { }

protected:
    // The pixmap is redrawn only when the device-pixel size, the pixel ratio or either color
    // changes. A 400×300 widget at ratio 2 needs an 800×600 pixmap, and a scheme switch changes
    // the colors.
    void paintEvent(QPaintEvent *) override
    {
        const QColor line = DS::color(DS::ColorToken::hairline, this);
        const QColor fill = DS::color(DS::ColorToken::surface, this);
        const qreal ratio = devicePixelRatioF();
        if (m_picture.size() != (QSizeF(size()) * ratio).toSize() || m_picture.devicePixelRatio() != ratio
            || line != m_line || fill != m_fill) {
            m_line = line;
            m_fill = fill;
            m_picture = QPixmap((QSizeF(size()) * ratio).toSize());
            m_picture.setDevicePixelRatio(ratio);
            // The transparent fill keeps the corners outside the rounded rectangle see-through.
            m_picture.fill(Qt::transparent);
            QPainter painter(&m_picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(line, 1));
            painter.setBrush(fill);
            // The half-pixel inset centres the 1-pixel pen on pixel rows, so the outline stays
            // sharp and inside the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    QColor m_line;
    QColor m_fill;
};

// The same translateKey label serves as accessible name and tooltip; refresh later replaces the
// pause button's label as pausing toggles.
RoundIconButton *iconButton(const QString &symbol, const QString &label, QWidget *parent)
{
    auto *button = new RoundIconButton(symbol, false, parent);
    button->setAccessibleName(Localization::translateKey(label));
    button->setToolTip(Localization::translateKey(label));
    return button;
}

QString countText(qsizetype count)
{
    // The count followed by the request suffix; refresh also passes this text through translate
    // for the footer.
    return QString::number(count) + ListTexts::requestCountSuffix;
}

} // namespace

DashboardRequestsView::DashboardRequestsView(UiContext &context, AppNames &names, bool active, QWidget *parent)
    : QWidget(parent), m_context(context), m_names(names), m_active(active)
{
    setObjectName(active ? u"dashboardActiveRequests"_s : u"dashboardRecentRequests"_s);
    Core &core = m_context.core;

    // The header and its controls.
    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_search = new SearchField(DashboardRequestsTexts::searchPrompt, 260, trailing);
    m_search->setObjectName(u"dashboardSearch"_s);
    controls->addWidget(m_search);
    m_pause = iconButton(u"pause"_s, DashboardRequestsTexts::pause, trailing);
    m_pause->setObjectName(u"dashboardPause"_s);
    controls->addWidget(m_pause);
    // Only the recent tab gets a clear button. Later code tests m_clear before connecting or
    // enabling it.
    if (!m_active) {
        m_clear = iconButton(u"trash"_s, DashboardRequestsTexts::clear, trailing);
        m_clear->setObjectName(u"dashboardClear"_s);
        controls->addWidget(m_clear);
    }
    m_inspector = iconButton(u"sidebar.right"_s, DashboardRequestsTexts::inspector, trailing);
    m_inspector->setObjectName(u"dashboardInspectorButton"_s);
    controls->addWidget(m_inspector);
    m_header = new PaneHeader(m_active ? DashboardRequestsTexts::activeTitle : DashboardRequestsTexts::recentTitle,
        countText(0), true, trailing, this);

    // The rows: Core's list as it changes, filtered and sorted for the table.
    m_rows = new DashboardRequestModel(m_names, this);
    // The active tab is fed from Core's active connections, the recent tab from its connection
    // list; togglePause and the two update slots repeat this split.
    if (m_active)
        m_rows->setActive(core.live().activeConnections());
    else
        m_rows->setRecent(core.live().connections());
    // The proxy and the counts both take m_rows, so the model has to exist before either of them.
    m_shown = new DashboardRequestTable(m_rows, this);
    m_counts = new DashboardGroupCounts(m_rows, *m_shown, this);

    // The sidebar.
    m_sidebar = new DashboardSidebar(m_names);
    // The pane is first sized for a 1000-wide body; updateRanges, at the end of the constructor
    // and on each resize, sets its range from the real width.
    m_sidebarPane = new ResizablePane(core.defaults(), PaneSizing::dashboardApplications(1000), m_sidebar, this);

    // The table column: the table (its empty state over it), a divider and the footer.
    auto *surface = new Surface(this);
    surface->setMinimumWidth(320);
    auto *tableColumn = new QVBoxLayout(surface);
    // One-pixel margins keep the children inside the surface's outline.
    tableColumn->setContentsMargins(1, 1, 1, 1);
    tableColumn->setSpacing(0);
    auto *tableArea = new QGridLayout;
    tableArea->setContentsMargins(0, 0, 0, 0);
    m_table = new DashboardTableView(surface);
    m_table->setModel(m_shown);
    m_empty = new EmptyState(u"network"_s, DashboardRequestsTexts::noMatchTitle, DashboardRequestsTexts::noMatchDetail);
    m_empty->setObjectName(u"dashboardEmpty"_s);
    tableArea->addWidget(m_table, 0, 0);
    // The table and the empty state share one grid cell, so the empty state lies over the table;
    // refresh shows it only when no row is shown.
    tableArea->addWidget(m_empty, 0, 0);
    tableColumn->addLayout(tableArea, 1);
    tableColumn->addWidget(new InsetDivider(0, 1.0, surface));
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(10, 6, 10, 6);
    footer->setSpacing(8);
    auto *dot = new ToneDot(surface);
    m_dot = dot;
    m_status = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, surface);
    m_status->setObjectName(u"dashboardStatus"_s);
    m_count = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, surface);
    m_count->setObjectName(u"dashboardCount"_s);
    footer->addWidget(dot, 0, Qt::AlignVCenter);
    footer->addWidget(m_status);
    footer->addStretch(1);
    footer->addWidget(m_count);
    tableColumn->addLayout(footer);

    // The inspector.
    m_detail = new DashboardRequestDetail(m_names, m_active);
    m_inspectorPane = new ResizablePane(core.defaults(), PaneSizing::dashboardInspector(1000), m_detail, this);
    // The inspector starts hidden; refresh shows it only when details are on and the selected row
    // is found in the model.
    m_inspectorPane->hide();

    auto *body = new QHBoxLayout;
    body->setContentsMargins(12, 0, 12, 8);
    body->setSpacing(16);
    body->addWidget(m_sidebarPane);
    body->addWidget(surface, 1);
    body->addWidget(m_inspectorPane);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(new InsetDivider(0, 1.0, this));
    auto *gap = new QWidget(this);
    gap->setFixedHeight(12);
    column->addWidget(gap);
    column->addLayout(body, 1);

    connect(m_search, &SearchField::textChanged, this, &DashboardRequestsView::setSearch);
    connect(m_pause, &QAbstractButton::clicked, this, &DashboardRequestsView::togglePause);
    if (m_clear)
        connect(m_clear, &QAbstractButton::clicked, this, &DashboardRequestsView::clear);
    connect(m_inspector, &QAbstractButton::clicked, this, &DashboardRequestsView::toggleDetails);
    connect(m_sidebar, &DashboardSidebar::groupingChosen, this, &DashboardRequestsView::setGrouping);
    connect(m_sidebar, &DashboardSidebar::groupChosen, this, &DashboardRequestsView::selectGroup);
    // The table has a selection model only after setModel, so this must follow it. Changes made by
    // showSelection are ignored through m_selecting. A user's choice selects the first selected
    // row's id, and an emptied selection leaves m_selection as it is.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_selecting)
            return;
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            select(m_shown->row(rows.first()).id);
    });
    connect(m_detail, &DashboardRequestDetail::closeRequested, this, [this](quint64 number) {
        // The connection may have ended, or Core may have stopped, since the inspector was filled,
        // so canClose is checked again before the command is sent.
        if (canClose(number))
            m_context.commands.live.closeConnection(number);
    });
    RowContextMenu::install(m_table, [this](const QModelIndex &row) -> std::unique_ptr<QMenu> {
        // A right-click outside any row gets no menu; otherwise the menu is built from the row's
        // id.
        if (!row.isValid())
            return nullptr;
        return menuFor(m_shown->row(row).id);
    });
    // Rows the proxy drops or takes in, and sorts, leave the selection to be found again.
    connect(m_shown, &QAbstractItemModel::modelReset, this, &DashboardRequestsView::showSelection);
    connect(m_shown, &QAbstractItemModel::layoutChanged, this, &DashboardRequestsView::showSelection);

    // Each tab follows only its own delta signal. Traffic and status changes just call refresh,
    // which leaves the rows alone and updates the counts, the dot and the inspector.
    if (m_active)
        connect(&core.live(), &LiveData::connectionsUpdated, this, &DashboardRequestsView::connectionsUpdated);
    else
        connect(&core.live(), &LiveData::requestsUpdated, this, &DashboardRequestsView::requestsUpdated);
    connect(&core, &Core::trafficChanged, this, &DashboardRequestsView::refresh);
    connect(&core, &Core::statusChanged, this, &DashboardRequestsView::refresh);

    // Sets the pane ranges, then fills the count, empty state, footer and sidebar from the model's
    // first contents.
    updateRanges();
    afterRowsChanged();
}

DashboardRequestsView::~DashboardRequestsView()
{
    // Unregisters the viewer if this view still observes; observe does nothing otherwise.
    observe(false);
}

void DashboardRequestsView::observe(bool on)
{
    // Does nothing for the recent tab, when m_registersViewer is off, or when the state is already
    // as asked. So each show and hide pair registers and unregisters only once.
    if (!m_active || !m_registersViewer || on == m_observing)
        return;
    m_observing = on;
    m_context.commands.live.observeActiveConnections(on, observerSource);
}

void DashboardRequestsView::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Minimising the window shows and hides spontaneously: that changes nothing.
    if (!e->spontaneous())
        observe(true);
}

void DashboardRequestsView::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    if (!e->spontaneous())
        observe(false);
}

void DashboardRequestsView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    updateRanges();
}

double DashboardRequestsView::bodyWidth() const
{
    // Subtracts the body layout's 12-pixel side margins and clamps at zero; a width of 1000 gives
    // 976, and a width of 10 gives 0.
    return std::max(0, width() - 24);
}

void DashboardRequestsView::updateRanges()
{
    const double w = bodyWidth();
    m_sidebarPane->setRange(PaneSizing::dashboardApplications(w).range);
    m_inspectorPane->setRange(PaneSizing::dashboardInspector(w).range);
}

const QList<DashboardRequest> &DashboardRequestsView::sourceRows() const
{
    // While paused the model holds the rows captured then.
    return m_rows->rows();
}

QStringList DashboardRequestsView::shownIds() const
{
    return m_shown->shownIds();
}

QString DashboardRequestsView::query() const
{
    return m_shown->query();
}

void DashboardRequestsView::setSearch(const QString &text)
{
    // The field is written only when its text differs, with signals blocked, so a call from code
    // does not re-enter this slot through textChanged.
    if (m_search->text() != text) {
        const QSignalBlocker blocker(m_search);
        m_search->setText(text);
    }
    changeRows([&] { m_shown->setQuery(text); });
    // Counts are recomputed after a search change; selectGroup calls no recount.
    m_counts->recount();
    afterRowsChanged();
}

void DashboardRequestsView::setGrouping(Grouping grouping)
{
    // The sidebar is told even when nothing changed, so its control matches the request before the
    // early return.
    m_sidebar->setGrouping(grouping);
    if (grouping == m_grouping)
        return;
    m_grouping = grouping;
    // The old group key and selection belong to the previous grouping, so both are dropped before
    // filtering again.
    m_group.reset();
    m_selection.reset();
    changeRows([&] { m_shown->setGroup(m_grouping, m_group); });
    m_counts->setGrouping(m_grouping);
    afterRowsChanged();
}

void DashboardRequestsView::selectGroup(const std::optional<QString> &key)
{
    // Choosing the same group again costs nothing.
    if (key == m_group)
        return;
    m_group = key;
    changeRows([&] { m_shown->setGroup(m_grouping, m_group); });
    afterRowsChanged();
}

void DashboardRequestsView::select(const std::optional<QString> &id)
{
    m_selection = id;
    showSelection();
    refresh();
}

void DashboardRequestsView::showSelection()
{
    // The table's selection follows the view's, without answering its own change.
    m_selecting = true;
    QItemSelectionModel *selection = m_table->selectionModel();
    // -1 when nothing is selected or the selected id is filtered out; the table selection is then
    // cleared.
    const int row = m_selection ? m_shown->rowOf(*m_selection) : -1;
    if (row < 0) {
        selection->clearSelection();
    } else {
        const QModelIndex at = m_shown->index(row, 0);
        // Selects only when the row isn't already selected, so no needless selection change is
        // sent. setCurrentIndex with NoUpdate moves the current row and leaves the selection as it
        // is.
        if (!selection->isRowSelected(row, {}))
            selection->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    }
    m_selecting = false;
}

void DashboardRequestsView::togglePause()
{
    if (!m_paused) {
        // The model keeps the rows it shows now; Core's changes wait.
        m_paused = true;
    } else {
        // Deltas were dropped while paused, so resuming reloads the model from Core's whole
        // current list instead of replaying them.
        m_paused = false;
        changeRows([&] {
            if (m_active)
                m_rows->setActive(m_context.core.live().activeConnections());
            else
                m_rows->setRecent(m_context.core.live().connections());
        });
    }
    afterRowsChanged();
}

void DashboardRequestsView::clear()
{
    // The active tab has no clear button, but a direct call is refused as well.
    if (m_active)
        return;
    changeRows([&] { m_context.commands.live.clearConnections(); });
    // The paused copy goes as well; unpaused, Core's emptied list has arrived as a replacement.
    if (m_paused)
        changeRows([&] { m_rows->setRows({}); });
    m_selection.reset();
    afterRowsChanged();
}

void DashboardRequestsView::toggleDetails()
{
    m_showDetails = !m_showDetails;
    refresh();
}

bool DashboardRequestsView::canClose(quint64 number) const
{
    const Core &core = m_context.core;
    // Closing needs the active tab and a running Core, and the number must still be among Core's
    // active connections; otherwise the result is false.
    if (!m_active || core.state().kind() != CoreState::Kind::running)
        return false;
    const QList<ActiveConnection> &live = core.live().activeConnections();
    return std::any_of(live.cbegin(), live.cend(), [number](const ActiveConnection &c) { return c.id == number; });
}

std::unique_ptr<QMenu> DashboardRequestsView::menuFor(const QString &id) const
{
    const int row = m_shown->rowOf(id);
    if (row < 0)
        return nullptr;
    const DashboardRequest &r = m_shown->row(m_shown->index(row, 0));
    Clipboard *clipboard = &m_context.clipboard;
    auto menu = std::make_unique<RowContextMenu::Menu>();
    // Target and policy are captured by value, so the copy actions still work if the row leaves
    // while the menu is open.
    menu->addAction(ListTexts::copyTarget, true, [clipboard, target = r.target] { clipboard->setText(target); });
    menu->addAction(ListTexts::copyPolicyChain, true, [clipboard, policy = r.policy] { clipboard->setText(policy); });
    if (m_active) {
        LiveCommands *live = &m_context.commands.live;
        menu->addSeparator();
        // The close action's enabled state is fixed when the menu is built; the action captures
        // the command object and the number, not the row.
        QAction *close = menu->addAction(ListTexts::closeConnection, canClose(r.number),
            [live, number = r.number] { live->closeConnection(number); });
        close->setProperty("destructive", true);
    }
    return menu;
}

void DashboardRequestsView::connectionsUpdated(const ConnectionsDelta &delta)
{
    // While paused, deltas are dropped; resuming reloads the whole list instead.
    if (m_paused)
        return;
    changeRows([&] { m_rows->apply(delta, m_context.core.live().activeConnections()); });
    afterRowsChanged();
}

void DashboardRequestsView::requestsUpdated(const RequestsDelta &delta)
{
    if (m_paused)
        return;
    changeRows([&] { m_rows->apply(delta, m_context.core.live().connections()); });
    afterRowsChanged();
}

void DashboardRequestsView::afterRowsChanged()
{
    // A selected row that is no longer shown (closed, searched or grouped away) is let go.
    if (m_selection && m_shown->rowOf(*m_selection) < 0)
        m_selection.reset();
    showSelection();
    m_sidebar->setSelected(m_group);
    // Counts are published into the sidebar's model only after the selection and group are
    // settled.
    m_counts->publish(*m_sidebar->model());
    refresh();
}

void DashboardRequestsView::refresh()
{
    const Core &core = m_context.core;
    // The header subtitle, the footer count and the empty state all follow the number of shown
    // rows, not the model's total.
    const int shown = m_shown->rowCount();
    m_header->setSubtitle(countText(shown));
    m_count->setText(Localization::translate(countText(shown)));
    m_empty->setVisible(shown == 0);

    m_pause->setSymbol(m_paused ? u"play.fill"_s : u"pause"_s);
    const QString pauseLabel = Localization::translateKey(m_paused ? DashboardRequestsTexts::resume : DashboardRequestsTexts::pause);
    m_pause->setAccessibleName(pauseLabel);
    m_pause->setToolTip(pauseLabel);
    if (m_clear)
        m_clear->setEnabled(!sourceRows().isEmpty());
    m_inspector->setEnabled(m_selection.has_value());

    m_status->setText(Localization::translate(m_paused ? DashboardRequestsTexts::pausedStatus
            : m_active                                 ? DashboardRequestsTexts::activeStatus
                                                       : DashboardRequestsTexts::recentStatus));
    // The dot shows warn while paused, ok while Core's event stream is connected, and off
    // otherwise.
    m_dot->setTone(m_paused ? DS::ColorToken::warn
            : core.live().eventsConnected()            ? DS::ColorToken::ok
                                                : DS::ColorToken::off);

    std::optional<DashboardRequest> selected;
    // The row is looked up by id in the model and copied, so the inspector keeps its own copy of
    // the values.
    if (m_selection)
        if (const DashboardRequest *row = m_rows->find(*m_selection))
            selected = *row;
    const bool inspect = m_showDetails && selected.has_value();
    m_inspectorPane->setVisible(inspect);
    // A hidden inspector gets no row; close is offered only when canClose accepts the selected
    // number.
    m_detail->show(inspect ? selected : std::nullopt, selected && canClose(selected->number));
}

QString DashboardRequestsView::subtitle() const
{
    // Reads back the subtitle that refresh last set, which is the shown count's text.
    return m_header->subtitle();
}

QString DashboardRequestsView::footerText() const
{
    // Reads back the footer status that refresh last set.
    return m_status->text();
}
