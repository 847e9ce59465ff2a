#include "RequestsView.h"

#include "ActiveRequestsSlot.h"
#include "RequestDetail.h"
#include "RequestFilterBar.h"
#include "RequestListModel.h"
#include "RequestListView.h"
#include "RequestRowDelegate.h"
#include "ui/pages/lists/ListFilterControls.h"
#include "ui/pages/lists/RequestsTexts.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/ApplicationRequestPicker.h"
#include "ui/pages/lists/ListTexts.h"
#include "ui/pages/lists/RowContextMenu.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString listSymbol = u"arrow.up.arrow.down"_s;

// The footer's 6 × 6 dot in a colour token.
class FooterDot : public QWidget {
public:
    explicit FooterDot(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(6, 6); }
    void setTone(DS::ColorToken tone)
    {
        m_tone = tone;
        update();
    }
    DS::ColorToken tone() const { return m_tone; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(DS::color(m_tone, this));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    DS::ColorToken m_tone = DS::ColorToken::off;
};

RoundIconButton *iconButton(const QString &symbol, const QString &label, QWidget *parent)
{
    auto *button = new RoundIconButton(symbol, false, parent);
    button->setAccessibleName(Localization::translateKey(label));
    return button;
}

} // namespace

RequestsView::RequestsView(UiContext &context, AppNames &names, QWidget *parent)
    : QWidget(parent), m_context(context), m_names(names)
{
    setObjectName(u"requestsView"_s);
    Core &core = m_context.core;

    m_switch = new Segmented<bool>({ { false, RequestsTexts::recent, QString() }, { true, RequestsTexts::active, QString() } });
    m_switch->setObjectName(u"requestsSwitch"_s);
    m_switch->setFixedWidth(140);
    m_switch->setValue(false);
    m_header = new PaneHeader(RequestsTexts::title,
        RequestsRules::subtitle(false, 0, core.live().connections().size(), core.live().connections().size(), false), false, m_switch, this);

    m_recent = new QWidget(this);
    m_recent->setObjectName(u"requestsRecent"_s);

    // The filter bar.
    std::vector<Segmented<OutboundKind>::TypedOption> kinds;
    for (const RequestsRules::KindOption &option : RequestsRules::kindOptions())
        kinds.push_back({ option.kind, option.label, QString() });
    m_kind = new Segmented<OutboundKind>(kinds);
    m_kind->setObjectName(u"requestsKind"_s);
    m_kind->setValue(OutboundKind::all);
    m_picker = new ApplicationRequestPicker(m_names);
    m_picker->setObjectName(u"requestsPicker"_s);
    m_search = new SearchField(RequestsTexts::searchPrompt, RequestFilterBar::searchWidth);
    m_search->setObjectName(u"requestsSearch"_s);
    m_pause = iconButton(u"pause"_s, RequestsTexts::pause, nullptr);
    m_pause->setObjectName(u"requestsPause"_s);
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
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_model = new RequestListModel(core.live().connections(), m_names, this);
    m_delegate = new RequestRowDelegate(m_names, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    cardLayout->addWidget(m_list, 0, 0);

    // The detail pane.
    auto *detailCard = new CardSurface;
    detailCard->setRadius(16);
    auto *detailLayout = new QVBoxLayout(detailCard);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detail = new RequestDetail(m_names, detailCard);
    detailLayout->addWidget(m_detail);
    // Made with its parent: its drag handle is a sibling laid over its edge.
    m_pane = new ResizablePane(core.defaults(), PaneSizing::requestsDetail(), detailCard, m_recent);

    auto *content = new QHBoxLayout;
    const int outside = 28 - Surfaces::shadowMargin;
    content->setContentsMargins(outside, 0, outside, std::max(0, 8 - Surfaces::shadowMargin));
    content->setSpacing(16 - 2 * Surfaces::shadowMargin);
    content->addWidget(card, 1);
    content->addWidget(m_pane);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(28, 0, 28, 12);
    footer->setSpacing(6);
    auto *dot = new FooterDot(m_recent);
    dot->setObjectName(u"requestsFooterDot"_s);
    m_dot = dot;
    m_footer = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, m_recent);
    m_footer->setObjectName(u"requestsFooter"_s);
    footer->addWidget(dot, 0, Qt::AlignVCenter);
    footer->addWidget(m_footer);
    footer->addStretch(1);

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
    m_filterControls = new ListFilterControls(m_kind, m_picker, m_search, this);
    connect(m_filterControls, &ListFilterControls::changed, this, [this](const RequestsRules::Filter &filter) {
        m_model->setFilter(filter);
        afterRowsChanged();
    });
    connect(m_pause, &QAbstractButton::clicked, this, &RequestsView::togglePause);
    connect(m_clear, &QAbstractButton::clicked, this, &RequestsView::clear);
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (m_model->isHeader(index.row()))
            toggleCollapsed(index.data(RequestListModel::keyRole).toString());
        else if (index.isValid())
            select(index.data(RequestListModel::idRole).toLongLong());
    });
    connect(m_list, &RequestListView::pinnedHeaderClicked, this, [this](int row) {
        toggleCollapsed(m_model->index(row).data(RequestListModel::keyRole).toString());
    });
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
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &RequestsView::rememberTop);
    connect(m_model, &QAbstractItemModel::modelReset, this, &RequestsView::restoreTop);

    connect(&core.live(), &LiveData::requestsUpdated, this, &RequestsView::requestsUpdated);
    connect(&core, &Core::connectionsChanged, this, &RequestsView::refresh);
    connect(&core, &Core::statusChanged, this, &RequestsView::refresh);

    refresh();
    Motion::entrance(card, 0);
    Motion::entrance(m_pane, 1);
}

RequestsView::~RequestsView() = default;

const RequestsRules::Filter &RequestsView::filter() const
{
    return m_model->filter();
}

const QList<Connection> &RequestsView::currentRows() const
{
    return m_paused ? m_frozen : m_context.core.live().connections();
}

void RequestsView::setSearch(const QString &text)
{
    m_filterControls->setSearch(text);
}

void RequestsView::setKind(OutboundKind kind)
{
    m_filterControls->setKind(kind);
}

void RequestsView::setApplication(const std::optional<QString> &key)
{
    m_filterControls->setApplication(key);
}

void RequestsView::clearFilters()
{
    m_filterControls->clear();
}

void RequestsView::togglePause()
{
    if (!m_paused) {
        m_frozen = m_context.core.live().connections();
        m_paused = true;
        m_model->setSource(m_frozen);
    } else {
        m_paused = false;
        m_model->setSource(m_context.core.live().connections());
    }
    afterRowsChanged();
}

void RequestsView::clear()
{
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
    if (on == m_activity)
        return;
    m_activity = on;
    if (m_switch->value() != on) {
        const QSignalBlocker blocker(m_switch);
        m_switch->setValue(on);
    }
    if (on) {
        m_recent->hide();
        m_active = ActiveRequestsSlot::make(m_context, m_names);
        m_active->setParent(this);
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
    if (m_paused)
        return;
    // A list scrolled down keeps its first row in view while rows come and go above it.
    QScrollBar *bar = m_list->verticalScrollBar();
    const int scrolled = bar->value();
    const QModelIndex top = m_list->indexAt(QPoint(1, 0));
    const std::optional<qint64> topId = top.isValid() && !m_model->isHeader(top.row())
        ? std::optional<qint64>(top.data(RequestListModel::idRole).toLongLong())
        : std::nullopt;
    const std::optional<QString> topKey = top.isValid() && m_model->isHeader(top.row())
        ? std::optional<QString>(top.data(RequestListModel::keyRole).toString())
        : std::nullopt;
    const int offset = top.isValid() ? m_list->visualRect(top).top() : 0;

    m_model->apply(delta);

    if (scrolled > 0 && (topId || topKey)) {
        const std::optional<int> row = topId ? m_model->rowOf(*topId) : m_model->headerRow(*topKey);
        if (row) {
            m_list->doItemsLayout();
            bar->setValue(bar->value() + m_list->visualRect(m_model->index(*row)).top() - offset);
        }
    }
    afterRowsChanged();
}

void RequestsView::afterRowsChanged()
{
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

    QList<std::optional<QString>> processes;
    processes.reserve(rows.size());
    for (const Connection &row : rows)
        processes.append(row.process);
    m_picker->setProcesses(std::move(processes));

    m_clear->setEnabled(!rows.isEmpty());
    m_pause->setSymbol(m_paused ? u"play.fill"_s : u"pause"_s);
    m_pause->setAccessibleName(Localization::translateKey(m_paused ? RequestsTexts::resume : RequestsTexts::pause));
    m_pause->setToolTip(Localization::translateKey(m_paused ? RequestsTexts::resumeHelp : RequestsTexts::pauseHelp));
    m_footer->setText(Localization::translate(RequestsRules::footer(m_paused)));
    static_cast<FooterDot *>(m_dot)->setTone(m_paused ? DS::ColorToken::warn
            : core.state().kind() == CoreState::Kind::running ? DS::ColorToken::ok
                                                               : DS::ColorToken::off);

    showEmpty(RequestsRules::empty({ m_model->shownCount(), core.coreRunning(), core.live().connections().isEmpty(),
                  core.live().connectionsLoaded() }),
        filtered);
    m_detail->setConnection(RequestsRules::selected(rows, m_selection));
}

QString RequestsView::footerText() const
{
    return m_footer->text();
}

EmptyState *RequestsView::emptyState() const
{
    return m_emptyState;
}

void RequestsView::showEmpty(RequestsRules::Empty empty, bool filterActive)
{
    using Empty = RequestsRules::Empty;
    const bool filteredMatters = empty == Empty::empty || empty == Empty::noMatch;
    if (empty == m_empty && (!filteredMatters || filterActive == m_emptyFiltered) && (empty == Empty::none || m_overlay))
        return;
    m_empty = empty;
    m_emptyFiltered = filterActive;
    if (m_overlay) {
        // Its own button may be what changed the situation: it goes once that click is over.
        m_overlay->hide();
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }
    m_emptyState = nullptr;
    m_loading = nullptr;
    QPointer<RequestsView> self(this);
    switch (empty) {
    case Empty::none: return;
    case Empty::notRunning: {
        TakeoverCommands &takeover = m_context.commands.takeover;
        m_emptyState = new EmptyState(listSymbol, RequestsTexts::notRunningTitle, RequestsTexts::notRunningDetail,
            EmptyState::Action { RequestsTexts::turnOnProxy, [&takeover] { takeover.setSystemProxy(true); } });
        m_overlay = m_emptyState;
        break;
    }
    case Empty::loading: {
        auto *loading = new QWidget;
        auto *row = new QHBoxLayout(loading);
        row->addStretch(1);
        row->addWidget(new SmallSpinner(loading));
        row->addWidget(new TokenLabel(Localization::translate(RequestsTexts::loading), DS::FontToken::small, DS::ColorToken::ink2, loading));
        row->addStretch(1);
        m_loading = loading;
        m_overlay = loading;
        break;
    }
    case Empty::empty:
    case Empty::noMatch: {
        const QString title = empty == Empty::empty ? RequestsTexts::emptyTitle : RequestsTexts::noMatchTitle;
        if (filterActive)
            m_emptyState = new EmptyState(listSymbol, title, RequestsTexts::filteredDetail,
                EmptyState::Action { RequestsTexts::clearFilters, [self] {
                    if (self)
                        self->clearFilters();
                } });
        else
            m_emptyState = new EmptyState(listSymbol, title, RequestsTexts::emptyDetail);
        m_overlay = m_emptyState;
        break;
    }
    }
    m_overlay->setObjectName(u"requestsEmptyState"_s);
    static_cast<QGridLayout *>(m_card->layout())->addWidget(m_overlay, 0, 0);
    m_overlay->show();
}

void RequestsView::rememberTop()
{
    const QModelIndex top = m_list->indexAt(QPoint(1, 0));
    m_topId.reset();
    m_topHeader.reset();
    if (!top.isValid() || m_list->verticalScrollBar()->value() == 0)
        return;
    if (m_model->isHeader(top.row()))
        m_topHeader = top.data(RequestListModel::keyRole).toString();
    else
        m_topId = top.data(RequestListModel::idRole).toLongLong();
}

void RequestsView::restoreTop()
{
    const std::optional<int> row = m_topId ? m_model->rowOf(*m_topId) : m_topHeader ? m_model->headerRow(*m_topHeader) : std::nullopt;
    if (row)
        m_list->scrollTo(m_model->index(*row), QAbstractItemView::PositionAtTop);
}
