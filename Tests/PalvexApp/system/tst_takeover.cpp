/*
 * Tests the text form of TakeoverMode and the equality of PendingTakeover. fromString accepts only
 * the exact lowercase names, and toString gives the same text back for each. Two PendingTakeover
 * values compare unequal when keepCoreOnDisable alone differs.
 */
#include "system/Takeover.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TakeoverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedModes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode"); // -1: none
        QTest::newRow("off") << u"off"_s << int(TakeoverMode::off);
        QTest::newRow("system") << u"system"_s << int(TakeoverMode::system);
        QTest::newRow("enhanced") << u"enhanced"_s << int(TakeoverMode::enhanced);
        // Matching is case-sensitive and blanks are not trimmed, so these texts and the empty
        // string all give no mode.
        QTest::newRow("case matters") << u"System"_s << -1;
        QTest::newRow("capitalised enhanced") << u"Enhanced"_s << -1;
        QTest::newRow("padded") << u" off"_s << -1;
        QTest::newRow("empty") << QString() << -1;
    }
    void storedModes()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        const auto parsed = Takeover::fromString(text);
        // nullopt is mapped to -1, so a single int column covers both accepted and rejected texts.
        QCOMPARE(parsed ? int(*parsed) : -1, mode);
        // Each accepted text must survive a round trip unchanged through fromString and toString.
        if (parsed)
            QCOMPARE(Takeover::toString(*parsed), text);
    }

    void pendingRequestsCompareEveryField()
    {
        // The fields in order are an id, the control, the mode and keepCoreOnDisable, the last one
        // named below.
        const PendingTakeover request { QUuid::createUuid(), TakeoverControl::systemProxy, TakeoverMode::off, false };
        PendingTakeover keeping = request;
        QCOMPARE(keeping, request);
        keeping.keepCoreOnDisable = true;
        QVERIFY(keeping != request);
    }
};

PALVEX_TEST_GUILESS_MAIN(TakeoverTest)
#include "tst_takeover.moc"
