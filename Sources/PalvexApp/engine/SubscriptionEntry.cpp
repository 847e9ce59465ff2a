/*
 * Pure helpers behind adding and editing subscriptions: a scheme check on addresses, blank
 * trimming, building the entry line, picking a free name, mapping names through a rename, and
 * finding the groups a source alone feeds. renamedSelections runs each side-file key and value
 * through mapReference. groupsFedOnlyBy first filters the strategy groups, then grows a set of
 * rejecting groups until it stops changing.
 */
#include "engine/SubscriptionEntry.h"

#include "api/NodeReference.h"
#include "config/ConfigText.h"
#include "config/StructuredConfig.h"

#include <QSet>

#include <algorithm>

#include <boost/json.hpp>

using namespace Qt::StringLiterals;

namespace SubscriptionEntry {

bool isSubscriptionURL(const QString &text)
{
    return text.startsWith(u"http://"_s) || text.startsWith(u"https://"_s) || text.startsWith(u"file://"_s);
}

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only spaces and tabs count: " \tname\n " becomes "name\n", because the scan from the end
    // stops at the line break.
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QStringList groupsFedOnlyBy(const QString &text, const QString &source)
{
    // A reference with an empty node part serves as a prefix, so any member starting with it names
    // one of this source's nodes.
    const QString prefix = subscriptionNodeReference(source, {});
    QList<ConfigGroup> candidates;
    for (const StructuredConfig::GroupEntry &entry : StructuredConfig(text).strategyGroups()) {
        const ConfigGroup &group = entry.value;
        // A group with its own policy-path fetches its own list and is not fed by this source.
        if (group.isNetworkEnvironment() || group.parameter(u"policy-path"))
            continue;
        const QStringList sources = group.sources();
        // Any other "use" source excludes the group; a group with no sources at all still passes
        // this test.
        if (std::any_of(sources.cbegin(), sources.cend(), [&](const QString &s) { return s != source; }))
            continue;
        if (sources.isEmpty() && group.members.isEmpty())
            continue; // no content of the source's: empty for other reasons
        candidates.append(group);
    }
    // A group whose members all reject rejects too: repeated until no group joins.
    QSet<QString> rejecting;
    // Each pass may let a group join because a member group joined earlier, so the loop runs until
    // a pass adds none. A group listed before the group it holds joins only on the next pass. A
    // candidate with sources but no members joins at once, since all_of is true on an empty list.
    for (bool grown = true; grown;) {
        grown = false;
        for (const ConfigGroup &group : candidates) {
            if (rejecting.contains(group.name))
                continue;
            const bool fed = std::all_of(group.members.cbegin(), group.members.cend(), [&](const QString &member) {
                return member.startsWith(prefix) || rejecting.contains(member);
            });
            if (fed) {
                rejecting.insert(group.name);
                grown = true;
            }
        }
    }
    // Walking the candidates rather than the set keeps the result in profile order.
    QStringList names;
    for (const ConfigGroup &group : candidates)
        if (rejecting.contains(group.name))
            names.append(group.name);
    return names;
}

QString line(const QString &name, const QString &url, const QString &filter, const QString &userAgent, qint64 hours)
{
    // Hours below 1 are clamped: 0 gives update-interval=3600, and 24 gives 86400.
    QString result = name + u" = policy-path=\""_s + url + u"\", update-interval="_s + QString::number(std::max<qint64>(hours, 1) * 3600);
    // The filter is tested trimmed but written untrimmed.
    if (!trimBlanks(filter).isEmpty())
        result += u", policy-regex-filter=\""_s + filter + u'"';
    if (!userAgent.isEmpty())
        result += u", user-agent=\""_s + userAgent + u'"';
    return result;
}

QString uniqueName(const QString &base, const QString &text)
{
    const QString first = base.isEmpty() ? u"Node"_s : base;
    const QSet<QString> names = ConfigText::names(text);
    if (!names.contains(first))
        return first;
    // With "Subscription" and "Subscription 2" taken, this returns "Subscription 3".
    for (qint64 counter = 2;; ++counter) {
        const QString candidate = first + u' ' + QString::number(counter);
        if (!names.contains(candidate))
            return candidate;
    }
}

QString mapReference(const QString &text, const QString &from, const QString &to, bool legacy)
{
    // A legacy source is itself a group under the old name, so an exact match is renamed; for
    // other sources only references are mapped.
    if (legacy && text == from)
        return to;
    const QString oldPrefix = subscriptionNodeReference(from, QString());
    // The node part after the prefix is kept unchanged.
    if (text.startsWith(oldPrefix))
        return subscriptionNodeReference(to, QString()) + text.mid(oldPrefix.size());
    return text;
}

std::optional<QByteArray> renamedSelections(const QByteArray &json, const QString &from, const QString &to, bool legacy)
{
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(boost::json::string_view(json.constData(), size_t(json.size())), error);
    if (error || !value.is_object())
        return std::nullopt;
    const auto text = [](boost::json::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    QList<std::pair<QString, QString>> entries;
    for (const auto &entry : value.as_object()) {
        // One value that is not a string rejects the whole file instead of dropping that entry.
        if (!entry.value().is_string())
            return std::nullopt;
        entries.append({ text(entry.key()), text(entry.value().as_string()) });
    }
    boost::json::object renamed;
    // Pairs are read in full before any are written, so a key mapped onto one already written
    // overwrites it with the later value.
    for (const auto &[key, selected] : std::as_const(entries)) {
        const QByteArray newKey = mapReference(key, from, to, legacy).toUtf8();
        const QByteArray newValue = mapReference(selected, from, to, legacy).toUtf8();
        renamed[boost::json::string_view(newKey.constData(), size_t(newKey.size()))]
            = boost::json::string(newValue.constData(), size_t(newValue.size()));
    }
    const std::string out = boost::json::serialize(renamed);
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace SubscriptionEntry
