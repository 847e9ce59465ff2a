#include "api/PublicIPInfo.h"

#include "api/WireDecoding.h"

PublicIPInfo PublicIPInfo::fromJson(const Wire::ObjectReader &o)
{
    return {
        .ip = o.required<QString>("ip"),
        .country = o.optional<QString>("country"),
        .region = o.optional<QString>("region"),
        .city = o.optional<QString>("city"),
        .isp = o.optional<QString>("isp"),
        .policy = o.required<QString>("policy"),
        .provider = o.required<QString>("provider"),
        .countryCode = o.optional<QString>("country_code"),
    };
}
