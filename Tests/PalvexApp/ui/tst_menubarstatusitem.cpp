// The tray entry: its image geometry, settings, drawn image, speed texts, the label, and how it
// follows Core (one refresh per burst, a new image only for a new key).
#include "ui/menubar/MenuBarImage.h"
#include "ui/menubar/MenuBarStatusItem.h"
#include "ui/menubar/MenuPalette.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"

#include "Platform/Defaults.h"

#include "CoreFakes.h"
#include "TestSupport.h"
#include "TrayFakes.h"
#include "UiTestSupport.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Shared setup for the item tests. Members are destroyed in reverse order, so `item`, declared
// last, goes before the `core`, `defaults` and `actions` it was built over. Tests change settings
// through `defaults`, the same store Core reads.
struct Fixture {
    TestSupport::TempHome home;
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    RecordingActions actions;
    RecordingClipboard clipboard;
    // Non-owning pointer to the fake icon that `make` moves into the item. It is valid only while
    // `item` exists, and tests read it to see what the item set on the icon.
    FakeTrayIcon *tray = nullptr;
    // Counts calls to the show-window callback given to the item. The requested pane is ignored.
    int windowsShown = 0;
    std::unique_ptr<MenuBarStatusItem> item;

    // Core is built over the in-memory Defaults and the fakes' profile directory, so writes made
    // later through either `defaults` or `core->defaults()` reach it.
    Fixture() { core = std::make_unique<Core>(*defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services()); }
    // Each call returns a fresh injector, and each test calls it once per change it pushes into
    // Core.
    CoreStateInjector inject() { return CoreStateInjector(*core); }
    // With `available` false, the fake icon reports no tray. `withoutTrayTheWindowOpensOnce` then
    // expects the window callback to run once.
    MenuBarStatusItem &make(bool available = true)
    {
        // The raw pointer is taken before the move, because afterwards only the item owns the
        // icon.
        auto icon = std::make_unique<FakeTrayIcon>(available);
        tray = icon.get();
        MenuBarStatusItem::Services services;
        services.actions = &actions;
        services.routing = &actions.routing;
        services.latency = &actions.latency;
        services.clipboard = &clipboard;
        // The first callback does nothing. The second counts window openings for `windowsShown`.
        item = std::make_unique<MenuBarStatusItem>(*core, [] { }, [this](std::optional<Pane>) { ++windowsShown; },
            std::move(icon), services);
        return *item;
    }
    // Lets every queued refresh run.
    static void settle() { QTest::qWait(20); }
};

// Bounds of inked pixels, with inclusive edges. It starts inverted, so the first inked pixel sets
// all four edges, and `right < 0` means nothing was found. `height` counts rows inclusively: top 3
// and bottom 5 give 3.
struct Box {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
    int height() const { return bottom - top + 1; }
};

// The inked pixels' bounds within columns [fromX, toX).
Box inked(const QImage &image, int fromX = 0, int toX = INT_MAX)
{
    Box box;
    // `toX` is clamped to the image width, so the default `INT_MAX` scans every column. Any alpha
    // above zero counts, so antialiased edges widen the box.
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < std::min(toX, image.width()); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// Highest alpha anywhere in the image. `dimmedInk` uses it to read the ink's opacity without
// caring where the mark lies.
int maxAlpha(const QImage &image)
{
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            alpha = std::max(alpha, qAlpha(image.pixel(x, y)));
    return alpha;
}

// Geometry at the default font size, so the drawn images match what a fresh item would show.
MenuBarLayout layoutFor(MenuBarDisplayMode mode)
{
    return MenuBarLayout::make(mode, MenuBarSettings::speedFont(MenuBarSettings::defaultFontSize));
}

// Images are drawn four times larger, so the 22-point height becomes 88 pixels. Design coordinates
// in points are multiplied by this to find pixels.
constexpr double probeScale = 4;

// Renders the label image for `mode` at `probeScale`. The default speed texts give speed-showing
// modes something to ink.
QImage draw(MenuBarDisplayMode mode, const QString &mark, bool showsMode, const QColor &ink, bool failed,
    const QString &up = u"1 MB/s"_s, const QString &down = u"2 MB/s"_s)
{
    return MenuBarLabel::image(layoutFor(mode), up, down, mark, showsMode, false, ink, failed, probeScale);
}

// The badge square (design x 12.7…21.7, y 1.2…10.2 from the bottom), shrunk by `inset` points.
QRect badgePixels(double inset)
{
    // Design y runs up from the bottom, so the top edge is 22 − 10.2 = 11.8 points. With inset 2.5
    // the square is x 15.2, y 14.3, 4 × 4 points.
    const QRectF square(12.7 + inset, 22 - 10.2 + inset, 9 - 2 * inset, 9 - 2 * inset);
    // QRect corners are inclusive, hence the −1. For inset 2.5: x goes from int(60.8) = 60 to
    // int(76.8) − 1 = 75, and y from 57 to 72.
    return QRect(QPoint(int(square.left() * probeScale), int(square.top() * probeScale)),
        QPoint(int(square.right() * probeScale) - 1, int(square.bottom() * probeScale) - 1));
}

} // namespace

class MenuBarStatusItemTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rendering is configured once, before any test draws text or images.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // The speed column is sized for the widest "999 XB/s" of any unit, so the entry never changes
    // width when a unit changes. The mark takes 23 points and the status item adds 12: 23 + 12 =
    // 35 for icon only.
    void layoutPerMode()
    {
        const QFont font = MenuBarSettings::speedFont(9);
        const QFontMetricsF metrics(font);
        double widest = 0;
        // 999 is the largest number the speed text shows (see `speedText`), so this measures each
        // unit's worst case.
        for (const QString &unit : { u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s })
            widest = std::max(widest, metrics.horizontalAdvance(u"999 "_s + unit + u"/s"_s));
        const MenuBarLayout both = MenuBarLayout::make(MenuBarDisplayMode::iconAndSpeed, font);
        QCOMPARE(both.speedWidth, std::ceil(widest));
        QVERIFY(both.speedWidth > 20);
        QCOMPARE(both.speedX, 23.0);
        QCOMPARE(both.imageSize, QSizeF(23 + both.speedWidth, 22));
        QCOMPARE(both.statusItemLength, both.imageSize.width() + 12);
        const MenuBarLayout icon = MenuBarLayout::make(MenuBarDisplayMode::iconOnly, font);
        QCOMPARE(icon.imageSize, QSizeF(23, 22));
        QCOMPARE(icon.statusItemLength, 35.0);
        const MenuBarLayout speed = MenuBarLayout::make(MenuBarDisplayMode::speedOnly, font);
        QCOMPARE(speed.speedX, 0.0);
        QCOMPARE(speed.imageSize.width(), speed.speedWidth);
    }

    // Unusable font sizes (zero, negative, text) fall back to 9, while 10.5 and integer 11 are
    // taken as they are. For the badge and dim flags, only a real boolean changes anything: the
    // text "false" and integer 0 leave the default, true.
    void settings_data()
    {
        QTest::addColumn<std::optional<Defaults::Value>>("size");
        QTest::addColumn<std::optional<Defaults::Value>>("badge");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<bool>("showsMode");
        QTest::addRow("absent") << std::optional<Defaults::Value>() << std::optional<Defaults::Value>() << 9.0 << true;
        QTest::addRow("zero") << std::optional<Defaults::Value>(Defaults::Value(0.0)) << std::optional(Defaults::Value(false)) << 9.0 << false;
        QTest::addRow("negative") << std::optional(Defaults::Value(qint64(-3))) << std::optional(Defaults::Value(true)) << 9.0 << true;
        QTest::addRow("text") << std::optional(Defaults::Value(u"x"_s)) << std::optional(Defaults::Value(u"false"_s)) << 9.0 << true;
        QTest::addRow("fraction kept") << std::optional(Defaults::Value(10.5)) << std::optional(Defaults::Value(qint64(0))) << 10.5 << true;
        QTest::addRow("whole number") << std::optional(Defaults::Value(qint64(11))) << std::optional<Defaults::Value>() << 11.0 << true;
    }

    void settings()
    {
        QFETCH(std::optional<Defaults::Value>, size);
        QFETCH(std::optional<Defaults::Value>, badge);
        QFETCH(double, fontSize);
        QFETCH(bool, showsMode);
        auto defaults = Defaults::inMemory();
        if (size)
            defaults->setValue(MenuBarSettings::fontSizeKey, *size);
        // The same value goes to both the badge key and the dim key, so a single column checks
        // both flags.
        if (badge) {
            defaults->setValue(MenuBarSettings::showOutboundModeKey, *badge);
            defaults->setValue(MenuBarSettings::dimKey, *badge);
        }
        const MenuBarSettings s = MenuBarSettings::read(*defaults);
        QCOMPARE(s.fontSize, fontSize);
        QCOMPARE(s.showsMode, showsMode);
        QCOMPARE(s.dimWhenNotProxying, showsMode);
    }

    // Units are decimal (1e6 is a MB). 999,999 bytes is 999.999 KB, rounds to 1000 and is capped
    // at 999. 2.5e6 rounds half to even, giving 2. 5e15 is 5000 TB, capped at 999. Negative, NaN
    // and infinite inputs all read as 0 KB/s.
    void speedText_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << 0.0 << u"0 KB/s"_s;
        QTest::addRow("just below a megabyte, capped") << 999'999.0 << u"999 KB/s"_s;
        QTest::addRow("a megabyte") << 1e6 << u"1 MB/s"_s;
        QTest::addRow("a tie rounds to even") << 2.5e6 << u"2 MB/s"_s;
        QTest::addRow("just below a gigabyte") << 999'999'999.0 << u"999 MB/s"_s;
        QTest::addRow("a terabyte") << 1e12 << u"1 TB/s"_s;
        QTest::addRow("past the last unit, capped") << 5e15 << u"999 TB/s"_s;
        QTest::addRow("negative") << -1.0 << u"0 KB/s"_s;
        QTest::addRow("not a number") << std::nan("") << u"0 KB/s"_s;
        QTest::addRow("infinite") << std::numeric_limits<double>::infinity() << u"0 KB/s"_s;
    }

    void speedText()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(menuBarSpeed(bytes), text);
    }

    // The letter is knocked out of a solid badge. Inside the square shrunk by 2.5 points, both
    // fully transparent and fully opaque pixels must exceed ten.
    void badgeLetterIsCutOut()
    {
        const QImage image = draw(MenuBarDisplayMode::iconAndSpeed, u"G"_s, true, Qt::black, false);
        const QRect inner = badgePixels(2.5);
        int cut = 0;
        int solid = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x) {
                const int a = qAlpha(image.pixel(x, y));
                cut += a == 0;
                solid += a == 255;
            }
        QVERIFY2(cut > 10, qPrintable(u"transparent pixels of the letter: %1"_s.arg(cut)));
        QVERIFY(solid > 10);
        // The ring between the mark and the badge is cleared too.
        QCOMPARE(qAlpha(image.pixel(int(12.7 * probeScale - 2), int((22 - 10.2) * probeScale + 2))), 0);
    }

    // From these calls, `ink`'s third argument dims the colour, the second switches to white, and
    // the first (see the next test) gives the reject colour. Dimmed black has alpha 0.55 × 255 ≈
    // 140, with ±1 allowed for rounding.
    void dimmedInk()
    {
        const QImage dim = draw(MenuBarDisplayMode::iconOnly, u"R"_s, true, MenuBarLabel::ink(false, false, true), false);
        QVERIFY(std::abs(maxAlpha(dim) - qRound(0.55 * 255)) <= 1);
        const QImage full = draw(MenuBarDisplayMode::iconOnly, u"R"_s, true, MenuBarLabel::ink(false, false, false), false);
        QCOMPARE(maxAlpha(full), 255);
        QCOMPARE(MenuBarLabel::ink(false, true, false), QColor(Qt::white));
    }

    // A failure draws the badge in the light-scheme reject colour, even with no mark letter and
    // the badge setting off. The sampled pixel sits one pixel inside the 1-point-inset square.
    void failureShowsTheBadgeInRejectInk()
    {
        const QColor reject = MenuPalette::color(MenuPalette::Role::reject, DS::Scheme::light);
        QCOMPARE(MenuBarLabel::ink(true, false, false), reject);
        // The badge off, yet the failure shows.
        const QImage image = draw(MenuBarDisplayMode::iconOnly, QString(), false, MenuBarLabel::ink(true, false, false), true);
        const QRect inner = badgePixels(1);
        QVERIFY(!inked(image.copy(inner)).empty());
        const QColor pixel = image.pixelColor(inner.left() + 1, inner.top() + 1);
        QVERIFY2(UiTestSupport::near(pixel, reject), qPrintable(UiTestSupport::describe(pixel)));
    }

    // Only the top 10 points (40 pixels) are compared, above the badge. There the mark drawn alone
    // must be more than 2 pixels wider than the badged one.
    void withoutBadgeTheMarkIsLarger()
    {
        const QImage alone = draw(MenuBarDisplayMode::iconOnly, QString(), false, Qt::black, false);
        const QImage badged = draw(MenuBarDisplayMode::iconOnly, u"D"_s, true, Qt::black, false);
        // Above the badge the chevron's upper arm shows the mark's width.
        const QRect above(0, 0, alone.width(), int(10 * probeScale));
        const Box big = inked(alone.copy(above));
        const Box small = inked(badged.copy(above));
        QVERIFY2(big.right - big.left > small.right - small.left + 2,
            qPrintable(u"%1 against %2"_s.arg(big.right - big.left).arg(small.right - small.left)));
        // Nothing right of the mark without a badge; the badge reaches past it.
        QVERIFY(inked(alone, int(19 * probeScale)).empty());
        QVERIFY(!inked(badged, int(19 * probeScale)).empty());
    }

    // Speed-only mode inks nothing for the mark, even with a letter and a failure, so empty speed
    // texts leave the image blank. The rows split at 11 points (44 pixels), half of 22. Icon only
    // inks nothing past 23 points (92 pixels).
    void speedOnlyDrawsNoMark()
    {
        QVERIFY(inked(draw(MenuBarDisplayMode::speedOnly, u"G"_s, true, Qt::black, true, QString(), QString())).empty());
        const QImage speeds = draw(MenuBarDisplayMode::speedOnly, QString(), true, Qt::black, true);
        const Box box = inked(speeds);
        QVERIFY(!box.empty());
        // Upload is the upper row, download the lower.
        QVERIFY(box.top < int(11 * probeScale) && box.bottom >= int(11 * probeScale));
        QVERIFY(inked(draw(MenuBarDisplayMode::iconOnly, u"G"_s, true, Qt::black, false), int(23 * probeScale)).empty());
    }

    // The label joins the state, then the mode (only with the badge shown), then the speeds (only
    // in modes that show them). The failed row shows that the failure text itself is left out.
    void accessibilityLabel_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<bool>("showsMode");
        QTest::addColumn<MenuBarDisplayMode>("mode");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("label");
        QTest::addRow("running, all") << CoreState::running() << true << MenuBarDisplayMode::iconAndSpeed << u"G"_s
                                      << u"Palvex，运行中，全局代理，上传每秒 1 MB/s，下载每秒 2 KB/s"_s;
        QTest::addRow("icon only") << CoreState::stopped() << true << MenuBarDisplayMode::iconOnly << u"R"_s
                                   << u"Palvex，已停止，规则判定"_s;
        QTest::addRow("speed only") << CoreState::starting() << true << MenuBarDisplayMode::speedOnly << u"D"_s
                                    << u"Palvex，启动中…，上传每秒 1 MB/s，下载每秒 2 KB/s"_s;
        QTest::addRow("badge off") << CoreState::failed(u"x"_s) << false << MenuBarDisplayMode::iconOnly << u"D"_s
                                   << u"Palvex，出错"_s;
    }

    void accessibilityLabel()
    {
        QFETCH(CoreState, state);
        QFETCH(bool, showsMode);
        QFETCH(MenuBarDisplayMode, mode);
        QFETCH(QString, letter);
        QFETCH(QString, label);
        QCOMPARE(MenuBarLabel::accessibilityLabel(state, showsMode, mode, letter, u"1 MB/s"_s, u"2 KB/s"_s), label);
    }

    // The match is case-sensitive. "Global" does not map to G and gets R, the letter that the
    // rule-mode label uses in `accessibilityLabel_data`.
    void modeLetters()
    {
        QCOMPARE(MenuBarLabel::modeLetter(u"direct"_s), u"D"_s);
        QCOMPARE(MenuBarLabel::modeLetter(u"global"_s), u"G"_s);
        QCOMPARE(MenuBarLabel::modeLetter(u"Global"_s), u"R"_s);
    }

    // All of this is checked without `settle`, so the constructor sets the tooltip, icon and menu
    // itself. The icon carries 22- and 44-pixel sizes. Creation also calls the actions'
    // `enableAutomatic`, and with a tray present no window opens.
    void creationShowsTheState()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        QCOMPARE(f.tray->contextMenu.data(), item.menu());
        // A host may read the exported menu once, before any AboutToShow (xfce4-panel does, and
        // shows its own menu for an item without rows): the rows are there from the start.
        QVERIFY(item.menu()->actions().size() > 3);
        QCOMPARE(f.tray->toolTip, u"Palvex，已停止，规则判定，上传每秒 0 KB/s，下载每秒 0 KB/s"_s);
        QCOMPARE(f.tray->iconsSet, 1);
        QCOMPARE(f.tray->icon.availableSizes(), (QList<QSize> { QSize(22, 22), QSize(44, 44) }));
        QVERIFY(f.actions.calls.contains(u"enableAutomatic"_s));
        QCOMPARE(f.windowsShown, 0);
        // Not proxying: dimmed black.
        QCOMPARE(item.imageCache().lastKey->ink, MenuBarLabel::ink(false, false, true));
    }

    // Without a tray the window opens only after a queued step, which is why `settle` runs first.
    void withoutTrayTheWindowOpensOnce()
    {
        Fixture f;
        f.make(false);
        Fixture::settle();
        QCOMPARE(f.windowsShown, 1);
    }

    // Ten injections before `settle` coalesce into one refresh. Testing groups are not part of the
    // image key, so no new image is made.
    void aBurstOfChangesIsOneRefresh()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        Fixture::settle();
        const int refreshes = item.refreshCount();
        const int images = item.imageCount();
        for (int i = 0; i < 10; ++i)
            f.inject().setTestingGroups({ u"Group %1"_s.arg(i) });
        Fixture::settle();
        QCOMPARE(item.refreshCount(), refreshes + 1);
        // Nothing the image shows changed.
        QCOMPARE(item.imageCount(), images);
        const int tooltips = f.tray->toolTipsSet;
        f.inject().setState(CoreState::running());
        Fixture::settle();
        // A state change sets the tooltip exactly once and leaves the image key alone.
        QCOMPARE(item.imageCount(), images); // the state shows in the label, not the image
        QCOMPARE(f.tray->toolTip, u"Palvex，运行中，规则判定，上传每秒 0 KB/s，下载每秒 0 KB/s"_s);
        QCOMPARE(f.tray->toolTipsSet, tooltips + 1);
    }

    // The exported menu is rebuilt for a change of what it shows, never for a traffic tick; while
    // another menu freezes the snapshot, it still follows Core (its host shows it unasked).
    void exportedMenuFollowsWhatItShows()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        item.setVisible(true);
        Fixture::settle();
        // QPointer becomes null when its QAction is deleted, so a rebuilt menu shows up as `built`
        // turning null.
        QPointer<QAction> built = item.menu()->actions().value(0);
        QVERIFY(built);
        const int refreshes = item.refreshCount();
        DisplayedRates rates;
        rates.up.menuText = u"5 MB/s"_s;
        // A rate change refreshes the item but must leave the menu's rows in place.
        f.inject().setDisplayedRates(rates);
        Fixture::settle();
        QCOMPARE(item.refreshCount(), refreshes + 1);
        QVERIFY(built); // the same rows

        f.inject().setMode(u"global"_s);
        QTRY_VERIFY(!built);
        QCOMPARE(item.snapshot().mode, OutboundMode::global);

        // Popping up an unrelated menu freezes the item's menu model. QTRY_VERIFY polls because
        // the popup appears asynchronously.
        QMenu other;
        other.addAction(u"x"_s);
        other.popup(QPoint(10, 10));
        QTRY_VERIFY(item.menuModel().frozen());
        built = item.menu()->actions().value(0);
        f.inject().setMode(u"direct"_s);
        QTRY_VERIFY(!built);
        QCOMPARE(item.snapshot().mode, OutboundMode::direct);
        other.hide();
    }

    // With the system proxy on, the ink is full black. A failure switches to the reject ink and
    // sets a new icon on the tray, because the failure changes the mark itself.
    void inkFollowsTakeoverAndFailure()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        f.inject().setSystemProxyOn(true);
        Fixture::settle();
        QCOMPARE(item.imageCache().lastKey->ink, QColor(Qt::black));
        const int icons = f.tray->iconsSet;
        f.inject().setState(CoreState::failed(u"端口被占用"_s));
        Fixture::settle();
        QVERIFY(item.imageCache().lastKey->failed);
        QCOMPARE(item.imageCache().lastKey->ink, MenuBarLabel::ink(true, false, false));
        QCOMPARE(f.tray->iconsSet, icons + 1);
        // Turning dimming off keeps full ink without a takeover.
        f.inject().setSystemProxyOn(false);
        // Dimming is turned off through the store that Core reads. Alpha 1 shows that no dimming
        // is applied even without the proxy.
        f.defaults->setBool(MenuBarSettings::dimKey, false);
        Fixture::settle();
        QCOMPARE(item.imageCache().lastKey->ink.alphaF(), 1.0f);
    }

    // A speed change makes a new full image but does not re-set the tray icon, which shows only
    // the mark. The text beside the icon uses the widest line as its width guide, so the entry
    // stays the same width.
    void speedsChangeOnlyTheFullImage()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        Fixture::settle();
        const int images = item.imageCount();
        const int icons = f.tray->iconsSet;
        DisplayedRates rates;
        rates.up.menuText = u"5 MB/s"_s;
        f.inject().setDisplayedRates(rates);
        Fixture::settle();
        QCOMPARE(item.imageCount(), images + 1);
        QCOMPARE(f.tray->iconsSet, icons); // the host's mark did not change
        QVERIFY(f.tray->toolTip.contains(u"上传每秒 5 MB/s"_s));
        // Beside the icon, where the host draws text: both speeds on one line, with the widest
        // line as the guide so the entry keeps its width.
        QVERIFY2(f.tray->label.startsWith(u"↑ 5 MB/s  ↓ "_s), qPrintable(f.tray->label));
        QCOMPARE(f.tray->labelGuide, u"↑ 999 KB/s  ↓ 999 KB/s"_s);
        // Icon only: speeds are not part of the key.
        f.defaults->setString(MenuBarDisplayModes::storageKey, u"iconOnly"_s);
        Fixture::settle();
        QCOMPARE(item.layout().statusItemLength, 35.0);
        const int iconOnlyImages = item.imageCount();
        rates.up.menuText = u"7 MB/s"_s;
        f.inject().setDisplayedRates(rates);
        Fixture::settle();
        QCOMPARE(item.imageCount(), iconOnlyImages);
        QCOMPARE(f.tray->toolTip, u"Palvex，已停止，规则判定"_s);
        QCOMPARE(f.tray->label, QString());
    }

    // The dark-panel callback reads `dark` by reference, so flipping it and calling
    // `appearanceChanged` simulates a theme switch. The proxy is on first, so the ink is plain
    // black rather than dimmed. `item` is a local declared after `f`, so it is destroyed before
    // `f`'s Core.
    void appearanceRedraws()
    {
        Fixture f;
        bool dark = false;
        auto icon = std::make_unique<FakeTrayIcon>();
        MenuBarStatusItem::Services services;
        services.actions = &f.actions;
        services.routing = &f.actions.routing;
        services.latency = &f.actions.latency;
        services.clipboard = &f.clipboard;
        services.darkPanel = [&dark] { return dark; };
        f.inject().setSystemProxyOn(true);
        MenuBarStatusItem item(*f.core, [] { }, [](std::optional<Pane>) { }, std::move(icon), services);
        QCOMPARE(item.imageCache().lastKey->ink, QColor(Qt::black));
        dark = true;
        item.appearanceChanged();
        Fixture::settle();
        QCOMPARE(item.imageCache().lastKey->ink, QColor(Qt::white));
        QVERIFY(item.imageCache().lastKey->dark);
    }

    // The tooltip's speeds stay live with the window hidden: the entry asks Core for the rates
    // while it is shown with speeds, and lets go otherwise.
    void shownSpeedsKeepTheRatesLive()
    {
        // Rates are watched only while the item is visible in a mode that shows speeds. The watch
        // is dropped when the item is hidden, switched to icon only, or destroyed.
        Fixture f;
        MenuBarStatusItem &item = f.make();
        QVERIFY(!f.core->live().ratesWatched()); // not shown yet
        item.setVisible(true);
        QVERIFY(f.core->live().ratesWatched());
        f.core->defaults().setString(MenuBarDisplayModes::storageKey, MenuBarDisplayModes::toString(MenuBarDisplayMode::iconOnly));
        QVERIFY(!f.core->live().ratesWatched());
        f.core->defaults().setString(MenuBarDisplayModes::storageKey, MenuBarDisplayModes::toString(MenuBarDisplayMode::speedOnly));
        QVERIFY(f.core->live().ratesWatched());
        item.setVisible(false);
        QVERIFY(!f.core->live().ratesWatched());
        item.setVisible(true);
        // Destroying a visible item must also release the watch.
        f.item.reset();
        QVERIFY(!f.core->live().ratesWatched());

        // The tooltip says the speeds Core publishes.
        Fixture g;
        // A fresh fixture, so the rates injected here start from a clean Core.
        MenuBarStatusItem &shown = g.make();
        shown.setVisible(true);
        DisplayedRates rates;
        rates.up.menuText = u"12 KB/s"_s;
        rates.down.menuText = u"3.4 MB/s"_s;
        g.inject().setDisplayedRates(rates);
        Fixture::settle();
        QVERIFY2(g.tray->toolTip.contains(u"12 KB/s"_s) && g.tray->toolTip.contains(u"3.4 MB/s"_s), qPrintable(g.tray->toolTip));
    }

    // The tray image is 22 pixels square, with the badge reaching column 19 or beyond, and one
    // blank row kept at the top and the bottom.
    void trayImageIsTheMarkInASquare()
    {
        MenuBarImageKey key;
        key.modeMark = u"G"_s;
        key.ink = Qt::black;
        const QImage image = MenuBarLabel::trayImage(key, 22);
        QCOMPARE(image.size(), QSize(22, 22));
        const Box box = inked(image);
        QVERIFY(!box.empty());
        // Centred vertically, the badge at the right.
        QVERIFY(box.right >= 19);
        QVERIFY(box.top >= 1 && box.bottom <= 21);
    }

    // The host never says whether its panel is dark: the mark drawn for either guess stands out
    // on both, by its outline where its own ink would not.
    void trayMarkLegibleOnEveryPanel_data()
    {
        QTest::addColumn<bool>("darkGuess");
        QTest::addColumn<bool>("dimmed");
        QTest::newRow("black ink") << false << false;
        QTest::newRow("white ink") << true << false;
        QTest::newRow("black ink, dimmed") << false << true;
        QTest::newRow("white ink, dimmed") << true << true;
    }
    // `luminance` is the standard sRGB relative luminance (linearised below 0.04045, otherwise
    // with exponent 2.4). `contrast` is the ratio (L1 + 0.05) / (L2 + 0.05): black against white
    // gives 1.05 / 0.05 = 21. A pixel counts when it reaches 3 against the panel, and at least 40
    // pixels must count.
    void trayMarkLegibleOnEveryPanel()
    {
        QFETCH(bool, darkGuess);
        QFETCH(bool, dimmed);
        const auto luminance = [](QColor c) {
            const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const auto contrast = [&](QColor a, QColor b) {
            const double x = luminance(a);
            const double y = luminance(b);
            return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
        };
        MenuBarImageKey key;
        key.modeMark = u"R"_s;
        key.ink = MenuBarLabel::ink(false, darkGuess, dimmed);
        const QImage mark = MenuBarLabel::trayImage(key, 22);
        QList<QColor> panels { QColor(0x24, 0x24, 0x28), QColor(0xEC, 0xEC, 0xEE) };
        if (!dimmed) // a coloured panel, for the full mark; a dimmed one is faint by design there
            panels << QColor(0x3C, 0x5A, 0x99);
        for (const QColor &panel : panels) {
            // The mark is composited over a filled panel. The temporary QPainter finishes at the
            // end of its statement, before the pixels are read.
            QImage shown(mark.size(), QImage::Format_ARGB32_Premultiplied);
            shown.fill(panel);
            QPainter(&shown).drawImage(0, 0, mark);
            int standing = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    standing += contrast(shown.pixelColor(x, y), panel) >= 3.0;
            // The mark's own area is some 60 pixels at 22 × 22.
            QVERIFY2(standing >= 40, qPrintable(u"%1 on %2"_s.arg(standing).arg(panel.name())));
        }
    }
};

// Creates the test application and runs this class's slots.
PALVEX_TEST_MAIN(MenuBarStatusItemTest)
#include "tst_menubarstatusitem.moc"
