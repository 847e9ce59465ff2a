// Eliding from a bounded prefix and suffix: the same line Qt draws from the whole text, for short
// and very long texts at every edge and in the UI's faces; no surrogate pair cut in two; and an
// eliding label that holds and shows only bounded parts of a megabyte-long text.
#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/NamedTitle.h"
#include "ui/kit/Notices.h"

#include "UiTestSupport.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Qt::TextElideMode)

class TestBoundedElide : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void sameLineAsTheWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::TextElideMode>("mode");
        QTest::addColumn<int>("width");
        const QString ascii = u"start-"_s + QString(200000, u'x') + u"-end"_s;
        const QString han = u"开头"_s + QString(100000, QChar(0x8282)) + u"结尾"_s;
        QString emoji;
        for (int i = 0; i < 50000; ++i)
            emoji += u"😀"_s;
        const struct { const char *name; QString text; } texts[] = {
            { "short", u"hk.example.net:443"_s }, { "long ascii", ascii }, { "long han", han }, { "long emoji", emoji }
        };
        const struct { const char *name; Qt::TextElideMode mode; } modes[] = {
            { "left", Qt::ElideLeft }, { "middle", Qt::ElideMiddle }, { "right", Qt::ElideRight }
        };
        for (const auto &t : texts)
            for (const auto &m : modes)
                for (int width : { 40, 320, 1600 })
                    QTest::addRow("%s, %s, %d", t.name, m.name, width) << t.text << m.mode << width;
    }

    void sameLineAsTheWholeText()
    {
        QFETCH(QString, text);
        QFETCH(Qt::TextElideMode, mode);
        QFETCH(int, width);
        const QFontMetricsF metrics(DS::font(DS::FontToken::small));
        QCOMPARE(BoundedElide::elide(metrics, text, mode, width), metrics.elidedText(text, mode, width));
        const QFontMetrics whole(DS::font(DS::FontToken::heading));
        QCOMPARE(BoundedElide::elide(whole, text, mode, width), whole.elidedText(text, mode, width));
    }

    void clipKeepsPairsWhole_data()
    {
        QTest::addColumn<Qt::TextElideMode>("mode");
        QTest::addColumn<qsizetype>("limit");
        for (qsizetype limit : { 9, 10, 11 }) {
            QTest::addRow("left %lld", qlonglong(limit)) << Qt::ElideLeft << limit;
            QTest::addRow("middle %lld", qlonglong(limit)) << Qt::ElideMiddle << limit;
            QTest::addRow("right %lld", qlonglong(limit)) << Qt::ElideRight << limit;
        }
    }

    void clipKeepsPairsWhole()
    {
        QFETCH(Qt::TextElideMode, mode);
        QFETCH(qsizetype, limit);
        const QString text = u"a"_s + QString(u"😀"_s).repeated(40) + u"b"_s;
        const QString clipped = BoundedElide::clip(text, mode, limit);
        QVERIFY(clipped.size() <= limit + 1);
        QVERIFY(clipped.contains(QChar(0x2026)));
        for (qsizetype i = 0; i < clipped.size(); ++i) {
            if (clipped.at(i).isHighSurrogate())
                QVERIFY(i + 1 < clipped.size() && clipped.at(i + 1).isLowSurrogate());
            if (clipped.at(i).isLowSurrogate())
                QVERIFY(i > 0 && clipped.at(i - 1).isHighSurrogate());
        }
        QCOMPARE(BoundedElide::clip(u"short"_s, mode, limit), u"short"_s);
    }

    // A long run between white space is cut in its middle, the white space and the words around it
    // stay as they were; a text without such a run comes back as it is.
    void wordsBoundsEachLongRun_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString run = u"Far"_s + QString(1 << 20, u'x') + u"End"_s;
        const QString cut = BoundedElide::clip(run, Qt::ElideMiddle, 8);
        QTest::newRow("short words") << u"a -> b [FINAL] via c"_s << u"a -> b [FINAL] via c"_s;
        QTest::newRow("exactly the limit") << u"x 12345678 y"_s << u"x 12345678 y"_s;
        QTest::newRow("one over") << u"x 123456789 y"_s << u"x 1234…6789 y"_s;
        QTest::newRow("connection line") << (u"a.io:80 -> "_s + run + u" [FINAL] via "_s + run)
                                         << (u"a.io:80 -> "_s + cut + u" [FINAL] via "_s + cut);
        QTest::newRow("alone") << run << cut;
        QTest::newRow("white space kept") << (u"\t"_s + run + u"\n  end"_s) << (u"\t"_s + cut + u"\n  end"_s);
        QTest::newRow("sentence around a name") << (u"「"_s + run + u"」没有删除"_s)
                                                << BoundedElide::clip(u"「"_s + run + u"」没有删除"_s, Qt::ElideMiddle, 8);
    }

    void wordsBoundsEachLongRun()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(BoundedElide::words(text, 8), expected);
    }

    // The label keeps the whole text for whoever asks, but its QLabel and its tooltip hold only
    // bounded parts, and it shows the same line as the whole text would.
    void elidingLabelHoldsBoundedParts()
    {
        TokenLabel label(QString(), DS::FontToken::small, DS::ColorToken::ink2);
        label.setElideMode(Qt::ElideMiddle);
        label.resize(300, 20);
        const QString text = u"begin"_s + QString(1 << 20, u'f') + u"finish"_s;
        label.setText(text);
        QCOMPARE(label.text(), text);
        const QString shown = label.label()->text();
        QCOMPARE(shown, label.label()->fontMetrics().elidedText(text, Qt::ElideMiddle, 300));
        QVERIFY(shown.startsWith(u"begin"_s) && shown.endsWith(u"finish"_s));
        const QString tip = label.label()->toolTip();
        QVERIFY2(tip.size() < 8192, qPrintable(QString::number(tip.size())));
        QVERIFY(tip.startsWith(u"begin"_s) && tip.endsWith(u"finish"_s));
        label.setText(u"fits"_s);
        QCOMPARE(label.label()->text(), u"fits"_s);
        QCOMPARE(label.label()->toolTip(), QString());
    }

    // A title holding a name: the name gives way inside its quotes, the frame stays whole, and a
    // title that fits is left alone; a megabyte name costs a bounded title.
    void namedTitleKeepsItsFrame()
    {
        const QFontMetrics metrics(QFont(u"Noto Sans"_s, 10));
        const QString pattern = u"删除节点「%@」？"_s;
        QCOMPARE(NamedTitle::fitted(metrics, pattern, u"Local HTTP"_s, 1000), u"删除节点「Local HTTP」？"_s);
        const QString name = u"Local HTTP proxy on the office router"_s;
        const int width = metrics.horizontalAdvance(u"删除节点「Local HTTP」？"_s);
        const QString fitted = NamedTitle::fitted(metrics, pattern, name, width);
        QVERIFY2(fitted.startsWith(u"删除节点「Lo"_s) && fitted.endsWith(u"er」？"_s) && fitted.contains(u'…'),
                 qPrintable(fitted));
        QVERIFY(metrics.horizontalAdvance(fitted) <= width);
        // No room at all: still the frame, around a token of the name.
        const QString narrow = NamedTitle::fitted(metrics, pattern, name, 10);
        QVERIFY2(narrow.startsWith(u"删除节点「"_s) && narrow.endsWith(u"」？"_s), qPrintable(narrow));
        const QString huge = NamedTitle::fitted(metrics, pattern, QString(1 << 20, u'x'), 400);
        QVERIFY(huge.size() < 1000 && huge.endsWith(u"」？"_s));
    }

    // A confirmation box is as wide as its title needs beside the title bar's controls, up to a
    // bound: a short name is not elided for want of width, a long one is elided inside its quotes.
    void namedTitleBoxMakesRoomForTheTitle_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("whole");
        const QString zh = u"删除节点「%@」？"_s;
        const QString en = u"Delete the node “%@”?"_s;
        QTest::newRow("zh short") << zh << u"Tokyo"_s << true;
        QTest::newRow("zh two words") << zh << u"Local HTTP Relay"_s << true;
        QTest::newRow("en two words") << en << u"Local HTTP Relay"_s << true;
        QTest::newRow("en long") << en << u"Local HTTP proxy on the office router behind the second floor switch"_s << false;
        QTest::newRow("zh 300 characters") << zh << QString(300, QChar(0x8282)) << false;
        QTest::newRow("en a megabyte") << en << QString(1 << 20, u'x') << false;
    }

    void namedTitleBoxMakesRoomForTheTitle()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, whole);
        QWidget parent;
        parent.resize(900, 640);
        parent.show();
        auto *box = new QMessageBox(&parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        NamedTitle::apply(box, pattern, name);
        box->setInformativeText(u"会同时从所有策略组中移除它，并立即保存配置"_s);
        box->addButton(u"删除节点"_s, QMessageBox::DestructiveRole);
        box->addButton(u"取消"_s, QMessageBox::RejectRole);
        box->open();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const QString title = box->windowTitle();
        const qsizetype at = pattern.indexOf(u"%@"_s);
        QVERIFY2(title.startsWith(pattern.left(at)) && title.endsWith(pattern.mid(at + 2)), qPrintable(title.left(200)));
        if (whole)
            QCOMPARE(title, QString(pattern).replace(u"%@"_s, name));
        else
            QVERIFY2(title.contains(u'…') && title.size() < 200, qPrintable(title.left(200)));
        // The box's text shows the name, bounded: it keeps both of the name's ends.
        const QString text = box->text();
        QVERIFY2(text.size() <= pattern.size() + NamedTitle::shownNameLimit + 2, qPrintable(text.left(200)));
        QVERIFY(text.startsWith(pattern.left(at) + name.left(20)));
        QVERIFY(text.endsWith(name.right(20) + pattern.mid(at + 2)));
    }
};

PALVEX_TEST_MAIN(TestBoundedElide)
#include "tst_boundedelide.moc"
