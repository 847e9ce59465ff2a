#include "api/DNSCache.h"

#include "api/WireDecoding.h"

namespace {

// A cache of ten thousand rows names a handful of record types: the common ones share one string
// instead of each row allocating its own.
QString recordType(const Wire::ObjectReader &o)
{
    static const QString common[] = { QStringLiteral("A"), QStringLiteral("AAAA"), QStringLiteral("CNAME"),
        QStringLiteral("HTTPS"), QStringLiteral("SVCB"), QStringLiteral("MX"), QStringLiteral("TXT"), QStringLiteral("NS"),
        QStringLiteral("PTR"), QStringLiteral("SRV") };
    if (const boost::json::value *v = o.find("type"); v && v->is_string()) {
        const boost::json::string &text = v->get_string();
        for (const QString &type : common)
            if (QLatin1StringView(text.data(), qsizetype(text.size())) == type)
                return type;
    }
    return o.required<QString>("type"); // anything else, and what is missing or wrong, as before
}

} // namespace

DNSCacheEntry DNSCacheEntry::fromJson(const Wire::ObjectReader &o)
{
    return {
        .name = o.required<QString>("name"),
        .type = recordType(o),
        .ttl = o.required<qint64>("ttl"),
        .answers = o.required<QStringList>("answers"),
    };
}

DNSCache DNSCache::fromJson(const Wire::ObjectReader &o)
{
    return { .entries = o.required<QList<DNSCacheEntry>>("entries") };
}

DNSFlushResult DNSFlushResult::fromJson(const Wire::ObjectReader &o)
{
    return { .flushed = o.required<qint64>("flushed") };
}
