// The tray menu's rows: palette, badges, widths, the common right-hand column, rectangles,
// activation, shortcut actions and the latency-test row's captions and timer.
#include "ui/menubar/MenuBarAction.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/MenuLatencyTestView.h"
#include "ui/menubar/MenuPalette.h"
#include "ui/menubar/MenuRows.h"

#include "shell/Localizer.h"

#include "Platform/Localization.h"

#include "UiTestSupport.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

#include <cmath>

using namespace Qt::StringLiterals;
using Role = MenuPalette::Role;

namespace {

// The English setup installs translations for the four latency words only. The Chinese setup
// installs no entries, so the source words stand as written. Badge parsing depends on whichever
// setup is installed.
void installLanguage(bool english)
{
    StringsFile::Entries entries;
    if (english)
        entries = { { u"超时"_s, u"Timed out"_s }, { u"失败"_s, u"Failed"_s }, { u"未测试"_s, u"Not tested"_s },
            { u"测试中…"_s, u"Testing…"_s } };
    Localization::install(std::make_shared<Localizer>(english, entries, PlatformWords(u"/opt/palvex"_s)));
}

// A widget action with no widget yet. `alignRightColumn` gives it a view later, and the menu owns
// the action.
QWidgetAction *rowAction(QMenu &menu, const QString &name)
{
    auto *action = new QWidgetAction(&menu);
    action->setText(name);
    menu.addAction(action);
    return action;
}

// Null for a plain action or a widget action without a column view. Tests use it to tell which
// rows were aligned.
MenuColumnView *viewOf(QAction *action)
{
    auto *widgetAction = qobject_cast<QWidgetAction *>(action);
    return widgetAction ? qobject_cast<MenuColumnView *>(widgetAction->defaultWidget()) : nullptr;
}

} // namespace

class MenuRowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    // Each test starts in the Chinese setup, and `cleanup` removes the localizer so no language
    // leaks into the next test.
    void init() { installLanguage(false); }
    void cleanup() { Localization::install(nullptr); }

    // Proxy and direct share colours, as do reject and attention. Good and medium are the same in
    // both schemes.
    void palette_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("light");
        QTest::newRow("mode") << int(Role::mode) << QColor(140, 178, 248) << QColor(90, 134, 222);
        QTest::newRow("proxy") << int(Role::proxy) << QColor(188, 192, 199) << QColor(150, 154, 162);
        QTest::newRow("direct") << int(Role::direct) << QColor(188, 192, 199) << QColor(150, 154, 162);
        QTest::newRow("latency background") << int(Role::latencyBackground) << QColor(102, 107, 115) << QColor(215, 217, 221);
        QTest::newRow("latency foreground") << int(Role::latencyForeground) << QColor(243, 244, 246) << QColor(80, 84, 92);
        QTest::newRow("good") << int(Role::latencyGood) << QColor(93, 214, 0) << QColor(93, 214, 0);
        QTest::newRow("medium") << int(Role::latencyMedium) << QColor(255, 161, 0) << QColor(255, 161, 0);
        QTest::newRow("poor") << int(Role::latencyPoor) << QColor(215, 79, 75) << QColor(237, 89, 84);
        QTest::newRow("reject") << int(Role::reject) << QColor(240, 69, 61) << QColor(198, 40, 40);
        QTest::newRow("attention") << int(Role::attention) << QColor(240, 69, 61) << QColor(198, 40, 40);
    }

    void palette()
    {
        QFETCH(int, role);
        QFETCH(QColor, dark);
        QFETCH(QColor, light);
        QCOMPARE(MenuPalette::color(Role(role), DS::Scheme::dark), dark);
        QCOMPARE(MenuPalette::color(Role(role), DS::Scheme::light), light);
    }

    // Latencies below 300 are good, 300 to 499 medium, and 500 or more poor. −1, a failure, is
    // also poor. No latency gives the faint text colour, marked −1 in the role column.
    void latencyColours_data()
    {
        QTest::addColumn<std::optional<qint64>>("latency");
        QTest::addColumn<int>("role"); // -1: faint
        QTest::newRow("none") << std::optional<qint64>() << -1;
        QTest::newRow("-1") << std::optional<qint64>(-1) << int(Role::latencyPoor);
        QTest::newRow("0") << std::optional<qint64>(0) << int(Role::latencyGood);
        QTest::newRow("299") << std::optional<qint64>(299) << int(Role::latencyGood);
        QTest::newRow("300") << std::optional<qint64>(300) << int(Role::latencyMedium);
        QTest::newRow("499") << std::optional<qint64>(499) << int(Role::latencyMedium);
        QTest::newRow("500") << std::optional<qint64>(500) << int(Role::latencyPoor);
    }

    void latencyColours()
    {
        QFETCH(std::optional<qint64>, latency);
        QFETCH(int, role);
        QPalette palette;
        palette.setColor(QPalette::Text, QColor(10, 20, 30));
        for (const DS::Scheme scheme : { DS::Scheme::light, DS::Scheme::dark }) {
            // Faint is the palette's Text colour at alpha 0.26. Comparing `rgba()` reduces both to
            // 8 bits (0.26 × 255 ≈ 66), avoiding float mismatches.
            const QColor expected = role < 0 ? QColor::fromRgbF(10 / 255.f, 20 / 255.f, 30 / 255.f, 0.26f)
                                             : MenuPalette::color(Role(role), scheme);
            QCOMPARE(MenuPalette::latency(latency, scheme, palette).rgba(), expected.rgba());
        }
        QCOMPARE(MenuPalette::secondaryLabel(palette).alpha(), 128);
    }

    // A latency badge needs digits, one space and "ms", with no sign. Timeout and failure words in
    // the installed language map to −1, and the untested word makes a badge with no latency.
    // Anything else, such as a speed, makes no badge.
    void badgeParsing_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<std::optional<qint64>>("latency");
        const auto none = std::optional<qint64>();
        QTest::newRow("12 ms") << false << u"12 ms"_s << true << std::optional<qint64>(12);
        QTest::newRow("0 ms") << false << u"0 ms"_s << true << std::optional<qint64>(0);
        QTest::newRow("99999 ms") << false << u"99999 ms"_s << true << std::optional<qint64>(99999);
        QTest::newRow("12ms") << false << u"12ms"_s << false << none;
        QTest::newRow("-5 ms") << false << u"-5 ms"_s << false << none;
        QTest::newRow("+5 ms") << false << u"+5 ms"_s << false << none;
        QTest::newRow(" ms") << false << u" ms"_s << false << none;
        QTest::newRow("超时") << false << u"超时"_s << true << std::optional<qint64>(-1);
        QTest::newRow("失败") << false << u"失败"_s << true << std::optional<qint64>(-1);
        QTest::newRow("Timed out") << true << u"Timed out"_s << true << std::optional<qint64>(-1);
        QTest::newRow("Failed") << true << u"Failed"_s << true << std::optional<qint64>(-1);
        QTest::newRow("未测试") << false << u"未测试"_s << true << none;
        QTest::newRow("Not tested") << true << u"Not tested"_s << true << none;
        QTest::newRow("1 MB/s") << false << u"1 MB/s"_s << false << none;
    }

    void badgeParsing()
    {
        QFETCH(bool, english);
        QFETCH(QString, detail);
        QFETCH(bool, badge);
        QFETCH(std::optional<qint64>, latency);
        installLanguage(english);
        const std::optional<MenuLatencyBadge> parsed = MenuLatencyBadge::parse(detail);
        QCOMPARE(parsed.has_value(), badge);
        if (parsed) {
            QCOMPARE(parsed->text, detail);
            QCOMPARE(parsed->latency, latency);
        }
        // A missing detail never yields a badge.
        QVERIFY(!MenuLatencyBadge::parse(std::nullopt));
    }

    // An untested badge uses the latency background, and a failure uses the poor colour. The size
    // is the text's advance rounded up, plus 12, by 17: an advance of 30.4 gives 43 × 17.
    void badgeLooks()
    {
        const MenuLatencyBadge untested { u"未测试"_s, std::nullopt };
        QCOMPARE(untested.fill(DS::Scheme::dark), MenuPalette::color(Role::latencyBackground, DS::Scheme::dark));
        const MenuLatencyBadge failed { u"超时"_s, -1 };
        QCOMPARE(failed.fill(DS::Scheme::light), MenuPalette::color(Role::latencyPoor, DS::Scheme::light));
        const MenuLatencyBadge fast { u"12 ms"_s, 12 };
        QCOMPARE(fast.size(), QSizeF(std::ceil(QFontMetricsF(MenuLatencyBadge::font()).horizontalAdvance(u"12 ms"_s)) + 12, 17));
    }

    // Widths are 24 left inset + name + 12 right inset. An arrow adds 16 and a mode badge a fixed
    // 48, while a detail adds its column plus a 24 gap. Latency and rate details reserve their
    // widest forms, so the width does not move as values change.
    void requiredWidths()
    {
        const QFontMetricsF names(MenuColumnView::nameFont());
        const QFontMetricsF details(MenuColumnView::detailFont());
        const QString name = u"节点"_s;
        const double nameWidth = names.horizontalAdvance(name);
        const auto width = [&](const std::optional<QString> &detail, bool arrow, std::optional<MenuModeBadge> badge) {
            return MenuColumnView::requiredWidth(nullptr, name, detail, arrow, badge);
        };
        QCOMPARE(width(std::nullopt, false, std::nullopt), std::ceil(24 + nameWidth + 12));
        QCOMPARE(width(std::nullopt, true, std::nullopt) - width(std::nullopt, false, std::nullopt), 16.0);
        // A badge row's right part is 48, with or without a detail.
        QCOMPARE(width(std::nullopt, false, MenuModeBadge::rule), std::ceil(24 + nameWidth + 48 + 12));
        QCOMPARE(width(u"1 MB/s"_s, false, MenuModeBadge::rule), std::ceil(24 + nameWidth + 48 + 12));
        // Latencies keep room for "99999 ms" and "测试中…".
        const double latencyColumn = std::max(MenuLatencyBadge { u"99999 ms"_s, 99999 }.size().width(),
            details.horizontalAdvance(u"测试中…"_s));
        QCOMPARE(width(u"5 ms"_s, false, std::nullopt), std::ceil(24 + nameWidth + latencyColumn + 24 + 12));
        QCOMPARE(width(u"超时"_s, false, std::nullopt), width(u"5 ms"_s, false, std::nullopt));
        QCOMPARE(width(u"测试中…"_s, false, std::nullopt), width(u"5 ms"_s, false, std::nullopt));
        // Rates keep room for "999 KB/s".
        QCOMPARE(width(u"1 KB/s"_s, false, std::nullopt),
            std::ceil(24 + nameWidth + details.horizontalAdvance(u"999 KB/s"_s) + 24 + 12));
        // Plain text is measured as it is.
        QCOMPARE(width(u"Work"_s, false, std::nullopt), std::ceil(24 + nameWidth + details.horizontalAdvance(u"Work"_s) + 24 + 12));
    }

    void alignRightColumn()
    {
        QMenu menu;
        QWidgetAction *given = rowAction(menu, u"Proxy"_s);
        auto *shortcut = new MenuBarAction(u"显示主窗口"_s, u"m"_s, [] { }, &menu);
        menu.addAction(shortcut);
        menu.addSeparator();
        QAction *plain = menu.addAction(u"普通项"_s);
        QMenu *sub = menu.addMenu(u"出站模式"_s);
        sub->addAction(u"规则"_s);
        QWidgetAction *info = rowAction(menu, u"信息行"_s);
        info->setEnabled(false);
        QWidgetAction *heading = rowAction(menu, u"策略组"_s);
        heading->setEnabled(false);

        // Besides the given row, the function picks up shortcut actions, submenus and disabled
        // widget rows, and returns them in menu order. A plain enabled action gets no view.
        const QList<MenuRows::RightColumn> rows = MenuRows::alignRightColumn(&menu, { { given, u"Proxy"_s, u"120 ms"_s } });
        QStringList names;
        for (const MenuRows::RightColumn &row : rows)
            names << row.name;
        // The given row first, then the shortcut, submenu and information items in menu order.
        QCOMPARE(names, (QStringList { u"Proxy"_s, u"显示主窗口"_s, u"出站模式"_s, u"信息行"_s, u"策略组"_s }));
        // The key "m" becomes "⌘M", uppercased after the command sign.
        QCOMPARE(rows.at(1).detail, std::optional(u"⌘M"_s));
        QVERIFY(rows.at(3).dimmed);
        QVERIFY(!viewOf(plain));

        // One common width, the arrow reserved everywhere because one item has a submenu.
        const int common = menu.minimumWidth();
        for (QAction *action : { static_cast<QAction *>(given), static_cast<QAction *>(shortcut), static_cast<QAction *>(info),
                 static_cast<QAction *>(heading) }) {
            MenuColumnView *view = viewOf(action);
            QVERIFY2(view, qPrintable(action->text()));
            QCOMPARE(view->width(), common);
            QVERIFY(view->content().reservesArrow);
        }
        QVERIFY(common >= int(std::ceil(MenuColumnView::requiredWidth(given, u"Proxy"_s, u"120 ms"_s, true, std::nullopt))));
        // Plain text and a dot for an exported menu.
        QCOMPARE(given->text(), u"Proxy  120 ms"_s);
        QVERIFY(!given->icon().isNull());
        QVERIFY(!MenuColumnView::hasImage(given));

        // Aligning again updates the same views in place; the width never shrinks.
        MenuColumnView *before = viewOf(given);
        menu.setMinimumWidth(common + 100);
        MenuRows::alignRightColumn(&menu, { { given, u"Proxy"_s, u"超时"_s } });
        QCOMPARE(viewOf(given), before);
        QCOMPARE(before->content().detail, std::optional(u"超时"_s));
        QCOMPARE(menu.minimumWidth(), common + 100);
        QCOMPARE(before->width(), common + 100);
    }

    // A row of a megabyte name keeps the menu within a screen: the row shows both of its ends.
    void megabyteNamesStayWithinTheScreen()
    {
        // The name is 1,048,576 'x' characters. The detail is cut to about `shownCharacters`,
        // keeping its start and end, so neither the menu width nor the action text grows with it.
        QMenu menu;
        QWidgetAction *action = rowAction(menu, u"Proxy"_s);
        const QString huge = u"Tokyo "_s + QString(1 << 20, u'x') + u" end"_s;
        const QList<MenuRows::RightColumn> rows = MenuRows::alignRightColumn(&menu, { { action, u"Proxy"_s, huge } });
        QVERIFY(rows.constFirst().detail->size() <= MenuRows::shownCharacters + 2);
        QVERIFY(rows.constFirst().detail->startsWith(u"Tokyo"_s) && rows.constFirst().detail->endsWith(u"end"_s));
        QVERIFY(menu.minimumWidth() < 1000);
        QVERIFY(action->text().size() < 200);
    }

    // At 200 points the long detail fills from the left inset (24) to 200 − 12 = 188, leaving the
    // name a width of 0. At 600 points the name runs from 24 to 24 points before the detail, is 16
    // points high, and is centred on y = 12 in a 24-point row.
    void rectangles()
    {
        QMenu menu;
        QWidgetAction *action = rowAction(menu, u"Proxy"_s);
        MenuRows::alignRightColumn(&menu, { { action, u"一个很长很长的节点名称"_s, u"一段非常非常非常非常非常非常长的详细说明文字"_s } });
        MenuColumnView *view = viewOf(action);
        view->setRowSize(QSize(200, 24));
        const QRectF detail = view->detailRect();
        // Cut between the bounds: from the left inset to the right inset.
        QCOMPARE(detail.left(), 24.0);
        QCOMPARE(detail.right(), 200.0 - 12);
        QCOMPARE(view->nameRect().width(), 0.0);
        view->setRowSize(QSize(600, 24));
        // The row size is set again after realigning, because alignment itself sets the view's
        // width.
        MenuRows::alignRightColumn(&menu, { { action, u"名称"_s, u"详细"_s } });
        view->setRowSize(QSize(600, 24));
        const QRectF short_ = view->detailRect();
        QCOMPARE(short_.right(), 600.0 - 12);
        QCOMPARE(view->nameRect().left(), 24.0);
        QCOMPARE(view->nameRect().right(), short_.left() - 24);
        QCOMPARE(view->nameRect().height(), 16.0);
        QCOMPARE(short_.center().y(), 12.0);
    }

    // Only a release inside an enabled row without a submenu triggers the action. In every other
    // case the menu stays open.
    void activation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("triggers");
        QTest::newRow("inside") << u"inside"_s << true;
        QTest::newRow("outside") << u"outside"_s << false;
        QTest::newRow("disabled") << u"disabled"_s << false;
        QTest::newRow("submenu") << u"submenu"_s << false;
    }

    void activation()
    {
        QFETCH(QString, kind);
        QFETCH(bool, triggers);
        QMenu menu;
        QMenu sub;
        QWidgetAction *action = rowAction(menu, u"Proxy"_s);
        if (kind == u"disabled")
            action->setEnabled(false);
        if (kind == u"submenu")
            action->setMenu(&sub);
        MenuRows::alignRightColumn(&menu, { { action, u"Proxy"_s, u"12 ms"_s } });
        menu.popup(QPoint(0, 0));
        QTRY_VERIFY(menu.isVisible());
        MenuColumnView *view = viewOf(action);
        QVERIFY(view);
        QList<bool> menuShownWhenTriggered;
        // Records whether the menu was still showing when `triggered` fired. The expected false
        // means the menu closes first.
        connect(action, &QAction::triggered, this, [&] { menuShownWhenTriggered << menu.isVisible(); });
        // The outside point is 10 pixels past the view's right edge.
        const QPoint at = kind == u"outside" ? QPoint(view->width() + 10, 5) : QPoint(30, 10);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at);
        QCOMPARE(menuShownWhenTriggered, triggers ? QList<bool> { false } : QList<bool>());
        QCOMPARE(menu.isVisible(), !triggers);
    }

    // The action shows "⌘M" as text but binds no real QKeySequence. Translation turns it into
    // "Ctrl+M", even under the Chinese setup from `init`. An empty key gives no shortcut text at
    // all.
    void shortcutActionsShowTheirKey()
    {
        int ran = 0;
        MenuBarAction action(u"显示主窗口"_s, u"m"_s, [&] { ++ran; });
        QCOMPARE(action.shortcutText(), std::optional(u"⌘M"_s));
        QVERIFY(action.shortcut().isEmpty());
        QCOMPARE(Localization::translate(*action.shortcutText()), u"Ctrl+M"_s);
        action.trigger();
        QCOMPARE(ran, 1);
        QVERIFY(!MenuBarAction(u"退出"_s, QString(), [] { }).shortcutText());
    }

    // Testing wins over everything and disables the button. A failure shows only when no finished
    // result was seen, and a seen result shows as done.
    void latencyTestCaptions_data()
    {
        QTest::addColumn<bool>("testing");
        QTest::addColumn<bool>("failure");
        QTest::addColumn<bool>("saw");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("idle") << false << false << false << u"测试延迟"_s << true;
        QTest::newRow("testing") << true << false << false << u"测试中… 请稍候"_s << false;
        QTest::newRow("testing, failed before") << true << true << true << u"测试中… 请稍候"_s << false;
        QTest::newRow("failed, never seen") << false << true << false << u"测试失败 · 点击重试"_s << true;
        QTest::newRow("done") << false << false << true << u"测试完成 · 重新测试"_s << true;
    }

    void latencyTestCaptions()
    {
        QFETCH(bool, testing);
        QFETCH(bool, failure);
        QFETCH(bool, saw);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        QCOMPARE(LatencyTestCaption::choose(testing, failure, saw), (LatencyTestCaption { caption, enabled }));
    }

    // The row polls the two closures on a timer that runs only while the row is shown. A click
    // starts the test once and refreshes results once. A further `runTest` is ignored while the
    // test is running.
    void latencyTestRow()
    {
        bool testing = false;
        bool failure = false;
        int started = 0;
        int refreshed = 0;
        MenuLatencyTestView row([&] { return testing; }, [&] { return failure; }, [&] {
            ++started;
            testing = true;
        });
        row.setRefreshResults([&] { ++refreshed; });
        QCOMPARE(row.sizeHint(), QSize(220, 26));
        QCOMPARE(row.caption(), u"测试延迟"_s);
        QVERIFY(!row.timerRunning());
        row.show();
        QVERIFY(row.timerRunning());
        QTest::mouseClick(row.button(), Qt::LeftButton);
        QCOMPARE(started, 1);
        QCOMPARE(refreshed, 1); // the start here
        QCOMPARE(row.caption(), u"测试中… 请稍候"_s);
        QVERIFY(!row.button()->isEnabled());
        row.runTest(); // ignored while it runs
        QCOMPARE(started, 1);
        testing = false;
        QTRY_COMPARE(row.caption(), u"测试完成 · 重新测试"_s);
        // The wait lets more timer ticks pass, which shows the end-of-test refresh is not
        // repeated.
        QTest::qWait(400);
        QCOMPARE(refreshed, 2); // exactly once at the end
        // A test started elsewhere is seen, and its failure shown.
        testing = true;
        QTRY_COMPARE(row.caption(), u"测试中… 请稍候"_s);
        failure = true;
        testing = false;
        QTRY_COMPARE(row.caption(), u"测试失败 · 点击重试"_s);
        QCOMPARE(refreshed, 3);
        row.hide();
        QVERIFY(!row.timerRunning());
    }
};

PALVEX_TEST_MAIN(MenuRowsTest)
#include "tst_menurows.moc"
