// The live rate chart of the traffic card: the download rate as a washed area under an accent
// line and the upload rate as a thin line, all linearly interpolated, over three rules and no
// axes. The series and axes are made once; a new list of samples replaces each series' points
// whole, and a list equal to the one shown replaces nothing. (The statistics chart, whose axes
// are labelled, is StatsChartView.)
#pragma once

#include "ActivityCardRules.h"

#include <QChartView>
#include <QList>

class QAreaSeries;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

class RateChartView : public QChartView {
    Q_OBJECT
public:
    explicit RateChartView(QWidget *parent = nullptr);

    // Shows the samples over the range; returns whether the points were replaced.
    bool setSamples(const QList<TrafficRatePoint> &samples, const RateCharts::Range &range);
    const QList<TrafficRatePoint> &samples() const { return m_samples; }
    const RateCharts::Range &range() const { return m_range; }

    // What is drawn, for tests and measurements.
    QAreaSeries *area() const { return m_area; }
    QLineSeries *downLine() const { return m_downLine; }
    QLineSeries *upLine() const { return m_upLine; }
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }
    QValueAxis *hiddenRateAxis() const { return m_valueAxis; }
    // How many times the points were replaced (a measure of the work a tick did).
    int replacements() const { return m_replacements; }

protected:
    void changeEvent(QEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    void restyle();
    void applyRange(const RateCharts::Range &range);

    QList<TrafficRatePoint> m_samples;
    RateCharts::Range m_range;
    bool m_shown = false;
    int m_replacements = 0;
    QLineSeries *m_areaUpper = nullptr; // the area's edge: owned here, not in the chart
    QAreaSeries *m_area = nullptr;
    QLineSeries *m_downLine = nullptr;
    QLineSeries *m_upLine = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QValueAxis *m_valueAxis = nullptr;
};
