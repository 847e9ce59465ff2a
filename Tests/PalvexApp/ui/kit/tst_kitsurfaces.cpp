// Cards, alerts and buttons as drawn: pixel probes per scheme, and their geometry.
#include "ui/kit/Buttons.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"

#include "UiTestSupport.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

using DS::ColorToken;
using DS::Scheme;
using UiTestSupport::blend;
using UiTestSupport::describe;
using UiTestSupport::near;

namespace {

// Each argument appears twice in the expansion, once for the check and once for the failure
// message, so pass expressions without side effects. On failure it prints both colours through
// describe.
#define VERIFY_NEAR(actual, expected, tol)                                                                     \
    QVERIFY2(near((actual), (expected), (tol)),                                                                \
             qPrintable(describe(actual) + QStringLiteral(" != ") + describe(expected)))

// The page widget is owned here, so every widget a test creates with it as parent is deleted when
// the Page goes out of scope.
struct Page {
    std::unique_ptr<QWidget> widget;
    Page(Scheme s, QSize size) : widget(UiTestSupport::makePage(s, size)) {}
    // Renders the widget afresh on each call, so a second call shows any change made since the
    // first, such as a scheme switch.
    QImage image() { return UiTestSupport::render(widget.get()); }
};

// How far a pixel is from the page colour, summed over the channels.
int distance(const QColor &a, const QColor &b)
{
    // Alpha is ignored. For example, (10,20,30) against (12,18,30) gives 2 + 2 + 0 = 4.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

class TestKitSurfaces : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all the slots, so every render below uses the same rendering setup.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Gives two rows, so card() runs once under the light scheme and once under the dark one.
    void card_data()
    {
        QTest::addColumn<Scheme>("scheme");
        QTest::newRow("light") << Scheme::light;
        QTest::newRow("dark") << Scheme::dark;
    }
    void card()
    {
        QFETCH(Scheme, scheme);
        Page page(scheme, {240, 140});
        // Parented to the page widget, so the Page frees it. There is no delete here.
        auto *card = new CardSurface(page.widget.get());
        card->setGeometry(0, 0, 200, 100); // the card itself spans 8…192 × 8…92
        auto *lit = new CardSurface(page.widget.get());
        lit->setHighlighted(true);
        lit->setGeometry(0, 100, 100, 40);
        auto *plain = new CardSurface(page.widget.get());
        plain->setGeometry(100, 100, 100, 40);
        const QImage img = page.image();
        const QColor surface = DS::color(ColorToken::surface, scheme);
        // The point (100,50) is the middle of the first card, far from its edge and its shadow, so
        // only the surface fill shows there.
        VERIFY_NEAR(img.pixelColor(100, 50), surface, 1);
        // The 0.5 hairline lies inside the edge: the first row of the card is surface plus a faint line.
        const QColor edge = img.pixelColor(100, 8);
        // The edge row must differ from the surface, but by less than 20 summed over the channels,
        // so the hairline stays faint.
        QVERIFY2(edge != surface, qPrintable(describe(edge)));
        QVERIFY(distance(edge, surface) < 20);
        // The highlighted card draws the accent border (1.5 at 0.7) inside its edge.
        const QColor accent = DS::color(ColorToken::accent, scheme);
        // Both probes use the same row and the horizontal middle of each lower card, so the
        // highlight is the only thing that differs between them.
        const QColor litEdge = img.pixelColor(50, 109);
        const QColor plainEdge = img.pixelColor(150, 109);
        // The margin of 60 requires the highlighted edge to be clearly nearer the accent, not just
        // a little nearer.
        QVERIFY2(distance(litEdge, accent) + 60 < distance(plainEdge, accent),
                 qPrintable(describe(litEdge) + QStringLiteral(" / ") + describe(plainEdge)));
        VERIFY_NEAR(img.pixelColor(50, 125), surface, 1); // inside, past the border
    }

    // A card leaves its shadow's middle out, which its opaque surface hides: not one pixel
    // differs from the whole shadow under it, at whole and fractional places, with a clip.
    void cardSkipsTheHiddenShadowMiddle()
    {
        // Two schemes, two card rects and clip on or off: eight exact comparisons in all.
        for (const Scheme scheme : { Scheme::light, Scheme::dark }) {
            // The second rect has a fractional origin and size, so its antialiased edges fall
            // between pixels.
            for (const QRectF &card : { QRectF(8, 8, 184, 84), QRectF(8.5, 7.25, 150.5, 120.75) }) {
                for (const bool clipped : { false, true }) {
                    QImage drawn(220, 160, QImage::Format_ARGB32_Premultiplied);
                    // QImage is implicitly shared. The fill below detaches whole into its own
                    // buffer, so the two images are painted separately.
                    QImage whole = drawn;
                    drawn.fill(DS::color(ColorToken::page, scheme));
                    whole.fill(DS::color(ColorToken::page, scheme));
                    {
                        QPainter p(&drawn);
                        if (clipped)
                            p.setClipRect(QRect(0, 30, 220, 40));
                        Surfaces::paintCard(p, card, 16, false, scheme);
                    }
                    {
                        QPainter p(&whole);
                        if (clipped)
                            p.setClipRect(QRect(0, 30, 220, 40));
                        // This reference paints the full shadow, then the opaque surface over it,
                        // then the hairline. It is the picture paintCard must match exactly.
                        p.setRenderHint(QPainter::Antialiasing);
                        Surfaces::paintShadow(p, card, 16, Surfaces::cardShadow(scheme));
                        QPainterPath shape;
                        shape.addRoundedRect(card, 16, 16);
                        p.fillPath(shape, DS::color(ColorToken::surface, scheme));
                        p.setBrush(Qt::NoBrush);
                        p.setPen(QPen(DS::color(ColorToken::hairline, scheme), 0.5));
                        QPainterPath edge;
                        // The stroke is inset by 0.25, half of the 0.5 pen width, and the radius
                        // drops to 15.75 to match. The hairline then lies wholly inside the card's
                        // edge, concentric with the fill.
                        edge.addRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 15.75, 15.75);
                        p.drawPath(edge);
                    }
                    // QImage comparison is pixel-exact, so any single differing pixel fails the
                    // row.
                    QCOMPARE(drawn, whole);
                }
            }
        }
    }

    // An unclipped shadow is drawn from strips kept per size; a clipped one stretches its nine
    // pieces. A clip that cuts nothing must not change a pixel: the strips repeat exactly what
    // stretching draws, at whole and fractional places, with its middle or without.
    void keptStripsDrawTheStretchedShadow_data()
    {
        QTest::addColumn<QRectF>("shape");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("blur");
        QTest::addColumn<bool>("hollow");
        QTest::addColumn<QPoint>("offset");
        const Surfaces::Shadow light = Surfaces::cardShadow(Scheme::light);
        const Surfaces::Shadow dark = Surfaces::cardShadow(Scheme::dark);
        // QPoint() is (0,0), so this row draws with no translation.
        QTest::newRow("light card") << QRectF(8, 8, 284, 150) << 16.0 << light.opacity << light.blur << true << QPoint();
        QTest::newRow("dark card, middle drawn")
            << QRectF(8, 8, 284, 150) << 16.0 << dark.opacity << dark.blur << false << QPoint();
        QTest::newRow("fractional place and size")
            << QRectF(8.5, 7.25, 250.75, 120.4) << 16.0 << light.opacity << light.blur << false << QPoint();
        // A short shape at a fractional y, with its own radius, opacity and blur, takes the
        // stretched path at a place that is not whole.
        QTest::newRow("highlight mid-glide") << QRectF(14, 40.37, 192, 32) << 11.0 << 0.05 << 3.0 << false << QPoint();
        QTest::newRow("painter moved") << QRectF(8, 8, 200, 100) << 16.0 << dark.opacity << dark.blur << true
                                       << QPoint(13, 21);
    }
    void keptStripsDrawTheStretchedShadow()
    {
        QFETCH(QRectF, shape);
        QFETCH(double, radius);
        QFETCH(double, opacity);
        QFETCH(double, blur);
        QFETCH(bool, hollow);
        QFETCH(QPoint, offset);
        // The pattern changes each channel from pixel to pixel. A shadow blended one step off
        // therefore gives a different value than it would on a flat colour.
        QImage backdrop(340, 230, QImage::Format_ARGB32_Premultiplied);
        // A backdrop that varies, so that a blend off by one step shows.
        for (int y = 0; y < backdrop.height(); ++y)
            for (int x = 0; x < backdrop.width(); ++x)
                backdrop.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 3) & 255, 200));
        QImage strips = backdrop;
        QImage stretched = backdrop;
        // Both images get the same painter state and the same call. The only difference is the
        // clip on the stretched one.
        for (QImage *image : { &strips, &stretched }) {
            QPainter p(image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(offset);
            if (image == &stretched)
                p.setClipRect(QRect(-offset, backdrop.size()));
            Surfaces::paintShadow(p, shape, radius, { opacity, blur }, hollow);
        }
        // This guards against a shadow that draws nothing, which would make the equality below
        // pass trivially.
        QVERIFY(strips != backdrop);
        QCOMPARE(strips, stretched);
    }

    // A shadow whose strips would outgrow what is kept (a card thousands of points tall) is
    // stretched from its pieces, as a clipped one is.
    void aShadowTooTallToKeepIsStretched()
    {
        const QRectF shape(40, 40, 120, 12000);
        // The image is 12100 tall, so it holds the 12000-tall shape from y 40 plus 60 rows below
        // it.
        QImage strips(200, 12100, QImage::Format_ARGB32_Premultiplied);
        strips.fill(Qt::white);
        const QImage backdrop = strips;
        QImage stretched = strips;
        for (QImage *image : { &strips, &stretched }) {
            QPainter p(image);
            // A clip over the whole image cuts nothing, but it sends this painter down the
            // stretched path.
            if (image == &stretched)
                p.setClipRect(image->rect());
            // No antialiasing hint is set here, unlike in the data-driven test, and both images
            // are drawn under the same state.
            Surfaces::paintShadow(p, shape, 16.0, { 0.3, 24.0 }, true);
        }
        QVERIFY(strips != backdrop);
        QCOMPARE(strips, stretched);
    }

    void shadowIsDarkerInDark()
    {
        // Indexed by int(s). The failure message reads index 1 as dark and index 0 as light.
        double depth[2]; // darkening under the card, relative to the page's brightness
        for (const Scheme s : {Scheme::light, Scheme::dark}) {
            Page page(s, {200, 120});
            auto *card = new CardSurface(page.widget.get());
            card->setGeometry(0, 0, 200, 100);
            const QImage img = page.image();
            // The card widget is 0 to 100 tall, and its drawn card ends at 92, so row 94 lies in
            // the shadow just under it.
            const QColor below = img.pixelColor(100, 94); // 2 px under the card
            const QColor pageColor = DS::color(ColorToken::page, s);
            // The darkening is divided by the page's channel sum, so the two schemes can be
            // compared. For example, a page of (240,240,240) sums to 720, and a probe 36 away
            // gives 0.05.
            depth[int(s)] = double(distance(below, pageColor)) / (pageColor.red() + pageColor.green() + pageColor.blue());
            QVERIFY(depth[int(s)] > 0);
        }
        QVERIFY2(depth[int(Scheme::dark)] > depth[int(Scheme::light)],
                 qPrintable(QStringLiteral("%1 vs %2").arg(depth[1]).arg(depth[0])));
        // These pin two shadow parameters exactly, so a change to the tokens fails here as well as
        // in the pixels.
        QCOMPARE(Surfaces::cardShadow(Scheme::dark).blur, 8.0);
        QCOMPARE(Surfaces::cardShadow(Scheme::light).opacity, 0.045);
    }

    void schemeSwitchRepaintsTheSameWidget()
    {
        Page page(Scheme::light, {200, 100});
        auto *card = new CardSurface(page.widget.get());
        card->setGeometry(0, 0, 200, 100);
        VERIFY_NEAR(page.image().pixelColor(100, 50), DS::color(ColorToken::surface, Scheme::light), 1);
        // The scheme is switched on the same widget with no rebuild. The re-render must show the
        // dark surface.
        DS::applyScheme(page.widget.get(), Scheme::dark);
        VERIFY_NEAR(page.image().pixelColor(100, 50), DS::color(ColorToken::surface, Scheme::dark), 1);
    }

    void alert()
    {
        Page page(Scheme::light, {300, 80});
        auto *alert = new AlertSurface(ColorToken::fail, page.widget.get());
        alert->setGeometry(0, 0, 300, 80);
        const QImage img = page.image();
        const QColor fail = DS::color(ColorToken::fail, Scheme::light);
        // x = 1 lies inside the 3-wide bar at the left edge.
        VERIFY_NEAR(img.pixelColor(1, 40), fail, 2); // the 3-wide bar
        // The body is the fail colour at 0.07 over the surface. The tolerance of 2 absorbs
        // rounding in blend.
        VERIFY_NEAR(img.pixelColor(150, 40), blend(fail, 0.07, DS::color(ColorToken::surface, Scheme::light)), 2);
    }

    void buttonFills_data()
    {
        QTest::addColumn<Scheme>("scheme");
        QTest::newRow("light") << Scheme::light;
        QTest::newRow("dark") << Scheme::dark;
    }
    void buttonFills()
    {
        QFETCH(Scheme, scheme);
        Page page(scheme, {400, 200});
        const QColor pageColor = DS::color(ColorToken::page, scheme);
        const QColor surface = DS::color(ColorToken::surface, scheme);

        // Four capsules sit in a 2×2 grid: primary and secondary, each enabled and disabled. The
        // round icon buttons go below them, plain and hovered.
        auto *primary = new CapsuleButton(QStringLiteral("开"), CapsuleButton::Kind::primary, page.widget.get());
        primary->setGeometry(10, 10, 100, 34);
        auto *primaryOff = new CapsuleButton(QStringLiteral("开"), CapsuleButton::Kind::primary, page.widget.get());
        primaryOff->setEnabled(false);
        primaryOff->setGeometry(120, 10, 100, 34);
        auto *secondaryHover = new CapsuleButton(QStringLiteral("开"), CapsuleButton::Kind::secondary, page.widget.get());
        // The hover state is forced without any mouse, so the render is deterministic.
        secondaryHover->setHovering(true);
        secondaryHover->setGeometry(10, 60, 100, 34);
        auto *secondaryOff = new CapsuleButton(QStringLiteral("开"), CapsuleButton::Kind::secondary, page.widget.get());
        secondaryOff->setEnabled(false);
        secondaryOff->setHovering(true);
        secondaryOff->setGeometry(120, 60, 100, 34);
        auto *round = new RoundIconButton(QStringLiteral("gearshape"), false, page.widget.get());
        round->move(10, 110);
        auto *roundHover = new RoundIconButton(QStringLiteral("gearshape"), false, page.widget.get());
        roundHover->setHovering(true);
        roundHover->move(50, 110);
        const QImage img = page.image();

        // Probe beside the label, inside the rounded rectangle.
        const QColor solid = DS::color(ColorToken::accentSolid, scheme);
        // (20,27) is 10 in from the left edge and at the vertical middle of 10 to 44: inside the
        // capsule and clear of the label.
        VERIFY_NEAR(img.pixelColor(20, 27), solid, 1);
        // The disabled primary is the solid accent at 0.4 over the page colour.
        VERIFY_NEAR(img.pixelColor(130, 27), blend(solid, 0.4, pageColor), 2);
        VERIFY_NEAR(img.pixelColor(20, 77), DS::color(ColorToken::well, scheme), 1);
        // Disabled secondary: no hover fill, the whole button at 0.55.
        VERIFY_NEAR(img.pixelColor(130, 77), blend(surface, 0.55, pageColor), 2);
        // The round buttons are placed at x 10 and 50. Probes 15 in from each left edge compare
        // the plain fill, well, with the hovered fill, wellStrong.
        VERIFY_NEAR(img.pixelColor(25, 114), DS::color(ColorToken::well, scheme), 1);
        VERIFY_NEAR(img.pixelColor(65, 114), DS::color(ColorToken::wellStrong, scheme), 1);
    }

    void capsuleGeometry_data()
    {
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("padding");
        QTest::newRow("regular") << false << 34 << 14;
        QTest::newRow("large") << true << 36 << 18;
    }
    void capsuleGeometry()
    {
        QFETCH(bool, large);
        QFETCH(int, height);
        QFETCH(int, padding);
        CapsuleButton b(QStringLiteral("保存更改"), CapsuleButton::Kind::primary);
        b.setLarge(large);
        // The label font depends on the size: labelStrong for large, smallStrong for regular.
        const QFontMetricsF fm(DS::font(large ? DS::FontToken::labelStrong : DS::FontToken::smallStrong));
        QCOMPARE(b.sizeHint().height(), height);
        // The width is the label advance rounded up, plus padding on each side. For example, an
        // advance of 51.3 gives 52 + 2 × 14 = 80 for the regular size.
        QCOMPARE(b.sizeHint().width(), int(std::ceil(fm.horizontalAdvance(QStringLiteral("保存更改")))) + 2 * padding);

        // fill spans what it is offered; without it the button hugs its label.
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        // With zero margins, a filled button should take the full 320 of the row and no less.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *filled = new CapsuleButton(QStringLiteral("全部"), CapsuleButton::Kind::secondary);
        filled->setLarge(large);
        filled->setFill(true);
        layout->addWidget(filled);
        row.resize(320, 60);
        // This lets show() run the layout and give real geometry without opening a window.
        row.setAttribute(Qt::WA_DontShowOnScreen);
        row.show();
        QCOMPARE(filled->width(), 320);
        // The row is 60 tall, but the filled button keeps its own height. Fill only widens it.
        QCOMPARE(filled->height(), height);
    }

    void roundGeometry()
    {
        RoundIconButton b(QStringLiteral("xmark"));
        // The size is already 30×30 before the button is shown or laid out.
        QCOMPARE(b.size(), QSize(30, 30));
        QCOMPARE(b.sizeHint(), QSize(30, 30));
    }
};

PALVEX_TEST_MAIN(TestKitSurfaces)
#include "tst_kitsurfaces.moc"
