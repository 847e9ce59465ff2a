#include "api/DNSCache.h"

#include "api/WireDecoding.h"

DNSCacheEntry DNSCacheEntry::fromJson(const Wire::ObjectReader &o)
{
    return {
        .name = o.required<QString>("name"),
        .type = o.required<QString>("type"),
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
