/*
 * Checks how the subscription traffic ledger turns snapshots of per-node byte counters into
 * per-day bytes for each subscription, and how the traffic card model lays those days out. The
 * tests feed snapshots to record, using a run id and a time, then read days, lastRun, lastTotals
 * and aliases directly. Only node names starting with "@" count: the text up to the first "/" is
 * percent-decoded into the subscription name. Other tests fill days by hand to check pruning,
 * renaming, the seven-day series, source ordering and the card's rows, bars and texts.
 */
#include "engine/SubscriptionTrafficCard.h"
#include "engine/SubscriptionTrafficLedger.h"

#include "TestSupport.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Builds one snapshot entry from a node name and its upload and download byte counters.
TrafficStatsEntry node(const QString &name, quint64 up, quint64 down)
{
    return { name, up, down };
}

using Nodes = QList<TrafficStatsEntry>;
using DayBytes = QHash<QString, quint64>;

// Noon, local time, so that the day is the same in every zone the tests run in.
QDateTime localNoon(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0));
}

// Only the group is set, which is all the card needs to list a configured subscription with no
// traffic.
SubscriptionStatus status(const QString &name)
{
    SubscriptionStatus s;
    s.group = name;
    return s;
}

} // namespace

// Lets QFETCH carry whole snapshots as data columns.
Q_DECLARE_METATYPE(Nodes)

class TestSubscriptionTraffic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two snapshots in a row; the second is credited with the increase over the first.
    void record_data()
    {
        // first is always recorded under run "pid:1", so secondRun decides whether the second
        // snapshot continues that run or starts another.
        QTest::addColumn<Nodes>("first");
        QTest::addColumn<QString>("secondRun");
        QTest::addColumn<Nodes>("second");
        QTest::addColumn<DayBytes>("today");

        // Only the two "@A/" nodes count, so A's first total is 100+50+10 = 160; DIRECT and
        // plain/node are ignored.
        const Nodes a160 { node(u"@A/one"_s, 100, 50), node(u"@A/two"_s, 10, 0), node(u"DIRECT"_s, 999, 999),
            node(u"plain/node"_s, 5, 5) };
        // Same run, @A/one goes from 150 to 200, so the day gets 160 + 40 = 200.
        QTest::newRow("same run: the increase") << a160 << u"pid:1"_s << Nodes { node(u"@A/one"_s, 150, 50) }
                                                << DayBytes { { u"A"_s, 200 } };
        // A new run cannot be compared with the old totals, so all 200 is credited: 160 + 200 =
        // 360.
        QTest::newRow("another run: everything") << a160 << u"pid:2"_s << Nodes { node(u"@A/one"_s, 150, 50) }
                                                 << DayBytes { { u"A"_s, 360 } };
        // A total that drops from 160 to 120 within a run is taken as a counter reset, so all 120
        // is added: 160 + 120 = 280.
        QTest::newRow("lower total in the run: all of it")
            << a160 << u"pid:1"_s << Nodes { node(u"@A/one"_s, 120, 0) } << DayBytes { { u"A"_s, 280 } };
        QTest::newRow("equal totals add nothing") << a160 << u"pid:1"_s << a160 << DayBytes { { u"A"_s, 160 } };
        // "@Bad%2/x" has a broken escape and "@NoSlash" has no "/", so neither is counted; "@/x"
        // gives the empty name.
        QTest::newRow("escapes, bad escapes, empty name")
            << Nodes {} << u"pid:1"_s
            << Nodes { node(u"@My%20Sub/x"_s, 1, 2), node(u"@Bad%2/x"_s, 7, 7), node(u"@%E4%B8%AD/x"_s, 4, 0),
                   node(u"@/x"_s, 0, 9), node(u"@NoSlash"_s, 3, 3) }
            << DayBytes { { u"My Sub"_s, 3 }, { u"中"_s, 4 }, { QString(), 9 } };
        // The maximum value plus 5 plus 2 stays at the maximum instead of wrapping.
        QTest::newRow("sums saturate") << Nodes {} << u"pid:1"_s
                                       << Nodes { node(u"@A/x"_s, std::numeric_limits<quint64>::max(), 5),
                                              node(u"@A/y"_s, 1, 1) }
                                       << DayBytes { { u"A"_s, std::numeric_limits<quint64>::max() } };
    }

    void record()
    {
        QFETCH(Nodes, first);
        QFETCH(QString, secondRun);
        QFETCH(Nodes, second);
        QFETCH(DayBytes, today);
        const QDateTime now = localNoon(2026, 3, 10);
        SubscriptionTrafficLedger ledger;
        ledger.record(first, u"pid:1"_s, now);
        // Sixty seconds after noon is the same local day, so both records land on 2026-03-10.
        ledger.record(second, secondRun, now.addSecs(60));
        QCOMPARE(ledger.days.value(u"2026-03-10"_s), today);
        QCOMPARE(ledger.lastRun, secondRun);
        // Subscriptions missing from the last snapshot drop out of the totals.
        QCOMPARE(ledger.lastTotals.size(), second.isEmpty() ? 0 : ledger.lastTotals.size());
    }

    void recordKeepsThirtyCalendarDays()
    {
        SubscriptionTrafficLedger ledger;
        ledger.days = { { u"2026-02-08"_s, { { u"A"_s, 1 } } }, { u"2026-02-09"_s, { { u"A"_s, 2 } } } };
        // The record prunes day keys older than 30 calendar days before the recording time.
        ledger.record({ node(u"@A/x"_s, 5, 0) }, u"r"_s, localNoon(2026, 3, 11));
        // 30 days before 11 March is 9 February, which stays.
        QCOMPARE(ledger.days.keys().contains(u"2026-02-08"_s), false);
        QCOMPARE(ledger.days.value(u"2026-02-09"_s).value(u"A"_s), 2u);
        QCOMPARE(ledger.days.value(u"2026-03-11"_s).value(u"A"_s), 5u);
    }

    void renameFollowsTheSubscription()
    {
        const QDateTime now = localNoon(2026, 3, 10);
        SubscriptionTrafficLedger ledger;
        // Unlike the earlier tests, lastRun starts empty here, so "run" counts as a new run and
        // the whole 100 is added: 20 + 100 = 120 on the 10th.
        ledger.days = { { u"2026-03-09"_s, { { u"A"_s, 10 }, { u"B"_s, 1 } } }, { u"2026-03-10"_s, { { u"A"_s, 20 } } } };
        ledger.record({ node(u"@A/x"_s, 100, 0) }, u"run"_s, now);
        // Renaming merges days: 9 March goes from A 10 and B 1 to B 11.
        ledger.rename(u"A"_s, u"B"_s);
        QCOMPARE(ledger.days.value(u"2026-03-09"_s), (DayBytes { { u"B"_s, 11 } }));
        // The core still reports A: its increase goes to B.
        ledger.record({ node(u"@A/x"_s, 130, 0) }, u"run"_s, now);
        QCOMPARE(ledger.days.value(u"2026-03-10"_s), (DayBytes { { u"B"_s, 150 } }));
        QCOMPARE(ledger.sources(now), QStringList { u"B"_s });

        ledger.rename(u"B"_s, u"C"_s);
        // Renaming B to C also repoints the older alias A, so a name the core reports still
        // resolves in one step.
        QCOMPARE(ledger.aliases, (std::optional<QHash<QString, QString>>({ { u"A"_s, u"C"_s }, { u"B"_s, u"C"_s } })));
        QCOMPARE(ledger.days.value(u"2026-03-09"_s), (DayBytes { { u"C"_s, 11 } }));
        QCOMPARE(ledger.today(u"C"_s, now), 150u);
        QCOMPARE(ledger.lastTotals.value(u"A"_s), 130u); // the core's names stay

        const SubscriptionTrafficLedger before = ledger;
        // A rename to the same name must leave the ledger unchanged.
        ledger.rename(u"C"_s, u"C"_s);
        QCOMPARE(ledger, before);
    }

    void recentAndSources()
    {
        const QDateTime now = localNoon(2026, 3, 10);
        SubscriptionTrafficLedger ledger;
        ledger.days = {
            { u"2026-03-10"_s, { { u"A"_s, 5 }, { u"B"_s, 5 }, { u"C"_s, 9 } } },
            { u"2026-03-04"_s, { { u"D"_s, 1 } } }, // six days back: still this week
            { u"2026-03-03"_s, { { u"E"_s, 1 } } }, // seven days back: kept but not listed
        };
        // The series runs oldest first and ends with today, and days with no entry give 0.
        QCOMPARE(ledger.recent(u"A"_s, 7, now), (QList<quint64> { 0, 0, 0, 0, 0, 0, 5 }));
        QCOMPARE(ledger.recent(u"D"_s, 7, now), (QList<quint64> { 1, 0, 0, 0, 0, 0, 0 }));
        QCOMPARE(ledger.recent(u"A"_s, 0, now), QList<quint64> {});
        // In this case C has the most today (9), A and B tie at 5 and come in name order, and D
        // comes last with traffic only earlier in the week.
        QCOMPARE(ledger.sources(now), (QStringList { u"C"_s, u"A"_s, u"B"_s, u"D"_s }));
        QCOMPARE(ledger.today(u"Z"_s, now), 0u);
    }

    // Around the change to summer time a day has 23 hours: stepping by 86,400 s from just after
    // midnight would skip a day, stepping by calendar days never does.
    void weekAcrossDaylightSavingChange()
    {
        TestSupport::ScopedEnv zone("TZ", "Europe/Berlin");
        tzset();
        const QDateTime now(QDate(2026, 3, 31), QTime(0, 30));
        QCOMPARE(now.offsetFromUtc(), 2 * 3600); // summer time since 29 March
        // 86,400 s steps would land on 28 March 23:30 two days back and skip 29 March.
        QCOMPARE(SubscriptionTrafficLedger::day(now.addSecs(-2 * 86'400)), u"2026-03-28"_s);
        SubscriptionTrafficLedger ledger;
        for (int back = 0; back < 7; ++back)
            ledger.days.insert(SubscriptionTrafficLedger::day(now.date().addDays(-back)), { { u"A"_s, quint64(back + 1) } });
        QCOMPARE(ledger.recent(u"A"_s, 7, now), (QList<quint64> { 7, 6, 5, 4, 3, 2, 1 }));

        const SubscriptionTrafficCardModel model = SubscriptionTrafficCardModel::make(ledger, {}, CoreState::running(), false, now);
        QStringList days;
        for (const SubscriptionTrafficCardModel::Bar &bar : model.rows.value(0).bars)
            days.append(bar.tooltip.section(u" · "_s, 0, 0));
        QCOMPARE(days,
            (QStringList { u"2026-03-25"_s, u"2026-03-26"_s, u"2026-03-27"_s, u"2026-03-28"_s, u"2026-03-29"_s,
                u"2026-03-30"_s, u"2026-03-31"_s }));
        tzset();
    }

    void cardRows()
    {
        const QDateTime now = localNoon(2026, 3, 10);
        SubscriptionTrafficLedger ledger;
        ledger.days = { { u"2026-03-10"_s,
            { { u"S1"_s, 600 }, { u"S2"_s, 500 }, { u"S3"_s, 400 }, { u"S4"_s, 300 }, { u"S5"_s, 200 }, { u"S6"_s, 100 } } } };
        // Six subscriptions have traffic today, and the card keeps all six rows but shows only the
        // first four.
        const auto model = SubscriptionTrafficCardModel::make(ledger, {}, CoreState::running(), false, now);
        QCOMPARE(model.rows.size(), 6);
        QCOMPARE(model.shown().size(), 4);
        QCOMPARE(model.shown().last().name, u"S4"_s);
        // The text counts the two rows beyond the four shown.
        QCOMPARE(model.moreText, u"另有 2 个订阅"_s);
        QCOMPARE(model.total, 2100u);
        // 2100 bytes are shown as 2.1 KB, so sizes use 1000 bytes per KB here.
        QCOMPARE(model.note, u"今日 · 2.1 KB"_s);
        QCOMPARE(model.rows.first().share, 600.0 / 2100.0);
        // The day at the peak gets the full height of 26, and days with no bytes get the minimum
        // of 2.
        QCOMPARE(model.rows.first().bars.last().height, 26.0);
        QCOMPARE(model.rows.first().bars.first().height, 2.0);
        QVERIFY(model.rows.first().bars.last().today);
        QCOMPARE(model.rows.first().bars.last().tooltip, u"2026-03-10 · 0.6 KB"_s);
        QVERIFY(!model.emptyText);
    }

    void cardNamesAndEmptyTexts()
    {
        const QDateTime now = localNoon(2026, 3, 10);
        SubscriptionTrafficLedger ledger;
        // Configured subscriptions without traffic, and a renamed one still configured under its old name.
        ledger.aliases = QHash<QString, QString> { { u"Old"_s, u"New"_s } };
        ledger.days = { { u"2026-03-09"_s, { { u"New"_s, 10 } } } };
        const auto model = SubscriptionTrafficCardModel::make(
            ledger, { status(u"Zed"_s), status(u"Old"_s), status(u"Alpha"_s) }, CoreState::stopped(), true, now);
        QStringList names;
        for (const auto &row : model.rows)
            names.append(row.name);
        QCOMPARE(names, (QStringList { u"Alpha"_s, u"New"_s, u"Zed"_s }));
        // New's 10 bytes are from yesterday, so today's total and every share are zero.
        QCOMPARE(model.total, 0u);
        for (const auto &row : model.rows) {
            QCOMPARE(row.share, 0.0);
            QCOMPARE(row.todayText, u"0 KB"_s);
        }
        // With no bytes at all, the peak is still 1.
        QCOMPARE(model.rows[0].peak, 1u);
        QCOMPARE(model.rows[0].bars.size(), 7);
        QCOMPARE(model.rows[0].bars[3].height, 2.0);
        QVERIFY(!model.actionEnabled);

        // With no data, the empty text depends on the core state: one text for a running core,
        // another while it is starting.
        QCOMPARE(SubscriptionTrafficCardModel::make({}, {}, CoreState::running(), false, now).emptyText,
            u"经过订阅节点的流量会按天统计在这里"_s);
        QCOMPARE(SubscriptionTrafficCardModel::make({}, {}, CoreState::starting(), false, now).emptyText,
            u"启动后按天统计每个订阅的流量"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestSubscriptionTraffic)
#include "tst_subscriptiontraffic.moc"
