// What the subscription traffic card shows, without any widget: today's traffic per subscription
// with its share of the day, the last seven days as bars, the day's total, the empty text and the
// reset's outcome. The card view lays it out; this model is evaluated anew on every change.
#pragma once

#include "api/SubscriptionModels.h"
#include "engine/CoreState.h"
#include "engine/SubscriptionTrafficLedger.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Core;

struct SubscriptionTrafficCardModel {
    static constexpr int shownRows = 4;
    static constexpr int weekDays = 7;
    static constexpr double barAreaHeight = 26;
    static constexpr double minimumBarHeight = 2;

    static inline const QString title = QStringLiteral("订阅流量");
    static inline const QString icon = QStringLiteral("chart.bar.xaxis");
    static inline const QString actionTitle = QStringLiteral("重置");
    static inline const QString actionIcon = QStringLiteral("arrow.counterclockwise");
    static inline const QString emptyWhileRunning = QStringLiteral("经过订阅节点的流量会按天统计在这里");
    static inline const QString emptyOtherwise = QStringLiteral("启动后按天统计每个订阅的流量");
    static inline const QString weekLabel = QStringLiteral("最近 7 天");
    static inline const QString confirmTitle = QStringLiteral("重置订阅流量统计？");
    static inline const QString confirmMessage = QStringLiteral("清空本机记录的订阅流量，随后重新累计，订阅套餐用量不会改变");
    static inline const QString confirmButton = QStringLiteral("重置");
    static inline const QString cancelButton = QStringLiteral("取消");
    static inline const QString resetFailedPrefix = QStringLiteral("订阅流量没有重置：");

    struct Bar {
        quint64 bytes = 0;
        double height = minimumBarHeight; // max(bytes × 26 / peak, 2)
        QString tooltip; // "yyyy-MM-dd · " + the bytes
        bool today = false;

        bool operator==(const Bar &) const = default;
    };

    struct Row {
        QString name;
        quint64 today = 0;
        QString todayText; // formatBytes(today)
        double share = 0; // of the day's total, 0 when the total is 0
        QList<quint64> week; // oldest first, today last
        quint64 peak = 1; // the week's largest value, at least 1
        QList<Bar> bars;

        bool operator==(const Row &) const = default;
    };

    QList<Row> rows; // every subscription, most traffic today first, then by name
    quint64 total = 0; // today's bytes over all rows, shown or not
    QString note; // "今日 · " + formatBytes(total)
    bool actionEnabled = true; // no reset runs
    std::optional<QString> emptyText; // when there are no rows, by run state
    std::optional<QString> moreText; // "另有 N 个订阅" past the first four rows

    // The rows the card lists: the first four.
    QList<Row> shown() const { return rows.mid(0, shownRows); }

    // Names: the subscriptions' names through the ledger's aliases, and every name with traffic
    // this week, each once.
    static SubscriptionTrafficCardModel make(const SubscriptionTrafficLedger &ledger,
        const QList<SubscriptionStatus> &subscriptions, const CoreState &state, bool resetting, const QDateTime &now);
    // The model of `core`'s current state.
    static SubscriptionTrafficCardModel of(const Core &core, const QDateTime &now);

    // The confirmed reset: a message it answers goes to the error banner after the prefix.
    static QCoro::Task<> reset(Core &core);
};
