/*
 * Decodes the core's traffic JSON into plain structs, one member per wire key. The running totals,
 * the statistics and the "traffic" event share the "up", "down" and "active" keys. The statistics
 * nest per-policy and per-node entries and a history of samples, and each sample nests per-policy
 * rates. Each nested list is read by its element type's own fromJson.
 */
#include "api/Traffic.h"

#include "api/WireDecoding.h"

Traffic Traffic::fromJson(const Wire::ObjectReader &o)
{
    return {
        .up = o.required<quint64>("up"),
        .down = o.required<quint64>("down"),
        .active = o.required<qint64>("active"),
    };
}

PolicyRate PolicyRate::fromJson(const Wire::ObjectReader &o)
{
    return {
        .policy = o.required<QString>("policy"),
        .up = o.required<quint64>("up"),
        .down = o.required<quint64>("down"),
    };
}

TrafficStatsEntry TrafficStatsEntry::fromJson(const Wire::ObjectReader &o)
{
    return {
        .name = o.required<QString>("name"),
        .up = o.required<quint64>("up"),
        .down = o.required<quint64>("down"),
    };
}

TrafficStatsPoint TrafficStatsPoint::fromJson(const Wire::ObjectReader &o)
{
    // A history sample has the same shape as an event's rate part, without the totals and
    // connection count.
    return {
        .timeMs = o.required<quint64>("time_ms"),
        .up = o.required<quint64>("up"),
        .down = o.required<quint64>("down"),
        .policies = o.required<QList<PolicyRate>>("policies"),
    };
}

TrafficStats TrafficStats::fromJson(const Wire::ObjectReader &o)
{
    return {
        .up = o.required<quint64>("up"),
        .down = o.required<quint64>("down"),
        .active = o.required<qint64>("active"),
        .policies = o.required<QList<TrafficStatsEntry>>("policies"),
        .nodes = o.required<QList<TrafficStatsEntry>>("nodes"),
        .history = o.required<QList<TrafficStatsPoint>>("history"),
    };
}

TrafficEvent TrafficEvent::fromJson(const Wire::ObjectReader &o)
{
    // One event carries both the per-second rates ("up", "down") and the running totals
    // ("total_up", "total_down"), so a listener needs no second call for the totals.
    return {
        .timeMs = o.required<quint64>("time_ms"),
        .up = o.required<quint64>("up"),
        .down = o.required<quint64>("down"),
        .policies = o.required<QList<PolicyRate>>("policies"),
        .totalUp = o.required<quint64>("total_up"),
        .totalDown = o.required<quint64>("total_down"),
        .active = o.required<qint64>("active"),
    };
}
