// Strict decoding with the application's own wire models, by model name: for tests of the
// models themselves and for checking the reference core's replies against them.
// Only for test targets that link palvex_api.
#pragma once

#include "api/ActiveConnection.h"
#include "api/Connection.h"
#include "api/CoreStatus.h"
#include "api/DNSCache.h"
#include "api/LogEvent.h"
#include "api/PolicyGroup.h"
#include "api/PublicIPInfo.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"
#include "api/Traffic.h"
#include "api/WireDecoding.h"

#include <QHash>
#include <QString>

#include <functional>

namespace TestSupport {

// Decodes `json` as the named model; the error message, or an empty string when it fits.
inline QString decodeAs(const QString &model, const QByteArray &json)
{
    using namespace Qt::StringLiterals;
    // The table maps each model name to a lambda that decodes the bytes with Wire::decode and
    // discards the result, so the only thing that matters is whether decoding throws. As a
    // function-local static, it is built once on the first call and shared by every later call.
    // Names must match exactly: "Status" with a capital letter finds no entry.
    static const QHash<QString, std::function<void(const QByteArray &)>> decoders = {
        { u"status"_s, [](const QByteArray &j) { Wire::decode<CoreStatus>(j); } },
        { u"groups"_s, [](const QByteArray &j) { Wire::decode<QList<PolicyGroup>>(j); } },
        { u"group"_s, [](const QByteArray &j) { Wire::decode<PolicyGroup>(j); } },
        { u"global"_s, [](const QByteArray &j) { Wire::decode<GlobalRoute>(j); } },
        { u"route"_s, [](const QByteArray &j) { Wire::decode<RouteResult>(j); } },
        { u"traffic"_s, [](const QByteArray &j) { Wire::decode<Traffic>(j); } },
        { u"dns"_s, [](const QByteArray &j) { Wire::decode<DNSCache>(j); } },
        { u"flush"_s, [](const QByteArray &j) { Wire::decode<DNSFlushResult>(j); } },
        { u"subscription"_s, [](const QByteArray &j) { Wire::decode<SubscriptionStatus>(j); } },
        { u"subscriptions"_s, [](const QByteArray &j) { Wire::decode<QList<SubscriptionStatus>>(j); } },
        { u"node"_s, [](const QByteArray &j) { Wire::decode<SubscriptionNode>(j); } },
        { u"catalog"_s, [](const QByteArray &j) { Wire::decode<SubscriptionCatalog>(j); } },
        { u"active"_s, [](const QByteArray &j) { Wire::decode<QList<ActiveConnection>>(j); } },
        { u"activeOne"_s, [](const QByteArray &j) { Wire::decode<ActiveConnection>(j); } },
        { u"nodeTest"_s, [](const QByteArray &j) { Wire::decode<NodeTestResult>(j); } },
        { u"groupTest"_s, [](const QByteArray &j) { Wire::decode<GroupTestResult>(j); } },
        { u"trafficEvent"_s, [](const QByteArray &j) { Wire::decode<TrafficEvent>(j); } },
        { u"log"_s, [](const QByteArray &j) { Wire::decode<LogEvent>(j); } },
        { u"connections"_s, [](const QByteArray &j) { Wire::decode<QList<Connection>>(j); } },
        { u"stats"_s, [](const QByteArray &j) { Wire::decode<TrafficStats>(j); } },
        { u"ipInfo"_s, [](const QByteArray &j) { Wire::decode<PublicIPInfo>(j); } },
    };
    // An unknown name answers with a message rather than an empty string, so a test that mistypes
    // a model name fails instead of passing as if the JSON had fitted.
    if (!decoders.contains(model))
        return u"no decoder for "_s + model;
    // Only DecodingError is caught here; any other exception thrown while decoding leaves decodeAs
    // and reaches the caller.
    try {
        decoders.value(model)(json);
        // An empty string is the agreed answer for JSON that decodes as the named model.
        return {};
    } catch (const DecodingError &e) {
        // A DecodingError with an empty message is reported as "(empty message)", so a failed
        // decode never comes back as the empty string that stands for success.
        return e.message.isEmpty() ? u"(empty message)"_s : e.message;
    }
}

} // namespace TestSupport
