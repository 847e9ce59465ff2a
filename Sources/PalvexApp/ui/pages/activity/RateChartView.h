// A rate chart of the activity page: the download rate as a washed area under an accent line and
// the upload rate as a thin line, linearly interpolated. The live style (the traffic card) fills
// its rect over three rules and has no axes; the statistics style (the last 10 minutes) has a time
// axis below and a rate axis on the leading side, each value with a grid line, and marks a single
// sample with points.
//
// It is painted here rather than by a chart framework because it changes every second while the
// window is idle: the rate axis and its labels are laid out only when its values or the size
// change, each time label is laid out once when its tick comes into view (the ticks sit on round
// times, so they slide with the data and only a new one needs text), and a new sample repaints
// the plot and the time labels, not the rate labels. A list of samples equal to the one shown
// replaces nothing.
#pragma once

#include "ActivityCardRules.h"

#include <QHash>
#include <QList>
#include <QPolygonF>
#include <QRegion>
#include <QStaticText>
#include <QWidget>

class RateChartView : public QWidget {
    Q_OBJECT
public:
    static constexpr int desiredTimeTicks = 5;
    static constexpr int labelSpacing = 4; // between time labels; a label that would crowd is left out
    static constexpr int axisGap = 6; // between a label and the plot
    static constexpr double pointSize = 7; // the marks of a single sample

    enum class Style { live, statistics };

    explicit RateChartView(Style style, QWidget *parent = nullptr);
    Style style() const { return m_style; }

    // Shows the samples over the range; returns whether the points were replaced.
    bool setSamples(const QList<TrafficRatePoint> &samples, const RateCharts::Range &range);
    const QList<TrafficRatePoint> &samples() const { return m_samples; }
    const RateCharts::Range &range() const { return m_range; }

    // What is drawn, for tests and measurements.
    // The points of each line (the download line and the upload line have one per sample).
    qsizetype linePoints() const { return m_shown ? m_samples.size() : 0; }
    // A point of the download line as data: milliseconds since the epoch and bytes per second.
    QPointF downPoint(qsizetype i) const
    {
        return { double(m_samples.at(i).time.toMSecsSinceEpoch()), m_samples.at(i).down };
    }
    // The points marking a single sample, per direction (none for two samples or more, none live).
    qsizetype markedPoints() const
    {
        return m_style == Style::statistics && m_shown && m_samples.size() == 1 ? 1 : 0;
    }
    // The rate axis: its top and the labels of its values, bottom up (no labels live).
    double rateAxisTop() const { return m_range.top; }
    const QList<double> &rateAxisValues() const { return m_axisValues; }
    QStringList rateAxisLabels() const;
    // The times the time axis marks now, as milliseconds since the epoch, and the labels shown.
    QList<qint64> timeTicks() const;
    QStringList timeLabels() const;
    // The step between time ticks for a span, in seconds: a round step giving at most `desired` steps.
    static qint64 timeStep(qint64 spanSeconds, int desired = desiredTimeTicks);
    // How many times the points were replaced, and how many times the axes were laid out.
    int replacements() const { return m_replacements; }
    int layouts() const { return m_layouts; }
    // The plot area, inside the axes' labels.
    QRectF plotRect() const { return m_plot; }
    // The part of the chart a new sample repaints while the rate axis holds.
    QRegion movingArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Label {
        double value = 0;
        QStaticText text;
    };
    void relayout();
    void placeTimeLabels() const;
    void buildLines() const;
    double xOf(qint64 ms) const;
    double yOf(double rate) const;

    Style m_style;
    QList<TrafficRatePoint> m_samples;
    RateCharts::Range m_range;
    QList<double> m_axisValues;
    bool m_shown = false;
    int m_replacements = 0;
    int m_layouts = 0;

    // Laid out by relayout().
    QFont m_font;
    QList<Label> m_rateLabels;
    double m_labelHeight = 0;
    QRectF m_plot;

    // Time labels by their tick, made once per tick; the shown ticks follow the range.
    mutable QHash<qint64, QStaticText> m_timeTexts;
    mutable QList<std::pair<qint64, double>> m_timePlaces; // tick and left edge of each shown label
    mutable bool m_timeDirty = true;
    // The lines in widget coordinates, made again after a new sample, range or size.
    mutable QPolygonF m_down;
    mutable QPolygonF m_up;
    mutable bool m_linesDirty = true;
};
