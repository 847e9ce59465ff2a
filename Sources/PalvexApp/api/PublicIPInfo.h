// The exit address of a policy as the core reports it (GET /v1/ip-info).
#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace Wire {
class ObjectReader;
}

enum class IPFamily { ipv4, ipv6 };

inline size_t qHash(IPFamily family, size_t seed = 0)
{
    return ::qHash(int(family), seed);
}

struct PublicIPInfo {
    QString ip {};
    std::optional<QString> country {};
    std::optional<QString> region {};
    std::optional<QString> city {};
    std::optional<QString> isp {};
    QString policy {}; // the policy the lookup went through
    QString provider {}; // the lookup service
    std::optional<QString> countryCode {};

    static PublicIPInfo fromJson(const Wire::ObjectReader &object);
    bool operator==(const PublicIPInfo &) const = default;

    // Country, region and city, trimmed, "臺" written "台", blanks and repeats dropped, joined
    // with " · "; the country is named in English or Simplified Chinese from its code, else as the
    // core gave it. Taiwan is named "中国台湾" ("Taiwan" in English). Empty when nothing is known.
    QString location(bool english) const;
    // The flag emoji of the country (Taiwan's is CN's): none without a known two-letter code.
    std::optional<QString> flag() const;
    // Whether the code or the country name Taiwan (the forms 台湾 and 臺灣 only).
    bool namesTaiwan() const;
};

// Whether `address` is a numeric address of the family, exactly as inet_pton reads it: no trimming,
// no zone suffix, no host names; a text holding a NUL is none (a C string would end there and
// pass what comes before it).
bool matches(IPFamily family, const QString &address);
// "4" or "6": what the core is told in `family`.
QString familyNumber(IPFamily family);
