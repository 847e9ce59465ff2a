/*
 * Plain functions shared by the page, its model and its sorting worker: how entries are ordered
 * and identified, how a search filters them, and how their fields and counts become text. sorted
 * takes its list by value and touches no shared state, so it can run on a worker thread.
 */
#include "DnsRules.h"

#include "DnsTexts.h"

#include "Platform/ScalarOrder.h"

#include <QLocale>

#include <algorithm>
#include <vector>

namespace DnsRules {

QString query(const QString &search)
{
    return search.trimmed();
}

bool matches(const DNSCacheEntry &entry, const QString &query)
{
    if (query.isEmpty())
        return true;
    const QLocale locale;
    const QString needle = locale.toLower(query);
    const auto hit = [&](const QString &candidate) { return locale.toLower(candidate).contains(needle); };
    if (hit(entry.name) || hit(entry.type))
        return true;
    return std::any_of(entry.answers.cbegin(), entry.answers.cend(), hit);
}

// The name decides first, and the type only breaks ties, so the A and AAAA rows of one name sit
// next to each other.
bool before(const DNSCacheEntry &a, const DNSCacheEntry &b)
{
    const int byName = ScalarOrder::compare(a.name, b.name);
    if (byName != 0)
        return byName < 0;
    return ScalarOrder::less(a.type, b.type);
}

// Uses the same two fields as before, so entries that are equal for ordering are also the same row
// for the model.
bool sameKey(const DNSCacheEntry &a, const DNSCacheEntry &b)
{
    return a.name == b.name && a.type == b.type;
}

bool inOrder(const QList<DNSCacheEntry> &entries)
{
    return std::is_sorted(entries.cbegin(), entries.cend(), before);
}

QList<DNSCacheEntry> sorted(QList<DNSCacheEntry> entries)
{
    // A list already in order comes back as it was given.
    if (inOrder(entries))
        return entries;
    // The sort moves pointers, not whole entries, then each entry moves once.
    std::vector<DNSCacheEntry *> order;
    order.reserve(size_t(entries.size()));
    for (DNSCacheEntry &entry : entries)
        order.push_back(&entry);
    // stable_sort keeps the core's order among entries with the same name and type.
    std::stable_sort(order.begin(), order.end(), [](const DNSCacheEntry *a, const DNSCacheEntry *b) {
        return before(*a, *b);
    });
    QList<DNSCacheEntry> result;
    result.reserve(entries.size());
    for (DNSCacheEntry *entry : order)
        result.append(std::move(*entry));
    return result;
}

QList<DNSCacheEntry> matching(const QList<DNSCacheEntry> &sortedEntries, const QString &query)
{
    // An empty query returns the whole list, which QList shares instead of copying.
    if (query.isEmpty())
        return sortedEntries;
    QList<DNSCacheEntry> rows;
    for (const DNSCacheEntry &entry : sortedEntries) {
        if (matches(entry, query))
            rows.append(entry);
    }
    return rows;
}

QList<DNSCacheEntry> visible(const QList<DNSCacheEntry> &entries, const QString &query)
{
    return matching(sorted(entries), query);
}

QString answersText(const DNSCacheEntry &entry)
{
    return entry.answers.join(QStringLiteral(", "));
}

QString ttlText(const DNSCacheEntry &entry)
{
    // Example: a TTL of 300 becomes "300" followed by the seconds suffix, which the model then
    // translates.
    return QString::number(entry.ttl) + DnsTexts::secondsSuffix;
}

QString shownText(qsizetype visible, qsizetype total)
{
    return DnsTexts::shownPrefix + QString::number(visible) + DnsTexts::shownSeparator + QString::number(total)
        + DnsTexts::shownSuffix;
}

} // namespace DnsRules
