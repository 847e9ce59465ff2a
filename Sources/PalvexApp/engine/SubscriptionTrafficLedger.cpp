#include "engine/SubscriptionTrafficLedger.h"

#include "api/WireDecoding.h"

#include <boost/json.hpp>

#include <string_view>

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

QByteArray SubscriptionTrafficLedger::toJson() const
{
    boost::json::object root;
    boost::json::object dayObject;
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
