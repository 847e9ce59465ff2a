// What the core reports about subscriptions: their state (GET /v1/subscriptions) and the node
// catalog that its `catalog` command prints.
#pragma once

#include "api/PolicyGroup.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Wire {
class ObjectReader;
}

struct SubscriptionStatus {
    // What the last update of the node list changed.
    struct Change {
        quint64 at = 0; // seconds since 1970-01-01 UTC
        QStringList added;
        QStringList removed;

        static Change fromJson(const Wire::ObjectReader &object);
        bool operator==(const Change &) const = default;
    };

    QString group; // the subscription's name; also its identity
    QString url;
    std::optional<quint64> upload;
    std::optional<quint64> download;
    std::optional<quint64> total;
    std::optional<quint64> expire; // seconds since 1970-01-01 UTC
    std::optional<quint64> lastFetch; // seconds since 1970-01-01 UTC
    std::optional<QString> lastError;
    qint64 nodeCount = 0;
    std::optional<Change> change;

    const QString &id() const { return group; }
    // The used share of the allowance, from 0 to 1; absent without a total or any usage figure.
    std::optional<double> usedFraction() const;

    static SubscriptionStatus fromJson(const Wire::ObjectReader &object);
    bool operator==(const SubscriptionStatus &) const = default;
};
size_t qHash(const SubscriptionStatus::Change &change, size_t seed = 0);
size_t qHash(const SubscriptionStatus &status, size_t seed = 0);

struct SubscriptionNode {
    QString id; // the node's reference, unique
    QString name;
    QString source;
    std::optional<QString> kind;
    std::optional<QString> server;
    std::optional<quint16> port;
    std::optional<QStringList> aliases;

    static SubscriptionNode fromJson(const Wire::ObjectReader &object);
    bool operator==(const SubscriptionNode &) const = default;
};
size_t qHash(const SubscriptionNode &node, size_t seed = 0);

struct SubscriptionCatalog {
    QList<SubscriptionNode> nodes;
    QList<PolicyGroup> groups; // the groups the subscriptions import
    std::optional<QStringList> warnings;
    std::optional<QList<SubscriptionStatus>> subscriptions;

    static SubscriptionCatalog fromJson(const Wire::ObjectReader &object);
    bool operator==(const SubscriptionCatalog &) const = default;
};
