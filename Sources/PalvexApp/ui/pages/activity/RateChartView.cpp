#include "RateChartView.h"

#include "ui/kit/DesignSystem.h"

#include <QAreaSeries>
#include <QDateTimeAxis>
#include <QEvent>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPainter>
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

RateChartView::RateChartView(QWidget *parent) : QChartView(parent)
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

    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("H:mm:ss"));
    m_timeAxis->setTickCount(5);
    c->addAxis(m_timeAxis, Qt::AlignBottom);
    m_valueAxis = new QValueAxis;
    c->addAxis(m_valueAxis, Qt::AlignLeft);
    m_timeAxis->setVisible(false);
    m_valueAxis->setVisible(false);
    for (QAbstractSeries *s : c->series()) {
        s->attachAxis(m_timeAxis);
        s->attachAxis(m_valueAxis);
    }
    setChart(c);
    restyle();
    applyRange(RateCharts::liveRange({}, QDateTime::currentDateTime()));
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
    m_areaUpper->replace(down);
    m_downLine->replace(down);
    m_upLine->replace(points(samples, true));
    ++m_replacements;
    return true;
}

void RateChartView::applyRange(const RateCharts::Range &range)
{
    m_range = range;
    m_timeAxis->setRange(range.start, range.end);
    m_valueAxis->setRange(0, range.top);
}

void RateChartView::restyle()
{
    m_area->setPen(Qt::NoPen);
    m_area->setBrush(DS::color(DS::ColorToken::accentWash, this));
    m_downLine->setPen(strokePen(DS::color(DS::ColorToken::accent, this), 1.5));
    m_upLine->setPen(strokePen(alpha(DS::color(DS::ColorToken::ink2, this), 0.8), 1));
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
