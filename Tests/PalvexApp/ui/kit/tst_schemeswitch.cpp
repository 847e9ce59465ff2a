// The colours of the kit after a switch of scheme: every widget that was built in one scheme draws
// the other's tokens once its window switches, and the texts that were hard to read (a problem's
// detail, the banner's "复制详情", a disabled switch on its card) keep their contrast in both.
#include "ui/kit/Buttons.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/shell/ProblemNoticeView.h"

#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::Scheme;

namespace {

// Relative luminance of an sRGB colour: each channel is linearised (values up to 0.04045 are
// divided by 12.92, higher ones follow the 2.4 power curve), then weighted 0.2126, 0.7152 and
// 0.0722, so white gives 1 and black 0.
double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Contrast ratio between two colours in either order, from 1 (same luminance) to 21: white on
// black is (1 + 0.05) / (0 + 0.05) = 21.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Light maps to dark; every other scheme maps to light.
Scheme other(Scheme s)
{
    return s == Scheme::light ? Scheme::dark : Scheme::light;
}

// The pixel of the picture closest to `target` (text is drawn antialiased; its core has the colour).
QColor closest(const QImage &image, const QColor &target)
{
    // Starting from the largest int lets the first pixel always take the lead. An empty image
    // returns an invalid QColor. Distance is the sum of RGB differences with alpha ignored, and
    // ties keep the first pixel in row order.
    QColor best;
    int bestDistance = std::numeric_limits<int>::max();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - target.red()) + std::abs(c.green() - target.green())
                + std::abs(c.blue() - target.blue());
            if (d < bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

} // namespace

// Registers Scheme so that QTest::addColumn<Scheme> and QFETCH can carry it.
Q_DECLARE_METATYPE(DS::Scheme)

class TestSchemeSwitch : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    IdleClipboard clipboard;

private Q_SLOTS:
    // Runs once, before any test renders a widget.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void kitFollowsTheSwitch_data()
    {
        // Each row names the scheme the widgets are built in. The test then shows them in the
        // other one.
        QTest::addColumn<Scheme>("built");
        QTest::newRow("built light, shown dark") << Scheme::light;
        QTest::newRow("built dark, shown light") << Scheme::dark;
    }

    // Built in one scheme, switched to the other: each draws the new scheme's token.
    void kitFollowsTheSwitch()
    {
        QFETCH(Scheme, built);
        const Scheme shown = other(built);
        // The page owns every widget parented to it below, so resetting the pointer deletes them
        // all.
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(built, {640, 520}));
        auto *column = new QVBoxLayout(page.get());
        auto *banner = new ErrorBanner(clipboard, u"connect: connection refused"_s, page.get());
        column->addWidget(banner);
        auto *guide = new GuideStrip(u"info.circle"_s, u"粘贴订阅链接"_s, GuideStrip::Action{u"查看示例"_s, [] { }}, page.get());
        column->addWidget(guide);
        auto *search = new SearchField(u"搜索"_s, 240, page.get());
        column->addWidget(search);
        auto *label = new TokenLabel(u"说明"_s, DS::FontToken::small, ColorToken::ink2, page.get());
        column->addWidget(label);
        // The widgets are shown while still in the built scheme, so their first colours come from
        // it before the switch.
        page->show();

        DS::applyScheme(page.get(), shown);
        // A lookup by object name gives null if no child carries the name, which the QVERIFY below
        // reports.
        auto *copy = banner->findChild<QAbstractButton *>(u"copyDetails"_s);
        auto *link = guide->findChild<QAbstractButton *>(u"guideAction"_s);
        QVERIFY(copy && link);
        // Both buttons draw accent text. The pixel nearest to the accent must lie within 6 of it,
        // since antialiasing leaves only the glyph cores at the full colour.
        for (QWidget *w : {static_cast<QWidget *>(copy), static_cast<QWidget *>(link)}) {
            const QColor expected = DS::color(ColorToken::accent, shown);
            const QColor drawn = closest(UiTestSupport::render(w), expected);
            QVERIFY2(UiTestSupport::near(drawn, expected, 6),
                     qPrintable(w->objectName() + u": "_s + UiTestSupport::describe(drawn)));
        }
        // The placeholder colour is set in the palette, so it is compared exactly rather than read
        // from pixels.
        QCOMPARE(search->edit()->palette().color(QPalette::PlaceholderText), DS::color(ColorToken::ink3, shown));
        const QColor ink2 = DS::color(ColorToken::ink2, shown);
        QVERIFY(UiTestSupport::near(closest(UiTestSupport::render(label), ink2), ink2, 6));

        // "复制详情" on the banner reads at 4.5:1 or better.
        const QImage picture = UiTestSupport::render(banner);
        // One pixel inside the copy button's corner, mapped into the banner's picture, is taken as
        // the ground behind the text.
        const QPoint beside = copy->mapTo(banner, QPoint(1, 1));
        const QColor ground = picture.pixelColor(beside);
        const double ratio = contrast(DS::color(ColorToken::accent, shown), ground);
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }

    void problemDetailReads_data()
    {
        QTest::addColumn<Scheme>("built");
        QTest::newRow("built light, shown dark") << Scheme::light;
        QTest::newRow("built dark, shown light") << Scheme::dark;
    }

    // The problem sheet's title and detail follow its scheme; the detail reads at 4.5:1.
    void problemDetailReads()
    {
        QFETCH(Scheme, built);
        const Scheme shown = other(built);
        ProblemNoticeView sheet(ProblemNotice{QUuid::createUuid(), FriendlyError::explain(u"dial tcp: i/o timeout"_s)});
        // The sheet takes the built scheme and is shown and exposed first; only then is it
        // switched.
        DS::applyScheme(&sheet, built);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        DS::applyScheme(&sheet, shown);
        auto *detail = sheet.findChild<QLabel *>(u"noticeDetail"_s);
        auto *title = sheet.findChild<QLabel *>(u"noticeTitle"_s);
        QVERIFY(detail && title);
        QCOMPARE(detail->palette().color(QPalette::WindowText), DS::color(ColorToken::ink2, shown));
        QCOMPARE(title->palette().color(QPalette::WindowText), DS::color(ColorToken::warn, shown));
        const QImage picture = UiTestSupport::render(&sheet);
        // The sample is 2 px in from the label's right edge on its top row, where the ground shows
        // rather than the glyphs.
        const QColor ground = picture.pixelColor(detail->mapTo(&sheet, QPoint(detail->width() - 2, 1)));
        const double ratio = contrast(DS::color(ColorToken::ink2, shown), ground);
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }

    void disabledSwitchStaysVisible_data()
    {
        // The four rows cover each scheme with the switch off and on.
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<bool>("on");
        QTest::newRow("light, off") << Scheme::light << false;
        QTest::newRow("light, on") << Scheme::light << true;
        QTest::newRow("dark, off") << Scheme::dark << false;
        QTest::newRow("dark, on") << Scheme::dark << true;
    }

    // A disabled switch ("自动更新" while updates are off) is still seen on its card: its track
    // differs from the card by 1.5:1 or more.
    void disabledSwitchStaysVisible()
    {
        QFETCH(Scheme, scheme);
        QFETCH(bool, on);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(scheme, {200, 100}));
        auto *card = new CardSurface(page.get());
        card->setGeometry(0, 0, 200, 100);
        auto *toggle = new Switch(card);
        toggle->setShown(on);
        // The switch is disabled after its state is set, so the disabled look is drawn over the
        // chosen state.
        toggle->setEnabled(false);
        toggle->move(80, 40);
        page->show();
        const QImage picture = UiTestSupport::render(card);
        // (60, 50) lies left of the switch, which is moved to x 80, so this pixel is plain card.
        const QPoint onCard = QPoint(60, 50);
        // The end of the track away from the knob.
        const QPoint onTrack = toggle->mapTo(card, QPoint(on ? 8 : toggle->width() - 8, toggle->height() / 2));
        const double ratio = contrast(picture.pixelColor(onTrack), picture.pixelColor(onCard));
        QVERIFY2(ratio >= 1.5, qPrintable(QString::number(ratio) + u" "_s + UiTestSupport::describe(picture.pixelColor(onTrack))
                                          + u" on "_s + UiTestSupport::describe(picture.pixelColor(onCard))));
    }
};

PALVEX_TEST_MAIN(TestSchemeSwitch)
#include "tst_schemeswitch.moc"
