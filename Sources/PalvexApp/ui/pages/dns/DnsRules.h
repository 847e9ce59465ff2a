// What the DNS cache page shows of a read: the rows a search leaves, in name then type order, and
// the footer's count.
#pragma once

#include "api/DNSCache.h"

#include <QList>
#include <QString>

namespace DnsRules {

// The search without white space at both ends.
QString query(const QString &search);
// Whether the name, the type or an answer contains the query, ignoring case in the user's
// locale; the TTL is not searched. An empty query matches.
bool matches(const DNSCacheEntry &entry, const QString &query);
// By name, then type, in the order of their scalar values; stable.
bool before(const DNSCacheEntry &a, const DNSCacheEntry &b);
// Whether two entries have one key: name and type.
bool sameKey(const DNSCacheEntry &a, const DNSCacheEntry &b);
// Whether the entries are already sorted as `before`; an unsorted list usually shows it within
// its first few entries.
bool inOrder(const QList<DNSCacheEntry> &entries);
// The entries sorted as `before` (a read is sorted once, off the main thread).
QList<DNSCacheEntry> sorted(QList<DNSCacheEntry> entries);
// The entries the query leaves of entries already sorted, in their order.
QList<DNSCacheEntry> matching(const QList<DNSCacheEntry> &sortedEntries, const QString &query);
// The entries the query leaves, sorted as `before`.
QList<DNSCacheEntry> visible(const QList<DNSCacheEntry> &entries, const QString &query);

QString answersText(const DNSCacheEntry &entry);
QString ttlText(const DNSCacheEntry &entry);
// "显示 3 / 10 条缓存", untranslated.
QString shownText(qsizetype visible, qsizetype total);

} // namespace DnsRules
