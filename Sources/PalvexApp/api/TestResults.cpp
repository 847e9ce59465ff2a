/*
 * Decodes the core's latency-test JSON into NodeTestResult and GroupTestResult, one member per
 * snake_case key such as "connect_ms" and "test_url".
 */
#include "api/TestResults.h"

#include "api/WireDecoding.h"

NodeTestResult NodeTestResult::fromJson(const Wire::ObjectReader &o)
{
    return {
        .node = o.required<QString>("node"),
        .outbound = o.optional<QString>("outbound"),
        .ok = o.required<bool>("ok"),
        .connectMs = o.optional<quint64>("connect_ms"),
        .latencyMs = o.optional<qint64>("latency_ms"),
        .status = o.optional<qint64>("status"),
        .error = o.optional<QString>("error"),
        .testURL = o.optional<QString>("test_url"),
    };
}

GroupTestResult GroupTestResult::fromJson(const Wire::ObjectReader &o)
{
    // Each entry of "results" is read as a GroupOption, one per option of the tested group.
    return {
        .tested = o.required<QString>("tested"),
        .selected = o.required<QString>("selected"),
        .results = o.required<QList<GroupOption>>("results"),
        .testURL = o.optional<QString>("test_url"),
    };
}
