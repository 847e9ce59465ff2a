// What a subscription card shows, worked out from the subscription and its status at a given
// moment: health, traffic, the three tiles and the failure. Pure: the card draws it, tests read
// it. `now` carries the time zone whose calendar counts the days left. Texts are untranslated
// Chinese, except the relative time and the date, which are built in the interface language.
#pragma once

#include "config/SubscriptionSource.h"
#include "ui/kit/DesignSystem.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct SubscriptionCardModel {
    struct Health {
        QString label;
        DS::ColorToken tone;
        bool operator==(const Health &) const = default;
    };
    struct Tile {
        QString title;
        QString value;
        QString note;
        DS::ColorToken tone = DS::ColorToken::ink;
        bool operator==(const Tile &) const = default;
    };
    struct Failure {
        QString headline;
        QString hint; // the explanation's hint, or ""
        bool keepsNodes = false; // the hint goes on with "；当前继续使用上次下载的节点"
        QString raw;
        QString hintText() const;
        // The hint with the remark after it: the hint's closing full stop gives way to the
        // remark's own "；" (or "; ").
        static QString joined(const QString &hint, const QString &remark);
        bool operator==(const Failure &) const = default;
    };

    Health health;
    DS::ColorToken iconTone = DS::ColorToken::accent; // the health's, but accent when healthy
    QString host;
    std::optional<double> fraction;
    std::optional<QString> percent; // "13% 已用"
    DS::ColorToken trafficTone = DS::ColorToken::accent;
    QString used; // byte text, or "未提供"
    std::optional<QString> total; // "/ <byte text>"
    QString trafficNote;
    Tile expiry;
    Tile nodes;
    Tile update;
    std::optional<Failure> failure;
    bool editable = true; // not a legacy subscription
    QString editTip; // a key

    static SubscriptionCardModel make(const SubscriptionSource &source, const QDateTime &now);

    // The first rule that matches: no status or one never downloaded, an error, expired, used up,
    // expiring within 7 days, above 0.9 used, healthy.
    static Health healthOf(const SubscriptionSource &source, const QDateTime &now);
    // A status the core reports before the source's first download has finished: no fetch time,
    // no error, no node. It reads as waiting, never as healthy, and counts no node.
    static bool neverDownloaded(const SubscriptionStatus &status);
    // upload + download, saturating at the 64-bit maximum; none without either figure.
    static std::optional<quint64> usedTraffic(const SubscriptionStatus &status);
    // An expire of 0 is none.
    static std::optional<QDateTime> expiryOf(const std::optional<SubscriptionStatus> &status);
    // "已过期 N 天", "今天到期", "剩余 N 天": calendar days in now's time zone.
    static QString daysLeft(const QDateTime &expiry, const QDateTime &now);
    static DS::ColorToken expiryTone(const std::optional<QDateTime> &expiry, const QDateTime &now);
    // Binary units ("512 B", "3 KB", "1.5 MB", "30 GB"), the count clamped to the largest signed
    // 64-bit integer.
    static QString byteText(quint64 bytes);
    // The address's host, or "本地文件" for a file or anything without a host.
    static QString hostOf(const QString &url);

    // Below 7 days of the expiry it is "即将到期".
    static constexpr qint64 warningSeconds = 604800;
};
