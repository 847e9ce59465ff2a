#include "DnsRules.h"

#include "DnsTexts.h"

#include "Platform/ScalarOrder.h"

#include <QLocale>

#include <algorithm>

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

bool before(const DNSCacheEntry &a, const DNSCacheEntry &b)
{
    const int byName = ScalarOrder::compare(a.name, b.name);
    if (byName != 0)
        return byName < 0;
    return ScalarOrder::less(a.type, b.type);
}

QList<DNSCacheEntry> visible(const QList<DNSCacheEntry> &entries, const QString &query)
{
    QList<DNSCacheEntry> rows;
    rows.reserve(entries.size());
    for (const DNSCacheEntry &entry : entries) {
        if (matches(entry, query))
            rows.append(entry);
    }
    std::stable_sort(rows.begin(), rows.end(), before);
    return rows;
}

QString answersText(const DNSCacheEntry &entry)
{
    return entry.answers.join(QStringLiteral(", "));
}

QString ttlText(const DNSCacheEntry &entry)
{
    return QString::number(entry.ttl) + DnsTexts::secondsSuffix;
}

QString shownText(qsizetype visible, qsizetype total)
{
    return DnsTexts::shownPrefix + QString::number(visible) + DnsTexts::shownSeparator + QString::number(total)
        + DnsTexts::shownSuffix;
}

} // namespace DnsRules
