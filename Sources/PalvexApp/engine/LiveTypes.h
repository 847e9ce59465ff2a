// Small values of the live data that Core publishes: displayed rates, chart points, the source of
// the rates and the notices of subscription updates. The live-data operations fill them.
#pragma once

#include "api/SubscriptionModels.h"
#include "api/Traffic.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A rate as the views print it: a number and its unit.
struct FormattedRate {
    QString number = QStringLiteral("0");
    QString unit = QStringLiteral("KB");

    bool operator==(const FormattedRate &) const = default;
};

// Halves the distance to each new rate; a rate falls to zero only after two zero samples in a row,
// so one quiet second does not make the display flicker.
struct RateSmoother {
    double value = 0;
    bool seeded = false;
    int zeroTicks = 0; // zero samples in a row, at most 2

    // A non-finite sample returns the last value and changes nothing; a negative one counts as 0.
    double update(double x);
    bool operator==(const RateSmoother &) const = default;
};

// Scales a rate to B…TB and keeps its unit until the value has clearly fallen below it (90 %).
struct RateUnitFormatter {
    double radix = 1024; // 1024 or 1000
    int minimumUnit = 1; // 1 = KB
    bool fixedWidth = false; // at most three digits, no decimals (the menu bar)
    int unitIndex = 0; // the unit the last call chose

    static constexpr int largestUnit = 4; // "TB"

    FormattedRate format(double x);
    bool operator==(const RateUnitFormatter &) const = default;
};

// One direction of the smoothed rate shown to the user. A fresh one shows no traffic yet.
struct DisplayedRate {
    RateSmoother smoother;
    RateUnitFormatter formatter { 1024, 1, false, 0 };
    RateUnitFormatter menuFormatter { 1000, 1, true, 0 };
    FormattedRate formatted;
    QString menuText = QStringLiteral("0 KB/s");

    // Smooths the sample and formats the result for cards and for the menu bar; tells whether the
    // shown texts changed.
    bool update(double sample);
    bool operator==(const DisplayedRate &) const = default;
};

struct DisplayedRates {
    DisplayedRate up;
    DisplayedRate down;

    // Tells whether a shown text of either direction changed.
    bool update(double upRate, double downRate)
    {
        const bool upChanged = up.update(upRate);
        return down.update(downRate) || upChanged;
    }
    bool operator==(const DisplayedRates &) const = default;
};

// One point of a rate chart, in bytes per second.
struct TrafficRatePoint {
    QDateTime time;
    double up = 0;
    double down = 0;

    bool operator==(const TrafficRatePoint &) const = default;
};

// Averages the rates it is fed and publishes the average at most every two seconds, so that a
// card shows calm numbers.
struct DashboardRateSampler {
    DisplayedRates rates;
    std::optional<QDateTime> lastPublished;
    double up = 0;
    double down = 0;
    int count = 0;

    static constexpr qint64 publishEveryMs = 2000;

    // A sample dated before the last publication (the clock went back) starts afresh.
    void record(double upRate, double downRate, const QDateTime &at);
    bool operator==(const DashboardRateSampler &) const = default;
};

// One per-policy rate sample: the statistics' history point, also built from traffic events.
using TrafficStatsSample = TrafficStatsPoint;

// Chart views of the statistics.
namespace TrafficStatsCharts {
// Every policy named by the totals or by a history sample, once each, in code-point order.
QStringList policyNames(const TrafficStats &stats);
// One point per history sample at time_ms: the totals, or the first rate of `policy` in that
// sample (0 and 0 when it has none).
QList<TrafficRatePoint> rates(const TrafficStats &stats, const std::optional<QString> &policy);
} // namespace TrafficStatsCharts

// Whether the event stream or the traffic poll feeds the rates; revision grows on every switch.
struct LiveRateSource {
    bool connected = false;
    quint64 revision = 0;

    bool operator==(const LiveRateSource &) const = default;
};

// Nodes that a subscription update added or removed, not yet seen by the user.
struct SubscriptionNotice {
    QString source; // the subscription's name
    SubscriptionStatus::Change change;

    // "<source>|<at>": coarser than equality (two lists of one update share it).
    QString id() const;
    // "新增 N 个节点", "移除 N 个节点", both joined by "，", or "" when both lists are empty; untranslated.
    QString summary() const;

    bool operator==(const SubscriptionNotice &) const = default;
};
// The source, then the change: agrees with equality (not with the coarser id).
size_t qHash(const SubscriptionNotice &notice, size_t seed = 0);
