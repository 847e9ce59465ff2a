// The live traffic card: the download and upload rates as two calm numbers that change at most
// every two seconds of sample time, a chart of the last 60 rate samples, and the samples' peak in
// the header. It follows Core's traffic and run state and shows only what changed.
#pragma once

#include "DashboardCard.h"

#include "engine/LiveTypes.h"

#include <QDateTime>

#include <functional>
#include <optional>

class Core;
class QVariantAnimation;
class RateChartView;
class TokenLabel;

// One column of the rates row: the number and its unit per second, over a coloured dot and the
// direction's title. A new number cross-fades in (0.25 s, ease-out).
class RateColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int valueWidth = 150;
    static constexpr int numberSize = 24;

    RateColumn(const QString &title, DS::ColorToken dot, QWidget *parent = nullptr);
    void setRate(const FormattedRate &rate);
    const FormattedRate &rate() const { return m_rate; }
    // The number and unit as shown: "1.5", "MB/s" (translated).
    QString numberText() const;
    QString unitText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_title;
    DS::ColorToken m_dot;
    FormattedRate m_rate;
    QString m_previousNumber;
    double m_fade = 1; // 1: the new number fully shown
    QVariantAnimation *m_animation = nullptr;
};

class TrafficCard : public DashboardCard {
    Q_OBJECT
public:
    explicit TrafficCard(const Core &core, QWidget *parent = nullptr);

    // The current time, for the chart's range while there are no samples (tests fix it).
    void setClock(std::function<QDateTime()> clock);
    // Reads Core again and changes what differs.
    void refresh();

    RateColumn *downColumn() const { return m_downColumn; }
    RateColumn *upColumn() const { return m_upColumn; }
    RateChartView *chart() const { return m_chart; }
    const QString &peakText() const { return m_peakText; }
    // The centred hint over the chart, or "" when none shows.
    QString overlayText() const;
    const DashboardRateSampler &calmRates() const { return m_calm; }

private:
    const Core &m_core;
    std::function<QDateTime()> m_clock;
    DashboardRateSampler m_calm;
    RateUnitFormatter m_peakFormatter;
    QString m_peakText = QStringLiteral("0 B/s");
    bool m_started = false;
    std::optional<QDateTime> m_newest;
    double m_peak = 0;
    bool m_running = false;
    QString m_overlay;
    RateColumn *m_downColumn = nullptr;
    RateColumn *m_upColumn = nullptr;
    RateChartView *m_chart = nullptr;
    TokenLabel *m_overlayLabel = nullptr;
    QWidget *m_chartBox = nullptr;
};
