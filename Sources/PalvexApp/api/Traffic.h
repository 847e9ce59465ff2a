// Traffic figures: the running totals (GET /v1/traffic), the statistics (GET /v1/stats) and the
// payload of the "traffic" event.
#pragma once

#include <QList>
#include <QString>

namespace Wire {
class ObjectReader;
}

struct Traffic {
    quint64 up = 0; // bytes sent since the core started
    quint64 down = 0; // bytes received since the core started
    qint64 active = 0; // open connections

    static Traffic fromJson(const Wire::ObjectReader &object);
    bool operator==(const Traffic &) const = default;
};

// The rate of one policy in a traffic sample.
struct PolicyRate {
    QString policy;
    quint64 up = 0;
    quint64 down = 0;

    static PolicyRate fromJson(const Wire::ObjectReader &object);
    bool operator==(const PolicyRate &) const = default;
};

// Cumulative bytes of one policy or outbound.
struct TrafficStatsEntry {
    QString name;
    quint64 up = 0;
    quint64 down = 0;

    static TrafficStatsEntry fromJson(const Wire::ObjectReader &object);
    bool operator==(const TrafficStatsEntry &) const = default;
};

// One per-second rate sample of the statistics' history.
struct TrafficStatsPoint {
    quint64 timeMs = 0;
    quint64 up = 0;
    quint64 down = 0;
    QList<PolicyRate> policies;

    static TrafficStatsPoint fromJson(const Wire::ObjectReader &object);
    bool operator==(const TrafficStatsPoint &) const = default;
};

struct TrafficStats {
    quint64 up = 0;
    quint64 down = 0;
    qint64 active = 0;
    QList<TrafficStatsEntry> policies;
    QList<TrafficStatsEntry> nodes; // subscription nodes named by their reference
    QList<TrafficStatsPoint> history; // oldest first

    static TrafficStats fromJson(const Wire::ObjectReader &object);
    bool operator==(const TrafficStats &) const = default;
};

struct TrafficEvent {
    quint64 timeMs = 0;
    quint64 up = 0; // bytes per second
    quint64 down = 0; // bytes per second
    QList<PolicyRate> policies;
    quint64 totalUp = 0;
    quint64 totalDown = 0;
    qint64 active = 0;

    static TrafficEvent fromJson(const Wire::ObjectReader &object);
    bool operator==(const TrafficEvent &) const = default;
};
