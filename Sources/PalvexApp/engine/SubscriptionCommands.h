// What a view may ask of the subscriptions and of the node catalogue they fill.
#pragma once

#include "api/SubscriptionModels.h"
#include "config/SubscriptionSource.h"
#include "engine/LiveTypes.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class SubscriptionCommands {
public:
    virtual ~SubscriptionCommands() = default;
    // Fetches every subscription again; a failure's message.
    virtual QCoro::Task<std::optional<QString>> updateSubscriptions() = 0;
    // Starts the subscription traffic counting again; a failure's message.
    virtual QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() = 0;
    // Hides a subscription's change notice for good.
    virtual void dismissSubscriptionNotice(const SubscriptionNotice &notice) = 0;
    // Adds a subscription to the active profile; a failure's message.
    virtual QCoro::Task<std::optional<QString>> addSubscription(
        QString name, QString url, QString filter, QString userAgent, qint64 intervalHours) = 0;
    // Changes a subscription's address, filter, agent, interval and, with `name`, its name (every
    // reference follows); `expectedPath` refuses the edit once another profile is active.
    virtual QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource source, QString url,
        QString filter, QString userAgent, qint64 intervalHours, std::optional<QString> name,
        std::optional<QString> expectedPath) = 0;
    // What a profile text (not necessarily the active one) offers from its subscriptions; throws
    // APIError. Loads the active profile's node catalogue (again with `force`).
    virtual QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) = 0;
    virtual QCoro::Task<> loadNodeCatalog(bool force) = 0;
};
