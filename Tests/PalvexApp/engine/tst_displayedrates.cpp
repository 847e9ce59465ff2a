/*
 * Tests the rate display chain. RateSmoother averages each sample with its last value and drops
 * straight to zero on a second zero in a row. RateUnitFormatter turns a value into a number and a
 * unit and remembers the unit it last used. DisplayedRates runs up and down rates through a
 * 1024-based card format and a 1000-based menu format, and DashboardRateSampler averages samples
 * and publishes them at most every two seconds.
 */
#include "engine/LiveTypes.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

class TestDisplayedRates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A default rate already carries the zero text, so nothing needs formatting before the first
    // sample.
    void freshRateShowsNothing()
    {
        const DisplayedRate rate;
        QCOMPARE(rate.formatted.number, u"0"_s);
        QCOMPARE(rate.formatted.unit, u"KB"_s);
        QCOMPARE(rate.menuText, u"0 KB/s"_s);
        QCOMPARE(DisplayedRates {}, DisplayedRates {});
    }

    void smootherHalvesAndNeedsTwoZeros()
    {
        RateSmoother smoother;
        // The first sample seeds the value as it is; the first zero then halves 1000 to 500.
        QCOMPARE(smoother.update(1000), 1000.0);
        QCOMPARE(smoother.update(0), 500.0);
        QCOMPARE(smoother.update(0), 0.0);
        QCOMPARE(smoother.update(0), 0.0);
        QCOMPARE(smoother.zeroTicks, 2);
        QCOMPARE(smoother.update(800), 400.0); // seeded: halfway from 0
        QCOMPARE(smoother.zeroTicks, 0);

        // Not a number keeps the value and the zero count; a negative sample is a zero.
        QCOMPARE(smoother.update(0), 200.0);
        QCOMPARE(smoother.update(std::numeric_limits<double>::quiet_NaN()), 200.0);
        QCOMPARE(smoother.update(std::numeric_limits<double>::infinity()), 200.0);
        QCOMPARE(smoother.zeroTicks, 1);
        QCOMPARE(smoother.update(-5), 0.0); // the second zero in a row

        RateSmoother fresh;
        // Seeding with 0 counts, so 600 is then averaged with 0.
        QCOMPARE(fresh.update(0), 0.0);
        QVERIFY(fresh.seeded);
        QCOMPARE(fresh.update(600), 300.0);
    }

    // Each row feeds its values in turn to one formatter, which remembers its unit.
    void formatterSequences_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QStringList>("texts");

        // 1048576 B is 1.0 MB; the remembered MB still shows 990000 as 0.9 MB, but 900000 falls
        // back to 879 KB, and from 10 KB up the decimal goes.
        QTest::newRow("cards") << false << QList<double> { 0, 512, 10240, 1048576, 990000, 900000 }
                               << QStringList { u"0 KB"_s, u"0.5 KB"_s, u"10 KB"_s, u"1.0 MB"_s, u"0.9 MB"_s, u"879 KB"_s };
        // 1048575 B rounds to 1024 yet stays in KB: the unit moves up only once the value reaches
        // a whole unit.
        QTest::newRow("cards from below reach a unit only at 1.0")
            << false << QList<double> { 990000, 1048575, 1048576 } << QStringList { u"967 KB"_s, u"1024 KB"_s, u"1.0 MB"_s };
        // Negative and NaN values show as a plain 0 KB; TB is the largest unit, so 5·1024^5 B
        // stays in TB as 5120.
        QTest::newRow("cards: bytes below a kilobyte, invalid values")
            << false << QList<double> { 1, -3, std::numeric_limits<double>::quiet_NaN(), 5 * std::pow(1024.0, 5) }
            << QStringList { u"0.0 KB"_s, u"0 KB"_s, u"0 KB"_s, u"5120 TB"_s };
        QTest::newRow("glibc rounding: ties to even") << false << QList<double> { 1024 * 2.25, 1024 * 10.5 }
                                                      << QStringList { u"2.2 KB"_s, u"10 KB"_s };
        // The menu shows 999.9 KB as 999 rather than 1000, and caps 5000 TB at 999 TB.
        QTest::newRow("menu") << true << QList<double> { 999900, 1000000, 5000e12, 0 }
                              << QStringList { u"999 KB"_s, u"1 MB"_s, u"999 TB"_s, u"0 KB"_s };
        // 0.95e12 still shows as 1 TB because of the remembered unit, while 0.89e12 drops to 890
        // GB.
        QTest::newRow("menu keeps TB") << true << QList<double> { 1e12, 0.95e12, 0.89e12 }
                                       << QStringList { u"1 TB"_s, u"1 TB"_s, u"890 GB"_s };
    }

    void formatterSequences()
    {
        QFETCH(bool, menu);
        QFETCH(QList<double>, values);
        QFETCH(QStringList, texts);
        // Menu formatters divide by 1000 and card formatters by 1024, as the rows' figures show.
        RateUnitFormatter formatter = menu ? RateUnitFormatter { 1000, 1, true, 0 } : RateUnitFormatter { 1024, 1, false, 0 };
        QStringList seen;
        for (double value : values) {
            const FormattedRate rate = formatter.format(value);
            seen.append(rate.number + u' ' + rate.unit);
        }
        QCOMPARE(seen, texts);
    }

    void displayedRatesFeedBothFormats()
    {
        DisplayedRates rates;
        rates.update(2048, 3e6);
        QCOMPARE(rates.up.formatted, (FormattedRate { u"2.0"_s, u"KB"_s }));
        QCOMPARE(rates.up.menuText, u"2 KB/s"_s);
        // 3e6 B is 2.86 MB on the card but rounds to 3 in the 1000-based menu.
        QCOMPARE(rates.down.formatted, (FormattedRate { u"2.9"_s, u"MB"_s }));
        QCOMPARE(rates.down.menuText, u"3 MB/s"_s);
        rates.update(0, 0);
        // Two zero samples are needed to reach zero, so one zero only halves 2048 to 1024.
        QCOMPARE(rates.up.formatted, (FormattedRate { u"1.0"_s, u"KB"_s }));
        QCOMPARE(rates.down.menuText, u"2 MB/s"_s); // 1.5e6 rounds to even
    }

    void samplerPublishesEveryTwoSeconds()
    {
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        DashboardRateSampler sampler;
        sampler.record(1024, 0, start);
        QCOMPARE(sampler.lastPublished, start);
        QCOMPARE(sampler.rates.up.formatted.number, u"1.0"_s);

        // A sample within two seconds of the last publish is only counted.
        sampler.record(2048, 0, start.addSecs(1));
        QCOMPARE(sampler.lastPublished, start); // not yet due
        QCOMPARE(sampler.count, 1);
        sampler.record(4096, 0, start.addSecs(2));
        QCOMPARE(sampler.lastPublished, start.addSecs(2));
        QCOMPARE(sampler.count, 0);
        // The average of 2048 and 4096, halfway from 1024: 2048.
        QCOMPARE(sampler.rates.up.smoother.value, 2048.0);

        // Not finite: ignored.
        sampler.record(std::nan(""), 0, start.addSecs(3));
        QCOMPARE(sampler.count, 0);

        // The clock went back: a fresh sampler publishes the sample at once.
        sampler.record(512, 0, start.addSecs(1));
        QCOMPARE(sampler.lastPublished, start.addSecs(1));
        // The fresh smoother takes 512 without averaging.
        QCOMPARE(sampler.rates.up.smoother.value, 512.0);
        QCOMPARE(sampler.rates.up.formatted.number, u"0.5"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDisplayedRates)
#include "tst_displayedrates.moc"
