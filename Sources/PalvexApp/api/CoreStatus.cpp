#include "api/CoreStatus.h"

#include "api/WireDecoding.h"

CoreStatus CoreStatus::fromJson(const Wire::ObjectReader &o)
{
    return {
        .pid = o.required<qint32>("pid"),
        .uid = o.required<quint32>("uid"),
        .enhancedMode = o.required<bool>("enhanced_mode"),
        .config = o.required<QString>("config"),
    };
}
