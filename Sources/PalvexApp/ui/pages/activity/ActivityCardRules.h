// What the activity cards decide, without any widget: the route row's slots, both rate charts'
// ranges and axes, the peak text, the statistics section's samples, totals and selection, and the
// totals table's height. The cards draw what these return.
#pragma once

#include "api/Traffic.h"
#include "engine/LiveTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace DashboardRoute {

// The width a row answers when the width is left open.
inline constexpr double unspecifiedWidth = 900;
// A quarter, a 1-wide divider, a half, a divider, a quarter of the row's width less the dividers
// (never below 0; a width that is not a number counts as 0). A side slot whose cell needs more
// than its quarter (`leadingNeed`, `trailingNeed`) grows to hold it whole, taking from the half,
// which keeps at least a quarter: the sides hold short states, the middle a name that elides.
std::array<double, 5> slotWidths(double width, double leadingNeed = 0, double trailingNeed = 0);

} // namespace DashboardRoute

namespace RateCharts {

// The time and rate ranges a chart shows.
struct Range {
    QDateTime start;
    QDateTime end;
    double top = 0; // bytes per second; the bottom is 0

    bool operator==(const Range &) const = default;
};

// The greatest upload or download rate of the samples; 0 without samples.
double peak(const QList<TrafficRatePoint> &samples);

// The live chart: the 59 seconds up to the newest sample (now without samples), shorter when the
// history is, and 0 to the greater of 1 KB/s and 1.2 × the peak.
inline constexpr qint64 liveSpanSeconds = 59;
inline constexpr double liveHeadroom = 1.2;
Range liveRange(const QList<TrafficRatePoint> &history, const QDateTime &now);

// The statistics chart: the 600 seconds up to the newest sample (now without samples), and 0 to
// the greater of 1 KB/s and 1.1 × the peak.
inline constexpr qint64 statsSpanSeconds = 600;
inline constexpr double statsHeadroom = 1.1;
Range statsRange(const QList<TrafficRatePoint> &samples, const QDateTime &now);

inline constexpr double floorRate = 1024;

// "峰值 " followed by the peak formatted with `formatter` (which keeps its unit between calls):
// number, a space, unit and "/s".
QString peakText(RateUnitFormatter &formatter, double peak);
// The formatter of the peak text: radix 1024, KB the smallest unit, starting at B.
RateUnitFormatter peakFormatter();

// About four round values from 0 up to `top`, in steps of 1, 2 or 5 times a power of ten of a
// byte unit (1 KB, 2 KB, 5 KB, 10 KB … 1 MB …), so that the labels read as whole numbers.
QList<double> rateAxisValues(double top, int desired = 4);
// formatBytes(value) + "/s"; an empty text for a value that is not a number.
QString rateAxisLabel(double value);

} // namespace RateCharts

namespace TrafficStatsRules {

// One row of the totals table; no name is the overall row.
struct TotalRow {
    std::optional<QString> name;
    quint64 up = 0;
    quint64 down = 0;

    bool operator==(const TotalRow &) const = default;
};

// Every policy of the statistics, once each, in code-point order; none without statistics.
QStringList policyNames(const std::optional<TrafficStats> &stats);
// The picked policy while the statistics still name it, else none (all traffic).
std::optional<QString> effectivePolicy(const std::optional<QString> &picked, const QStringList &names);
// The application's own samples in the fallback; else the statistics' history for the policy.
QList<TrafficRatePoint> samples(bool fallback, const std::optional<TrafficStats> &stats,
    const QList<TrafficRatePoint> &ownHistory, const std::optional<QString> &policy);
// The overall row and one row per policy (code-point order, stable) from the statistics; else,
// in the fallback, the overall row of the traffic counters; else nothing.
QList<TotalRow> totals(const std::optional<TrafficStats> &stats, bool fallback, const std::optional<Traffic> &traffic);
// min(rows, 8) × 30 + 32: the header and eight rows; more rows scroll.
inline constexpr int rowHeight = 30;
inline constexpr int headerHeight = 32;
inline constexpr int visibleRows = 8;
int tableHeight(int rows);

} // namespace TrafficStatsRules
