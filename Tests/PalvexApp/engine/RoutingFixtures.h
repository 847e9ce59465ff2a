// Small builders of policy groups, catalog nodes and test results for the routing and latency tests.
#pragma once

#include "api/PolicyGroup.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace RoutingFixtures {

// Builds one group option; latency and error stay empty unless given, so an option made with just
// a name reads as never tested.
inline GroupOption option(QString name, std::optional<qint64> latency = std::nullopt, std::optional<QString> error = std::nullopt)
{
    return GroupOption { std::move(name), latency, std::move(error) };
}

// Fills a policy group field by field; the selected name is not checked against the options, so a
// test can build a group whose selection is missing from its list.
inline PolicyGroup group(QString name, QString type, QString selected, QList<GroupOption> options)
{
    PolicyGroup result;
    result.group = std::move(name);
    result.type = std::move(type);
    result.selected = std::move(selected);
    result.options = std::move(options);
    return result;
}

// Options without latencies, by name.
inline PolicyGroup group(QString name, QString type, QString selected, const QStringList &options)
{
    // Each name becomes an option with neither latency nor error; the first overload then builds
    // the group.
    QList<GroupOption> list;
    for (const QString &o : options)
        list.append(option(o));
    return group(std::move(name), std::move(type), std::move(selected), std::move(list));
}

// The name copies the id and the source is always "Sub", so nodes built here differ only by id and
// aliases.
inline SubscriptionNode node(QString id, std::optional<QStringList> aliases = std::nullopt)
{
    SubscriptionNode result;
    result.id = std::move(id);
    result.name = result.id;
    result.source = QStringLiteral("Sub");
    result.aliases = std::move(aliases);
    return result;
}

// The ok flag, latency and error are set independently; a failed result is made with ok false, no
// latency and an error text.
inline NodeTestResult result(QString node, bool ok, std::optional<qint64> latency, std::optional<QString> error = std::nullopt)
{
    NodeTestResult r;
    r.node = std::move(node);
    r.ok = ok;
    r.latencyMs = latency;
    r.error = std::move(error);
    return r;
}

} // namespace RoutingFixtures
