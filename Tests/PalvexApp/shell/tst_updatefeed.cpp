// The update feed: what an appcast's items read as, which items are left out, and which build is
// offered.
#include "shell/UpdateFeed.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// 64 lower-case hex characters, the digest form items must carry. Upper case or 63 characters are
// refused in itemsLeftOut_data.
const QByteArray digest = QByteArray(64, 'a');

// Builds one <item> with a title, palvex:build, palvex:sha256 and an absolute https enclosure
// whose length is 4000. extra is placed inside the item, just before it closes.
QByteArray item(const QByteArray &build, const QByteArray &extra = {}, const QByteArray &sha = digest)
{
    return "<item><title>Palvex " + build + "</title>"
           "<palvex:build>" + build + "</palvex:build><palvex:sha256>" + sha + "</palvex:sha256>"
           "<enclosure url=\"https://palvex.dev/Palvex-" + build + ".tar.gz\" length=\"4000\" type=\"application/gzip\"/>"
        + extra + "</item>";
}

// Wraps the items in an RSS 2.0 channel that binds the palvex prefix to urn:palvex:update. The
// palvex elements are read under this binding; an unprefixed <build> is not taken as the build.
QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:palvex=\"urn:palvex:update\">"
           "<channel><title>Palvex</title>" + items + "</channel></rss>";
}

} // namespace

class UpdateFeedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // CDATA content is taken verbatim, so the description keeps its HTML tags. The length
    // attribute becomes an unsigned number. Unknown elements, nested ones included, are skipped
    // without failing.
    void readsAnItem()
    {
        const auto items = UpdateFeed::parse(feed(item("57",
            "<palvex:shortVersion>1.4.2</palvex:shortVersion><description><![CDATA[<p>Fixes</p>]]></description>"
            "<palvex:releaseNotesLink>https://palvex.dev/notes/57.html</palvex:releaseNotesLink><unknown><x/></unknown>")));
        QVERIFY(items);
        QCOMPARE(items->size(), 1);
        const UpdateFeedItem &i = items->first();
        QCOMPARE(i.title, u"Palvex 57"_s);
        QCOMPARE(i.shortVersion, u"1.4.2"_s);
        QCOMPARE(i.build, 57);
        QCOMPARE(i.description, u"<p>Fixes</p>"_s);
        QCOMPARE(i.archive, QUrl(u"https://palvex.dev/Palvex-57.tar.gz"_s));
        QCOMPARE(i.length, 4000u);
        QCOMPARE(i.sha256, QString::fromLatin1(digest));
        QCOMPARE(i.releaseNotes, QUrl(u"https://palvex.dev/notes/57.html"_s));
    }

    // Each item lacking a positive numeric build, a well-formed digest or an absolute enclosure
    // URL is dropped on its own. The document still parses: parse returns an empty list, not a
    // failure.
    void itemsLeftOut_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no build") << feed("<item><palvex:sha256>" + digest + "</palvex:sha256>"
                                          "<enclosure url=\"https://h/a.tar.gz\" length=\"1\"/></item>");
        QTest::newRow("build zero") << feed(item("0"));
        QTest::newRow("build not a number") << feed(item("5x"));
        QTest::newRow("digest upper case") << feed(item("5", {}, QByteArray(64, 'A')));
        QTest::newRow("digest short") << feed(item("5", {}, QByteArray(63, 'a')));
        QTest::newRow("no enclosure") << feed("<item><palvex:build>5</palvex:build><palvex:sha256>" + digest
                                              + "</palvex:sha256></item>");
        QTest::newRow("relative enclosure") << feed("<item><palvex:build>5</palvex:build><palvex:sha256>" + digest
                                                    + "</palvex:sha256><enclosure url=\"a.tar.gz\"/></item>");
        QTest::newRow("build of another namespace") << feed(
            "<item><build>5</build><palvex:sha256>" + digest + "</palvex:sha256><enclosure url=\"https://h/a\"/></item>");
    }
    void itemsLeftOut()
    {
        QFETCH(QByteArray, text);
        const auto items = UpdateFeed::parse(text);
        QVERIFY(items);
        QVERIFY(items->isEmpty());
    }

    // These fail the whole document: empty input, a root other than rss, XML cut off part-way, or
    // an undefined entity. parse then returns nothing at all rather than an empty list.
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not rss") << QByteArray("<feed/>");
        // Dropping the last ten bytes cuts into the closing tags.
        QTest::newRow("truncated") << feed(item("5")).chopped(10);
        QTest::newRow("bad entity") << feed(item("5", "<description>&nope;</description>"));
    }
    void refusedDocuments()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!UpdateFeed::parse(text));
    }

    // The highest build above the running one is picked, whatever its place in the feed. If that
    // build is the skipped one, nothing is offered, even when a lower newer build exists. Skipping
    // a build that is not the highest changes nothing.
    void offered_data()
    {
        QTest::addColumn<QList<int>>("builds");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("skipped"); // 0: none
        QTest::addColumn<int>("offered"); // 0: none
        QTest::newRow("the highest newer") << QList<int> { 55, 58, 57 } << 56 << 0 << 58;
        QTest::newRow("none newer") << QList<int> { 55, 56 } << 56 << 0 << 0;
        QTest::newRow("skipped") << QList<int> { 57, 58 } << 56 << 58 << 0;
        QTest::newRow("another skipped") << QList<int> { 57, 58 } << 56 << 57 << 58;
        QTest::newRow("empty feed") << QList<int> {} << 1 << 0 << 0;
    }
    void offered()
    {
        QFETCH(QList<int>, builds);
        QFETCH(int, running);
        QFETCH(int, skipped);
        QFETCH(int, offered);
        QList<UpdateFeedItem> items;
        // Only the build is set; the choice reads no other field.
        for (int b : builds)
            items.append(UpdateFeedItem { .build = b });
        // 0 maps to nullopt; build zero is never valid, since such items are left out of the feed.
        const auto found = UpdateFeed::offered(items, running, skipped ? std::optional<qint64>(skipped) : std::nullopt);
        QCOMPARE(found ? int(found->build) : 0, offered);
    }
};

PALVEX_TEST_GUILESS_MAIN(UpdateFeedTest)
#include "tst_updatefeed.moc"
