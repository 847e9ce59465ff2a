// One rate chart of the activity cards: the download rate as a washed area under an accent line
// and the upload rate as a thin line, all linearly interpolated. The series and axes are made
// once; a new list of samples replaces each series' points whole, and a list equal to the one
// shown replaces nothing. The live style hides the axes and paints three rules behind the plot;
// the statistics style labels its time axis and rate axis and marks a single sample with points.
#pragma once

#include "ActivityCardRules.h"

#include <QChartView>
#include <QList>

class QAreaSeries;
class QCategoryAxis;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

class RateChartView : public QChartView {
    Q_OBJECT
public:
    enum class Style { live, statistics };

    explicit RateChartView(Style style, QWidget *parent = nullptr);

    // Shows the samples over the range; returns whether the points were replaced.
    bool setSamples(const QList<TrafficRatePoint> &samples, const RateCharts::Range &range);
    const QList<TrafficRatePoint> &samples() const { return m_samples; }
    const RateCharts::Range &range() const { return m_range; }

    // What is drawn, for tests and measurements.
    QAreaSeries *area() const { return m_area; }
    QLineSeries *downLine() const { return m_downLine; }
    QLineSeries *upLine() const { return m_upLine; }
    QScatterSeries *downPoint() const { return m_downPoint; }
    QScatterSeries *upPoint() const { return m_upPoint; }
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }
    QValueAxis *hiddenRateAxis() const { return m_valueAxis; }
    QCategoryAxis *rateAxis() const { return m_categoryAxis; }
    // The values the rate axis labels, in order.
    const QList<double> &rateAxisValues() const { return m_axisValues; }
    // How many times the points were replaced (a measure of the work a tick did).
    int replacements() const { return m_replacements; }

protected:
    void changeEvent(QEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    void restyle();
    void applyRange(const RateCharts::Range &range);

    Style m_style;
    QList<TrafficRatePoint> m_samples;
    RateCharts::Range m_range;
    QList<double> m_axisValues;
    bool m_shown = false;
    int m_replacements = 0;
    QLineSeries *m_areaUpper = nullptr; // the area's edge: owned here, not in the chart
    QAreaSeries *m_area = nullptr;
    QLineSeries *m_downLine = nullptr;
    QLineSeries *m_upLine = nullptr;
    QScatterSeries *m_downPoint = nullptr;
    QScatterSeries *m_upPoint = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QValueAxis *m_valueAxis = nullptr;
    QCategoryAxis *m_categoryAxis = nullptr;
};
