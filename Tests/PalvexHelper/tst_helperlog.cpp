// The daemon's log lines: what a user supplies cannot break a line (nor pass for another one),
// and the lines one person provokes are counted, not lost, past the first of each window.
#include "TestSupport.h"

#include "PalvexHelper/HelperLog.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestHelperLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void escaping_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain, with Unicode") << QStringLiteral("started core 1 for Grüße ✓ 𝄞") << QStringLiteral("started core 1 for Grüße ✓ 𝄞");
        QTest::newRow("line feed") << QStringLiteral("a\nPalvexHelper: forged") << QStringLiteral("a\\nPalvexHelper: forged");
        QTest::newRow("carriage return, tab") << QStringLiteral("a\rb\tc") << QStringLiteral("a\\rb\\tc");
        QTest::newRow("backslash stays told apart") << QStringLiteral("a\\nb") << QStringLiteral("a\\\\nb");
        QTest::newRow("escape, NUL, DEL") << QString::fromUtf16(u"\x1b[2J\0\x7f", 6) << QStringLiteral("\\x1b[2J\\x00\\x7f");
        QTest::newRow("C1 next line") << QString::fromUtf16(u"a\u0085b") << QStringLiteral("a\\x85b");
        QTest::newRow("line and paragraph separators") << QString::fromUtf16(u"a\u2028b\u2029c") << QStringLiteral("a\\u{2028}b\\u{2029}c");
        QTest::newRow("bidi override and isolate") << QString::fromUtf16(u"\u202egnp.exe\u2066") << QStringLiteral("\\u{202e}gnp.exe\\u{2066}");
    }

    void escaping()
    {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        QCOMPARE(helperLogEscaped(message), logged);
    }

    // One line per uid per window; the rest are counted and summed up once the window ends,
    // at the next line of anyone or when the daemon's timer asks.
    void throttleCountsWhatItDrops()
    {
        LogThrottle::Clock::time_point now {};
        LogThrottle throttle(LogThrottle::kWindow, [&now] { return now; });
        QCOMPARE(throttle.admit(7, u"refused a"_s), QStringList { u"refused a"_s });
        QVERIFY(!throttle.nextSummary());
        now += 1s;
        QCOMPARE(throttle.admit(7, u"refused b"_s), QStringList());
        QCOMPARE(throttle.admit(7, u"refused c"_s), QStringList());
        QCOMPARE(throttle.admit(8, u"other person"_s), QStringList { u"other person"_s });
        QVERIFY(throttle.nextSummary() == LogThrottle::Clock::time_point {} + LogThrottle::kWindow);
        now += 58s;
        QCOMPARE(throttle.expire(), QStringList());
        now += 1s; // the first window ends
        QCOMPARE(throttle.expire(), QStringList { u"… and 2 more lines of person uid 7 in the last minute"_s });
        QVERIFY(!throttle.nextSummary());
        // A new window: the next line goes through, and uid 8's quiet window ends with nothing said.
        QCOMPARE(throttle.admit(7, u"refused d"_s), QStringList { u"refused d"_s });
        now += 2s;
        QCOMPARE(throttle.expire(), QStringList());

        // Without a timer, the summary comes in front of the next line logged, whoever's it is.
        QCOMPARE(throttle.admit(7, u"refused e"_s), QStringList());
        now += 60s;
        QCOMPARE(throttle.admit(9, u"third"_s), (QStringList { u"… and 1 more line of person uid 7 in the last minute"_s, u"third"_s }));
    }

    void shortenedWindowSaysItsLength()
    {
        LogThrottle::Clock::time_point now {};
        LogThrottle throttle(250ms, [&now] { return now; });
        throttle.admit(5, u"x"_s);
        throttle.admit(5, u"x"_s);
        now += 250ms;
        QCOMPARE(throttle.expire(), QStringList { u"… and 1 more line of person uid 5 in the last 250 ms"_s });
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperLog)
#include "tst_helperlog.moc"
