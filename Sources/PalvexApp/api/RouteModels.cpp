/*
 * Converts global-route and route-test results between Qt types and JSON. The fromJson functions
 * read required fields, and GlobalRoute::toJson writes selected and options back with Boost.JSON.
 */
#include "api/RouteModels.h"

#include "api/WireDecoding.h"

#include <boost/json/serialize.hpp>

GlobalRoute GlobalRoute::fromJson(const Wire::ObjectReader &o)
{
    return {
        .selected = o.required<QString>("selected"),
        .options = o.required<QStringList>("options"),
    };
}

QByteArray GlobalRoute::toJson() const
{
    boost::json::object object;
    // Each string is converted to UTF-8 and copied into a JSON string, so the QByteArray only
    // needs to live until that copy is made.
    const QByteArray selectedUtf8 = selected.toUtf8();
    object["selected"] = boost::json::string_view(selectedUtf8.data(), std::size_t(selectedUtf8.size()));
    boost::json::array list;
    list.reserve(std::size_t(options.size()));
    for (const QString &option : options) {
        const QByteArray utf8 = option.toUtf8();
        list.emplace_back(boost::json::string_view(utf8.data(), std::size_t(utf8.size())));
    }
    object["options"] = std::move(list);
    // boost::json::object keeps insertion order, so the output reads like
    // {"selected":"A","options":["A","B"]}.
    return QByteArray::fromStdString(boost::json::serialize(object));
}

RouteResult RouteResult::fromJson(const Wire::ObjectReader &o)
{
    return {
        .target = o.required<QString>("target"),
        .rule = o.required<QString>("rule"),
        .policy = o.required<QString>("policy"),
        .outbound = o.required<QString>("outbound"),
    };
}
