#include "RateChartView.h"

#include "ui/kit/DesignSystem.h"

#include "Platform/Localization.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QDateTimeAxis>
#include <QEvent>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>

#include <cmath>

namespace {

QColor alpha(QColor c, double opacity)
{
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QPen strokePen(const QColor &color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setCosmetic(true);
    return pen;
}

QList<QPointF> points(const QList<TrafficRatePoint> &samples, bool upload)
{
    QList<QPointF> out;
    out.reserve(samples.size());
    for (const TrafficRatePoint &s : samples)
        out.append(QPointF(double(s.time.toMSecsSinceEpoch()), upload ? s.up : s.down));
    return out;
}

} // namespace

RateChartView::RateChartView(Style style, QWidget *parent) : QChartView(parent), m_style(style)
{
    setFrameShape(QFrame::NoFrame);
    setRenderHint(QPainter::Antialiasing);
    setBackgroundBrush(Qt::NoBrush);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *c = new QChart;
    c->legend()->hide();
    c->setBackgroundVisible(false);
    c->setPlotAreaBackgroundVisible(false);
    c->setBackgroundRoundness(0);
    c->setMargins(QMargins(0, 0, 0, 0));
    c->layout()->setContentsMargins(0, 0, 0, 0);
    c->setAnimationOptions(QChart::NoAnimation);

    m_areaUpper = new QLineSeries(this);
    m_area = new QAreaSeries(m_areaUpper);
    m_downLine = new QLineSeries;
    m_upLine = new QLineSeries;
    c->addSeries(m_area);
    c->addSeries(m_downLine);
    c->addSeries(m_upLine);
    if (style == Style::statistics) {
        m_downPoint = new QScatterSeries;
        m_upPoint = new QScatterSeries;
        for (QScatterSeries *s : {m_downPoint, m_upPoint}) {
            s->setMarkerShape(QScatterSeries::MarkerShapeCircle);
            s->setMarkerSize(7);
            c->addSeries(s);
        }
    }

    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("H:mm:ss"));
    m_timeAxis->setTickCount(5);
    c->addAxis(m_timeAxis, Qt::AlignBottom);
    QAbstractAxis *rateAxis = nullptr;
    if (style == Style::live) {
        m_valueAxis = new QValueAxis;
        rateAxis = m_valueAxis;
        c->addAxis(m_valueAxis, Qt::AlignLeft);
        m_timeAxis->setVisible(false);
        m_valueAxis->setVisible(false);
    } else {
        m_categoryAxis = new QCategoryAxis;
        m_categoryAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        m_categoryAxis->setStartValue(0);
        m_categoryAxis->setLineVisible(false);
        // Room above the plot for the top value's label.
        c->setMargins(QMargins(0, 8, 0, 0));
        m_timeAxis->setLineVisible(false);
        rateAxis = m_categoryAxis;
        c->addAxis(m_categoryAxis, Qt::AlignLeft);
    }
    for (QAbstractSeries *s : c->series()) {
        s->attachAxis(m_timeAxis);
        s->attachAxis(rateAxis);
    }
    setChart(c);
    restyle();
    const QDateTime now = QDateTime::currentDateTime();
    applyRange(style == Style::live ? RateCharts::liveRange({}, now) : RateCharts::statsRange({}, now));
}

bool RateChartView::setSamples(const QList<TrafficRatePoint> &samples, const RateCharts::Range &range)
{
    if (!(range == m_range))
        applyRange(range);
    if (m_shown && samples == m_samples)
        return false;
    m_shown = true;
    m_samples = samples;
    const QList<QPointF> down = points(samples, false);
    const QList<QPointF> up = points(samples, true);
    m_areaUpper->replace(down);
    m_downLine->replace(down);
    m_upLine->replace(up);
    if (m_downPoint) {
        // A single sample draws no line: points mark it.
        const bool single = samples.size() == 1;
        m_downPoint->replace(single ? down : QList<QPointF>());
        m_upPoint->replace(single ? up : QList<QPointF>());
    }
    ++m_replacements;
    return true;
}

void RateChartView::applyRange(const RateCharts::Range &range)
{
    m_range = range;
    m_timeAxis->setRange(range.start, range.end);
    if (m_valueAxis) {
        m_valueAxis->setRange(0, range.top);
        return;
    }
    const QList<double> values = RateCharts::rateAxisValues(range.top);
    if (values != m_axisValues) {
        for (const QString &label : m_categoryAxis->categoriesLabels())
            m_categoryAxis->remove(label);
        for (double v : values) {
            const QString label = Localization::translate(RateCharts::rateAxisLabel(v));
            if (!label.isEmpty() && !m_categoryAxis->categoriesLabels().contains(label))
                m_categoryAxis->append(label, v);
        }
        m_axisValues = values;
    }
    m_categoryAxis->setRange(0, range.top);
}

void RateChartView::restyle()
{
    m_area->setPen(Qt::NoPen);
    m_area->setBrush(DS::color(DS::ColorToken::accentWash, this));
    m_downLine->setPen(strokePen(DS::color(DS::ColorToken::accent, this), 1.5));
    m_upLine->setPen(strokePen(alpha(DS::color(DS::ColorToken::ink2, this), 0.8), 1));
    if (m_downPoint) {
        m_downPoint->setColor(DS::color(DS::ColorToken::accent, this));
        m_downPoint->setBorderColor(Qt::transparent);
        m_upPoint->setColor(DS::color(DS::ColorToken::ink2, this));
        m_upPoint->setBorderColor(Qt::transparent);
    }
    if (m_categoryAxis) {
        const QColor grid = DS::color(DS::ColorToken::well, this);
        QPen gridPen(grid, 1);
        gridPen.setCosmetic(true);
        m_timeAxis->setGridLinePen(gridPen);
        m_categoryAxis->setGridLinePen(gridPen);
        m_timeAxis->setLabelsColor(DS::color(DS::ColorToken::ink3, this));
        m_timeAxis->setLabelsFont(DS::font(DS::FontToken::caption));
        m_categoryAxis->setLabelsColor(DS::color(DS::ColorToken::ink, this));
        m_categoryAxis->setLabelsFont(DS::font(DS::FontToken::caption));
    }
    viewport()->update();
}

void RateChartView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QChartView::changeEvent(event);
}

void RateChartView::drawBackground(QPainter *painter, const QRectF &rect)
{
    Q_UNUSED(rect);
    if (m_style != Style::live)
        return;
    // Three rules at a third, two thirds and the bottom of the chart, across its width.
    const QRectF area = sceneRect();
    const QColor rule = DS::color(DS::ColorToken::well, this);
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(rule);
    for (int i = 1; i <= 3; ++i) {
        const double y = area.top() + area.height() * i / 3.0 - 0.5;
        painter->drawRect(QRectF(area.left(), y, area.width(), 0.5));
    }
    painter->restore();
}
