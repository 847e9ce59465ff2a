/*
 * Decodes the core's run state, deriving privilege when the core omits it.
 */
#include "api/CoreStatus.h"

#include "api/WireDecoding.h"

CoreStatus CoreStatus::fromJson(const Wire::ObjectReader &o)
{
    // Read first, so a missing "privileged" can fall back to uid == 0.
    const auto uid = o.required<quint32>("uid");
    return {
        .pid = o.required<qint32>("pid"),
        .uid = uid,
        .enhancedMode = o.required<bool>("enhanced_mode"),
        .config = o.required<QString>("config"),
        .privileged = o.optional<bool>("privileged").value_or(uid == 0),
    };
}
