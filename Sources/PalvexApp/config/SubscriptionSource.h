// The subscriptions a profile declares: [Subscription] lines, and legacy [Proxy Group] lines that
// carry a `policy-path`, each joined with the status the core reports for it.
#pragma once

#include "api/SubscriptionModels.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

struct SubscriptionSource {
    QString name;
    QString url; // the value of policy-path
    QString filter; // policy-regex-filter, or empty
    QString userAgent; // user-agent, or empty
    qint64 intervalSeconds = defaultIntervalSeconds; // update-interval
    bool isLegacy = false; // declared as a [Proxy Group] line
    std::optional<SubscriptionStatus> status;

    static constexpr qint64 defaultIntervalSeconds = 86400;

    const QString &id() const { return name; }

    // Every declared subscription: the [Subscription] ones first, then the legacy groups, each in
    // text order and with the first status of the same name. Duplicated names appear twice.
    static QList<SubscriptionSource> all(const QString &text, const QList<SubscriptionStatus> &statuses);

    bool operator==(const SubscriptionSource &) const = default;

private:
    static std::optional<SubscriptionSource> parse(QStringView line, bool legacy);
};
