/*
 * Paints a traffic rate chart in one of two styles, live or statistics, from a list of samples and
 * a time and rate range. The constructor, resize and palette, font or style changes call
 * relayout(), which measures the rate labels and fixes the plot rectangle that xOf() and yOf() map
 * into. setSamples() stores the data, marks the time labels and lines stale, and asks for a
 * repaint of the moving area only, or of the whole widget when the range's top changed.
 * paintEvent() then rebuilds the time labels and the line polygons on demand; these cached results
 * live in mutable members guarded by m_timeDirty and m_linesDirty.
 */
#include "RateChartView.h"

#include "RateChartAccessible.h"

#include "ui/kit/DesignSystem.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QColor alpha(QColor c, double opacity)
{
    // Multiplies the existing alpha rather than replacing it: alpha 0.5 with opacity 0.8 gives
    // 0.4.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QPen strokePen(const QColor &color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    // A cosmetic pen keeps its width in device pixels whatever transform the painter has.
    pen.setCosmetic(true);
    return pen;
}

QStaticText staticText(const QString &text, const QFont &font)
{
    QStaticText out(text);
    out.setTextFormat(Qt::PlainText);
    out.setPerformanceHint(QStaticText::AggressiveCaching);
    // Prepared with the font it is drawn in; paintEvent sets m_font before drawing, so the
    // prepared layout matches.
    out.prepare(QTransform(), font);
    return out;
}

// Seconds east of UTC at `ms`, so that ticks fall on round local times.
qint64 localOffset(qint64 ms)
{
    // fromMSecsSinceEpoch gives local time, so this is the local zone's offset at that instant.
    return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
}

} // namespace

RateChartView::RateChartView(Style style, QWidget *parent) : QWidget(parent), m_style(style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QDateTime now = QDateTime::currentDateTime();
    // The range is built from no samples and the current time, so the axes have values before the
    // first setSamples().
    m_range = style == Style::live ? RateCharts::liveRange({}, now) : RateCharts::statsRange({}, now);
    relayout();
    // Only the statistics style installs the accessibility factory.
    if (style == Style::statistics)
        RateChartAccessible::install();
}

// Returns the first step in the table that gives at most `desired` steps. For 600 s and 5: 600/60
// is 10, which is too many, but 600/120 is 5, so the step is 120.
qint64 RateChartView::timeStep(qint64 spanSeconds, int desired)
{
    static constexpr qint64 steps[] = { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600,
        43200, 86400 };
    // Clamped to 1 so the division below never divides by zero.
    desired = std::max(1, desired);
    for (qint64 step : steps)
        if (spanSeconds / step <= desired)
            return step;
    // Past one day, the step is the next multiple of a day above span/desired: 1,000,000 s over 5
    // gives 200,000/86,400 = 2, plus 1, so 259,200.
    return steps[std::size(steps) - 1] * ((spanSeconds / desired) / steps[std::size(steps) - 1] + 1);
}

bool RateChartView::setSamples(const QList<TrafficRatePoint> &samples, const RateCharts::Range &range)
{
    bool moved = false;
    if (!(range == m_range)) {
        const bool newScale = range.top != m_range.top;
        m_range = range;
        m_timeDirty = true;
        m_linesDirty = true;
        moved = true;
        if (newScale) {
            // The rate labels move with the scale; they are laid out again only for new values.
            if (RateCharts::rateAxisValues(range.top) != m_axisValues)
                relayout();
            update();
            // The whole widget is already queued for repaint, so no separate moving-area update is
            // needed.
            moved = false;
        }
    }
    // m_shown is false until the first call, so the first call always replaces the samples, even
    // with an empty list.
    if (m_shown && samples == m_samples) {
        if (moved)
            update(movingArea());
        return false;
    }
    m_shown = true;
    m_samples = samples;
    m_linesDirty = true;
    ++m_replacements;
    update(movingArea());
    return true;
}

void RateChartView::relayout()
{
    ++m_layouts;
    m_font = DS::font(DS::FontToken::caption);
    const QFontMetricsF metrics(m_font);
    m_labelHeight = metrics.height();

    m_axisValues = RateCharts::rateAxisValues(m_range.top);
    m_rateLabels.clear();
    // Cached time texts are dropped because the font they were prepared with may have changed.
    m_timeTexts.clear();
    m_timeDirty = true;
    m_linesDirty = true;
    if (m_style == Style::live) {
        // The live style has no labels: the plot takes the whole widget.
        m_plot = QRectF(rect());
        return;
    }
    QStringList seen;
    double labelWidth = 0;
    for (double v : std::as_const(m_axisValues)) {
        const QString text = Localization::translate(RateCharts::rateAxisLabel(v));
        // Values whose translated text is empty or repeats an earlier one get no label, so there
        // can be fewer labels than m_axisValues.
        if (text.isEmpty() || seen.contains(text))
            continue;
        seen << text;
        Label label { v, staticText(text, m_font) };
        labelWidth = std::max(labelWidth, label.text.size().width());
        m_rateLabels.append(std::move(label));
    }
    // Room above the plot for half the top label, below it for the time labels.
    const double top = std::ceil(m_labelHeight / 2);
    const double left = std::ceil(labelWidth) + axisGap;
    const double bottom = std::ceil(m_labelHeight) + axisGap;
    // Both sizes are clamped to 0 on a widget too small for the labels.
    m_plot = QRectF(left, top, std::max(0.0, width() - left), std::max(0.0, height() - top - bottom));
}

QRegion RateChartView::movingArea() const
{
    if (m_style == Style::live)
        return QRegion(rect());
    // The plot and the strip of time labels, which may reach into the rate labels' column.
    const int left = int(std::floor(m_plot.left()));
    const int plotBottom = int(std::floor(m_plot.bottom()));
    // The area is everything right of the plot's left edge, plus a full-width strip below the
    // plot. The rate label column above the plot is left out.
    return QRegion(left, 0, width() - left, height()) + QRegion(0, plotBottom, width(), height() - plotBottom);
}

double RateChartView::xOf(qint64 ms) const
{
    const qint64 start = m_range.start.toMSecsSinceEpoch();
    // The span is clamped to 1 ms so an empty range does not divide by zero. With a plot at left
    // 40 and width 300, a point halfway through the range maps to 190.
    const qint64 span = std::max<qint64>(1, m_range.end.toMSecsSinceEpoch() - start);
    return m_plot.left() + m_plot.width() * double(ms - start) / double(span);
}

double RateChartView::yOf(double rate) const
{
    const double top = m_range.top > 0 ? m_range.top : 1;
    // A top of 0 or less counts as 1. The ratio is clamped, so rates above the top sit on the top
    // edge and negative rates on the bottom.
    return m_plot.bottom() - m_plot.height() * std::clamp(rate / top, 0.0, 1.0);
}

QList<qint64> RateChartView::timeTicks() const
{
    if (m_style == Style::live)
        return {};
    const qint64 start = m_range.start.toMSecsSinceEpoch();
    const qint64 end = m_range.end.toMSecsSinceEpoch();
    if (end <= start)
        return {};
    // timeStep works in seconds; the result is converted back to milliseconds.
    const qint64 step = timeStep((end - start) / 1000) * 1000;
    // Round local times: the first multiple of the step at or after the start, in local time.
    const qint64 offset = localOffset(start) * 1000;
    // A ceiling division in local time. If start plus offset is 36,090,000 ms (10:01:30) with a
    // step of 120,000, this gives 301 × 120,000, which is 10:02:00.
    qint64 tick = ((start + offset + step - 1) / step) * step - offset;
    QList<qint64> ticks;
    // The end is inclusive, so a tick exactly on the end is kept.
    for (; tick <= end; tick += step)
        ticks.append(tick);
    return ticks;
}

void RateChartView::placeTimeLabels() const
{
    if (!m_timeDirty)
        return;
    m_timeDirty = false;
    m_timePlaces.clear();
    const QList<qint64> ticks = timeTicks();
    // Texts of ticks that left the axis go; each new tick is laid out once.
    for (auto it = m_timeTexts.begin(); it != m_timeTexts.end();)
        it = ticks.contains(it.key()) ? std::next(it) : m_timeTexts.erase(it);
    double lastRight = -1e9;
    for (qint64 tick : ticks) {
        auto text = m_timeTexts.find(tick);
        if (text == m_timeTexts.end())
            text = m_timeTexts.insert(tick,
                staticText(QDateTime::fromMSecsSinceEpoch(tick).toString(u"H:mm:ss"_s), m_font));
        const double w = text->size().width();
        const double left = xOf(tick) - w / 2;
        // Greedily: a label that would crowd the one before it, or leave the chart, is left out.
        if (left < lastRight + labelSpacing || left < 0 || left + w > width())
            continue;
        m_timePlaces.append({ tick, left });
        lastRight = left + w;
    }
}

QStringList RateChartView::rateAxisLabels() const
{
    QStringList out;
    for (const Label &label : m_rateLabels)
        out << label.text.text();
    return out;
}

QStringList RateChartView::timeLabels() const
{
    // Placing the labels here keeps the result current even before the next paint.
    placeTimeLabels();
    QStringList out;
    for (const auto &[tick, left] : m_timePlaces)
        out << m_timeTexts.value(tick).text();
    return out;
}

void RateChartView::buildLines() const
{
    if (!m_linesDirty)
        return;
    m_linesDirty = false;
    m_down.clear();
    m_up.clear();
    // Before the first setSamples() both lines stay empty.
    if (!m_shown)
        return;
    m_down.reserve(m_samples.size());
    m_up.reserve(m_samples.size());
    for (const TrafficRatePoint &s : m_samples) {
        // Both lines share each sample's x, so they always have equal point counts.
        const double x = xOf(s.time.toMSecsSinceEpoch());
        m_down.append(QPointF(x, yOf(s.down)));
        m_up.append(QPointF(x, yOf(s.up)));
    }
}

void RateChartView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect dirty = event->rect();
    const QColor grid = DS::color(DS::ColorToken::well, this);
    if (m_style == Style::live) {
        // Three rules at a third, two thirds and the bottom, across the width.
        for (int i = 1; i <= 3; ++i)
            p.fillRect(QRectF(m_plot.left(), m_plot.top() + m_plot.height() * i / 3.0 - 0.5, m_plot.width(), 0.5), grid);
    }

    // Grid lines: one per rate value and one per time tick, a pixel wide.
    for (const Label &label : std::as_const(m_rateLabels)) {
        // Rounded so the one-pixel band covers a single pixel row; antialiasing is switched on
        // only further down.
        const double y = std::round(yOf(label.value));
        p.fillRect(QRectF(m_plot.left(), y - 0.5, m_plot.width(), 1), grid);
    }
    placeTimeLabels();
    for (const auto &[tick, left] : std::as_const(m_timePlaces))
        p.fillRect(QRectF(std::round(xOf(tick)) - 0.5, m_plot.top(), 1, m_plot.height()), grid);

    // Rate labels, centred on their values, against the plot.
    const double column = m_plot.left() - axisGap;
    // Skipped when the repainted rectangle lies wholly right of the label column.
    if (dirty.left() < column) {
        p.setFont(m_font);
        p.setPen(DS::color(DS::ColorToken::ink, this));
        for (const Label &label : std::as_const(m_rateLabels)) {
            const QSizeF size = label.text.size();
            p.drawStaticText(QPointF(column - size.width(), yOf(label.value) - size.height() / 2), label.text);
        }
    }
    // Time labels under their ticks.
    p.setFont(m_font);
    p.setPen(DS::color(DS::ColorToken::ink3, this));
    const double labelTop = m_plot.bottom() + axisGap;
    for (const auto &[tick, left] : std::as_const(m_timePlaces))
        p.drawStaticText(QPointF(left, labelTop), m_timeTexts.value(tick));

    buildLines();
    if (m_down.isEmpty())
        return;
    // Widened by a pixel so strokes on the plot's edges, such as a zero rate on the bottom, keep
    // their outer half.
    p.setClipRect(m_plot.adjusted(-1, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing);
    if (m_down.size() == 1) {
        if (m_style == Style::live)
            return; // a single sample draws no line
        // A single sample draws no line: points mark it.
        const double r = pointSize / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(DS::color(DS::ColorToken::accent, this));
        p.drawEllipse(m_down.first(), r, r);
        p.setBrush(DS::color(DS::ColorToken::ink2, this));
        p.drawEllipse(m_up.first(), r, r);
        return;
    }
    // The download points are closed down to the plot's bottom at the last and first x, making the
    // washed area.
    QPolygonF area = m_down;
    area << QPointF(m_down.last().x(), m_plot.bottom()) << QPointF(m_down.first().x(), m_plot.bottom());
    p.setPen(Qt::NoPen);
    p.setBrush(DS::color(DS::ColorToken::accentWash, this));
    p.drawPolygon(area);
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(DS::color(DS::ColorToken::accent, this), 1.5));
    p.drawPolyline(m_down);
    p.setPen(strokePen(alpha(DS::color(DS::ColorToken::ink2, this), 0.8), 1));
    p.drawPolyline(m_up);
}

void RateChartView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // relayout() is needed because the plot rectangle and the live rules depend on the widget's
    // size.
    relayout();
}

void RateChartView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange) {
        // Design-system fonts and colours may change, so label widths and the plot are measured
        // again.
        relayout();
        update();
    }
    QWidget::changeEvent(event);
}
