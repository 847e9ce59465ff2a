/*
 * Shows the live download and upload rates, a chart of the rate history and the history's peak.
 * `RateColumn` paints one rate, cross-fading from the previous number whenever the shown number
 * changes. `TrafficCard` builds the two columns and a chart box that overlays a centred hint on
 * the chart, then calls `refresh` on each traffic or status signal from Core. Each refresh feeds
 * the newest sample to the calm sampler, updates the peak note, the columns, the chart, the hint
 * and the accessible description, and writes each of these only when it differs.
 */
#include "TrafficCard.h"

#include "ActivityCardRules.h"
#include "ActivityTexts.h"
#include "RateChartView.h"

#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"

#include "engine/Core.h"
#include "engine/LiveData.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

// A column is 30 + 6 + 18 = 54 high: the value row, the gap, then the dot-and-title row.
constexpr int valueRowHeight = 30;
constexpr int labelRowHeight = 18;
constexpr int rowSpacing = 6;
constexpr int dotSize = 5;
constexpr int numberUnitGap = 4;

QFont numberFont()
{
    QFont f(DS::fontFamily());
    f.setPixelSize(RateColumn::numberSize);
    f.setWeight(QFont::Medium);
    return f;
}

QString rateText(const FormattedRate &rate)
{
    // This is untranslated. For example, number "1.5" with unit "MB" gives "1.5 MB/s", which is
    // then translated as part of the accessible sentence.
    return rate.number + u' ' + rate.unit + u"/s"_s;
}

} // namespace

RateColumn::RateColumn(const QString &title, DS::ColorToken dot, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_dot(dot)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString RateColumn::numberText() const
{
    return Localization::translate(m_rate.number);
}

QString RateColumn::unitText() const
{
    return Localization::translate(m_rate.unit + u"/s"_s);
}

QSize RateColumn::sizeHint() const
{
    const QFontMetrics title(DS::font(DS::FontToken::small));
    // The width is at least 150 and grows when the dot (5), its gap (5) and the translated title
    // together are wider.
    return {std::max(valueWidth, dotSize + 5 + title.horizontalAdvance(Localization::translate(m_title))),
            valueRowHeight + rowSpacing + labelRowHeight};
}

void RateColumn::setRate(const FormattedRate &rate)
{
    if (rate == m_rate)
        return;
    const QString previous = numberText();
    m_rate = rate;
    // When the number shows the same (for example only the unit changed) or motion is off, the new
    // value shows at once with no fade.
    if (previous == numberText() || !Motion::animates(this)) {
        m_fade = 1;
        update();
        return;
    }
    m_previousNumber = previous;
    // One animation is created lazily and reused. Stopping and restarting it begins a fresh fade
    // from 0 for each new number.
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(250);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_fade = v.toDouble();
            update();
        });
    }
    m_animation->stop();
    m_animation->start();
}

void RateColumn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont number = numberFont();
    const QFontMetrics numberMetrics(number);
    // Centres the glyph box in the 30-high row. For example, ascent 23 and descent 6 give a
    // baseline of (30 + 23 − 6) / 2 = 23.
    const int baseline = (valueRowHeight + numberMetrics.ascent() - numberMetrics.descent()) / 2;
    const QColor ink = DS::color(DS::ColorToken::ink, this);

    p.setFont(number);
    p.setPen(ink);
    const QString shown = numberText();
    // The old number fades out as the new one fades in, both drawn at the same origin.
    if (m_fade < 1) {
        p.setOpacity(1 - m_fade);
        p.drawText(QPointF(0, baseline), m_previousNumber);
        p.setOpacity(m_fade);
    }
    p.drawText(QPointF(0, baseline), shown);
    p.setOpacity(1);
    // The unit follows the current number's width plus 4, so it moves only with the new number,
    // not the fading one.
    const int unitX = numberMetrics.horizontalAdvance(shown) + numberUnitGap;
    p.setFont(DS::font(DS::FontToken::labelStrong));
    p.setPen(DS::color(DS::ColorToken::ink2, this));
    p.drawText(QPointF(unitX, baseline), unitText());

    const int labelTop = valueRowHeight + rowSpacing;
    p.setPen(Qt::NoPen);
    p.setBrush(DS::color(m_dot, this));
    // Centres the dot in the label row: top = 36 + (18 − 5) / 2 = 42.5.
    p.drawEllipse(QRectF(0, labelTop + (labelRowHeight - dotSize) / 2.0, dotSize, dotSize));
    p.setFont(DS::font(DS::FontToken::small));
    p.setPen(DS::color(DS::ColorToken::ink2, this));
    p.drawText(QRect(dotSize + 5, labelTop, width(), labelRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
        Localization::translate(m_title));
}

TrafficCard::TrafficCard(const Core &core, QWidget *parent)
    : DashboardCard(ActivityTexts::trafficTitle, ActivityTexts::trafficIcon, parent)
    , m_core(core)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_peakFormatter(RateCharts::peakFormatter())
{
    setObjectName(u"trafficCard"_s);

    auto *rates = new QWidget(bodyWidget());
    auto *ratesRow = new QHBoxLayout(rates);
    ratesRow->setContentsMargins(0, 0, 0, 0);
    ratesRow->setSpacing(24);
    m_downColumn = new RateColumn(ActivityTexts::download, DS::ColorToken::accent, rates);
    m_downColumn->setObjectName(u"downloadRate"_s);
    m_upColumn = new RateColumn(ActivityTexts::upload, DS::ColorToken::ink2, rates);
    m_upColumn->setObjectName(u"uploadRate"_s);
    ratesRow->addWidget(m_downColumn);
    ratesRow->addWidget(m_upColumn);
    ratesRow->addStretch(1);
    body()->addWidget(rates);

    m_chartBox = new QWidget(bodyWidget());
    m_chartBox->setObjectName(u"liveChart"_s);
    auto *grid = new QGridLayout(m_chartBox);
    grid->setContentsMargins(0, 0, 0, 0);
    m_chart = new RateChartView(RateChartView::Style::live, m_chartBox);
    // Mouse events pass through the chart to the box beneath it.
    m_chart->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(m_chart, 0, 0);
    m_overlayLabel = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink3, m_chartBox);
    m_overlayLabel->setObjectName(u"liveChartOverlay"_s);
    // The hint shares grid cell (0, 0) with the chart and sits centred over it.
    grid->addWidget(m_overlayLabel, 0, 0, Qt::AlignCenter);
    m_chartBox->setAccessibleName(Localization::translateKey(ActivityTexts::liveChartLabel));
    body()->addWidget(m_chartBox, 1);

    connect(&core, &Core::trafficChanged, this, &TrafficCard::refresh);
    connect(&core, &Core::statusChanged, this, &TrafficCard::refresh);
    refresh();
}

void TrafficCard::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    refresh();
}

QString TrafficCard::overlayText() const
{
    return m_overlay;
}

void TrafficCard::refresh()
{
    const QList<TrafficRatePoint> &history = m_core.live().rateHistory();
    const bool running = m_core.state().kind() == CoreState::Kind::running;
    const bool first = !m_started;
    m_started = true;

    // The calm columns take the newest sample once, dated by the sample itself.
    const std::optional<QDateTime> newest = history.isEmpty() ? std::nullopt : std::optional(history.last().time);
    // A sample is recorded only when the newest sample's time differs from the last one seen.
    // Status-only refreshes therefore never record the same sample twice.
    if (first || newest != m_newest) {
        m_newest = newest;
        if (!history.isEmpty())
            m_calm.record(history.last().up, history.last().down, history.last().time);
    }
    // When Core goes from running to not running, the sampler starts over, so the columns drop
    // their old rates.
    if (!first && m_running && !running)
        m_calm = DashboardRateSampler();
    m_running = running;

    const double peak = RateCharts::peak(history);
    // The note changes only on the first refresh or when the peak moves. The kept text drops the
    // note's first three characters.
    if (first || peak != m_peak) {
        m_peak = peak;
        const QString text = RateCharts::peakText(m_peakFormatter, peak);
        m_peakText = text.mid(3); // after "峰值 "
        setNote(text);
    }

    m_downColumn->setRate(m_calm.rates.down.formatted);
    m_upColumn->setRate(m_calm.rates.up.formatted);

    // The chart always gets the whole history and a range computed from it and the clock.
    m_chart->setSamples(history, RateCharts::liveRange(history, m_clock()));

    // If Core is not running, the hint shows that. If it is running but the peak is 0, the hint
    // shows the waiting text. Otherwise the hint is empty and hidden.
    const QString overlay = !running ? ActivityTexts::notRunning : (peak == 0 ? ActivityTexts::waitingTraffic : QString());
    if (overlay != m_overlay) {
        m_overlay = overlay;
        m_overlayLabel->setText(Localization::translate(overlay));
        m_overlayLabel->setVisible(!overlay.isEmpty());
    }

    // The accessible value reads the live rates, not the calm ones.
    const DisplayedRates &live = m_core.live().displayedRates();
    const QString value = Localization::translate(ActivityTexts::liveChartDownPrefix + rateText(live.down.formatted)
        + ActivityTexts::liveChartUpPrefix + rateText(live.up.formatted));
    // The description is written only when its text changes.
    if (m_chartBox->accessibleDescription() != value)
        m_chartBox->setAccessibleDescription(value);
}
