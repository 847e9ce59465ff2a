/*
 * Tests the Text helpers: two trims that differ in which characters they strip, strict integer
 * parsing into a chosen integer type, and UTF-8 decoding that refuses any malformed input. Each
 * data row holds the expected result for every variant side by side.
 */
#include "Platform/Text.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trimSets_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("spacesAndTabs");
        QTest::addColumn<QString>("whitespace");
        QTest::newRow("plain") << u" \ta b\t "_s << u"a b"_s << u"a b"_s;
        // trimSpacesAndTabs leaves CR and LF in place, while trimWhitespace strips them.
        QTest::newRow("CR is no space") << u"\ra\r"_s << u"\ra\r"_s << u"a"_s;
        QTest::newRow("LF") << u"\na\n"_s << u"\na\n"_s << u"a"_s;
        // No-break space U+00A0 and ideographic space U+3000 count as spaces for both trims.
        QTest::newRow("no-break space") << u"\u00a0a\u3000"_s << u"a"_s << u"a"_s;
        // U+2028 and U+0085 are line breaks, stripped only by trimWhitespace.
        QTest::newRow("line separator") << u"\u2028a\u0085"_s << u"\u2028a\u0085"_s << u"a"_s;
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("only spaces") << u" \t "_s << QString() << QString();
    }
    void trimSets()
    {
        QFETCH(QString, input);
        QFETCH(QString, spacesAndTabs);
        QFETCH(QString, whitespace);
        // Both trims are compared through toString().
        QCOMPARE(Text::trimSpacesAndTabs(input).toString(), spacesAndTabs);
        QCOMPARE(Text::trimWhitespace(input).toString(), whitespace);
    }

    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("asInt32"); // -999 = invalid
        QTest::addColumn<qlonglong>("asUInt16");
        QTest::newRow("12") << u"12"_s << 12LL << 12LL;
        // A plus sign is refused; only a leading minus is allowed.
        QTest::newRow("+5") << u"+5"_s << -999LL << -999LL;
        // -0 parses as 0, even for an unsigned type.
        QTest::newRow("-0") << u"-0"_s << 0LL << 0LL;
        // A negative value is out of range for quint16, so the unsigned parse fails instead of
        // wrapping.
        QTest::newRow("-5") << u"-5"_s << -5LL << -999LL;
        QTest::newRow("empty") << QString() << -999LL << -999LL;
        QTest::newRow("minus only") << u"-"_s << -999LL << -999LL;
        // Any surrounding space, like a non-ASCII digit such as U+0661, makes the whole text
        // invalid.
        QTest::newRow("leading space") << u" 5"_s << -999LL << -999LL;
        QTest::newRow("trailing space") << u"5 "_s << -999LL << -999LL;
        QTest::newRow("arabic-indic") << u"\u0661"_s << -999LL << -999LL;
        QTest::newRow("65535") << u"65535"_s << 65535LL << 65535LL;
        // 65536 is one past quint16's maximum yet still fits qint32.
        QTest::newRow("65536") << u"65536"_s << 65536LL << -999LL;
        QTest::newRow("int32 max") << u"2147483647"_s << 2147483647LL << -999LL;
        // Going past either qint32 limit by one fails rather than wrapping.
        QTest::newRow("int32 overflow") << u"2147483648"_s << -999LL << -999LL;
        QTest::newRow("int32 min") << u"-2147483648"_s << -2147483648LL << -999LL;
        QTest::newRow("int32 under") << u"-2147483649"_s << -999LL << -999LL;
        // Leading zeros are accepted and read as decimal.
        QTest::newRow("leading zeros") << u"007"_s << 7LL << 7LL;
        // A value beyond 64 bits fails for both types.
        QTest::newRow("huge") << u"99999999999999999999999"_s << -999LL << -999LL;
    }
    void integers()
    {
        QFETCH(QString, text);
        QFETCH(qlonglong, asInt32);
        QFETCH(qlonglong, asUInt16);
        const auto i = Text::parseInteger<qint32>(text);
        const auto u = Text::parseInteger<quint16>(text);
        QCOMPARE(i ? qlonglong(*i) : -999LL, asInt32);
        QCOMPARE(u ? qlonglong(*u) : -999LL, asUInt16);
    }

    void wideIntegers()
    {
        // The exact 64-bit limits parse, and one step past each fails.
        QCOMPARE(Text::parseInteger<quint64>(u"18446744073709551615"), 18446744073709551615ULL);
        QVERIFY(!Text::parseInteger<quint64>(u"18446744073709551616"));
        QCOMPARE(Text::parseInteger<qint64>(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
        QVERIFY(!Text::parseInteger<qint64>(u"9223372036854775808"));
    }

    void strictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("abc") << true;
        QTest::newRow("chinese") << QByteArray("\xe4\xb8\xad") << true;
        // Each invalid row must make decoding fail as a whole instead of yielding replacement
        // characters.
        QTest::newRow("truncated tail") << QByteArray("a\xe4\xb8") << false;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("latin1") << QByteArray("caf\xe9") << false;
        QTest::newRow("empty") << QByteArray() << true;
    }
    void strictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto text = Text::decodeUtf8Strict(bytes);
        QCOMPARE(text.has_value(), valid);
        // Valid input round-trips to the very same bytes.
        if (valid)
            QCOMPARE(text->toUtf8(), bytes);
    }

    void bomIsKept()
    {
        const QByteArray bytes("\xef\xbb\xbf[General]\n");
        const auto text = Text::decodeUtf8Strict(bytes);
        QVERIFY(text);
        // The byte-order mark is kept as U+FEFF at index 0 instead of being stripped, so
        // re-encoding restores the original bytes.
        QCOMPARE(text->at(0), QChar(0xFEFF));
        QCOMPARE(text->toUtf8(), bytes);
    }
};

PALVEX_TEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
