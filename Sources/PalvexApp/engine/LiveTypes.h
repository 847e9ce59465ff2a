// Small values of the live data that Core publishes: displayed rates, chart points, the source of
// the rates and the notices of subscription updates. The live-data operations fill them.
#pragma once

#include "api/SubscriptionModels.h"
#include "api/Traffic.h"

#include <QDateTime>
#include <QString>

// A rate as the views print it: a number and its unit.
struct FormattedRate {
    QString number = QStringLiteral("0");
    QString unit = QStringLiteral("KB");

    bool operator==(const FormattedRate &) const = default;
};

// One direction of the smoothed rate shown to the user. A fresh one shows no traffic yet.
struct DisplayedRate {
    FormattedRate formatted;
    QString menuText = QStringLiteral("0 KB/s");

    bool operator==(const DisplayedRate &) const = default;
};

struct DisplayedRates {
    DisplayedRate up;
    DisplayedRate down;

    bool operator==(const DisplayedRates &) const = default;
};

// One point of a rate chart, in bytes per second.
struct TrafficRatePoint {
    QDateTime time;
    double up = 0;
    double down = 0;

    bool operator==(const TrafficRatePoint &) const = default;
};

// One per-policy rate sample: the statistics' history point, also built from traffic events.
using TrafficStatsSample = TrafficStatsPoint;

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

    bool operator==(const SubscriptionNotice &) const = default;
};
