// The section header of one application (its texts, layout, hit test and widget) and the
// application picker (its label and the menu it builds when it opens).
#include "ui/pages/lists/ApplicationRequestPicker.h"
#include "ui/pages/lists/RequestApplicationHeader.h"

#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "Platform/Localization.h"

#include "FakeRunningApps.h"
#include "UiTestSupport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Process = std::optional<QString>;
using Header = RequestApplicationHeader;

QList<RunningApp> desktop()
{
    return {
        FakeRunningApps::app(u"/usr/lib/firefox/firefox"_s, u"Firefox"_s),
        FakeRunningApps::app(u"/usr/bin/wechat"_s, u"微信"_s),
    };
}

// Installs a Localizer built from the bundle's table, so the texts turn English; until then the
// tests read the Chinese texts, and cleanup installs nullptr again so English never leaks into the
// next test.
void installEnglish()
{
    Localization::install(std::make_shared<Localizer>(true,
        LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
        PlatformWords(u"/opt/palvex"_s)));
}

// Each entry's text, "|" for a separator, "✓" after the checked one.
QStringList entries(ApplicationRequestPicker &picker)
{
    // The picker builds its menu when it opens, so emitting aboutToShow is what fills the action
    // list; a checked entry is recognised by its non-null icon, and a disabled state is not read
    // here.
    Q_EMIT picker.menu()->aboutToShow();
    QStringList list;
    for (const QAction *action : picker.menu()->actions())
        list << (action->isSeparator() ? u"|"_s : action->text() + (action->icon().isNull() ? QString() : u" ✓"_s));
    return list;
}

QAction *entry(ApplicationRequestPicker &picker, int index)
{
    // Opens the menu again so the index refers to the entries of this build: with desktop() and
    // three processes, index 0 is the "all" entry, 1 the separator and 2 onwards the applications
    // by count.
    Q_EMIT picker.menu()->aboutToShow();
    return picker.menu()->actions().at(index);
}

} // namespace

class RequestApplicationSectionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    // Runs after every test, including those that switched to English, so each test starts from
    // the Chinese texts.
    void cleanup() { Localization::install(nullptr); }

    void headerTexts()
    {
        QCOMPARE(Header::shownName(u"未识别应用"_s), u"未识别应用"_s);
        QCOMPARE(Header::countText(3), u"3 个请求"_s);
        QCOMPARE(Header::stateText(true), u"已折叠"_s);
        // After installing English only the unrecognised-application key and the fixed words
        // translate; real application names pass through unchanged.
        installEnglish();
        QCOMPARE(Header::shownName(u"未识别应用"_s), u"Unrecognised app"_s);
        // Application names are data, Chinese ones too.
        QCOMPARE(Header::shownName(u"微信"_s), u"微信"_s);
        QCOMPARE(Header::countText(1), u"1 request"_s);
        QCOMPARE(Header::countText(12), u"12 requests"_s);
        QCOMPARE(Header::stateText(true), u"Collapsed"_s);
        QCOMPARE(Header::stateText(false), u"Expanded"_s);
    }

    // Mark, icon and name from the leading edge, the count against the trailing one; a narrow
    // header elides the name in the middle and keeps the whole count.
    void headerLayout()
    {
        // The fourth field is the collapsed flag (true gives 已折叠 in headerWidget); the count 1234
        // is wide enough to test that the count is never shortened.
        const Header::Content content { u"Firefox Developer Edition Nightly"_s, u"firefox"_s, 1234, false };
        const QRectF wide(0, 0, 600, Header::height());
        const Header::Layout l = Header::layout(wide, content);
        // Expected geometry: a 12-pixel margin at each end, 10 pixels between mark, icon and name,
        // a 24×24 icon centred vertically, and at least 8 pixels between name and count.
        QCOMPARE(l.mark.left(), 12.0);
        QCOMPARE(l.icon.left(), l.mark.right() + 10);
        QCOMPARE(l.icon.size(), QSizeF(24, 24));
        QCOMPARE(l.icon.center().y(), wide.center().y());
        QCOMPARE(l.name.left(), l.icon.right() + 10);
        QCOMPARE(l.shownName, content.name);
        QCOMPARE(l.shownCount, u"1234 个请求"_s);
        QCOMPARE(l.count.right(), 600.0 - 12);
        QVERIFY(l.name.right() + 8 <= l.count.left());
        // At 600 pixels the ideal width fits, which is why the name above is shown whole.
        QCOMPARE(Header::idealWidth(content) <= 600, true);

        // At 240 pixels name and count no longer fit together: the count keeps its width and text,
        // and only the name is elided in the middle; the 0.01 allows for floating-point rounding.
        const QRectF narrow(0, 0, 240, Header::height());
        const Header::Layout n = Header::layout(narrow, content);
        QCOMPARE(n.shownCount, l.shownCount);
        QCOMPARE(n.count.width(), l.count.width());
        QVERIFY2(n.shownName.contains(u'…') && n.shownName.startsWith(u"Fire"_s) && n.shownName.endsWith(u"ly"_s),
            qPrintable(n.shownName));
        QVERIFY(n.name.right() + 8 <= n.count.left() + 0.01);
        // The elided name, measured in the header's own labelStrong font, must fit the rectangle
        // the layout gave it.
        QVERIFY(QFontMetricsF(DS::font(DS::FontToken::labelStrong)).horizontalAdvance(n.shownName) <= n.name.width() + 0.01);
    }

    void headerHitTest()
    {
        // A 300-wide rectangle: points on the top edge and the trailing edge away from the corners
        // hit, while the corner point and a point below the header miss, so the hit area follows
        // the rounded shape.
        const QRectF r(0, 0, 300, Header::height());
        QVERIFY(Header::hit(r, r.center()));
        QVERIFY(Header::hit(r, QPointF(150, 1)));
        QVERIFY(Header::hit(r, QPointF(299, 24)));
        QVERIFY(!Header::hit(r, QPointF(0.5, 0.5))); // outside the rounded corner
        QVERIFY(!Header::hit(r, QPointF(150, Header::height() + 2)));
    }

    // The widget is one button: a click on its surface toggles, and it reports its state.
    void headerWidget()
    {
        FakeAppNames apps(desktop());
        // The page is the header's parent; deleting it at the end also deletes the header.
        auto *page = UiTestSupport::makePage(DS::Scheme::light, QSize(400, 100));
        auto *header = new RequestApplicationHeaderView(*apps, page);
        header->setContent({ u"Firefox"_s, u"firefox"_s, 2, true });
        header->setGeometry(0, 0, 400, Header::height());
        header->show();
        QCOMPARE(header->sizeHint().height(), Header::height());
        QCOMPARE(header->accessibleName(), u"Firefox"_s);
        QCOMPARE(header->accessibleDescription(), u"已折叠"_s);
        QSignalSpy clicked(header, &QAbstractButton::clicked);
        // (QTest reads the point (0, 0) as the centre.)
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(1, 1));
        // (1, 1) lies in the rounded corner that hit() rejects, so no click is emitted, whereas
        // (380, 20) lies inside.
        QCOMPARE(clicked.size(), 0);
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(380, 20));
        QCOMPARE(clicked.size(), 1);

        // Collapsed and expanded differ only in the mark.
        const QImage collapsed = UiTestSupport::render(header);
        header->setContent({ u"Firefox"_s, u"firefox"_s, 2, false });
        QCOMPARE(header->accessibleDescription(), u"已展开"_s);
        const QImage expanded = UiTestSupport::render(header);
        // Compares the two renders only around the mark, grown by 3 pixels on every side to take
        // in antialiasing.
        const Header::Layout l = Header::layout(QRectF(header->rect()), header->content());
        const QRect mark = l.mark.adjusted(-3, -3, 3, 3).toAlignedRect();
        const qreal dpr = collapsed.devicePixelRatio();
        // Layout rectangles are logical pixels and the images are device pixels, so each rectangle
        // is scaled by the ratio; at a ratio of 2, a mark at x = 12 is read at x = 24.
        auto scaled = [dpr](QRect r) { return QRect(r.topLeft() * dpr, r.size() * dpr); };
        QVERIFY(collapsed.copy(scaled(mark)) != expanded.copy(scaled(mark)));
        QRect rest = header->rect();
        // Everything from 2 pixels past the grown mark box to the trailing edge must render
        // identically in both states.
        rest.setLeft(mark.right() + 2);
        QCOMPARE(collapsed.copy(scaled(rest)), expanded.copy(scaled(rest)));
        delete page;
    }

    void headerIcon()
    {
        QTemporaryDir dir;
        // Writes a 32×32 red PNG into a temporary directory so that one fake application has a
        // real icon file and the other has none.
        const QString png = dir.filePath(u"chat.png"_s);
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(png));
        FakeAppNames apps({ FakeRunningApps::app(u"/usr/bin/chat"_s, u"Chat"_s, png),
            FakeRunningApps::app(u"/usr/bin/quiet"_s, u"Quiet"_s) });
        QVERIFY(!Header::icon(u"chat"_s, *apps).isNull());
        QVERIFY(Header::icon(u"quiet"_s, *apps).isNull());
        // No process at all gives a null icon, the same as an application without an icon.
        QVERIFY(Header::icon(std::nullopt, *apps).isNull());
    }

    void pickerWithoutRequests()
    {
        FakeAppNames apps(desktop());
        ApplicationRequestPicker picker(*apps);
        // With no processes the menu still has the "all" entry with count 0 and its separator, but
        // no application entries.
        QCOMPARE(entries(picker), (QStringList { u"全部应用（0）"_s, u"|"_s }));
        QCOMPARE(picker.title(), u"全部应用"_s);
        QCOMPARE(picker.toolTip(), u"按发起连接的应用筛选"_s);
        QCOMPARE(picker.popupMode(), QToolButton::InstantPopup);
    }

    // Most requests first; the chosen application carries the check mark; choosing sets or
    // clears the selection and renames the label.
    void pickerChooses()
    {
        FakeAppNames apps(desktop());
        ApplicationRequestPicker picker(*apps);
        QSignalSpy changed(&picker, &ApplicationRequestPicker::selectionChanged);
        // Seven processes: firefox three times, nullopt and a blank " " both counted as
        // unrecognised (2), and git and wechat once each; the "all" count is the total of 7, and
        // running applications show their display names.
        picker.setProcesses({ u"firefox"_s, u"git"_s, std::nullopt, u"firefox"_s, u" "_s, u"wechat"_s, u"firefox"_s });
        QCOMPARE(entries(picker), (QStringList { u"全部应用（7）"_s, u"|"_s, u"Firefox（3）"_s, u"未识别应用（2）"_s,
                                      u"微信（1）"_s, u"git（1）"_s }));

        // Index 3 is the unrecognised entry; choosing it stores the displayed key 未识别应用, not
        // nullopt.
        entry(picker, 3)->trigger();
        QCOMPARE(picker.selection(), Process(u"未识别应用"_s));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(picker.title(), u"未识别应用"_s);
        QCOMPARE(entries(picker).at(3), u"未识别应用（2） ✓"_s);
        QCOMPARE(entries(picker).filter(u"✓"_s).size(), 1);

        // Choosing the chosen one again changes nothing.
        entry(picker, 3)->trigger();
        QCOMPARE(changed.size(), 1);

        // The "all" entry clears the selection to nullopt and emits a second change.
        entry(picker, 0)->trigger();
        QCOMPARE(picker.selection(), Process());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(picker.title(), u"全部应用"_s);
        QVERIFY(entries(picker).filter(u"✓"_s).isEmpty());
    }

    // A selection whose requests have gone still names its application, and nothing is checked.
    void pickerKeepsAGoneSelection()
    {
        FakeAppNames apps(desktop());
        ApplicationRequestPicker picker(*apps);
        QSignalSpy changed(&picker, &ApplicationRequestPicker::selectionChanged);
        // setSelection emits no selectionChanged, and the title keeps "Firefox" although the new
        // processes no longer include it.
        picker.setSelection(u"Firefox"_s);
        picker.setProcesses({ u"git"_s });
        QCOMPARE(changed.size(), 0);
        QCOMPARE(picker.title(), u"Firefox"_s);
        QCOMPARE(entries(picker), (QStringList { u"全部应用（1）"_s, u"|"_s, u"git（1）"_s }));
    }

    void pickerLabelElidesInTheMiddle()
    {
        FakeAppNames apps(desktop());
        ApplicationRequestPicker picker(*apps);
        const QString name = u"An Application With A Very Long Name That Goes On And On To The End"_s;
        // The label is elided in the middle to fit titleWidth in the smallStrong font, while the
        // accessible name keeps the full text.
        picker.setSelection(name);
        const QString shown = picker.shownTitle();
        QVERIFY2(shown.contains(u'…') && shown.startsWith(u"An "_s) && shown.endsWith(u"End"_s), qPrintable(shown));
        QVERIFY(QFontMetricsF(DS::font(DS::FontToken::smallStrong)).horizontalAdvance(shown) <= ApplicationRequestPicker::titleWidth);
        QCOMPARE(picker.accessibleName(), name);
        picker.setSelection(u"git"_s);
        QCOMPARE(picker.shownTitle(), u"git"_s);
        // The size hint follows the shown title, so a short selection stays narrower than
        // titleWidth.
        QVERIFY(picker.sizeHint().width() < ApplicationRequestPicker::titleWidth);
    }

    // In English the label and the header translate "未识别应用"; the picker's entry keeps the
    // key and its count as they are.
    void pickerInEnglish()
    {
        installEnglish();
        FakeAppNames apps(desktop(), true);
        ApplicationRequestPicker picker(*apps);
        // nullopt and the empty string both count as unrecognised (2), giving 3 in all; the entry
        // keeps the Chinese key and full-width brackets, while the "all" entry and the title
        // translate.
        picker.setProcesses({ std::nullopt, u"firefox"_s, u""_s });
        picker.setSelection(u"未识别应用"_s);
        QCOMPARE(picker.title(), u"Unrecognised app"_s);
        QCOMPARE(picker.toolTip(), u"Filter by the app that opened the connection"_s);
        QCOMPARE(entries(picker), (QStringList { u"All Apps (3)"_s, u"|"_s, u"未识别应用（2） ✓"_s, u"Firefox（1）"_s }));
        // Clearing the selection brings the title back to the translated "All Apps".
        picker.setSelection(std::nullopt);
        QCOMPARE(picker.title(), u"All Apps"_s);
    }
};

PALVEX_TEST_MAIN(RequestApplicationSectionsTest)
#include "tst_requestapplicationsections.moc"
