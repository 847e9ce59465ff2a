// The core's DNS cache (GET /v1/dns) and the answer of a flush (POST /v1/dns/flush).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Wire {
class ObjectReader;
}

struct DNSCacheEntry {
    QString name;
    QString type; // the record type
    qint64 ttl = 0;
    QStringList answers;

    // Rows are keyed by record type and name: one name may be cached for several types.
    QString id() const { return type + u':' + name; }

    static DNSCacheEntry fromJson(const Wire::ObjectReader &object);
    bool operator==(const DNSCacheEntry &) const = default;
};

// Its strings and list move as bytes: a list of ten thousand grows and takes insertions by memmove.
Q_DECLARE_TYPEINFO(DNSCacheEntry, Q_RELOCATABLE_TYPE);

struct DNSCache {
    QList<DNSCacheEntry> entries; // in the core's order

    static DNSCache fromJson(const Wire::ObjectReader &object);
    bool operator==(const DNSCache &) const = default;
};

struct DNSFlushResult {
    qint64 flushed = 0; // entries the core dropped

    static DNSFlushResult fromJson(const Wire::ObjectReader &object);
    bool operator==(const DNSFlushResult &) const = default;
};
