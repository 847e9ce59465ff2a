/*
 * Decodes one recent-connection record, sharing repeated policy, rule and outbound names, and
 * formats its start time for display.
 */
#include "api/Connection.h"

#include "api/NamePool.h"
#include "api/WireDecoding.h"

#include <QDateTime>

Connection Connection::fromJson(const Wire::ObjectReader &o)
{
    // Read once because it fills both timeMs and the display time, which is local time as
    // HH:mm:ss.
    const qint64 timeMs = o.required<qint64>("time_ms");
    return {
        .id = o.required<qint64>("id"),
        .network = o.required<QString>("network"),
        .target = o.required<QString>("target"),
        .src = o.optional<QString>("src"),
        // Names repeat across records and may be megabytes long: one copy serves them all.
        .policy = NamePool::shared(o.required<QString>("policy")),
        .rule = NamePool::shared(o.required<QString>("rule")),
        .outbound = NamePool::shared(o.required<QString>("outbound")),
        .process = o.optional<QString>("process"),
        .up = o.optional<quint64>("up"),
        .down = o.optional<quint64>("down"),
        .timeMs = timeMs,
        .time = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime().toString(QStringLiteral("HH:mm:ss")),
    };
}
