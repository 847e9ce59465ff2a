/*
 * Decodes the core's exit-address report and turns it into display text. location() builds the
 * place line and flag() the emoji. Both consult namesTaiwan() first, so that rule overrides
 * whatever the country code would give. matches() and familyNumber() serve callers that pick an
 * address family.
 */
#include "api/PublicIPInfo.h"

#include "api/RegionNames.h"
#include "api/WireDecoding.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace Qt::StringLiterals;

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

bool PublicIPInfo::namesTaiwan() const
{
    // The code is compared upper-cased, so "tw" counts as well.
    if (countryCode && countryCode->toUpper() == u"TW"_s)
        return true;
    if (!country)
        return false;
    return country->contains(u"taiwan"_s, Qt::CaseInsensitive) || country->contains(u"台湾"_s)
        || country->contains(u"臺灣"_s);
}

QString PublicIPInfo::location(bool english) const
{
    const QString code = countryCode ? countryCode->toUpper() : QString();
    std::optional<QString> countryPart = country;
    // Order of preference: the Taiwan naming, then ICU's name for the code, then the country text
    // as the core sent it.
    if (namesTaiwan())
        countryPart = english ? u"Taiwan"_s : u"中国台湾"_s;
    else if (!code.isEmpty())
        if (std::optional<QString> named = RegionNames::name(code, english))
            countryPart = std::move(named);

    QStringList kept;
    for (const std::optional<QString> &part : { countryPart, region, city }) {
        if (!part)
            continue;
        // Example: code "TW", region "臺北" and city "臺北 " give "中国台湾 · 台北" in Chinese; after
        // trimming and the 臺 replacement, region and city are equal, so one is dropped.
        const QString text = part->trimmed().replace(u'臺', u'台');
        if (!text.isEmpty() && !kept.contains(text))
            kept.append(text);
    }
    return kept.join(u" · "_s);
}

std::optional<QString> PublicIPInfo::flag() const
{
    QString code;
    if (namesTaiwan())
        code = u"CN"_s;
    else if (countryCode)
        code = countryCode->toUpper();
    else
        return std::nullopt;
    if (code.size() != 2 || !RegionNames::supportedCodes().contains(code))
        return std::nullopt;
    QString emoji;
    for (const QChar letter : code) {
        if (letter < u'A' || letter > u'Z')
            return std::nullopt;
        // 'A' (0x41) + 0x1F1A5 is U+1F1E6, the regional indicator A; "JP" becomes U+1F1EF U+1F1F5,
        // which renders as the flag.
        const char32_t indicator = letter.unicode() + 0x1F1A5;
        emoji += QString::fromUcs4(&indicator, 1);
    }
    return emoji;
}

bool matches(IPFamily family, const QString &address)
{
    if (address.contains(QChar(u'\0')))
        return false;
    const QByteArray text = address.toUtf8();
    // Sized for an IPv6 address, which also holds an IPv4 one; only the return value is used.
    unsigned char buffer[sizeof(in6_addr)] = {};
    // inet_pton returns 1 only for a valid address, so 0 (not an address) and -1 (bad family) both
    // count as no match; constData is NUL-terminated, so the whole text is read.
    return ::inet_pton(family == IPFamily::ipv6 ? AF_INET6 : AF_INET, text.constData(), buffer) == 1;
}

QString familyNumber(IPFamily family)
{
    return family == IPFamily::ipv6 ? QStringLiteral("6") : QStringLiteral("4");
}
