/*
 * Decodes the core's subscription JSON into SubscriptionStatus, SubscriptionNode and
 * SubscriptionCatalog, one member per wire key, and hashes the status and node types. Each
 * fromJson reads through an ObjectReader, and nested values such as a status's change, the
 * catalog's nodes, groups and subscriptions are read as their own types. The qHash overloads fold
 * every member of their type into the seed, optional members through Wire::hashOptional, in the
 * same order each time. usedFraction is the one computed figure: usage over allowance.
 */
#include "api/SubscriptionModels.h"

#include "api/HashSupport.h"
#include "api/WireDecoding.h"

#include <algorithm>
#include <limits>

SubscriptionStatus::Change SubscriptionStatus::Change::fromJson(const Wire::ObjectReader &o)
{
    return {
        .at = o.required<quint64>("at"),
        .added = o.required<QStringList>("added"),
        .removed = o.required<QStringList>("removed"),
    };
}

// The wire names are snake_case ("last_fetch", "last_error", "node_count"), while the members are
// camelCase.
SubscriptionStatus SubscriptionStatus::fromJson(const Wire::ObjectReader &o)
{
    return {
        .group = o.required<QString>("group"),
        .url = o.required<QString>("url"),
        .upload = o.optional<quint64>("upload"),
        .download = o.optional<quint64>("download"),
        .total = o.optional<quint64>("total"),
        .expire = o.optional<quint64>("expire"),
        .lastFetch = o.optional<quint64>("last_fetch"),
        .lastError = o.optional<QString>("last_error"),
        .nodeCount = o.required<qint64>("node_count"),
        .change = o.optional<Change>("change"),
    };
}

std::optional<double> SubscriptionStatus::usedFraction() const
{
    // A zero total would divide by zero, so it gives no fraction rather than infinity.
    if (!total || *total == 0)
        return std::nullopt;
    // With neither figure known the share is unknown, not 0; one known figure alone still counts,
    // the other as 0.
    if (!upload && !download)
        return std::nullopt;
    // A sum past the 64-bit range saturates; the fraction is capped at 1 anyway.
    const quint64 up = upload.value_or(0);
    const quint64 down = download.value_or(0);
    // Adding without the check would wrap: up = 2^64 − 1 and down = 1 would sum to 0. The check
    // turns such a sum into the largest quint64 instead.
    const quint64 used
        = up > std::numeric_limits<quint64>::max() - down ? std::numeric_limits<quint64>::max() : up + down;
    // For example, 3 GB up and 5 GB down of a 10 GB total give 0.8; 12 GB used of 10 GB gives 1,
    // not 1.2.
    return std::min(double(used) / double(*total), 1.0);
}

size_t qHash(const SubscriptionStatus::Change &change, size_t seed)
{
    return qHashMulti(seed, change.at, change.added, change.removed);
}

size_t qHash(const SubscriptionStatus &status, size_t seed)
{
    // Every member is hashed, matching the defaulted operator==, so statuses that compare equal
    // hash alike.
    seed = qHashMulti(seed, status.group, status.url, status.nodeCount);
    seed = Wire::hashOptional(status.upload, seed);
    seed = Wire::hashOptional(status.download, seed);
    seed = Wire::hashOptional(status.total, seed);
    seed = Wire::hashOptional(status.expire, seed);
    seed = Wire::hashOptional(status.lastFetch, seed);
    seed = Wire::hashOptional(status.lastError, seed);
    return Wire::hashOptional(status.change, seed);
}

SubscriptionNode SubscriptionNode::fromJson(const Wire::ObjectReader &o)
{
    return {
        .id = o.required<QString>("id"),
        .name = o.required<QString>("name"),
        .source = o.required<QString>("source"),
        .kind = o.optional<QString>("kind"),
        .server = o.optional<QString>("server"),
        .port = o.optional<quint16>("port"),
        .aliases = o.optional<QStringList>("aliases"),
    };
}

size_t qHash(const SubscriptionNode &node, size_t seed)
{
    // The required strings go in first and the four optional members follow, each through
    // hashOptional.
    seed = qHashMulti(seed, node.id, node.name, node.source);
    seed = Wire::hashOptional(node.kind, seed);
    seed = Wire::hashOptional(node.server, seed);
    seed = Wire::hashOptional(node.port, seed);
    return Wire::hashOptional(node.aliases, seed);
}

SubscriptionCatalog SubscriptionCatalog::fromJson(const Wire::ObjectReader &o)
{
    return {
        .nodes = o.required<QList<SubscriptionNode>>("nodes"),
        .groups = o.required<QList<PolicyGroup>>("groups"),
        .warnings = o.optional<QStringList>("warnings"),
        .subscriptions = o.optional<QList<SubscriptionStatus>>("subscriptions"),
    };
}
