/*
 * Decodes a core log event's three required fields into a LogEvent.
 */
#include "api/LogEvent.h"

#include "api/WireDecoding.h"

LogEvent LogEvent::fromJson(const Wire::ObjectReader &o)
{
    return {
        .timeMs = o.required<quint64>("time_ms"),
        .level = o.required<QString>("level"),
        .message = o.required<QString>("message"),
    };
}
