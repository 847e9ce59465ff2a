#include "ActiveRequestsView.h"

#include "ActiveConnectionDelegate.h"
#include "ActiveConnectionDetail.h"
#include "ActiveConnectionModel.h"
#include "ActiveConnectionsTexts.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "system/AlertPresenter.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/MessageBoxAlertPresenter.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/ToneDot.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/ActiveConnectionMenu.h"
#include "ui/pages/lists/ApplicationRequestPicker.h"
#include "ui/pages/lists/RowContextMenu.h"
#include "ui/pages/lists/ListFilterControls.h"
#include "ui/pages/lists/RequestsTexts.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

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

ActiveRequestsView::ActiveRequestsView(UiContext &context, AppNames &names, QWidget *parent)
    : QWidget(parent), m_context(context), m_names(names), m_alerts(std::make_shared<MessageBoxAlertPresenter>(this))
{
    setObjectName(u"activeRequestsView"_s);
    Core &core = m_context.core;

    // The filter bar.
    std::vector<Segmented<OutboundKind>::TypedOption> kinds;
    for (const RequestsRules::KindOption &option : ActiveConnectionsRules::kindOptions())
        kinds.push_back({ option.kind, option.label, QString() });
    m_filters = new QWidget(this);
    auto *filters = new QHBoxLayout(m_filters);
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(12);
    m_kind = new Segmented<OutboundKind>(kinds, m_filters);
    m_kind->setObjectName(u"activeKind"_s);
    m_kind->setFixedWidth(200);
    m_kind->setValue(OutboundKind::all);
    m_picker = new ApplicationRequestPicker(m_names, m_filters);
    m_search = new SearchField(ActiveConnectionsTexts::searchPrompt, 200, m_filters);
    m_search->setObjectName(u"activeSearch"_s);
    filters->addWidget(m_kind);
    filters->addWidget(m_picker);
    filters->addWidget(m_search);
    m_actions = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    m_pause = new RoundIconButton(u"pause"_s, false, m_actions);
    m_pause->setObjectName(u"activePause"_s);
    m_pause->setToolTip(Localization::translateKey(ActiveConnectionsTexts::pauseHelp));
    m_closeAll = new CapsuleButton(Localization::translate(ActiveConnectionsTexts::closeAll), CapsuleButton::Kind::secondary, m_actions);
    m_closeAll->setObjectName(u"activeCloseAll"_s);
    m_closeAll->setForeground(DS::ColorToken::fail);
    actions->addWidget(m_pause);
    actions->addWidget(m_closeAll);

    auto *bar = new QVBoxLayout;
    bar->setContentsMargins(28, 0, 28, 0);
    bar->setSpacing(10);
    m_firstRow = new QHBoxLayout;
    m_secondRow = new QHBoxLayout;
    bar->addLayout(m_firstRow);
    bar->addLayout(m_secondRow);

    m_error = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::warn, this);
    m_error->setObjectName(u"activeError"_s);
    m_error->hide();

    // The list card: column titles, a divider, the sections; states drawn over them.
    m_card = new CardSurface;
    m_card->setRadius(16);
    m_card->setMinimumWidth(260);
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
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    // Every tick repaints the rows in view: the viewport fills its own background, so the card
    // and the page behind it are not painted again each time.
    m_list->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_list->viewport()->installEventFilter(this);
    m_model = new ActiveConnectionModel(core.live().activeConnections(), core.live().displayedConnectionRates(), m_names, this);
    m_delegate = new ActiveConnectionDelegate(m_names, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    listArea->addWidget(m_list, 0, 0);
    cardColumn->addLayout(listArea, 1);

    auto *detailCard = new CardSurface;
    detailCard->setRadius(16);
    auto *detailLayout = new QVBoxLayout(detailCard);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detail = new ActiveConnectionDetail(m_names, detailCard);
    detailLayout->addWidget(m_detail);
    auto *pane = new ResizablePane(core.defaults(), PaneSizing::activeRequestsDetail(), detailCard, this);

    auto *content = new QHBoxLayout;
    const int outside = 28 - Surfaces::shadowMargin;
    content->setContentsMargins(outside, 0, outside, 0);
    content->setSpacing(16 - 2 * Surfaces::shadowMargin);
    content->addWidget(m_card, 1);
    content->addWidget(pane);

    auto *status = new QHBoxLayout;
    status->setContentsMargins(28, 0, 28, 12);
    status->setSpacing(6);
    auto *dot = new ToneDot(this);
    m_dot = dot;
    m_status = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_status->setObjectName(u"activeStatus"_s);
    status->addWidget(dot, 0, Qt::AlignVCenter);
    status->addWidget(m_status);
    status->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12 - Surfaces::shadowMargin);
    column->addLayout(bar);
    auto *errorRow = new QHBoxLayout;
    errorRow->setContentsMargins(28, 0, 28, 0);
    errorRow->addWidget(m_error);
    column->addLayout(errorRow);
    column->addLayout(content, 1);
    column->addLayout(status);
    arrangeBar();

    m_filterControls = new ListFilterControls(m_kind, m_picker, m_search, this);
    connect(m_filterControls, &ListFilterControls::changed, this, [this](const RequestsRules::Filter &filter) {
        m_model->setFilter(filter);
        afterRowsChanged();
    });
    connect(m_pause, &QAbstractButton::clicked, this, &ActiveRequestsView::togglePause);
    connect(m_closeAll, &QAbstractButton::clicked, this, &ActiveRequestsView::askCloseAll);
    connect(m_detail, &ActiveConnectionDetail::closeRequested, this, [this](quint64 id) {
        if (canClose(id))
            m_context.commands.live.closeConnection(id);
    });
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (m_model->isSection(index))
            toggleCollapsed(index.data(ActiveConnectionModel::keyRole).toString());
        else if (index.isValid())
            select(index.data(ActiveConnectionModel::idRole).toULongLong());
    });
    RowContextMenu::install(m_list, [this](const QModelIndex &row) -> std::unique_ptr<QMenu> {
        const ActiveConnection *c = m_model->connection(row);
        if (!c)
            return nullptr;
        return ActiveConnectionMenu::menu(*c, m_context);
    });

    connect(&core.live(), &LiveData::connectionsUpdated, this, &ActiveRequestsView::connectionsUpdated);
    connect(&core.live(), &LiveData::connectionRatesUpdated, this, [this](const QList<quint64> &ids) {
        if (!m_paused)
            m_model->ratesChanged(ids);
    });
    connect(&core, &Core::connectionsChanged, this, &ActiveRequestsView::refresh);
    connect(&core, &Core::statusChanged, this, &ActiveRequestsView::refresh);
    // A traffic tick changes only the stream's status line, never a row.
    connect(&core, &Core::trafficChanged, this, &ActiveRequestsView::showStatus);

    refresh();
    Motion::entrance(m_card, 0);
    Motion::entrance(pane, 1);
}

ActiveRequestsView::~ActiveRequestsView()
{
    observe(false);
}

void ActiveRequestsView::setAlertPresenter(std::shared_ptr<AlertPresenter> presenter)
{
    m_alerts = std::move(presenter);
}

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

void ActiveRequestsView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    arrangeBar();
}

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
    const bool wrapped = m_filters->sizeHint().width() + 24 + m_actions->sizeHint().width() > room;
    if (wrapped == m_barWrapped && m_firstRow->count() > 0)
        return;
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

const ActiveConnectionsRules::Filter &ActiveRequestsView::filter() const
{
    return m_model->filter();
}

void ActiveRequestsView::setSearch(const QString &text)
{
    m_filterControls->setSearch(text);
}

void ActiveRequestsView::setKind(OutboundKind kind)
{
    m_filterControls->setKind(kind);
}

void ActiveRequestsView::setApplication(const std::optional<QString> &key)
{
    m_filterControls->setApplication(key);
}

void ActiveRequestsView::clearFilters()
{
    m_filterControls->clear();
}

const QList<ActiveConnection> &ActiveRequestsView::sourceRows() const
{
    return m_paused ? m_frozen : m_context.core.live().activeConnections();
}

void ActiveRequestsView::togglePause()
{
    const Core &core = m_context.core;
    if (!m_paused) {
        m_frozen = core.live().activeConnections();
        m_frozenRates = core.live().displayedConnectionRates();
        m_paused = true;
        m_model->setSource(m_frozen, m_frozenRates);
    } else {
        m_paused = false;
        m_model->setSource(core.live().activeConnections(), core.live().displayedConnectionRates());
    }
    afterRowsChanged();
}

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

void ActiveRequestsView::connectionsUpdated(const ConnectionsDelta &delta)
{
    if (m_paused)
        return;
    // A list scrolled down keeps its first row in view while rows come and go above it.
    QScrollBar *bar = m_list->verticalScrollBar();
    const int scrolled = bar->value();
    const QModelIndex top = m_list->indexAt(QPoint(1, 1));
    const bool section = m_model->isSection(top);
    const quint64 topId = top.isValid() && !section ? top.data(ActiveConnectionModel::idRole).toULongLong() : 0;
    const QString topKey = top.isValid() ? top.data(ActiveConnectionModel::keyRole).toString() : QString();
    const int offset = top.isValid() ? m_list->visualRect(top).top() : 0;

    m_model->apply(delta);

    if (scrolled > 0 && top.isValid()) {
        const QModelIndex again = section ? m_model->sectionOf(topKey) : m_model->indexOf(topId);
        if (again.isValid()) {
            m_list->doItemsLayout();
            bar->setValue(bar->value() + m_list->visualRect(again).top() - offset);
        }
    }
    afterRowsChanged();
}

void ActiveRequestsView::afterRowsChanged()
{
    if (m_selection && !m_model->isDisplayed(*m_selection)) {
        m_selection.reset();
        m_model->setSelection(std::nullopt);
    }
    refresh();
}

void ActiveRequestsView::refresh()
{
    const Core &core = m_context.core;
    const QList<ActiveConnection> &rows = sourceRows();
    QList<std::optional<QString>> processes;
    processes.reserve(rows.size());
    for (const ActiveConnection &row : rows)
        processes.append(row.process);
    m_picker->setProcesses(std::move(processes));

    const bool running = core.state().kind() == CoreState::Kind::running;
    m_closeAll->setEnabled(running && !core.live().activeConnections().isEmpty());
    m_pause->setSymbol(m_paused ? u"play.fill"_s : u"pause"_s);
    m_pause->setAccessibleName(Localization::translateKey(m_paused ? RequestsTexts::resume : RequestsTexts::pause));

    const std::optional<QString> &error = core.live().activeConnectionsError();
    m_error->setVisible(error.has_value());
    if (error) {
        m_error->setText(Localization::translate(ActiveConnectionsRules::errorHeadline(*error)));
        m_error->setToolTip(*error);
    }
    showStatus();
    static_cast<ToneDot *>(m_dot)->setTone(m_paused ? DS::ColorToken::warn : running ? DS::ColorToken::ok : DS::ColorToken::off);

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

void ActiveRequestsView::showStatus()
{
    m_status->setText(Localization::translate(ActiveConnectionsRules::status(m_paused, m_context.core.live().eventsConnected())));
}

QString ActiveRequestsView::errorLine() const
{
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

QString ActiveRequestsView::statusText() const
{
    return m_status->text();
}

void ActiveRequestsView::showOverlay(ActiveConnectionsRules::Overlay overlay)
{
    using Overlay = ActiveConnectionsRules::Overlay;
    const QString error = m_context.core.live().activeConnectionsError().value_or(QString());
    if (overlay == m_overlayKind && m_overlayShown && overlay != Overlay::error)
        return;
    m_overlayKind = overlay;
    m_overlayShown = true;
    if (m_overlay) {
        m_overlay->hide();
        m_overlay->deleteLater();
    }
    m_overlay = nullptr;
    m_emptyState = nullptr;
    QPointer<ActiveRequestsView> self(this);
    switch (overlay) {
    case Overlay::none: return;
    case Overlay::notRunning: {
        TakeoverCommands *takeover = &m_context.commands.takeover;
        m_emptyState = new EmptyState(u"arrow.up.arrow.down"_s, RequestsTexts::notRunningTitle,
            ActiveConnectionsTexts::notRunningDetail,
            EmptyState::Action { RequestsTexts::turnOnProxy, [takeover] { takeover->setSystemProxy(true); } });
        break;
    }
    case Overlay::empty:
        m_emptyState = new EmptyState(u"arrow.up.arrow.down"_s, ActiveConnectionsTexts::emptyTitle, ActiveConnectionsTexts::emptyDetail);
        break;
    case Overlay::noMatch:
        m_emptyState = new EmptyState(u"magnifyingglass"_s, ActiveConnectionsTexts::noMatchTitle,
            ActiveConnectionsTexts::noMatchDetail, EmptyState::Action { RequestsTexts::clearFilters, [self] {
                if (self)
                    self->clearFilters();
            } });
        break;
    case Overlay::error:
        m_emptyState = new EmptyState(u"exclamationmark.triangle"_s, ActiveConnectionsTexts::errorTitle,
            ActiveConnectionsRules::errorDetail(error));
        break;
    case Overlay::loading: {
        auto *loading = new QWidget;
        auto *row = new QHBoxLayout(loading);
        row->addStretch(1);
        row->addWidget(new SmallSpinner(loading));
        row->addWidget(new TokenLabel(Localization::translateKey(ActiveConnectionsTexts::loading), DS::FontToken::small,
            DS::ColorToken::ink2, loading));
        row->addStretch(1);
        m_overlay = loading;
        break;
    }
    }
    if (m_emptyState)
        m_overlay = m_emptyState;
    m_overlay->setObjectName(u"activeOverlay"_s);
    auto *grid = m_card->findChild<QGridLayout *>();
    grid->addWidget(m_overlay, 0, 0);
    m_overlay->show();
}

EmptyState *ActiveRequestsView::emptyState() const
{
    return m_emptyState;
}
