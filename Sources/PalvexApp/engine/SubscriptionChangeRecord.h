// The subscription changes the application has taken in: per "<name>|<address>" the `at` of the
// last change seen, kept in the settings as a JSON object of exact unsigned 64-bit numbers. A
// status's change becomes a notice only when an earlier one of the same key was seen before.
#pragma once

#include "api/SubscriptionModels.h"
#include "engine/LiveTypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct SubscriptionChangeRecord {
    QMap<QString, quint64> seen;

    // Anything but an object of non-negative integers reads as an empty record.
    static SubscriptionChangeRecord fromJson(const std::optional<QByteArray> &stored);
    // Keys in code-point order, so equal records give equal bytes.
    QByteArray toJson() const;

    // Takes in the statuses' changes in order and answers the new notices, in status order. Every
    // change is recorded, a smaller `at` too; the first change of a key makes no notice.
    QList<SubscriptionNotice> takeIn(const QList<SubscriptionStatus> &statuses);

    static QString keyOf(const SubscriptionStatus &status) { return status.group + u'|' + status.url; }

    // Most notices kept; the newest come first.
    static constexpr qsizetype maxNotices = 6;
    // The new notices before the kept ones, cut to maxNotices.
    static QList<SubscriptionNotice> merged(const QList<SubscriptionNotice> &fresh, const QList<SubscriptionNotice> &kept);
    // "订阅「<source>」已更新"
    static QString notificationTitle(const SubscriptionNotice &notice);
};
