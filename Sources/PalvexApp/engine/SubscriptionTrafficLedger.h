// Traffic counted per subscription and day, kept across core runs in the settings as JSON
// (SettingsKeys::subscriptionTraffic).
#pragma once

#include "api/Traffic.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct SubscriptionTrafficLedger {
    QHash<QString, QHash<QString, quint64>> days; // "yyyy-MM-dd" → subscription → bytes that day
    QHash<QString, quint64> lastTotals; // subscription → summed node totals of the last snapshot
    std::optional<QString> lastRun; // identity of the core run that produced lastTotals
    std::optional<QHash<QString, QString>> aliases; // reported name → name the traffic is credited to

    bool operator==(const SubscriptionTrafficLedger &) const = default;

    // Days are kept this many calendar days back from the day of the last record.
    static constexpr int keptDays = 30;

    // Credits one /v1/stats snapshot: the nodes of each subscription ("@<name>/…", the name
    // percent-decoded) are summed, and only the increase since the last snapshot of the same run
    // is added to the day of `now`. Sums saturate at the largest u64.
    void record(const QList<TrafficStatsEntry> &nodes, const QString &run, const QDateTime &now);
    // Moves a subscription's traffic to its new name; the core's later totals under the old name
    // count for the new one.
    void rename(const QString &oldName, const QString &newName);
    // Bytes of `source` on the local day of `now`.
    quint64 today(const QString &source, const QDateTime &now) const;
    // Bytes of `source` on the `count` calendar days ending with the day of `now`, oldest first.
    QList<quint64> recent(const QString &source, int count, const QDateTime &now) const;
    // Every subscription with traffic on one of the seven days ending today, most bytes today
    // first, then by name.
    QStringList sources(const QDateTime &now) const;
    // "yyyy-MM-dd" of the local day of `date`.
    static QString day(const QDateTime &date);
    static QString day(const QDate &date);
    // The local calendar day `daysBack` days before the day of `now`.
    static QString dayBefore(const QDateTime &now, int daysBack);

    // Compact JSON; lastRun and aliases are left out when absent.
    QByteArray toJson() const;
    // None unless `json` is one object with "days" and "lastTotals" of non-negative integers and,
    // when present and not null, "lastRun" a string and "aliases" an object of strings.
    static std::optional<SubscriptionTrafficLedger> fromJson(const QByteArray &json);
};
