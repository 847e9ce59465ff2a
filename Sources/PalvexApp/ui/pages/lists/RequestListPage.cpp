/*
 * Builds the controls and layout pieces that request list pages share, leaving the subclass to
 * arrange them and react. The constructor creates the kind, application, search and pause controls
 * and hands the first three to a ListFilterControls, which holds the one filter; its changed
 * signal reaches the subclass through filterChanged. The pause button flips m_paused and calls
 * pauseChanged. statusRow must run before showStatusTone or statusLine is used, and setOverlayCell
 * before setOverlay places a widget. topRow and keepInView are used as a pair, before and after
 * the rows change.
 */
#include "RequestListPage.h"

#include "ListFilterControls.h"
#include "RequestsTexts.h"

#include "engine/Core.h"
#include "ui/context/UiContext.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/ToneDot.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

RequestListPage::RequestListPage(const Setup &setup, UiContext &context, AppNames &names, QWidget *parent)
    : QWidget(parent), m_context(context), m_names(names)
{
    // Each label goes into the segmented control in the order setup.kinds gives it, with an empty
    // third field.
    std::vector<Segmented<OutboundKind>::TypedOption> kinds;
    for (const RequestsRules::KindOption &option : setup.kinds)
        kinds.push_back({ option.kind, option.label, QString() });
    m_kind = new Segmented<OutboundKind>(kinds);
    m_kind->setObjectName(setup.names + u"Kind"_s);
    // Starting on all kinds means no kind filter is active when the page opens.
    m_kind->setValue(OutboundKind::all);
    m_picker = new ApplicationRequestPicker(m_names);
    m_picker->setObjectName(setup.names + u"Picker"_s);
    m_search = new SearchField(setup.searchPrompt, setup.searchWidth);
    m_search->setObjectName(setup.names + u"Search"_s);
    m_pause = new RoundIconButton(u"pause"_s, false);
    m_pause->setObjectName(setup.names + u"Pause"_s);

    // From here on the page reads and changes the filter only through m_filterControls; the raw
    // controls are not read directly for the filter.
    m_filterControls = new ListFilterControls(m_kind, m_picker, m_search, this);
    connect(m_filterControls, &ListFilterControls::changed, this, [this](const RequestsRules::Filter &filter) {
        filterChanged(filter);
    });
    connect(m_pause, &QAbstractButton::clicked, this, &RequestListPage::togglePause);
}

RequestListPage::~RequestListPage() = default;

const RequestsRules::Filter &RequestListPage::filter() const
{
    return m_filterControls->filter();
}

void RequestListPage::setSearch(const QString &text)
{
    m_filterControls->setSearch(text);
}

void RequestListPage::setKind(OutboundKind kind)
{
    m_filterControls->setKind(kind);
}

void RequestListPage::setApplication(const std::optional<QString> &key)
{
    m_filterControls->setApplication(key);
}

void RequestListPage::clearFilters()
{
    m_filterControls->clear();
}

void RequestListPage::togglePause()
{
    // Only the flag and the subclass hook change here; the button's symbol and name follow only
    // once the page calls showPauseState.
    m_paused = !m_paused;
    pauseChanged();
}

void RequestListPage::setUpList(QListView *list)
{
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse tracking plus the viewport's hover attribute let row delegates get hover events with
    // no button pressed.
    list->setMouseTracking(true);
    list->viewport()->setAttribute(Qt::WA_Hover);
    list->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
}

ResizablePane *RequestListPage::detailPane(QWidget *detail, const PaneSizing::Pane &sizing, QWidget *parent)
{
    auto *card = new CardSurface;
    card->setRadius(16);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detail);
    return new ResizablePane(m_context.core.defaults(), sizing, card, parent);
}

QHBoxLayout *RequestListPage::contentRow(QWidget *card, QWidget *pane, int bottom)
{
    auto *content = new QHBoxLayout;
    // Margins and spacing are net of Surfaces::shadowMargin, once on each outer side and twice
    // between the two surfaces, so 28 and 16 are measured outside the room the surfaces keep for
    // their shadows.
    const int outside = 28 - Surfaces::shadowMargin;
    content->setContentsMargins(outside, 0, outside, bottom);
    content->setSpacing(16 - 2 * Surfaces::shadowMargin);
    content->addWidget(card, 1);
    content->addWidget(pane);
    return content;
}

QHBoxLayout *RequestListPage::statusRow(QWidget *parent, const QString &dotName, const QString &lineName)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(28, 0, 28, 12);
    row->setSpacing(6);
    m_dot = new ToneDot(parent);
    m_dot->setObjectName(dotName);
    m_status = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, parent);
    m_status->setObjectName(lineName);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_status);
    row->addStretch(1);
    return row;
}

void RequestListPage::showStatusTone(bool running)
{
    // Paused takes precedence: a paused page shows warn even while the core runs.
    m_dot->setTone(m_paused ? DS::ColorToken::warn : running ? DS::ColorToken::ok : DS::ColorToken::off);
}

void RequestListPage::showPauseState()
{
    m_pause->setSymbol(m_paused ? u"play.fill"_s : u"pause"_s);
    m_pause->setAccessibleName(Localization::translateKey(m_paused ? RequestsTexts::resume : RequestsTexts::pause));
}

void RequestListPage::setOverlay(QWidget *next, const QString &objectName)
{
    if (m_overlay) {
        m_overlay->hide();
        m_overlay->deleteLater();
    }
    m_overlay = next;
    // A null `next` only clears the overlay; m_overlayCell is touched only when a widget is
    // placed, so it can still be unset at that point.
    if (!next)
        return;
    next->setObjectName(objectName);
    m_overlayCell->addWidget(next, 0, 0);
    next->show();
}

EmptyState *RequestListPage::notRunningState(const QString &detail) const
{
    // The action captures only the takeover commands, not this page.
    TakeoverCommands *takeover = &m_context.commands.takeover;
    return new EmptyState(u"arrow.up.arrow.down"_s, RequestsTexts::notRunningTitle, detail,
        EmptyState::Action { RequestsTexts::turnOnProxy, [takeover] { takeover->setSystemProxy(true); } });
}

EmptyState::Action RequestListPage::clearFiltersAction()
{
    // The QPointer makes the action do nothing if the page is destroyed before its button is
    // clicked.
    QPointer<RequestListPage> self(this);
    return { RequestsTexts::clearFilters, [self] {
                if (self)
                    self->clearFilters();
            } };
}

QWidget *RequestListPage::loadingLine(const QString &text)
{
    auto *loading = new QWidget;
    auto *row = new QHBoxLayout(loading);
    row->addStretch(1);
    row->addWidget(new SmallSpinner(loading));
    row->addWidget(new TokenLabel(text, DS::FontToken::small, DS::ColorToken::ink2, loading));
    row->addStretch(1);
    return loading;
}

RequestListPage::TopRow RequestListPage::topRow(QAbstractItemView *list, QPoint probe)
{
    // An invalid index at the probe records offset 0; keepInView then does nothing for it.
    const QModelIndex top = list->indexAt(probe);
    return { top, list->verticalScrollBar()->value(), top.isValid() ? list->visualRect(top).top() : 0 };
}

void RequestListPage::keepInView(QAbstractItemView *list, const TopRow &was, const QModelIndex &again)
{
    // Nothing is adjusted when the list sat at its very top, so new rows above show there, or when
    // the old row is gone.
    if (was.scrolled <= 0 || !again.isValid())
        return;
    QScrollBar *bar = list->verticalScrollBar();
    // Forces the pending layout so visualRect gives the row's new place; e.g. offset 4, new top
    // 124 and scroll 300 give 420, putting the row back at 4.
    list->doItemsLayout();
    bar->setValue(bar->value() + list->visualRect(again).top() - was.offset);
}
