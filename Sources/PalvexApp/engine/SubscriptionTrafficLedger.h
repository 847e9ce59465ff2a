// Traffic counted per subscription and day, kept across core runs in the settings as JSON
// (SettingsKeys::subscriptionTraffic).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

struct SubscriptionTrafficLedger {
    QHash<QString, QHash<QString, quint64>> days; // "yyyy-MM-dd" → subscription → bytes that day
    QHash<QString, quint64> lastTotals; // subscription → summed node totals of the last snapshot
    std::optional<QString> lastRun; // identity of the core run that produced lastTotals
    std::optional<QHash<QString, QString>> aliases; // reported name → name the traffic is credited to

    bool operator==(const SubscriptionTrafficLedger &) const = default;

    // Compact JSON; lastRun and aliases are left out when absent.
    QByteArray toJson() const;
    // None unless `json` is one object with "days" and "lastTotals" of non-negative integers and,
    // when present and not null, "lastRun" a string and "aliases" an object of strings.
    static std::optional<SubscriptionTrafficLedger> fromJson(const QByteArray &json);
};
