/*
 * Widget-free layout and chart rules. slotWidths splits a row into five slots. RateCharts derives
 * time and rate ranges, a 1-2-5 axis in byte units and the peak text. TrafficStatsRules picks the
 * chart samples, drops a policy the statistics no longer name, builds the sorted totals rows and
 * sizes the table. Each function depends only on its arguments.
 */
#include "ActivityCardRules.h"

#include "engine/FormatBytes.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace DashboardRoute {

std::array<double, 5> slotWidths(double width, double leadingNeed, double trailingNeed)
{
    // Subtracts the two 1-wide dividers; a NaN width counts as 0, and a width below 2 clamps to 0.
    const double w = std::isnan(width) ? 0 : std::max(0.0, width - 2);
    const double quarter = w * 0.25;
    // Growth is what a side needs beyond its quarter; a NaN need adds nothing.
    const auto growth = [quarter](double need) { return std::isnan(need) ? 0.0 : std::max(0.0, need - quarter); };
    double leading = growth(leadingNeed);
    double trailing = growth(trailingNeed);
    // The middle gives up at most its second quarter, shared in proportion to what each side lacks.
    const double wanted = leading + trailing;
    // E.g. width 902 gives w 900 and quarter 225; needs of 300 and 400 want 75 + 175 = 250 > 225,
    // so both scale by 0.9 to 67.5 and 157.5, giving {292.5, 1, 225, 1, 382.5}.
    if (wanted > quarter) {
        leading *= quarter / wanted;
        trailing *= quarter / wanted;
    }
    return {quarter + leading, 1, w * 0.5 - leading - trailing, 1, quarter + trailing};
}

} // namespace DashboardRoute

namespace RateCharts {
namespace {

Range range(const QList<TrafficRatePoint> &samples, const QDateTime &now, qint64 span, double headroom, bool stretch)
{
    Range r;
    // The last sample's time is taken as the chart's end.
    r.end = samples.isEmpty() ? now : samples.last().time;
    const QDateTime candidate = r.end.addSecs(-span);
    r.start = candidate;
    // For the live chart, a history shorter than the span moves the start up to the first sample,
    // but only while it stays before the end. E.g. end 12:00:59 and first sample 12:00:40 give
    // start 12:00:40; a single sample keeps the full span.
    if (stretch && !samples.isEmpty()) {
        const QDateTime later = std::max(candidate, samples.first().time);
        if (later < r.end)
            r.start = later;
    }
    // Never below floorRate, even without samples; e.g. a peak of 10000 in the live chart gives
    // 12000.
    r.top = std::max(floorRate, headroom * peak(samples));
    return r;
}

} // namespace

double peak(const QList<TrafficRatePoint> &samples)
{
    double p = 0;
    for (const TrafficRatePoint &s : samples)
        p = std::max({p, s.up, s.down});
    return p;
}

Range liveRange(const QList<TrafficRatePoint> &history, const QDateTime &now)
{
    return range(history, now, liveSpanSeconds, liveHeadroom, true);
}

Range statsRange(const QList<TrafficRatePoint> &samples, const QDateTime &now)
{
    return range(samples, now, statsSpanSeconds, statsHeadroom, false);
}

RateUnitFormatter peakFormatter()
{
    return {1024, 1, false, 0};
}

QString peakText(RateUnitFormatter &formatter, double peak)
{
    const FormattedRate f = formatter.format(peak);
    return u"峰值 "_s + f.number + u' ' + f.unit + u"/s"_s;
}

QList<double> rateAxisValues(double top, int desired)
{
    QList<double> values;
    // A non-finite or non-positive top, or desired below 1, yields the single value 0.
    if (!std::isfinite(top) || top <= 0 || desired < 1)
        return {0};
    // The byte unit the labels will use, then a 1-2-5 step within it.
    double unit = 1024;
    // Climbs in 1024 steps while the next unit still fits under top, stopping at 1024^4; e.g. top
    // 3,000,000 settles on 1,048,576.
    while (unit * 1024 <= top && unit < std::pow(1024.0, 4))
        unit *= 1024;
    double step = unit;
    static constexpr double multiples[] = {1, 2, 5};
    // Tries steps from smallest to largest and keeps the first that needs at most `desired`
    // intervals. For top 3,000,000 and desired 4, a 0.5-unit step needs 5.7 intervals and a 1-unit
    // step needs 2.86, so the values are 0, 1048576 and 2097152. If nothing fits, the step stays
    // one unit.
    for (double decade = 0.001; decade <= 1000; decade *= 10) {
        bool found = false;
        for (double m : multiples) {
            const double candidate = m * decade * unit;
            if (top / candidate <= desired) {
                step = candidate;
                found = true;
                break;
            }
        }
        if (found)
            break;
    }
    // The 1e-9 slack keeps a top that is a step multiple, up to rounding, as the last value.
    for (double v = 0; v <= top * (1 + 1e-9); v += step)
        values.append(v);
    return values;
}

QString rateAxisLabel(double value)
{
    if (std::isnan(value))
        return {};
    return formatBytes(value) + u"/s"_s;
}

} // namespace RateCharts

namespace TrafficStatsRules {

QStringList policyNames(const std::optional<TrafficStats> &stats)
{
    return stats ? TrafficStatsCharts::policyNames(*stats) : QStringList();
}

std::optional<QString> effectivePolicy(const std::optional<QString> &picked, const QStringList &names)
{
    // A pick the statistics no longer name falls back to none, meaning all traffic.
    if (picked && names.contains(*picked))
        return picked;
    return std::nullopt;
}

QList<TrafficRatePoint> samples(bool fallback, const std::optional<TrafficStats> &stats,
    const QList<TrafficRatePoint> &ownHistory, const std::optional<QString> &policy)
{
    // The fallback wins even when statistics are present.
    if (fallback)
        return ownHistory;
    if (!stats)
        return {};
    return TrafficStatsCharts::rates(*stats, policy);
}

QList<TotalRow> totals(const std::optional<TrafficStats> &stats, bool fallback, const std::optional<Traffic> &traffic)
{
    QList<TotalRow> rows;
    if (stats) {
        rows.append({std::nullopt, stats->up, stats->down});
        QList<std::pair<QByteArray, const TrafficStatsEntry *>> keyed;
        keyed.reserve(stats->policies.size());
        for (const TrafficStatsEntry &entry : stats->policies)
            keyed.append({entry.name.normalized(QString::NormalizationForm_C).toUtf8(), &entry});
        // Stable, so names with equal keys keep the statistics' order.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[key, entry] : keyed)
            rows.append({entry->name, entry->up, entry->down});
    } else if (fallback && traffic) {
        rows.append({std::nullopt, traffic->up, traffic->down});
    }
    return rows;
}

int tableHeight(int rows)
{
    // Negative counts act as 0; e.g. 12 rows give 8 × 30 + 32 = 272, and 0 rows give 32.
    return std::min(std::max(rows, 0), visibleRows) * rowHeight + headerHeight;
}

} // namespace TrafficStatsRules
