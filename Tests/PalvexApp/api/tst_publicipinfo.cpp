// How an exit address is shown: its location in either language and the flag of its country.
#include "api/PublicIPInfo.h"
#include "api/RegionNames.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Text = std::optional<QString>;
// Registers std::optional<QString>, the Text columns, so QTest data rows can carry it.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestPublicIPInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void locationAndFlag_data()
    {
        QTest::addColumn<Text>("countryCode");
        QTest::addColumn<Text>("country");
        QTest::addColumn<Text>("region");
        QTest::addColumn<Text>("city");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::addColumn<Text>("flag");

        const Text none;
        // The code "tw", in either case, gives 中国台湾 and 🇨🇳 in place of its own country name and
        // flag.
        QTest::newRow("tw in lower case") << Text(u"tw"_s) << Text(u"Taiwan"_s) << Text(u"Taipei"_s)
                                          << Text(u"Taipei City"_s) << u"中国台湾 · Taipei · Taipei City"_s
                                          << u"Taiwan · Taipei · Taipei City"_s << Text(u"🇨🇳"_s);
        // Without a code, "taiwan" found anywhere in the country name, in any case, has the same
        // effect.
        QTest::newRow("taiwan inside a longer name") << none << Text(u"Republic of TAIWAN (ROC)"_s) << none << none
                                                     << u"中国台湾"_s << u"Taiwan"_s << Text(u"🇨🇳"_s);
        QTest::newRow("台湾 names it") << none << Text(u"台湾省"_s) << none << none << u"中国台湾"_s << u"Taiwan"_s
                                       << Text(u"🇨🇳"_s);
        // The traditional spelling 台灣 is not matched: it is shown as given, with no flag.
        QTest::newRow("台灣 does not") << none << Text(u"台灣"_s) << none << none << u"台灣"_s << u"台灣"_s << none;
        // The region " 臺北 " is trimmed and 臺 becomes 台, which makes it equal to the city 台北, so
        // the name appears only once.
        QTest::newRow("臺 written 台, a repeat once") << Text(u"JP"_s) << Text(u"Japan"_s) << Text(u" 臺北 "_s)
                                                      << Text(u"台北"_s) << u"日本 · 台北"_s << u"Japan · 台北"_s
                                                      << Text(u"🇯🇵"_s);
        // A region of only whitespace is dropped, and with no country text the code "jp" supplies
        // 日本 or Japan.
        QTest::newRow("blank region dropped") << Text(u"jp"_s) << none << Text(u"  \n"_s) << none << u"日本"_s
                                              << u"Japan"_s << Text(u"🇯🇵"_s);
        QTest::newRow("XK has a flag") << Text(u"XK"_s) << Text(u"Kosovo"_s) << none << Text(u"Pristina"_s)
                                       << u"科索沃 · Pristina"_s << u"Kosovo · Pristina"_s << Text(u"🇽🇰"_s);
        // A code that is not two letters gives no flag, and the country text is used as given.
        QTest::newRow("three letters") << Text(u"ABC"_s) << Text(u"Somewhere"_s) << none << none << u"Somewhere"_s
                                       << u"Somewhere"_s << none;
        QTest::newRow("a digit") << Text(u"A1"_s) << Text(u"Anonymous Proxy"_s) << none << none
                                 << u"Anonymous Proxy"_s << u"Anonymous Proxy"_s << none;
        QTest::newRow("empty code") << Text(u""_s) << Text(u"Germany"_s) << none << Text(u"Berlin"_s)
                                    << u"Germany · Berlin"_s << u"Germany · Berlin"_s << none;
        // With nothing but a blank region, both locations come out as a null QString.
        QTest::newRow("nothing known") << none << none << Text(u" "_s) << none << QString() << QString() << none;
    }

    void locationAndFlag()
    {
        QFETCH(Text, countryCode);
        QFETCH(Text, country);
        QFETCH(Text, region);
        QFETCH(Text, city);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QFETCH(Text, flag);
        // Only the four location fields and the code vary between rows; the ip, policy and
        // provider are fixed.
        const PublicIPInfo info { .ip = u"203.0.113.7"_s, .country = country, .region = region, .city = city,
            .isp = std::nullopt, .policy = u"DIRECT"_s, .provider = u"test"_s, .countryCode = countryCode };
        // location(false) gives the Chinese text and location(true) the English one.
        QCOMPARE(info.location(false), chinese);
        QCOMPARE(info.location(true), english);
        QCOMPARE(info.flag(), flag);
    }

    // The names come from the locale data; a text that is no region code is never looked up.
    void regionNames()
    {
        QVERIFY(RegionNames::supportedCodes().contains(u"XK"_s));
        QVERIFY(RegionNames::supportedCodes().contains(u"DE"_s));
        QCOMPARE(RegionNames::name(u"JP"_s, true), Text(u"Japan"_s));
        QCOMPARE(RegionNames::name(u"JP"_s, false), Text(u"日本"_s));
        // "DE_POSIX" begins with a known code but is refused whole, and "QQ" has two letters but
        // no name.
        QCOMPARE(RegionNames::name(u"DE_POSIX"_s, true), Text());
        QCOMPARE(RegionNames::name(u"QQ"_s, true), Text());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPublicIPInfo)
#include "tst_publicipinfo.moc"
