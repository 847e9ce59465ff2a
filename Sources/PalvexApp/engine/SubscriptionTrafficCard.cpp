/*
 * Builds the subscription traffic card's model from the ledger and the subscription list, and
 * starts a confirmed reset. `make` gathers names from the subscriptions (through the ledger's
 * aliases) and then from the ledger's recent sources. For each name it reads today's bytes and the
 * last seven days, sorts the rows, and then derives the text, share and bar geometry. `of` feeds
 * it `Core`'s current configuration and state; `reset` awaits the configuration's reset and
 * reports a failure message as an error.
 */
#include "engine/SubscriptionTrafficCard.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/FormatBytes.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

SubscriptionTrafficCardModel SubscriptionTrafficCardModel::make(const SubscriptionTrafficLedger &ledger,
    const QList<SubscriptionStatus> &subscriptions, const CoreState &state, bool resetting, const QDateTime &now)
{
    SubscriptionTrafficCardModel model;
    model.actionEnabled = !resetting;

    QStringList names;
    QSet<QString> seen;
    // Keeps the first occurrence of each name, so configured subscriptions come before names that
    // only appear in the ledger.
    const auto add = [&](const QString &name) {
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    };
    for (const SubscriptionStatus &status : subscriptions)
        add(ledger.aliases ? ledger.aliases->value(status.group, status.group) : status.group);
    for (const QString &source : ledger.sources(now))
        add(source);

    model.rows.reserve(names.size());
    for (const QString &name : std::as_const(names)) {
        Row row;
        row.name = name;
        row.today = ledger.today(name, now);
        row.week = ledger.recent(name, weekDays, now);
        // `recent` returns exactly `weekDays` values here, so `max_element` never sees an empty
        // range; the floor of 1 keeps the bar division below from dividing by zero.
        row.peak = std::max<quint64>(*std::max_element(row.week.cbegin(), row.week.cend()), 1);
        // Saturates instead of wrapping: if `total` is already near `UINT64_MAX`, adding `today`
        // pins it at the maximum.
        model.total = row.today > UINT64_MAX - model.total ? UINT64_MAX : model.total + row.today;
        model.rows.append(std::move(row));
    }
    std::sort(model.rows.begin(), model.rows.end(), [](const Row &a, const Row &b) {
        // Ties are broken by UTF-8 bytes, which is code-point order, matching the ledger's
        // `sources`.
        return a.today != b.today ? a.today > b.today : a.name.toUtf8() < b.name.toUtf8();
    });

    for (Row &row : model.rows) {
        row.todayText = formatBytes(double(row.today));
        row.share = model.total == 0 ? 0 : double(row.today) / double(model.total);
        for (int index = 0; index < row.week.size(); ++index) {
            Bar bar;
            bar.bytes = row.week[index];
            // With a peak of 100, 50 bytes gives 50 × 26 / 100 = 13; 0 bytes still gets the
            // minimum height of 2.
            bar.height = std::max(double(bar.bytes) * barAreaHeight / double(row.peak), minimumBarHeight);
            // With 7 bars, index 0 is 6 days back and index 6 is today.
            bar.tooltip = SubscriptionTrafficLedger::dayBefore(now, int(row.week.size()) - 1 - index) + u" · "_s
                + formatBytes(double(bar.bytes));
            bar.today = index == row.week.size() - 1;
            row.bars.append(std::move(bar));
        }
    }

    model.note = u"今日 · "_s + formatBytes(double(model.total));
    // With 6 rows, `moreText` says 2 more subscriptions; with 4 or fewer it stays empty.
    if (model.rows.isEmpty())
        model.emptyText = state.kind() == CoreState::Kind::running ? emptyWhileRunning : emptyOtherwise;
    else if (model.rows.size() > shownRows)
        model.moreText = u"另有 "_s + QString::number(model.rows.size() - shownRows) + u" 个订阅"_s;
    return model;
}

SubscriptionTrafficCardModel SubscriptionTrafficCardModel::of(const Core &core, const QDateTime &now)
{
    return make(core.config().subscriptionTraffic(), core.config().subscriptions(), core.state(), core.config().resettingSubscriptionTraffic(), now);
}

QCoro::Task<> SubscriptionTrafficCardModel::reset(Core &core)
{
    // If `Core` is destroyed while the reset is awaited, the guard becomes null and no error is
    // set.
    QPointer<Core> guard(&core);
    QCoro::Task<std::optional<QString>> resetting = core.config().resetSubscriptionTraffic();
    const std::optional<QString> message = co_await resetting;
    if (guard && message)
        guard->setLastActionError(resetFailedPrefix + *message);
}
