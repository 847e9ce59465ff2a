// The outbound tag with names of a megabyte, plain or a subscription's reference with the long part
// in its source or its node: what it shows, measures, paints and hands on as its tooltip and
// accessible name holds a bounded start and end of each part; a long name's labels follow its
// text, not where that text lies in memory.
#include "ui/pages/lists/OutboundTag.h"

#include "api/NodeReference.h"
#include "ui/kit/BoundedElide.h"

#include "UiTestSupport.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString huge = u"Far"_s + QString(1 << 20, u'x') + u"End"_s;

} // namespace

class TestOutboundTag : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void megabyteNamesAreBounded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownEnds"); // "start|end" of the shown text
        QTest::addColumn<QString>("helpEnds"); // "start|end" of the help text
        // The escape inside the node makes it decode (a space) only when read whole.
        const QString spaced = u"Far%20"_s + QString(1 << 20, u'y') + u"End"_s;
        QTest::newRow("plain") << huge << u"Far|End"_s << u"Far|End"_s;
        QTest::newRow("node of a reference") << (u"@Tokyo%20Cloud/"_s + spaced) << u"Far |End"_s
                                             << u"Tokyo Cloud / Far |End"_s;
        QTest::newRow("source of a reference") << (u"@"_s + huge + u"/HK%2001"_s) << u"HK 01|HK 01"_s
                                               << u"Far|End / HK 01"_s;
        QTest::newRow("imported group") << (u"@Sub/group/"_s + spaced) << u"Far |End"_s
                                        << u"Sub / Far |End · 策略组"_s;
        QTest::newRow("undecodable reference") << (u"@Sub/"_s + huge + u"%zz"_s) << u"Far|%zz"_s << u"@Sub/|%zz"_s;
    }

    void megabyteNamesAreBounded()
    {
        QFETCH(QString, name);
        QFETCH(QString, shownEnds);
        QFETCH(QString, helpEnds);
        const qsizetype bound = BoundedElide::nameLimit + 1; // and the ellipsis
        const QString shown = OutboundTag::shownText(name);
        QVERIFY2(shown.size() <= bound, qPrintable(shown));
        QVERIFY2(shown.startsWith(shownEnds.section(u'|', 0, 0)) && shown.endsWith(shownEnds.section(u'|', 1)),
                 qPrintable(shown));
        // Each part of "source / node" is bounded on its own, so both names keep their ends.
        const QString help = OutboundTag::helpText(name);
        QVERIFY2(help.size() <= 2 * bound + 3 + 6, qPrintable(help));
        QVERIFY2(help.startsWith(helpEnds.section(u'|', 0, 0)) && help.endsWith(helpEnds.section(u'|', 1)),
                 qPrintable(help));

        OutboundTag tag(name);
        QCOMPARE(tag.toolTip(), help);
        QCOMPARE(tag.accessibleName(), shown);
        QCOMPARE(tag.name(), name);
        QVERIFY(OutboundTag::idealWidth(name) < 1000);
        QCOMPARE(tag.sizeHint().width(), OutboundTag::idealWidth(name));
        tag.resize(160, OutboundTag::tagHeight);
        const QImage picture = UiTestSupport::render(&tag);
        QVERIFY(!picture.isNull());
    }

    // Labels of long names are kept by the name's storage: a name that takes the place of one
    // gone shows its own text.
    void labelsFollowTheText()
    {
        for (const char16_t letter : { u'a', u'b', u'c' }) {
            const QString name = QString(1 << 16, QChar(letter)) + u"tail"_s;
            QVERIFY(OutboundTag::shownText(name).startsWith(QChar(letter)));
            QCOMPARE(OutboundTag::helpText(name).front(), QChar(letter));
        }
        QString edited = QString(1 << 16, u'd');
        QVERIFY(OutboundTag::shownText(edited).startsWith(u'd'));
        edited[0] = u'e';
        QVERIFY(OutboundTag::shownText(edited).startsWith(u'e'));
    }
};

PALVEX_TEST_MAIN(TestOutboundTag)
#include "tst_outboundtag.moc"
