// The design tokens: colours per scheme, fonts, springs, and the scheme of a window.
#include "ui/kit/ColorSchemeSource.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Surfaces.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QTest>

using DS::ColorToken;
using DS::FontToken;
using DS::Scheme;

// Checks design token values against fixed tables, the tokens derived from others, the spring
// easing maths and how a window's scheme reaches its children.
class TestDesignTokens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Each row gives a token's RGB and alpha for dark and for light; the data rows are named from
    // DS::tokenName plus the scheme.
    void colors_data()
    {
        QTest::addColumn<ColorToken>("token");
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<QColor>("rgb");
        QTest::addColumn<double>("alpha");
        struct Row {
            ColorToken t;
            int dark[3];
            double darkAlpha;
            int light[3];
            double lightAlpha;
        };
        const Row rows[] = {
            {ColorToken::accent, {108, 155, 255}, 1, {47, 91, 211}, 1},
            {ColorToken::accentSolid, {61, 111, 224}, 1, {47, 91, 211}, 1},
            {ColorToken::ink, {242, 244, 248}, 1, {20, 23, 31}, 1},
            {ColorToken::ink2, {201, 206, 217}, 1, {62, 69, 85}, 1},
            {ColorToken::ink3, {142, 149, 163}, 1, {122, 130, 148}, 1},
            {ColorToken::ok, {91, 199, 149}, 1, {46, 138, 99}, 1},
            {ColorToken::fail, {240, 122, 128}, 1, {194, 74, 82}, 1},
            {ColorToken::info, {157, 179, 207}, 1, {74, 101, 133}, 1},
            {ColorToken::well, {39, 42, 49}, 1, {243, 244, 246}, 1},
            {ColorToken::wellStrong, {48, 52, 60}, 1, {233, 235, 239}, 1},
            {ColorToken::page, {22, 24, 29}, 1, {245, 246, 248}, 1},
            {ColorToken::surface, {31, 34, 40}, 1, {255, 255, 255}, 1},
            {ColorToken::warn, {245, 170, 50}, 1, {184, 110, 0}, 1},
            {ColorToken::off, {201, 206, 217}, 1, {62, 69, 85}, 1},
            {ColorToken::pageDeep, {22, 24, 29}, 1, {245, 246, 248}, 1},
            {ColorToken::stroke, {255, 255, 255}, 0.14, {0, 0, 0}, 0.14},
            {ColorToken::accentWash, {108, 155, 255}, 0.07, {47, 91, 211}, 0.07},
            {ColorToken::accentFill, {108, 155, 255}, 0.12, {47, 91, 211}, 0.12},
            {ColorToken::hairline, {255, 255, 255}, 0.07, {0, 0, 0}, 0.06},
            {ColorToken::rimTop, {255, 255, 255}, 0.07, {0, 0, 0}, 0.06},
            {ColorToken::selection, {255, 255, 255}, 0.09, {255, 255, 255}, 1},
        };
        for (const Row &r : rows) {
            const QString name = DS::tokenName(r.t);
            // Dark and light become two separate data rows, so a failure names both the token and
            // the scheme.
            QTest::addRow("%s dark", qPrintable(name)) << r.t << Scheme::dark << QColor(r.dark[0], r.dark[1], r.dark[2])
                                                       << r.darkAlpha;
            QTest::addRow("%s light", qPrintable(name)) << r.t << Scheme::light
                                                        << QColor(r.light[0], r.light[1], r.light[2]) << r.lightAlpha;
        }
    }
    void colors()
    {
        QFETCH(ColorToken, token);
        QFETCH(Scheme, scheme);
        QFETCH(QColor, rgb);
        QFETCH(double, alpha);
        const QColor c = DS::color(token, scheme);
        // Masking with 0xFFFFFF drops the alpha byte, so only the colour channels are compared
        // here.
        QCOMPARE(c.rgb() & 0xFFFFFF, rgb.rgb() & 0xFFFFFF);
        // The 0.003 tolerance lets an alpha stored as 36/255 ≈ 0.1412 pass for 0.14.
        QVERIFY(qAbs(c.alphaF() - alpha) < 0.003);
    }

    // off, pageDeep and rimTop must equal their bases in both schemes. In light, selection equals
    // surface and is opaque, while the table gives dark selection as white at 0.09.
    void derivedTokensFollowTheirBase()
    {
        for (const Scheme s : {Scheme::light, Scheme::dark}) {
            QCOMPARE(DS::color(ColorToken::off, s), DS::color(ColorToken::ink2, s));
            QCOMPARE(DS::color(ColorToken::pageDeep, s), DS::color(ColorToken::page, s));
            QCOMPARE(DS::color(ColorToken::rimTop, s), DS::color(ColorToken::hairline, s));
        }
        QCOMPARE(DS::color(ColorToken::selection, Scheme::light), DS::color(ColorToken::surface, Scheme::light));
        QCOMPARE(DS::color(ColorToken::selection, Scheme::light).alpha(), 255);
    }

    // Pixel size, weight and whether the family is the monospaced one, per font token.
    void fonts_data()
    {
        QTest::addColumn<FontToken>("token");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("mono");
        QTest::newRow("title") << FontToken::title << 22 << int(QFont::DemiBold) << false;
        QTest::newRow("sheetTitle") << FontToken::sheetTitle << 18 << int(QFont::DemiBold) << false;
        QTest::newRow("display") << FontToken::display << 20 << int(QFont::DemiBold) << false;
        QTest::newRow("heading") << FontToken::heading << 15 << int(QFont::DemiBold) << false;
        QTest::newRow("navigation") << FontToken::navigation << 14 << int(QFont::Medium) << false;
        QTest::newRow("navigationSelected") << FontToken::navigationSelected << 14 << int(QFont::DemiBold) << false;
        QTest::newRow("label") << FontToken::label << 14 << int(QFont::Normal) << false;
        QTest::newRow("labelStrong") << FontToken::labelStrong << 14 << int(QFont::Medium) << false;
        QTest::newRow("small") << FontToken::small << 13 << int(QFont::Normal) << false;
        QTest::newRow("smallStrong") << FontToken::smallStrong << 13 << int(QFont::Medium) << false;
        QTest::newRow("caption") << FontToken::caption << 12 << int(QFont::Normal) << false;
        QTest::newRow("code") << FontToken::code << 12 << int(QFont::Normal) << true;
        QTest::newRow("codeStrong") << FontToken::codeStrong << 12 << int(QFont::Medium) << true;
    }
    void fonts()
    {
        QFETCH(FontToken, token);
        QFETCH(int, size);
        QFETCH(int, weight);
        QFETCH(bool, mono);
        const QFont f = DS::font(token);
        QCOMPARE(f.pixelSize(), size);
        QCOMPARE(int(f.weight()), weight);
        QCOMPARE(f.family(), mono ? QStringLiteral("Noto Sans Mono CJK SC") : QStringLiteral("Noto Sans CJK SC"));
        // QFontInfo reports the family that was actually matched, so this fails when the requested
        // family is missing and another is substituted.
        QCOMPARE(QFontInfo(f).family(), f.family());
        // Equal advances for '1' and 'W' show the code fonts really are monospaced.
        if (mono) { // digits and Latin letters all take one width
            const QFontMetricsF fm(f);
            QCOMPARE(fm.horizontalAdvance(u'1'), fm.horizontalAdvance(u'W'));
        }
    }

    // setPixelSizeF must set a point size that maps back to the pixel size at the widget's logical
    // DPI. For example, at 96 DPI, 12.5 px is 12.5 × 72 / 96 = 9.375 pt.
    void fractionalPixelSizes()
    {
        QWidget w;
        for (const double px : {12.5, 11.5, 6.8}) {
            QFont f = DS::font(FontToken::caption);
            DS::setPixelSizeF(f, px, &w);
            QVERIFY(qAbs(f.pointSizeF() * w.logicalDpiY() / 72.0 - px) < 0.001);
            // Even the small fractional size 6.8 px must give a font with a positive line height.
            QVERIFY(QFontMetricsF(f).height() > 0);
        }
    }

    // Each spring must start at 0, end at 1 and peak (sampled at 101 points) just above 1. It must
    // also be past 0.95 by half its time, still rising early on, and have a positive duration.
    void springs()
    {
        for (const DS::Spring s : {DS::spring, DS::entrance}) {
            QCOMPARE(DS::springValue(s, 0), 0.0);
            QCOMPARE(DS::springValue(s, 1), 1.0);
            double peak = 0;
            for (int i = 0; i <= 100; ++i)
                peak = std::max(peak, DS::springValue(s, i / 100.0));
            QVERIFY(peak > 1.0);  // underdamped: a small overshoot
            QVERIFY(peak < 1.02); // but only a small one at these dampings
            QVERIFY(DS::springValue(s, 0.5) > 0.95); // most of the way by half the settle time
            QVERIFY(DS::springValue(s, 0.05) < DS::springValue(s, 0.1));
            QVERIFY(DS::springDurationMs(s) > 0);
        }
        QVERIFY(DS::springDurationMs(DS::entrance) > DS::springDurationMs(DS::spring));
        // springCurve must reproduce springValue exactly, so animations and the maths agree.
        QCOMPARE(DS::springCurve(DS::spring).valueForProgress(0.5), DS::springValue(DS::spring, 0.5));
        QCOMPARE(DS::springCurve(DS::entrance).valueForProgress(0.5), DS::springValue(DS::entrance, 0.5));
    }

    // A critically damped spring eases in without passing its end, and settles within 0.001 by
    // its duration; each spring's curve is its own.
    void criticallyDampedSprings()
    {
        // The duration check below treats 0.5 as this spring's period.
        const DS::Spring s{0.5, 1.0};
        double previous = 0;
        // Sampling starts at i = 1 with previous = 0, checking each step is non-decreasing and
        // never above 1, which means no overshoot.
        for (int i = 1; i <= 100; ++i) {
            const double v = DS::springValue(s, i / 100.0);
            QVERIFY2(v >= previous && v <= 1.0, qPrintable(QString::number(i)));
            previous = v;
        }
        // At 99% of the time the value is within 0.0015 of 1, matching settling within 0.001 by
        // the duration.
        QVERIFY(1 - DS::springValue(s, 0.99) < 0.0015);
        QVERIFY(DS::springValue(s, 0.3) > 0.5 && DS::springValue(s, 0.3) < 0.95);
        // ω = 2π / 0.5: (1 + ωt)·e^(−ωt) = 0.001 at ωt ≈ 9.23, so about 0.735 s.
        QVERIFY(qAbs(DS::springDurationMs(s) - 735) <= 1);
        // Latency text settles faster than state colours.
        QVERIFY(DS::springDurationMs(DS::latencyText) < DS::springDurationMs(DS::stateColor));

        // A spring built on the spot is included, so the curve must be computed from the spring
        // passed in rather than chosen from the named ones.
        for (const DS::Spring spring : {DS::spring, DS::entrance, DS::stateColor, DS::latencyText, DS::Spring{0.25, 0.7}})
            for (const double p : {0.1, 0.3, 0.6})
                QCOMPARE(DS::springCurve(spring).valueForProgress(p), DS::springValue(spring, p));
        // Different springs must give different curves at the same progress.
        QVERIFY(DS::springCurve(DS::stateColor).valueForProgress(0.2) != DS::springCurve(DS::spring).valueForProgress(0.2));
    }

    // A child's scheme comes from its page: after applyScheme on the page, the child reports the
    // new scheme and the page's Window colour becomes the light page token.
    void schemeOfAWindow()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::dark, {100, 100}));
        auto *child = new QWidget(page.get());
        QCOMPARE(DS::scheme(child), Scheme::dark);
        QCOMPARE(DS::color(ColorToken::surface, child), DS::color(ColorToken::surface, Scheme::dark));
        DS::applyScheme(page.get(), Scheme::light);
        QCOMPARE(DS::scheme(child), Scheme::light);
        QCOMPARE(page->palette().color(QPalette::Window), DS::color(ColorToken::page, Scheme::light));
    }

    // Portal value 1 means dark and 2 means light; 0 or no value falls back to the palette. For
    // example, "no portal" with a dark palette gives dark.
    void portalValue_data()
    {
        QTest::addColumn<std::optional<uint>>("value");
        QTest::addColumn<bool>("darkPalette");
        QTest::addColumn<Scheme>("expected");
        QTest::newRow("prefers dark") << std::optional<uint>(1) << false << Scheme::dark;
        QTest::newRow("prefers light") << std::optional<uint>(2) << true << Scheme::light;
        QTest::newRow("no preference, light palette") << std::optional<uint>(0) << false << Scheme::light;
        QTest::newRow("no preference, dark palette") << std::optional<uint>(0) << true << Scheme::dark;
        QTest::newRow("no portal") << std::optional<uint>() << true << Scheme::dark;
    }
    void portalValue()
    {
        QFETCH(std::optional<uint>, value);
        QFETCH(bool, darkPalette);
        QFETCH(Scheme, expected);
        QCOMPARE(ColorSchemeSource::fromPortalValue(value, DS::palette(darkPalette ? Scheme::dark : Scheme::light)),
                 expected);
    }

    // With the session bus address unset, the source has no portal to ask, so it reports the light
    // palette's scheme and no reduced motion.
    void noBusMeansLightAndMotion()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("PALVEX_REDUCE_MOTION");
        QApplication::setPalette(DS::palette(Scheme::light));
        ColorSchemeSource source;
        QCOMPARE(source.scheme(), Scheme::light);
        QVERIFY(!source.reduceMotion());
        DS::setReduceMotion(true);
    }
};

PALVEX_TEST_MAIN(TestDesignTokens)
#include "tst_designtokens.moc"
