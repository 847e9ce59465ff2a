// The activity cards' rules: the route row's slots, both charts' ranges and rate axis, the peak
// text, and the statistics section's selection, samples, totals and table height.
#include "ui/pages/activity/ActivityCardRules.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// Registering the type lets std::optional<QString> serve as a QTest data column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// All times are offsets from this fixed UTC instant, so the expected QDateTimes can be written
// exactly.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1765532490000, Qt::UTC);

// Builds `count` points one second apart starting at t0, each with the same rates. For example,
// seconds(3, 100, 10000) gives points at t0, t0+1 s and t0+2 s.
QList<TrafficRatePoint> seconds(int count, double up = 0, double down = 0)
{
    QList<TrafficRatePoint> points;
    for (int i = 0; i < count; ++i)
        points.append({t0.addSecs(i), up, down});
    return points;
}

// Wraps a millisecond timestamp, total up and down, and per-policy rates into one statistics
// sample.
TrafficStatsPoint sample(quint64 timeMs, quint64 up, quint64 down, QList<PolicyRate> policies = {})
{
    return {timeMs, up, down, std::move(policies)};
}

} // namespace

class TestActivityCardRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The five slots are leading, a 1-wide separator, middle, a 1-wide separator and trailing. At
    // 302, the 300 left over split 75 / 150 / 75.
    void slotWidths_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("leadingNeed");
        QTest::addColumn<double>("trailingNeed");
        QTest::addColumn<QList<double>>("slots");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("302") << 302.0 << 0.0 << 0.0 << QList<double>{75, 1, 150, 1, 75};
        // The expected row sums to 224.5 + 1 + 449 + 1 + 224.5 = 900, which the sum check below
        // requires of unspecifiedWidth.
        QTest::newRow("unspecified") << DashboardRoute::unspecifiedWidth << 0.0 << 0.0 << QList<double>{224.5, 1, 449, 1, 224.5};
        QTest::newRow("exactly 2") << 2.0 << 0.0 << 0.0 << QList<double>{0, 1, 0, 1, 0};
        // At 2 or less, including negative and NaN widths, only the two separators keep width, so
        // this row sums to 2 rather than to the width.
        QTest::newRow("below 2") << 1.0 << 0.0 << 0.0 << QList<double>{0, 1, 0, 1, 0};
        QTest::newRow("negative") << -40.0 << 0.0 << 0.0 << QList<double>{0, 1, 0, 1, 0};
        QTest::newRow("not a number") << nan << 0.0 << 0.0 << QList<double>{0, 1, 0, 1, 0};
        // A side whose cell needs more than its quarter takes it from the half.
        QTest::newRow("needs within the quarters") << 302.0 << 75.0 << 60.0 << QList<double>{75, 1, 150, 1, 75};
        // Trailing needs 100 against a quarter of 75, so the middle gives up 25: 150 − 25 = 125.
        QTest::newRow("trailing needs more") << 302.0 << 0.0 << 100.0 << QList<double>{75, 1, 125, 1, 100};
        // The sides lack 15 and 10, so the middle keeps 150 − 25 = 125.
        QTest::newRow("both need more") << 302.0 << 90.0 << 85.0 << QList<double>{90, 1, 125, 1, 85};
        // The half keeps a quarter, shared in proportion to what each side lacks.
        QTest::newRow("more than the half can give") << 302.0 << 175.0 << 125.0 << QList<double>{125, 1, 75, 1, 100};
        // A NaN need counts as no need, so the leading side stays at its 75.
        QTest::newRow("a need that is not a number") << 302.0 << nan << 100.0 << QList<double>{75, 1, 125, 1, 100};
    }
    void slotWidths()
    {
        QFETCH(double, width);
        QFETCH(double, leadingNeed);
        QFETCH(double, trailingNeed);
        QFETCH(QList<double>, slots);
        const auto got = DashboardRoute::slotWidths(width, leadingNeed, trailingNeed);
        QCOMPARE(QList<double>(got.begin(), got.end()), slots);
        // The sum equals the width only from 2 up, because narrower rows still carry both
        // separators.
        if (width >= 2)
            QCOMPARE(got[0] + got[1] + got[2] + got[3] + got[4], width);
    }

    // The live chart: 59 s back from the newest sample (now without one), stretched over a shorter
    // history, 0 up to the greater of 1 KB/s and 1.2 × the peak.
    void liveRange_data()
    {
        QTest::addColumn<QList<TrafficRatePoint>>("history");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<double>("top");
        const QDateTime now = t0.addSecs(1000);
        QTest::newRow("none") << QList<TrafficRatePoint>() << now.addSecs(-59) << now << 1024.0;
        QTest::newRow("one") << seconds(1, 10, 20) << t0.addSecs(-59) << t0 << 1024.0;
        // With more than one instant, the start is the oldest sample unless that lies more than 59
        // s before the newest. The 70-point row shows the cut at end − 59 = t0 + 10 s.
        QTest::newRow("two, 1 s apart") << seconds(2) << t0 << t0.addSecs(1) << 1024.0;
        QTest::newRow("60, 1 s apart") << seconds(60) << t0 << t0.addSecs(59) << 1024.0;
        QTest::newRow("70: the oldest fall off") << seconds(70) << t0.addSecs(10) << t0.addSecs(69) << 1024.0;
        QTest::newRow("peak 500") << seconds(3, 500, 100) << t0 << t0.addSecs(2) << 1024.0;
        // The peak is taken over both directions: 1.2 × 10 000 = 12 000, which clears the 1024
        // floor. For the peak-500 row, 600 falls below it.
        QTest::newRow("peak 10,000") << seconds(3, 100, 10000) << t0 << t0.addSecs(2) << 12000.0;
    }
    void liveRange()
    {
        QFETCH(QList<TrafficRatePoint>, history);
        // `now` (t0 + 1000 s) decides the window only when the history is empty.
        const RateCharts::Range range = RateCharts::liveRange(history, t0.addSecs(1000));
        QTEST(range.start, "start");
        QTEST(range.end, "end");
        QTEST(range.top, "top");
    }

    // Equal times: the candidate start is the end less 59 s, never the end itself.
    void liveRangeOfOneInstant()
    {
        // Both points share t0, so the oldest and newest times coincide.
        QList<TrafficRatePoint> same = {{t0, 1, 1}, {t0, 2, 2}};
        const RateCharts::Range range = RateCharts::liveRange(same, t0);
        QCOMPARE(range.start, t0.addSecs(-59));
        QCOMPARE(range.end, t0);
    }

    // The statistics chart: always 600 s back, 1.1 × the peak with a 1 KB/s floor.
    void statsRange_data()
    {
        QTest::addColumn<QList<TrafficRatePoint>>("samples");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<double>("top");
        const QDateTime now = t0.addSecs(5000);
        QTest::newRow("none") << QList<TrafficRatePoint>() << now << 1024.0;
        QTest::newRow("peak 500") << seconds(4, 500, 20) << t0.addSecs(3) << 1024.0;
        // A peak of 10 000 upward gives 1.1 × 10 000 = 11 000. At 500, 550 stays under the 1024
        // floor.
        QTest::newRow("peak 10,000 either way") << seconds(4, 10000, 20) << t0.addSecs(3) << 11000.0;
    }
    void statsRange()
    {
        QFETCH(QList<TrafficRatePoint>, samples);
        QFETCH(QDateTime, end);
        // `now` is used as the end only when there are no samples. Otherwise the end is the last
        // sample's time.
        const RateCharts::Range range = RateCharts::statsRange(samples, t0.addSecs(5000));
        QCOMPARE(range.end, end);
        QCOMPARE(range.start, end.addSecs(-600));
        QTEST(range.top, "top");
    }

    // The peak text keeps its formatter's unit: from below, MB is reached only at 1.0 MB, and
    // once there it holds down to 0.9 MB.
    void peakText()
    {
        // One formatter is carried through every call, so the order of the checks matters: each
        // result depends on the unit the previous value left it in.
        RateUnitFormatter f = RateCharts::peakFormatter();
        QCOMPARE(RateCharts::peakText(f, 0), u"峰值 0 KB/s"_s);
        QCOMPARE(RateCharts::peakText(f, 500), u"峰值 0.5 KB/s"_s);
        // 1 048 576 bytes is exactly 1 MB, the point where the formatter switches up.
        QCOMPARE(RateCharts::peakText(f, 1048576), u"峰值 1.0 MB/s"_s);
        // 990 000 bytes is about 0.944 MB. Already in MB, the formatter stays there and shows 0.9.
        QCOMPARE(RateCharts::peakText(f, 990000), u"峰值 0.9 MB/s"_s);
        // 900 000 bytes is about 0.858 MB, below the 0.9 hold, so the text drops back to KB: 900
        // 000 / 1024 ≈ 878.9 → 879.
        QCOMPARE(RateCharts::peakText(f, 900000), u"峰值 879 KB/s"_s);
    }

    // Round values from 0 to the top, at most four steps, labelled as bytes per second.
    void rateAxis_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("floor") << 1024.0 << QStringList{u"0 KB/s"_s, u"0.5 KB/s"_s, u"1.0 KB/s"_s};
        // Steps of 5120 give 0, 5120 and 10 240. The next step, 15 360, would pass 11 000 and is
        // left out.
        QTest::newRow("11,000") << 11000.0 << QStringList{u"0 KB/s"_s, u"5.0 KB/s"_s, u"10 KB/s"_s};
        QTest::newRow("3.3 MB") << 3.3 * 1048576 << QStringList{u"0 KB/s"_s, u"1.0 MB/s"_s, u"2.0 MB/s"_s, u"3.0 MB/s"_s};
        // Steps of 20 MB stop at 60 because 80 MB exceeds the 70 MB top.
        QTest::newRow("70 MB") << 70.0 * 1048576
                               << QStringList{u"0 KB/s"_s, u"20 MB/s"_s, u"40 MB/s"_s, u"60 MB/s"_s};
    }
    void rateAxis()
    {
        QFETCH(double, top);
        QStringList labels;
        const QList<double> values = RateCharts::rateAxisValues(top);
        for (double v : values) {
            QVERIFY(v <= top);
            labels << RateCharts::rateAxisLabel(v);
        }
        QTEST(labels, "labels");
        QVERIFY(values.size() >= 2 && values.size() <= 5);
        // A NaN value yields an empty label rather than a number.
        QCOMPARE(RateCharts::rateAxisLabel(std::numeric_limits<double>::quiet_NaN()), QString());
    }

    void effectivePolicy_data()
    {
        QTest::addColumn<std::optional<QString>>("picked");
        QTest::addColumn<std::optional<QString>>("effective");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("listed") << std::optional(u"Proxy"_s) << std::optional(u"Proxy"_s);
        QTest::newRow("vanished") << std::optional(u"Gone"_s) << std::optional<QString>();
        QTest::newRow("case matters") << std::optional(u"proxy"_s) << std::optional<QString>();
    }
    void effectivePolicy()
    {
        QFETCH(std::optional<QString>, picked);
        // The pick survives only when it appears in the list with exact case. Otherwise no policy
        // is in effect.
        QTEST(TrafficStatsRules::effectivePolicy(picked, {u"DIRECT"_s, u"Proxy"_s}), "effective");
    }

    // Fallback first, then the statistics by policy; a policy absent from a sample charts 0.
    void samples()
    {
        TrafficStats stats;
        stats.history = {sample(1000, 10, 20, {{u"Proxy"_s, 3, 4}}), sample(2000, 30, 40, {{u"DIRECT"_s, 5, 6}})};
        const QList<TrafficRatePoint> own = {{t0, 7, 8}};

        // With the fallback flag set, the card's own points are returned even though statistics
        // exist.
        QCOMPARE(TrafficStatsRules::samples(true, stats, own, std::nullopt), own);
        // Without the fallback and without statistics, there is nothing to chart.
        QCOMPARE(TrafficStatsRules::samples(false, std::nullopt, own, std::nullopt), QList<TrafficRatePoint>());
        const auto all = TrafficStatsRules::samples(false, stats, own, std::nullopt);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[1].down, 40.0);
        // Without a policy, each sample's overall totals are charted, timed by its millisecond
        // stamp.
        QCOMPARE(all[1].time.toMSecsSinceEpoch(), 2000);
        const auto proxy = TrafficStatsRules::samples(false, stats, own, u"Proxy"_s);
        QCOMPARE(proxy.size(), 2);
        QCOMPARE(proxy[0].up, 3.0);
        // The second sample has no Proxy entry, so both its rates chart as 0.
        QCOMPARE(proxy[1].up, 0.0);
        QCOMPARE(proxy[1].down, 0.0);
    }

    void policyNames()
    {
        QCOMPARE(TrafficStatsRules::policyNames(std::nullopt), QStringList());
        TrafficStats stats;
        stats.policies = {{u"b"_s, 1, 1}, {u"A"_s, 1, 1}};
        stats.history = {sample(1, 0, 0, {{u"a"_s, 1, 1}, {u"b"_s, 1, 1}})};
        // Names come from both the policy totals and the history, each listed once ("b" appears in
        // both), in code-point order, so "A" comes before "a".
        QCOMPARE(TrafficStatsRules::policyNames(stats), (QStringList{u"A"_s, u"a"_s, u"b"_s}));
    }

    void totals()
    {
        using Row = TrafficStatsRules::TotalRow;
        TrafficStats stats;
        stats.up = 100;
        stats.down = 200;
        stats.policies = {{u"b"_s, 1, 2}, {u"A"_s, 3, 4}, {u"a"_s, 5, 6}, {u"A"_s, 7, 8}};
        const Traffic traffic{9, 10, 1};
        // Statistics first, in code-point order; equal names keep their order.
        QCOMPARE(TrafficStatsRules::totals(stats, false, traffic),
            (QList<Row>{{std::nullopt, 100, 200}, {u"A"_s, 3, 4}, {u"A"_s, 7, 8}, {u"a"_s, 5, 6}, {u"b"_s, 1, 2}}));
        // Statistics take precedence over the fallback flag, so the same five rows come back.
        QCOMPARE(TrafficStatsRules::totals(stats, true, traffic).size(), 5);
        // Fallback: the counters, one overall row; without counters nothing.
        QCOMPARE(TrafficStatsRules::totals(std::nullopt, true, traffic), (QList<Row>{{std::nullopt, 9, 10}}));
        QCOMPARE(TrafficStatsRules::totals(std::nullopt, true, std::nullopt), QList<Row>());
        QCOMPARE(TrafficStatsRules::totals(std::nullopt, false, traffic), QList<Row>());
    }

    void tableHeight_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("height");
        // Heights fit 32 + 30 × rows, so 1 row gives 62 and 8 rows give 272. Above 8 rows the
        // height stays at 272 and the table scrolls.
        QTest::newRow("none") << 0 << 32;
        QTest::newRow("one") << 1 << 62;
        QTest::newRow("eight") << 8 << 272;
        QTest::newRow("twelve scroll") << 12 << 272;
    }
    void tableHeight()
    {
        QFETCH(int, rows);
        QTEST(TrafficStatsRules::tableHeight(rows), "height");
    }
};

// The rules need no widgets, so the test runs without a GUI application.
PALVEX_TEST_GUILESS_MAIN(TestActivityCardRules)
#include "tst_activitycardrules.moc"
