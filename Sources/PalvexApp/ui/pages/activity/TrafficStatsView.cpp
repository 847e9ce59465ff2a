/*
 * Builds and updates the statistics card: a heading, a header holding the card title and a policy
 * picker, and the running content (fallback note, error block, rate legend, chart with overlay,
 * totals table). While the core is not running, an empty state shows in its place. refresh is the
 * one path that reads Core's live data. It runs at construction, on Core's traffic and status
 * signals, after setClock and after every pick. Each pass compares against the last-shown names,
 * title, overlay text, effective policy and empty-state key, so only what changed is rebuilt. The
 * header layout is rearranged from the header's own resize events.
 */
#include "TrafficStatsView.h"

#include "ActivityTexts.h"
#include "RateChartView.h"
#include "TrafficStatsParts.h"

#include "ui/kit/FilledText.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"

#include "api/FriendlyError.h"
#include "api/NodeReference.h"
#include "engine/Core.h"
#include "engine/LiveData.h"

#include "Platform/Localization.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace {

constexpr int headerGap = 16;

} // namespace

TrafficStatsView::TrafficStatsView(UiContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    setObjectName(u"trafficStats"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *heading = new QHBoxLayout;
    // In line with the card's visible edge, inside its shadow margin.
    heading->setContentsMargins(Surfaces::shadowMargin, 0, Surfaces::shadowMargin, 0);
    heading->addWidget(new TokenLabel(Localization::translate(ActivityTexts::statsHeading), DS::FontToken::heading,
        DS::ColorToken::ink, this));
    heading->addStretch(1);
    heading->addWidget(new TokenLabel(Localization::translate(ActivityTexts::statsSubheading), DS::FontToken::small,
        DS::ColorToken::ink3, this));
    column->addLayout(heading);

    m_card = new CardSurface(this);
    m_card->setRadius(16);
    m_card->setMaterial(true);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(20, 20, 20, 20); // inside the card's shadow margin
    card->setSpacing(16);
    column->addWidget(m_card);

    // The header: the title beside the 240-wide picker, or above it when the card is narrow.
    m_header = new QWidget(m_card);
    m_header->setObjectName(u"statsHeader"_s);
    auto *header = new QBoxLayout(QBoxLayout::LeftToRight, m_header);
    header->setContentsMargins(0, 0, 0, 0);
    // With no layout constraint and an ignored horizontal hint, the header can be squeezed below
    // the width its title and picker want. That squeeze is what lets arrangeHeader switch to the
    // stacked form.
    header->setSizeConstraint(QLayout::SetNoConstraint);
    m_header->setMinimumWidth(0);
    m_header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleBox = new QWidget(m_header);
    auto *titleBox = new QVBoxLayout(m_titleBox);
    titleBox->setContentsMargins(0, 0, 0, 0);
    m_picker = new QComboBox(m_header);
    m_picker->setObjectName(u"statsPolicyPicker"_s);
    m_picker->setFont(DS::font(DS::FontToken::label));
    m_picker->setAccessibleName(Localization::translateKey(ActivityTexts::policy));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The first entry, for all traffic, carries no item data, so choosing it picks nullopt. Every
    // other entry carries the policy name as written.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_picker->itemData(index);
        pick(data.isValid() ? std::optional(data.toString()) : std::nullopt);
    });
    card->addWidget(m_header);
    // Resizes of the header reach eventFilter, which rechecks whether to stack.
    m_header->installEventFilter(this);

    // Running content.
    m_running = new QWidget(m_card);
    m_running->setObjectName(u"statsRunning"_s);
    auto *running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(16);
    m_fallbackNote = new TokenLabel(Localization::translate(ActivityTexts::fallbackNote), DS::FontToken::small,
        DS::ColorToken::ink2, m_running);
    m_fallbackNote->setObjectName(u"statsFallbackNote"_s);
    m_fallbackNote->setWordWrap(true);
    running->addWidget(m_fallbackNote);

    m_errorBlock = new QWidget(m_running);
    m_errorBlock->setObjectName(u"statsError"_s);
    auto *error = new QVBoxLayout(m_errorBlock);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(4);
    m_errorHeadline = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::fail, m_errorBlock);
    m_errorHeadline->setWordWrap(true);
    error->addWidget(m_errorHeadline);
    auto *retry = new TokenLabel(Localization::translate(ActivityTexts::retryNote), DS::FontToken::small,
        DS::ColorToken::ink2, m_errorBlock);
    retry->setWordWrap(true);
    error->addWidget(retry);
    running->addWidget(m_errorBlock);

    auto *legend = new QWidget(m_running);
    legend->setObjectName(u"statsLegend"_s);
    auto *legendRow = new QHBoxLayout(legend);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(24);
    m_downLegend = new SampleRateLabel(ActivityTexts::download, u"arrow.down"_s, false, legend);
    m_upLegend = new SampleRateLabel(ActivityTexts::upload, u"arrow.up"_s, true, legend);
    legendRow->addWidget(m_downLegend);
    legendRow->addWidget(m_upLegend);
    legendRow->addStretch(1);
    running->addWidget(legend);

    auto *chartBox = new QWidget(m_running);
    chartBox->setObjectName(u"statsChart"_s);
    chartBox->setFixedHeight(chartHeight);
    auto *chartGrid = new QGridLayout(chartBox);
    chartGrid->setContentsMargins(0, 0, chartTrailing, 0);
    m_chart = new RateChartView(RateChartView::Style::statistics, chartBox);
    // Mouse events pass through the chart to the box beneath.
    m_chart->setAttribute(Qt::WA_TransparentForMouseEvents);
    chartGrid->addWidget(m_chart, 0, 0);
    m_overlay = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, chartBox);
    m_overlay->setObjectName(u"statsChartOverlay"_s);
    // The overlay shares the chart's grid cell, centred over it, so the waiting or unreadable text
    // sits on the empty plot.
    chartGrid->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
    running->addWidget(chartBox);

    m_caption = new TokenLabel(Localization::translate(ActivityTexts::totalsCaption), DS::FontToken::small,
        DS::ColorToken::ink2, m_running);
    running->addWidget(m_caption);
    m_totals = new TrafficTotalsModel(this);
    m_table = new QTableView(m_running);
    m_table->setObjectName(u"statsTotals"_s);
    m_table->setModel(m_totals);
    // The colour is looked up from the table at draw time, so a scheme change is picked up without
    // resetting the model.
    m_totals->setInk([table = m_table] { return DS::color(DS::ColorToken::ink, table); });
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->viewport()->setAutoFillBackground(false);
    // The card shows through; the header is a caption row over a hairline, not a bevelled bar.
    m_table->setStyleSheet(u"QTableView { background: transparent; border: none; }"
                           u"QHeaderView { background: transparent; }"
                           u"QHeaderView::section { background: transparent; border: none;"
                           u" border-bottom: 1px solid palette(mid); padding-left: 4px; }"_s);
    m_table->setAccessibleDescription(Localization::translateKey(ActivityTexts::totalsDescription));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height from the rules, so the tableHeight set in refresh matches the rows
    // actually drawn.
    m_table->verticalHeader()->setDefaultSectionSize(TrafficStatsRules::rowHeight);
    QHeaderView *columns = m_table->horizontalHeader();
    columns->setFixedHeight(TrafficStatsRules::headerHeight);
    columns->setMinimumSectionSize(90);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    // The policy column takes the leftover width; the two byte columns start at 130 and can be
    // dragged, but not below 90.
    columns->setSectionResizeMode(TrafficTotalsModel::policyColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(TrafficTotalsModel::uploadColumn, QHeaderView::Interactive);
    columns->setSectionResizeMode(TrafficTotalsModel::downloadColumn, QHeaderView::Interactive);
    columns->resizeSection(TrafficTotalsModel::uploadColumn, 130);
    columns->resizeSection(TrafficTotalsModel::downloadColumn, 130);
    running->addWidget(m_table);
    card->addWidget(m_running);

    connect(&context.core, &Core::trafficChanged, this, &TrafficStatsView::refresh);
    connect(&context.core, &Core::statusChanged, this, &TrafficStatsView::refresh);
    // refresh runs before the first arrangeHeader. While the header layout is still empty, refresh
    // skips its forced rearrange. The unforced call that follows still lays the header out because
    // count() is 0.
    refresh();
    arrangeHeader();
}

void TrafficStatsView::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    refresh();
}

void TrafficStatsView::pick(const std::optional<QString> &policy)
{
    m_policy = policy;
    // A policy not found in the picker (findData gives -1) shows the all-traffic entry. m_policy
    // still keeps the name, and effectivePolicy decides what the rest shows.
    const int index = policy ? m_picker->findData(*policy) : 0;
    // Blocks the picker's index-change signals while its index is set from code.
    const QSignalBlocker block(m_picker);
    m_picker->setCurrentIndex(std::max(index, 0));
    refresh();
}

bool TrafficStatsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header && event->type() == QEvent::Resize)
        arrangeHeader();
    return QWidget::eventFilter(watched, event);
}

void TrafficStatsView::arrangeHeader(bool force)
{
    // Side by side when the title, the gap and the 240-wide picker fit; decided on width alone.
    const int wanted = m_titleBox->sizeHint().width() + headerGap + pickerWidth;
    // Example: a 150-wide title hint gives wanted = 150 + 16 + 240 = 406, so a 380-wide header
    // stacks. A width of 0, before the first layout pass, never stacks.
    const bool stacked = m_header->width() > 0 && m_header->width() < wanted;
    auto *layout = static_cast<QBoxLayout *>(m_header->layout());
    // Rebuilds only when the form changes, when forced, or when the layout has never been filled.
    if (!force && stacked == m_stacked && layout->count() > 0)
        return;
    m_stacked = stacked;
    // Deleting the layout items leaves the title box and the picker alive; they are added again
    // below.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    if (stacked) {
        layout->setDirection(QBoxLayout::TopToBottom);
        layout->setSpacing(12);
        m_picker->setMinimumWidth(0);
        m_picker->setMaximumWidth(QWIDGETSIZE_MAX);
        // Stacked, the picker drops the fixed 240 width and takes its contents' width, because of
        // AdjustToContents.
        m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(m_titleBox, 0, Qt::AlignLeft);
        layout->addWidget(m_picker, 0, Qt::AlignLeft);
    } else {
        layout->setDirection(QBoxLayout::LeftToRight);
        layout->setSpacing(0);
        m_picker->setFixedWidth(pickerWidth);
        layout->addWidget(m_titleBox, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        layout->addSpacing(headerGap);
        layout->addWidget(m_picker, 0, Qt::AlignVCenter);
    }
    m_header->updateGeometry();
}

void TrafficStatsView::rebuildPicker(const QStringList &names)
{
    // Signals are blocked, so clearing and refilling does not count as a pick.
    const QSignalBlocker block(m_picker);
    m_picker->clear();
    m_picker->addItem(Localization::translate(ActivityTexts::allTraffic));
    for (const QString &name : names)
        m_picker->addItem(FilledText::policyLabel(name), name); // names as written
    const int index = m_policy ? m_picker->findData(*m_policy) : 0;
    // If the kept pick is missing from the new names, the picker falls back to index 0, the
    // all-traffic entry.
    m_picker->setCurrentIndex(std::max(index, 0));
}

void TrafficStatsView::showEmptyState(const CoreState &state, bool coreRunning)
{
    // The empty state depends only on the state kind and whether the core runs. An unchanged pair
    // keeps the existing widget.
    const std::pair key(state.kind(), coreRunning);
    if (m_emptyKey == key)
        return;
    m_emptyKey = key;
    // Deleting nullptr on the first call is a no-op.
    delete m_empty;
    std::optional<EmptyState::Action> action;
    // Only a stopped core gets the button, and the button turns the system proxy on.
    if (!coreRunning) {
        TakeoverCommands *takeover = &m_context.commands.takeover;
        action = EmptyState::Action{ActivityTexts::turnOnProxy, [takeover] { takeover->setSystemProxy(true); }};
    }
    const QString title = state.kind() == CoreState::Kind::starting ? ActivityTexts::starting : ActivityTexts::stopped;
    m_empty = new EmptyState(ActivityTexts::statsIcon, title, ActivityTexts::emptyDetail, action, std::nullopt, m_card);
    m_empty->setObjectName(u"statsEmpty"_s);
    m_empty->setMinimumHeight(emptyHeight);
    // Added to the card after the running content, which refresh hides while this shows.
    m_card->layout()->addWidget(m_empty);
}

void TrafficStatsView::refresh()
{
    const Core &core = m_context.core;
    const std::optional<TrafficStats> &stats = core.live().stats();
    const bool fallback = core.live().statsFallback();

    // A change of the policy names lets go of a pick they no longer hold (not on the first draw).
    const QStringList names = TrafficStatsRules::policyNames(stats);
    if (!m_started || names != m_names) {
        if (m_started && m_policy && !names.contains(*m_policy))
            m_policy.reset();
        m_names = names;
        rebuildPicker(names);
    }
    // Enabled only while Core's own statistics are present and not in fallback.
    m_picker->setEnabled(!fallback && stats.has_value());

    const QString title = fallback ? ActivityTexts::statsFallbackTitle : ActivityTexts::statsTitle;
    // The title switches between the normal and fallback forms. Its widgets are deleted and
    // rebuilt only when that text changes.
    if (title != m_title) {
        m_title = title;
        auto *box = m_titleBox->layout();
        while (QLayoutItem *item = box->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        box->addWidget(new CardTitle(title, ActivityTexts::statsIcon, m_titleBox));
        if (m_header->layout()->count() > 0)
            arrangeHeader(true); // the new title's width decides again
    }

    const bool running = core.state().kind() == CoreState::Kind::running;
    m_running->setVisible(running);
    // Back to running, the empty state is deleted and its key cleared, so the next stop builds a
    // new one.
    if (running) {
        if (m_empty) {
            delete m_empty;
            m_empty = nullptr;
            m_emptyKey.reset();
        }
    } else {
        showEmptyState(core.state(), core.coreRunning());
    }

    m_fallbackNote->setVisible(fallback);
    const std::optional<QString> &error = core.live().statsError();
    m_errorBlock->setVisible(error.has_value());
    if (error) {
        // The headline is the friendly explanation; the tooltip keeps the raw error text.
        m_errorHeadline->setText(Localization::translate(FriendlyError::explain(*error).headline));
        m_errorHeadline->setToolTip(*error);
    }

    // The policy the rules resolve from the pick and the current names. It is what the chart,
    // legend and description show.
    const std::optional<QString> effective = TrafficStatsRules::effectivePolicy(m_policy, names);
    const QList<TrafficRatePoint> samples = TrafficStatsRules::samples(fallback, stats, core.live().statsHistory(), effective);
    // The legend starts over for another selection, from its newest sample.
    if (!m_started || effective != m_effective) {
        m_effective = effective;
        m_downLegend->restart();
        m_upLegend->restart();
    }
    m_started = true;
    // An empty series gives nullopt, which shows 0 KB/s on both legends.
    const std::optional<TrafficRatePoint> newest = samples.isEmpty() ? std::nullopt : std::optional(samples.last());
    m_downLegend->setSample(newest);
    m_upLegend->setSample(newest);

    // The clock sets the chart's time window, which matters while there are no samples.
    m_chart->setSamples(samples, RateCharts::statsRange(samples, m_clock()));
    // No overlay while samples exist. Without samples, an error shows the unreadable text;
    // otherwise the waiting text shows.
    const QString overlay = !samples.isEmpty() ? QString()
        : error ? ActivityTexts::ratesUnreadable
                : ActivityTexts::waitingSamples;
    // The label is touched only when the chosen text changes, and it is hidden when the text is
    // empty.
    if (overlay != m_overlayText) {
        m_overlayText = overlay;
        m_overlay->setText(Localization::translate(overlay));
        m_overlay->setVisible(!overlay.isEmpty());
    }
    // The translated template's placeholder is filled with the effective policy's name as written,
    // or with the translated all-traffic text.
    QString description = Localization::translateKey(u"%@"_s + ActivityTexts::chartDescriptionSuffix);
    description.replace(u"%@"_s, effective ? *effective : Localization::translateKey(ActivityTexts::allTraffic));
    m_chart->setAccessibleDescription(description);

    const QList<TrafficStatsRules::TotalRow> totals = TrafficStatsRules::totals(stats, fallback, core.live().traffic());
    m_totals->setRows(totals);
    // An empty totals list hides both the caption and the table.
    m_caption->setVisible(!totals.isEmpty());
    m_table->setVisible(!totals.isEmpty());
    m_table->setFixedHeight(TrafficStatsRules::tableHeight(int(totals.size())));
}
