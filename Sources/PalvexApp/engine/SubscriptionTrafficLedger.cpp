/*
 * Keeps per-day, per-subscription byte counts for the last 30 calendar days and persists them as
 * JSON. `record` turns each stats snapshot's cumulative node counters into increases, using
 * `lastTotals` and `lastRun` as the baseline. `rename` moves history to a new name and adds an
 * alias, so later totals the core still reports under the old name are credited to the new one.
 * `today`, `recent` and `sources` read the day map by local calendar day; `toJson` and `fromJson`
 * round-trip every field.
 */
#include "engine/SubscriptionTrafficLedger.h"

#include "api/NodeReference.h"
#include "api/WireDecoding.h"

#include <QSet>

#include <boost/json.hpp>

#include <algorithm>
#include <limits>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// The view borrows the array's storage, so each caller passes a temporary that lives only until
// the end of its full expression, where the value is consumed.
boost::json::string_view utf8(const QByteArray &bytes)
{
    return { bytes.constData(), std::size_t(bytes.size()) };
}

QString text(boost::json::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

boost::json::object totals(const QHash<QString, quint64> &map)
{
    boost::json::object object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[utf8(it.key().toUtf8())] = it.value();
    return object;
}

// One member that is not a whole unsigned number rejects the whole map, not just that member.
std::optional<QHash<QString, quint64>> readTotals(const boost::json::value &value)
{
    const auto *object = value.if_object();
    if (!object)
        return std::nullopt;
    QHash<QString, quint64> map;
    for (const auto &member : *object) {
        const auto bytes = Wire::wholeUnsigned(member.value());
        if (!bytes)
            return std::nullopt;
        map.insert(text(member.key()), *bytes);
    }
    return map;
}

// For example, max − 5 plus 10 gives max instead of wrapping to 4.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}

// The decoded subscription name of a node reference "@<name>/…"; none for other names and for
// names whose escapes do not decode.
std::optional<QString> subscriptionOf(const QString &node)
{
    // "@sub/node" yields `decodePart("sub")`; "direct" and "@sub" with no slash yield none. The
    // name ends at the first slash.
    if (!node.startsWith(u'@'))
        return std::nullopt;
    const qsizetype slash = node.indexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    return NodeReference::decodePart(QStringView(node).mid(1, slash - 1));
}

// Names in code-point order.
bool codePointLess(const QString &a, const QString &b)
{
    // UTF-8 byte order equals code-point order, whereas comparing UTF-16 `QString`s orders
    // characters beyond the BMP differently.
    return a.toUtf8() < b.toUtf8();
}

} // namespace

QString SubscriptionTrafficLedger::day(const QDate &date)
{
    // QDate::toString with a format uses the C locale and the Gregorian calendar.
    return date.toString(u"yyyy-MM-dd"_s);
}

QString SubscriptionTrafficLedger::day(const QDateTime &date)
{
    return day(date.toLocalTime().date());
}

QString SubscriptionTrafficLedger::dayBefore(const QDateTime &now, int daysBack)
{
    return day(now.toLocalTime().date().addDays(-daysBack));
}

void SubscriptionTrafficLedger::record(const QList<TrafficStatsEntry> &nodes, const QString &run, const QDateTime &now)
{
    QHash<QString, quint64> totals;
    for (const TrafficStatsEntry &node : nodes) {
        const std::optional<QString> name = subscriptionOf(node.name);
        if (!name)
            continue;
        quint64 &sum = totals[*name];
        sum = saturatingAdd(sum, saturatingAdd(node.up, node.down));
    }

    // Within one run the core's counters only grow, so only the difference counts; a new run
    // restarts them, so its whole total counts.
    const bool sameRun = lastRun && *lastRun == run;
    const QString today = day(now);
    for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
        quint64 increase = it.value();
        if (sameRun) {
            const auto previous = lastTotals.constFind(it.key());
            // A total below the previous one (counters restarted) counts in full. For example,
            // previous 300 and now 500 adds 200; previous 300 and now 100 adds 100.
            if (previous != lastTotals.cend() && it.value() >= *previous)
                increase = it.value() - *previous;
        }
        if (increase == 0)
            continue;
        // Aliases apply only when crediting days; `lastTotals` keeps the reported names so the
        // next difference matches what the core reports.
        const QString key = aliases ? aliases->value(it.key(), it.key()) : it.key();
        quint64 &bytes = days[today][key];
        bytes = saturatingAdd(bytes, increase);
    }
    // The baseline is replaced entirely, so a subscription missing from this snapshot has no
    // baseline next time.
    lastTotals = std::move(totals);
    lastRun = run;

    // Calendar days, so that a day of 23 or 25 hours neither keeps nor drops one too many.
    const QString oldest = dayBefore(now, keptDays);
    // "yyyy-MM-dd" keys sort as text in date order, so the day exactly 30 back is kept and
    // anything earlier is erased.
    for (auto it = days.begin(); it != days.end();) {
        if (it.key() < oldest)
            it = days.erase(it);
        else
            ++it;
    }
}

void SubscriptionTrafficLedger::rename(const QString &oldName, const QString &newName)
{
    if (oldName == newName)
        return;
    // `target` is the name `oldName` is currently credited to. For example, with {a→b}, `rename(b,
    // c)` gives {a→c, b→c}; a later `rename(c, a)` repoints to a→a and b→a, drops a's self-alias,
    // and ends with {b→a, c→a}.
    QHash<QString, QString> map = aliases.value_or(QHash<QString, QString> {});
    const QString target = map.value(oldName, oldName);
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value() == target)
            it.value() = newName;
    map.remove(newName);
    map.insert(target, newName);
    aliases = std::move(map);

    // Each day's bytes under `target` are merged into `newName` with saturation, so an existing
    // `newName` entry is added to, not overwritten.
    for (auto it = days.begin(); it != days.end(); ++it) {
        QHash<QString, quint64> &entries = it.value();
        const auto found = entries.constFind(target);
        if (found == entries.cend())
            continue;
        const quint64 bytes = *found;
        entries.erase(found);
        quint64 &moved = entries[newName];
        moved = saturatingAdd(moved, bytes);
    }
}

quint64 SubscriptionTrafficLedger::today(const QString &source, const QDateTime &now) const
{
    const auto found = days.constFind(day(now));
    return found == days.cend() ? 0 : found->value(source, 0);
}

QList<quint64> SubscriptionTrafficLedger::recent(const QString &source, int count, const QDateTime &now) const
{
    QList<quint64> bytes;
    // A non-positive count gives an empty list; otherwise exactly `count` values, with 0 for
    // missing days or names.
    if (count <= 0)
        return bytes;
    bytes.reserve(count);
    const QDate today = now.toLocalTime().date();
    for (int back = count - 1; back >= 0; --back) {
        const auto found = days.constFind(day(today.addDays(-back)));
        bytes.append(found == days.cend() ? 0 : found->value(source, 0));
    }
    return bytes;
}

QStringList SubscriptionTrafficLedger::sources(const QDateTime &now) const
{
    QSet<QString> seen;
    const QDate today = now.toLocalTime().date();
    // The window is fixed at seven days, counting today, whatever `recent` is asked for.
    for (int back = 0; back < 7; ++back) {
        const auto found = days.constFind(day(today.addDays(-back)));
        if (found == days.cend())
            continue;
        for (auto it = found->cbegin(); it != found->cend(); ++it)
            seen.insert(it.key());
    }
    QList<std::pair<quint64, QString>> keyed;
    keyed.reserve(seen.size());
    for (const QString &source : std::as_const(seen))
        keyed.append({ this->today(source, now), source });
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        // Most bytes today first; ties and zero-today names are ordered by code point.
        return a.first != b.first ? a.first > b.first : codePointLess(a.second, b.second);
    });
    QStringList names;
    names.reserve(keyed.size());
    for (auto &[bytes, name] : keyed)
        names.append(std::move(name));
    return names;
}

QByteArray SubscriptionTrafficLedger::toJson() const
{
    boost::json::object root;
    boost::json::object dayObject;
    // Day keys and subscription names are written as UTF-8 object keys; `totals` writes each byte
    // count as a JSON number.
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        dayObject[utf8(it.key().toUtf8())] = totals(it.value());
    root["days"] = std::move(dayObject);
    root["lastTotals"] = totals(lastTotals);
    if (lastRun)
        root["lastRun"] = utf8(lastRun->toUtf8());
    if (aliases) {
        boost::json::object aliasObject;
        for (auto it = aliases->cbegin(); it != aliases->cend(); ++it)
            aliasObject[utf8(it.key().toUtf8())] = utf8(it.value().toUtf8());
        root["aliases"] = std::move(aliasObject);
    }
    const std::string serialized = boost::json::serialize(root);
    return QByteArray(serialized.data(), qsizetype(serialized.size()));
}

// Any malformed part, including a single bad day or alias, rejects the whole document instead of
// returning a partial ledger.
std::optional<SubscriptionTrafficLedger> SubscriptionTrafficLedger::fromJson(const QByteArray &json)
{
    boost::json::value root;
    try {
        root = Wire::parse(json);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
    const auto *object = root.if_object();
    if (!object)
        return std::nullopt;

    SubscriptionTrafficLedger ledger;
    const auto *days = object->if_contains("days");
    const auto *dayObject = days ? days->if_object() : nullptr;
    if (!dayObject)
        return std::nullopt;
    for (const auto &day : *dayObject) {
        auto map = readTotals(day.value());
        if (!map)
            return std::nullopt;
        ledger.days.insert(text(day.key()), std::move(*map));
    }
    const auto *lastTotals = object->if_contains("lastTotals");
    if (!lastTotals)
        return std::nullopt;
    auto totalsMap = readTotals(*lastTotals);
    if (!totalsMap)
        return std::nullopt;
    ledger.lastTotals = std::move(*totalsMap);

    // A null "lastRun" or "aliases" is read as absent, like a missing key.
    if (const auto *lastRun = object->if_contains("lastRun"); lastRun && !lastRun->is_null()) {
        const auto *s = lastRun->if_string();
        if (!s)
            return std::nullopt;
        ledger.lastRun = text(*s);
    }
    if (const auto *aliases = object->if_contains("aliases"); aliases && !aliases->is_null()) {
        const auto *aliasObject = aliases->if_object();
        if (!aliasObject)
            return std::nullopt;
        QHash<QString, QString> map;
        for (const auto &member : *aliasObject) {
            const auto *s = member.value().if_string();
            if (!s)
                return std::nullopt;
            map.insert(text(member.key()), text(*s));
        }
        ledger.aliases = std::move(map);
    }
    return ledger;
}
