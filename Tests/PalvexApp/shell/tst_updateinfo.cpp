// The running build's version text and the channel a feed address belongs to.
#include "shell/UpdateInfo.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Holds the site host, the releases host and the repository path that the stable rows in
// channel_data match against.
const StableFeeds stable { u"palvex.dev"_s, u"releases.example"_s, u"palvex/palvex"_s };
}

class UpdateInfoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With both parts the text is "short (build)". With no build it is the short version alone.
    // With no short version it is 开发版本, even when a build is known.
    void version_data()
    {
        QTest::addColumn<QString>("shortVersion"); // null: none
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << u"1.4.2"_s << u"57"_s << u"1.4.2 (57)"_s;
        QTest::newRow("no build") << u"1.4.2"_s << QString() << u"1.4.2"_s;
        QTest::newRow("no short version") << QString() << u"57"_s << u"开发版本"_s;
    }
    void version()
    {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(QString, text);
        // Turns a null QString into nullopt so rows can express an absent value.
        const auto opt = [](const QString &s) { return s.isNull() ? std::nullopt : std::optional(s); };
        QCOMPARE(UpdateInfo::make(opt(shortVersion), opt(build), std::nullopt, stable).version, text);
    }

    // Only the two exact https addresses count as 稳定版, and no feed gives 未配置. Any change to them
    // falls to 自定义.
    void channel_data()
    {
        QTest::addColumn<QString>("feed"); // null: none
        QTest::addColumn<QString>("channel");
        QTest::newRow("none") << QString() << u"未配置"_s;
        QTest::newRow("site") << u"https://palvex.dev/downloads/appcast.xml"_s << u"稳定版"_s;
        QTest::newRow("releases") << u"https://releases.example/palvex/palvex/releases/latest/download/appcast.xml"_s
                                  << u"稳定版"_s;
        // Capitals in the scheme or host already make the address 自定义, so the match is stricter
        // than URL equivalence.
        QTest::newRow("capitals in the scheme") << u"HTTPS://palvex.dev/downloads/appcast.xml"_s << u"自定义"_s;
        QTest::newRow("capitals in the host") << u"https://Palvex.dev/downloads/appcast.xml"_s << u"自定义"_s;
        QTest::newRow("trailing slash") << u"https://palvex.dev/downloads/appcast.xml/"_s << u"自定义"_s;
        QTest::newRow("empty query") << u"https://palvex.dev/downloads/appcast.xml?"_s << u"自定义"_s;
        QTest::newRow("http") << u"http://palvex.dev/downloads/appcast.xml"_s << u"自定义"_s;
        QTest::newRow("no host") << u"https:///downloads/appcast.xml"_s << u"自定义"_s;
        QTest::newRow("no scheme") << u"palvex.dev/downloads/appcast.xml"_s << u"自定义"_s;
        QTest::newRow("another repository") << u"https://releases.example/x/palvex/releases/latest/download/appcast.xml"_s
                                            << u"自定义"_s;
        // 443 is the https default, yet writing the port out still makes the address 自定义.
        QTest::newRow("a port") << u"https://palvex.dev:443/downloads/appcast.xml"_s << u"自定义"_s;
    }
    void channel()
    {
        QFETCH(QString, feed);
        QFETCH(QString, channel);
        // The version is given as "1" and the build as nullopt; only the channel is read.
        QCOMPARE(UpdateInfo::make(u"1"_s, std::nullopt, feed.isNull() ? std::nullopt : std::optional(feed), stable).channel,
            channel);
    }
};

PALVEX_TEST_GUILESS_MAIN(UpdateInfoTest)
#include "tst_updateinfo.moc"
