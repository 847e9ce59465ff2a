#include "api/PublicIPInfo.h"

#include "api/WireDecoding.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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

bool matches(IPFamily family, const QString &address)
{
    // The text ends at its first NUL, as a C string would.
    QByteArray text = address.toUtf8();
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    unsigned char buffer[sizeof(in6_addr)] = {};
    return ::inet_pton(family == IPFamily::ipv6 ? AF_INET6 : AF_INET, text.constData(), buffer) == 1;
}

QString familyNumber(IPFamily family)
{
    return family == IPFamily::ipv6 ? QStringLiteral("6") : QStringLiteral("4");
}
