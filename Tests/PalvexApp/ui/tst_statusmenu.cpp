// The status menu: its items per mode and run state, the submenus, what choosing an item starts,
// the failures it reports, the pure parts behind its lines, and how an open menu stays put while
// its rows follow new measurements.
#include "ui/menubar/DBusMenuExporter.h"
#include "ui/menubar/MenuBarAction.h"
#include "ui/menubar/MenuBarStatusItem.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/MenuLatencyTestView.h"
#include "ui/menubar/StatusMenuParts.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "shell/DiagnosticsExporter.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "api/APIError.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"
#include "Platform/ToolRunner.h"

#include "CoreFakes.h"
#include "TestSupport.h"
#include "TrayFakes.h"
#include "UiTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

#include <QRegularExpression>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;
namespace Texts = StatusMenuTexts;

namespace {

// Builds one option of a policy group. A missing latency means the run reported none: the DIRECT
// row below then shows the untested text unless a node measurement exists.
GroupOption option(const QString &name, std::optional<qint64> latency = std::nullopt)
{
    GroupOption o;
    o.name = name;
    o.latencyMs = latency;
    return o;
}

// Builds a policy group: `selected` names the option the menu should check, and `type` decides
// what choosing an option does ("select" selects it while running, "url-test" only tests it).
PolicyGroup group(const QString &name, const QString &type, const QString &selected, QList<GroupOption> options)
{
    PolicyGroup g;
    g.group = name;
    g.type = type;
    g.selected = selected;
    g.options = std::move(options);
    return g;
}

// Builds one live connection with per-second rates. A missing process name is counted under
// `Texts::otherProcess` in the busiest-processes list.
ActiveConnection connection(std::optional<QString> process, quint64 up, quint64 down)
{
    ActiveConnection c;
    c.process = std::move(process);
    c.rateUp = up;
    c.rateDown = down;
    return c;
}

// Two groups shared by most tests. Proxy is a "select" group with HK chosen and reported latencies
// HK 80, JP 320, DIRECT none. Auto is a "url-test" group with JP chosen. HK's 80 is later shadowed
// by the fixture's node measurement of 42.
QList<PolicyGroup> groups()
{
    return {
        group(u"Proxy"_s, u"select"_s, u"HK"_s, { option(u"HK"_s, 80), option(u"JP"_s, 320), option(u"DIRECT"_s) }),
        group(u"Auto"_s, u"url-test"_s, u"JP"_s, { option(u"HK"_s), option(u"JP"_s, 900) }),
    };
}

// One core with in-memory defaults and fake services, plus recorders for every effect the menu can
// have. Members are destroyed in reverse order, so `item` goes before `core`, and `core` goes
// before the `defaults` it was built from.
struct Fixture {
    TestSupport::TempHome home;
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    RecordingActions actions;
    RecordingClipboard clipboard;
    // Each pane a menu item asked to open, in order. `std::nullopt` is what "show main window"
    // passes.
    QList<std::optional<Pane>> windows;
    // Count of dashboard openings, incremented by the callback handed to the item in `make()`.
    int dashboards = 0;
    int quits = 0;
    // Stays null unless a test sets it before `make()`/`build()`. With no exporter the "export
    // diagnostics" item is disabled.
    DiagnosticsExporter *diagnostics = nullptr;
    std::unique_ptr<MenuBarStatusItem> item;

    Fixture()
    {
        // The core starts without a run. Tests that need a running core inject the state
        // themselves.
        core = std::make_unique<Core>(*defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services());
        CoreStateInjector inject(*core);
        // The profile's groups as the catalog gives them: no run reported them.
        inject.setCatalogGroups(groups());
        // A measured 42 ms for HK takes precedence over the 80 ms the group reported, which is why
        // HK rows read "42 ms".
        inject.setNodeLatencies({ { u"HK"_s, 42 } });
        // Both listeners are set so the terminal command exists; its item is still enabled only
        // while the core runs. `finalPolicy` Proxy makes network quality follow Proxy's selection,
        // HK.
        ConfigSummary summary;
        summary.httpListen = u"127.0.0.1:6252"_s;
        summary.socksListen = u"127.0.0.1:6253"_s;
        summary.finalPolicy = u"Proxy"_s;
        inject.setSummary(summary);
        // Two profiles keep "switch profile" enabled. An empty list disables it (see
        // `gatesDisableItems`).
        inject.setProfileNames({ u"Home"_s, u"Work"_s });
    }
    // A fresh injector per call, so tests can chain `f.inject().setX(...)` at any time before or
    // after building.
    CoreStateInjector inject() { return CoreStateInjector(*core); }
    // Creates a new status item, replacing any earlier one. Tests that keep a reference must call
    // this before `build()`, which reuses an existing item.
    MenuBarStatusItem &make()
    {
        MenuBarStatusItem::Services services;
        services.actions = &actions;
        services.routing = &actions.routing;
        services.latency = &actions.latency;
        services.clipboard = &clipboard;
        services.diagnostics = diagnostics;
        // Quit is recorded, not performed, so `quits` counts quit requests.
        services.quit = [this] { ++quits; };
        // Empty icons keep process rows independent of any real application lookup.
        services.processIcon = [](const QString &) { return QIcon(); };
        // The dashboard callback bumps `dashboards` and the window callback appends the requested
        // pane. `FakeTrayIcon` stands in for the host's tray so tests can change what it can draw.
        item = std::make_unique<MenuBarStatusItem>(
            *core, [this] { ++dashboards; }, [this](std::optional<Pane> pane) { windows << pane; },
            std::make_unique<FakeTrayIcon>(), services);
        return *item;
    }
    // Builds the item on first use, then asks it to refill its menu the way an opening would. The
    // returned menu is the same object across calls, so earlier action pointers may refer to
    // replaced rows.
    QMenu *build()
    {
        if (!item)
            make();
        item->menuNeedsUpdate(item->menu());
        return item->menu();
    }
};

// The item's own title (untranslated), "|" for a separator.
QString titleOf(const QAction *action)
{
    // Separators compare as "|" so expected title lists can show where they fall.
    if (action->isSeparator())
        return u"|"_s;
    // Custom bar actions keep their untranslated title apart from the displayed text.
    if (const auto *bar = qobject_cast<const MenuBarAction *>(action))
        return bar->menuTitle();
    // Column rows are widget actions whose name lives in the `MenuColumnView` content.
    if (const auto *widget = qobject_cast<const QWidgetAction *>(action))
        if (const auto *view = qobject_cast<const MenuColumnView *>(widget->defaultWidget()))
            return view->content().name;
    // Plain rows carry name and detail in one text, separated by two spaces. For example, "Proxy
    // " followed by the not-running text gives "Proxy".
    return action->text().section(u"  "_s, 0, 0);
}

// The titles of a menu's top-level actions in order, without descending into submenus.
QStringList titles(const QMenu *menu)
{
    QStringList result;
    for (const QAction *action : menu->actions())
        result << titleOf(action);
    return result;
}

// Returns the first action with that title, or null. When two rows share a title (a process named
// like a command), the earlier row wins.
QAction *find(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (titleOf(action) == title)
            return action;
    return nullptr;
}

// Null both when no such row exists and when the row has no submenu, as for a group row of an
// ended run.
QMenu *submenu(const QMenu *menu, const QString &title)
{
    QAction *action = find(menu, title);
    return action ? action->menu() : nullptr;
}

// Only column rows have a detail. Any other action yields `std::nullopt`, so a comparison against
// a text fails instead of crashing.
std::optional<QString> detailOf(const QAction *action)
{
    if (const auto *widget = qobject_cast<const QWidgetAction *>(action))
        if (const auto *view = qobject_cast<const MenuColumnView *>(widget->defaultWidget()))
            return view->content().detail;
    return std::nullopt;
}

// Bar actions run through `invoke()`, every other action through `trigger()`. A null action fails
// the check and returns from this helper.
void choose(QAction *action)
{
    QVERIFY(action);
    if (auto *bar = qobject_cast<MenuBarAction *>(action))
        bar->invoke();
    else
        action->trigger();
}

} // namespace

class StatusMenuTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sets up rendering before any menu widget is created.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // One row per outbound mode. Only the block between the separators after the mode item and
    // "订阅" differs; the rest of the menu is built inline in `mainItems`.
    void mainItems_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("middle"); // between the first separator pair after "出站模式" and "订阅"
        // Rule mode lists the groups under a heading, followed by a separator.
        QTest::addRow("rule, running") << u"rule"_s << true
                                       << QStringList { Texts::groupsHeading, u"Proxy"_s, u"Auto"_s, u"|"_s };
        // Global mode shows the global-exit item in place of groups, and this happens regardless
        // of run state.
        QTest::addRow("global, stopped") << u"global"_s << false << QStringList { Texts::globalExit, u"|"_s };
        // Direct mode: the block is empty and the separators meet.
        QTest::addRow("direct, running") << u"direct"_s << true << QStringList { u"|"_s };
    }

    // Compares the whole top-level menu against the expected layout for each mode and run state.
    void mainItems()
    {
        QFETCH(QString, mode);
        QFETCH(bool, running);
        QFETCH(QStringList, middle);
        Fixture f;
        f.inject().setMode(mode);
        // A running core with one connection fills the processes block with "curl". Without a run
        // that block shows the not-running line instead.
        if (running) {
            f.inject().setState(CoreState::running());
            f.inject().setActiveConnections({ connection(u"curl"_s, 10, 20) });
        }
        QMenu *menu = f.build();
        const QStringList expected = QStringList { Texts::showMainWindow, Texts::openDashboard, u"|"_s, Texts::outboundMode,
                                         u"|"_s }
            + middle
            + QStringList { Texts::subscriptions, u"|"_s, Texts::networkQuality, u"|"_s, Texts::processesHeading,
                  running ? u"curl"_s : Texts::notRunning, u"|"_s, Texts::systemProxy, Texts::enhancedMode,
                  Texts::copyTerminalCommand, u"|"_s, Texts::features, u"|"_s, Texts::switchProfile, Texts::reload,
                  u"|"_s, Texts::quit };
        QCOMPARE(titles(menu), expected);
        // Reload is offered only while a core runs.
        QCOMPARE(find(menu, Texts::reload)->isEnabled(), running);
        // The command points at listeners: only while a core listens on them.
        QCOMPARE(find(menu, Texts::copyTerminalCommand)->isEnabled(), running);
        // Switching profiles stays available without a run, as long as profiles exist.
        QVERIFY(find(menu, Texts::switchProfile)->isEnabled());
        // Checks the menu is at least as wide as the item's declared minimum.
        QCOMPARE(menu->minimumWidth() >= MenuBarStatusItem::menuMinimumWidth, true);
        // The shortcut is only displayed as text. No key sequence is bound, so the menu claims no
        // global key.
        const auto *shortcut = qobject_cast<MenuBarAction *>(find(menu, Texts::showMainWindow));
        QCOMPARE(shortcut->shortcutText(), std::optional(u"⌘M"_s));
        QVERIFY(shortcut->shortcut().isEmpty());
        // Every opening gives the automatic tests a chance.
        QVERIFY(f.actions.calls.contains(u"schedule due"_s));
    }

    // Each gate (mode change in progress, no listener, no profiles) disables exactly the items
    // that depend on it. Navigation and quit stay enabled.
    void gatesDisableItems()
    {
        Fixture f;
        f.inject().setState(CoreState::running());
        f.inject().setMode(u"global"_s);
        // While the mode is changing, the mode and global-exit items are disabled.
        f.inject().setChangingMode(true); // routing may not change
        // An empty summary has no listeners, so proxy takeover and the terminal command lose their
        // target.
        f.inject().setSummary(ConfigSummary()); // no listener: no takeover, no command
        // No profiles leaves nothing to switch to.
        f.inject().setProfileNames({});
        QMenu *menu = f.build();
        // Each title is printed with a failure so the offending item is named.
        for (const QString &title : { Texts::outboundMode, Texts::globalExit, Texts::systemProxy, Texts::enhancedMode,
                 Texts::copyTerminalCommand, Texts::switchProfile })
            QVERIFY2(!find(menu, title)->isEnabled(), qPrintable(title));
        for (const QString &title : { Texts::showMainWindow, Texts::openDashboard, Texts::subscriptions, Texts::features,
                 Texts::quit })
            QVERIFY2(find(menu, title)->isEnabled(), qPrintable(title));
        // A reload or takeover under way.
        f.inject().setChangingMode(false);
        // The state is still running here, so only the reload flag can disable reload.
        f.inject().setReloading(true);
        QVERIFY(!find(f.build(), Texts::reload)->isEnabled());
    }

    // With the fixture's default mode, which lists groups, an empty catalog shows a disabled
    // placeholder row instead of a heading.
    void ruleWithoutGroups()
    {
        Fixture f;
        f.inject().setCatalogGroups({});
        QMenu *menu = f.build();
        QAction *line = find(menu, Texts::noGroups);
        QVERIFY(line);
        QVERIFY(!line->isEnabled());
        QVERIFY(!find(menu, Texts::groupsHeading));
    }

    // Check marks mirror state, and each item's effect is recorded by the fakes in order.
    void checksAndTakeover()
    {
        Fixture f;
        f.inject().setState(CoreState::running());
        f.inject().setSystemProxyOn(true);
        QMenu *menu = f.build();
        QAction *proxy = find(menu, Texts::systemProxy);
        QVERIFY(proxy->isCheckable() && proxy->isChecked());
        QVERIFY(!find(menu, Texts::enhancedMode)->isChecked());
        QVERIFY(!find(menu, Texts::showMainWindow)->isChecked());
        // The system proxy was on, so choosing it asks to turn it off.
        choose(proxy);
        // Enhanced mode goes through a takeover request, not a direct setter.
        choose(find(menu, Texts::enhancedMode));
        QCOMPARE(f.actions.calls.mid(f.actions.calls.size() - 2),
            (QStringList { u"setSystemProxy off"_s, u"requestTakeover enhanced enhancedMode"_s }));
        // The fixture's default mode is rule, so "rule" is the checked entry of the mode submenu.
        QVERIFY(find(submenu(menu, Texts::outboundMode), Texts::rule)->isChecked());
        choose(find(submenu(menu, Texts::outboundMode), Texts::global));
        QCOMPARE(f.actions.calls.last(), u"setMode global"_s);
        // These four choices reach four different places: the window callback, the dashboard
        // counter, the quit counter and the actions fake.
        choose(find(menu, Texts::showMainWindow));
        choose(find(menu, Texts::openDashboard));
        choose(find(menu, Texts::quit));
        choose(find(menu, Texts::reload));
        // "Show main window" requested a window with no particular pane.
        QCOMPARE(f.windows, (QList<std::optional<Pane>> { std::nullopt }));
        QCOMPARE(f.dashboards, 1);
        QCOMPARE(f.quits, 1);
        QCOMPARE(f.actions.calls.last(), u"reload"_s);
    }

    // Choosing an option selects it only for a running "select" group. A stopped core, or a
    // "url-test" group, turns the choice into a latency test of that node.
    void groupOptions_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("call");
        QTest::addRow("select, running: selects") << u"Proxy"_s << true << u"select Proxy JP"_s;
        QTest::addRow("select, stopped: tests") << u"Proxy"_s << false << u"testNode JP"_s;
        QTest::addRow("url-test, running: tests") << u"Auto"_s << true << u"testNode JP"_s;
    }

    // Opens the given group's submenu and chooses JP, then checks the single resulting call.
    void groupOptions()
    {
        QFETCH(QString, group);
        QFETCH(bool, running);
        QFETCH(QString, call);
        Fixture f;
        if (running)
            f.inject().setState(CoreState::running());
        // The submenu comes from the catalog groups injected in the fixture, whatever the run
        // state.
        QMenu *groupMenu = submenu(f.build(), group);
        QVERIFY(groupMenu);
        choose(find(groupMenu, u"JP"_s));
        QCOMPARE(f.actions.calls.last(), call);
    }

    // The groups a core run reported hold while it runs; once it has ended (stopped or failed)
    // its selections and latencies are no one's state: each group is named with "—" and
    // offers nothing to choose. The next run's report brings the submenus back.
    void groupsOfAnEndedRun_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addRow("failed") << CoreState::failed(u"内核被信号 9 (SIGKILL) 终止"_s);
        QTest::addRow("stopped") << CoreState::stopped();
        QTest::addRow("starting again") << CoreState::starting();
    }
    // Reported groups are shown with their submenus while running. After the run ends they become
    // disabled, submenu-less rows, and they come back when the run does.
    void groupsOfAnEndedRun()
    {
        QFETCH(CoreState, state);
        Fixture f;
        f.inject().setState(CoreState::running());
        // These are groups reported by the run, as opposed to the catalog groups from the fixture.
        f.inject().setGroups(groups());
        QMenu *menu = f.build();
        QVERIFY(submenu(menu, u"Proxy"_s));
        QVERIFY(find(submenu(menu, u"Proxy"_s), u"HK"_s)->isChecked());
        // While running, the group row's text carries no not-running marker.
        QVERIFY(!find(menu, u"Proxy"_s)->text().endsWith(Texts::notRunning));

        // The state changes but the reported groups are left in place, so only the state decides
        // how they are shown.
        f.inject().setState(state);
        menu = f.build();
        // The heading remains, so the block keeps its shape and only its rows change.
        QVERIFY(find(menu, Texts::groupsHeading));
        for (const QString &name : { u"Proxy"_s, u"Auto"_s }) {
            QAction *row = find(menu, name);
            QVERIFY(row);
            QVERIFY(!row->isEnabled());
            QVERIFY(!row->menu());
            // The row shows its name and the not-running detail in one text, which is why
            // `titleOf` cuts at the double space.
            QCOMPARE(row->text(), name + u"  "_s + Texts::notRunning); // name and detail, one row
        }
        // Choosing the disabled row must record no call at all.
        const qsizetype calls = f.actions.calls.size();
        choose(find(menu, u"Proxy"_s));
        QCOMPARE(f.actions.calls.size(), calls);

        // Running again with the same reported groups restores the submenus and HK's check mark.
        f.inject().setState(CoreState::running());
        menu = f.build();
        QVERIFY(submenu(menu, u"Proxy"_s));
        QVERIFY(find(submenu(menu, u"Proxy"_s), u"HK"_s)->isChecked());
    }

    // The latency-test row comes first, then a separator, then the options in reported order, with
    // DIRECT shown under its own label.
    void groupSubmenuRows()
    {
        Fixture f;
        QMenu *menu = f.build();
        QMenu *proxy = submenu(menu, u"Proxy"_s);
        QCOMPARE(titles(proxy), (QStringList { Texts::testLatency, u"|"_s, u"HK"_s, u"JP"_s, Texts::directOption }));
        QVERIFY(find(proxy, u"HK"_s)->isChecked());
        QVERIFY(!find(proxy, u"JP"_s)->isChecked());
        // The lookup's measurement, else the reported latency, else none.
        QCOMPARE(detailOf(find(proxy, u"HK"_s)), std::optional(u"42 ms"_s));
        QCOMPARE(detailOf(find(proxy, u"JP"_s)), std::optional(u"320 ms"_s));
        QCOMPARE(detailOf(find(proxy, Texts::directOption)), std::optional(u"未测试"_s));
        // The test row is a widget action whose widget is a `MenuLatencyTestView`. Running it
        // tests the whole group.
        auto *test = qobject_cast<QWidgetAction *>(proxy->actions().first());
        auto *view = qobject_cast<MenuLatencyTestView *>(test->defaultWidget());
        QVERIFY(view);
        view->runTest();
        QCOMPARE(f.actions.calls.last(), u"testGroup Proxy"_s);
    }

    // Refreshing measurements updates the existing rows in place and keeps each option's reported
    // fallback when it has no measurement.
    void groupUpdaterKeepsTheReportedFallback()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        QMenu *proxy = submenu(f.build(), u"Proxy"_s);
        // A new measurement for another option: the reported one stays on JP.
        f.inject().setNodeLatencies({ { u"HK"_s, 42 }, { u"DIRECT"_s, 1 } });
        // The rows are refreshed without rebuilding the menu, so the `proxy` pointer stays valid.
        item.refreshMeasurements();
        QCOMPARE(detailOf(find(proxy, u"JP"_s)), std::optional(u"320 ms"_s));
        QCOMPARE(detailOf(find(proxy, Texts::directOption)), std::optional(u"1 ms"_s));
        // A test under way shows on its rows.
        f.inject().setTestingGroups({ u"Proxy"_s });
        f.inject().setGroupPendingOptions({ { u"Proxy"_s, { u"JP"_s } } });
        item.refreshMeasurements();
        QCOMPARE(detailOf(find(proxy, u"JP"_s)), std::optional(Texts::testing));
        QCOMPARE(detailOf(find(proxy, u"HK"_s)), std::optional(u"42 ms"_s));
    }

    // A refresh with unchanged measurements must not replace a row's icon or text. A changed
    // measurement replaces both the detail and the icon.
    void idleTickTouchesNothing()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        QMenu *proxy = submenu(f.build(), u"Proxy"_s);
        QAction *hk = find(proxy, u"HK"_s);
        // An icon's cache key changes when a different icon is set, so equal keys show the icon
        // was left alone.
        const qint64 icon = hk->icon().cacheKey();
        const QString text = hk->text();
        item.refreshMeasurements();
        QCOMPARE(hk->icon().cacheKey(), icon);
        QCOMPARE(hk->text(), text);
        // 700 ms replaces 42 ms for HK, which must show up on the next refresh.
        f.inject().setNodeLatencies({ { u"HK"_s, 700 } });
        item.refreshMeasurements();
        QCOMPARE(detailOf(hk), std::optional(u"700 ms"_s));
        QVERIFY(hk->icon().cacheKey() != icon);
    }

    // In global mode the exits come from the global route, in the route's order, with its
    // selection checked.
    void globalExit()
    {
        Fixture f;
        f.inject().setMode(u"global"_s);
        // The route selects JP from three exits.
        GlobalRoute route;
        route.selected = u"JP"_s;
        route.options = { u"DIRECT"_s, u"HK"_s, u"JP"_s };
        f.inject().setGlobalRoute(route);
        QMenu *exits = submenu(f.build(), Texts::globalExit);
        QVERIFY(exits);
        QCOMPARE(titles(exits), (QStringList { Texts::testLatency, u"|"_s, u"DIRECT"_s, u"HK"_s, u"JP"_s }));
        QVERIFY(find(exits, u"JP"_s)->isChecked());
        // HK's detail comes from the fixture's node measurement, the same as in group submenus.
        QCOMPARE(detailOf(find(exits, u"HK"_s)), std::optional(u"42 ms"_s));
        // The exits carry no image, neither drawn nor for an exported menu, also once updated.
        for (const QString &exit : { u"DIRECT"_s, u"HK"_s, u"JP"_s })
            QVERIFY2(find(exits, exit)->icon().isNull(), qPrintable(exit));
        f.inject().setNodeLatencies({ { u"HK"_s, 700 } });
        f.item->refreshMeasurements();
        QCOMPARE(detailOf(find(exits, u"HK"_s)), std::optional(u"700 ms"_s));
        QVERIFY(find(exits, u"HK"_s)->icon().isNull());
        // Choosing an exit selects it for global routing without testing it.
        choose(find(exits, u"HK"_s));
        QCOMPARE(f.actions.calls.last(), u"selectGlobal HK"_s);
        // The selection is measured once, first.
        auto *view = qobject_cast<MenuLatencyTestView *>(qobject_cast<QWidgetAction *>(exits->actions().first())->defaultWidget());
        view->runTest();
        // The selected exit JP leads and the rest follow in route order: JP, DIRECT, HK.
        QCOMPARE(f.actions.calls.last(), u"testNodes JP,DIRECT,HK"_s);
    }

    // Each row fixes usage, quota and expiry and gives the expected line. All rows carry seven
    // nodes.
    void subscriptionLines_data()
    {
        QTest::addColumn<std::optional<quint64>>("upload");
        QTest::addColumn<std::optional<quint64>>("download");
        QTest::addColumn<std::optional<quint64>>("total");
        QTest::addColumn<std::optional<quint64>>("expire");
        QTest::addColumn<QString>("line");
        using U = std::optional<quint64>;
        // 1024 + 2048 = 3072 bytes, shown as 3.0 KB of a 1.0 MB total.
        QTest::addRow("used of total") << U(1024) << U(2048) << U(1024 * 1024) << U() << u"3.0 KB / 1.0 MB · 7 个节点"_s;
        // A total of 0 counts as no quota, so only the used 2048 bytes (2.0 KB) show. An expiry of
        // 0 adds no date.
        QTest::addRow("total 0: used only") << U(1024) << U(1024) << U(0) << U(0) << u"已用 2.0 KB · 7 个节点"_s;
        // A quota without any usage reads as traffic not provided.
        QTest::addRow("no usage") << U() << U() << U(1024) << U() << u"流量未提供 · 7 个节点"_s;
        // Download alone is still usage. A missing upload adds nothing.
        QTest::addRow("download alone") << U() << U(2048) << U() << U() << u"已用 2.0 KB · 7 个节点"_s;
        // The maximum plus 5 does not wrap to a tiny number. 8.0 EB is 2^63 bytes in 1024 steps,
        // the signed 64-bit limit, so the shown amount stops there.
        QTest::addRow("sum saturates") << U(std::numeric_limits<quint64>::max()) << U(5) << U() << U()
                                       << u"已用 8.0 EB · 7 个节点"_s;
        // Noon UTC: the same local date in every zone within ±11 h. The C locale's order.
        QTest::addRow("expiry") << U() << U() << U() << U(1'772'625'600) << u"流量未提供 · 到期 04 03 2026 · 7 个节点"_s;
    }

    // Checks the pure line builder on its own, with no menu involved.
    void subscriptionLines()
    {
        QFETCH(std::optional<quint64>, upload);
        QFETCH(std::optional<quint64>, download);
        QFETCH(std::optional<quint64>, total);
        QFETCH(std::optional<quint64>, expire);
        QFETCH(QString, line);
        SubscriptionStatus s;
        s.group = u"Sub"_s;
        s.upload = upload;
        s.download = download;
        s.total = total;
        s.expire = expire;
        // The node count is appended to every line, as "7 个节点".
        s.nodeCount = 7;
        // `subscriptionInfo` uses no menu or core, only the status it is given.
        QCOMPARE(StatusMenuParts::subscriptionInfo(s), line);
    }

    // The expiry date follows the default locale and keeps working for timestamps beyond any
    // representable date.
    void expiryFollowsTheLocale()
    {
        const quint64 noon = 1'772'625'600; // 2026-03-04 12:00 UTC
        // Each call reads the default locale at call time, so switching the default between calls
        // changes the format.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        const QString chinese = StatusMenuParts::expiryDate(noon);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString english = StatusMenuParts::expiryDate(noon);
        // The default goes back to C so later tests keep the C locale's date order.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(chinese, u"2026/03/04"_s);
        QCOMPARE(english, u"03/04/2026"_s);
        // The shell makes the interface language's locale the default: a Chinese interface on an
        // English (or C) system still reads its dates in Chinese.
        QLocale::setDefault(LocalizationSetup::interfaceLocale(false));
        // The Chinese interface locale reproduces the Chinese date format.
        QCOMPARE(StatusMenuParts::expiryDate(noon), chinese);
        // The English interface locale is set as default next.
        QLocale::setDefault(LocalizationSetup::interfaceLocale(true));
        // The English comparison is only made when the system's language is not English.
        if (QLocale::system().language() != QLocale::English)
            QCOMPARE(StatusMenuParts::expiryDate(noon), english);
        // The C locale is restored again for the rest of the run.
        QLocale::setDefault(QLocale::c());
        // Past the range of a date: no failure.
        QVERIFY(!StatusMenuParts::expiryDate(std::numeric_limits<quint64>::max()).isEmpty());
    }

    // Covers the empty subscriptions submenu, then one with a healthy source, a failing source and
    // a list of change notices.
    void subscriptionsSubmenu()
    {
        Fixture f;
        // With no subscriptions the submenu holds a placeholder, then actions.
        QMenu *empty = submenu(f.build(), Texts::subscriptions);
        QCOMPARE(titles(empty), (QStringList { Texts::noSubscriptions, u"|"_s, Texts::updateAll, Texts::manageSubscriptions }));
        // "Update all" has nothing to update, so it is disabled.
        QVERIFY(!find(empty, Texts::updateAll)->isEnabled());

        // No usage or quota, so its line reads traffic not provided with 3 nodes.
        SubscriptionStatus ok;
        ok.group = u"Fast"_s;
        ok.nodeCount = 3;
        // A source with a last error gets an extra failure line under its name.
        SubscriptionStatus broken;
        broken.group = u"Slow"_s;
        broken.lastError = u"timed out"_s;
        f.inject().setSubscriptions({ ok, broken });
        QList<SubscriptionNotice> notices;
        // Four notices are injected, but only three appear below.
        for (int i = 0; i < 4; ++i) {
            SubscriptionNotice notice;
            notice.source = u"S%1"_s.arg(i);
            notice.change.added = { u"a"_s };
            notices << notice;
        }
        f.inject().setSubscriptionNotices(notices);
        QMenu *menu = f.build();
        // Pending notices rename the item, so the plain title is no longer found.
        QVERIFY(!find(menu, Texts::subscriptions));
        QMenu *subs = submenu(menu, Texts::subscriptionsUpdated);
        QVERIFY(subs);
        const QStringList shown = titles(subs);
        // The healthy source is shown as a name row followed by its info line.
        QCOMPARE(shown.mid(0, 2), (QStringList { u"Fast"_s, u"流量未提供 · 3 个节点"_s }));
        // Index 3 is Slow's info line and index 4 its failure line.
        QCOMPARE(shown.at(2), u"Slow"_s);
        QVERIFY(shown.at(4).startsWith(Texts::lastUpdateFailed));
        // Notices S0 to S2 are listed. S3, the fourth, is not.
        QCOMPARE(shown.mid(5, 3), (QStringList { u"「S0」新增 1 个节点"_s, u"「S1」新增 1 个节点"_s, u"「S2」新增 1 个节点"_s }));
        // A separator closes the notice block right after the third notice.
        QCOMPARE(shown.at(8), u"|"_s);
        QVERIFY(find(subs, Texts::updateAll)->isEnabled());
        choose(find(subs, Texts::manageSubscriptions));
        QCOMPARE(f.windows.last(), std::optional(Pane::subscriptions));
        // The next update fails with this message. The core's error prefixes it with its own
        // heading and a newline.
        f.actions.updateFailure = u"网络不可用"_s;
        choose(find(subs, Texts::updateAll));
        QTRY_COMPARE(f.core->lastActionError(), std::optional(u"订阅没有更新\n网络不可用"_s));
    }

    // Sums rates per process. The totals are b 100, a 100, unnamed 10, c 2, d 3 + 1 = 4, e 1, f 0,
    // and huge saturates at the maximum. The top five are sorted by total, ties by name.
    void processes()
    {
        Fixture f;
        f.inject().setState(CoreState::running());
        // Used to show that adding 5 to the maximum saturates instead of wrapping to 4.
        const quint64 big = std::numeric_limits<quint64>::max();
        f.inject().setActiveConnections({ connection(u"b"_s, 100, 0), connection(u"a"_s, 50, 50), connection(std::nullopt, 10, 0),
            connection(u"c"_s, 1, 1), connection(u"d"_s, 3, 0), connection(u"e"_s, 0, 1), connection(u"f"_s, 0, 0),
            connection(u"huge"_s, big, 5), connection(u"d"_s, 0, 1) });
        // The busiest processes are computed directly from the item without building the menu.
        const QList<std::pair<QString, double>> top = f.make().busiestProcesses();
        QCOMPARE(top.size(), 5);
        QCOMPARE(top.at(0).first, u"huge"_s);
        // Saturated: the sum stays at the maximum instead of wrapping.
        QCOMPARE(top.at(0).second, double(big)); // saturated, not wrapped
        // a and b both total 100, so the name puts a first.
        QCOMPARE(top.at(1), (std::pair<QString, double>(u"a"_s, 100))); // ties by name
        QCOMPARE(top.at(2), (std::pair<QString, double>(u"b"_s, 100)));
        // The unnamed connection is grouped under `otherProcess` with its 10.
        QCOMPARE(top.at(3), (std::pair<QString, double>(Texts::otherProcess, 10)));
        // Both d connections combine: 3 + 0 + 0 + 1 = 4. c, at 2, is left out of the five.
        QCOMPARE(top.at(4), (std::pair<QString, double>(u"d"_s, 4)));
        QMenu *menu = f.build();
        QAction *row = find(menu, u"a"_s);
        QVERIFY(row);
        // a's 50 up and 50 down, 100 bytes per second, round down to 0 KB/s.
        QCOMPARE(detailOf(row), std::optional(u"0 KB/s"_s));
        // A process row opens the requests pane.
        choose(row);
        QCOMPARE(f.windows.last(), std::optional(Pane::requests));
        // No connections leaves a placeholder row instead of process rows.
        f.inject().setActiveConnections({});
        QVERIFY(find(f.build(), Texts::noConnections));
    }

    // A program named like a command ("退出") as the host reads the exported menu: two items
    // with ids of their own; a click on the program's row that arrives after the row went does
    // not quit.
    void aProgramNamedLikeACommandIsNotTheCommand()
    {
        // A running core with one process named exactly like the quit item gives two exported
        // items with the same label.
        Fixture f;
        f.inject().setState(CoreState::running());
        f.inject().setActiveConnections({ connection(Texts::quit, 100, 0) });
        QMenu *menu = f.build();
        // The exporter is given the built menu and asked for the full layout tree.
        DBusMenuExporter exporter;
        exporter.setMenu(menu);
        DBusMenuLayoutItem layout;
        // Asks for the root (0) with unlimited depth (-1).
        exporter.GetLayout(0, -1, {}, layout);
        QList<int> named;
        // The exported label holds name and detail; the part before the two spaces is compared.
        for (const DBusMenuLayoutItem &child : layout.children)
            if (child.properties.value(u"label"_s).toString().section(u"  "_s, 0, 0) == Texts::quit)
                named << child.id;
        // Two exported items share the label but not the id.
        QCOMPARE(named.size(), 2);
        QVERIFY(named.first() != named.last());
        // The process row comes before "quit" in the menu, so the first id is the program's.
        const int programId = named.first();
        const int quitId = named.last();

        // The click is delivered, then the row is removed by a rebuild before the click is
        // handled.
        exporter.Event(programId, u"clicked"_s, QDBusVariant(0), 0);
        f.inject().setActiveConnections({});
        f.build();
        // Gives any deferred handling of the stale click time to run before checking that nothing
        // happened.
        QTest::qWait(20);
        QCOMPARE(f.quits, 0);
        QVERIFY(f.windows.isEmpty());
        // The real quit id still quits.
        exporter.Event(quitId, u"clicked"_s, QDBusVariant(0), 0);
        QTRY_COMPARE(f.quits, 1);
    }

    // Each row pairs HTTP and SOCKS listeners with the shell command they produce, or none.
    void terminalCommand_data()
    {
        QTest::addColumn<std::optional<QString>>("http");
        QTest::addColumn<std::optional<QString>>("socks");
        QTest::addColumn<std::optional<QString>>("command");
        using S = std::optional<QString>;
        // HTTP fills both `https_proxy` and `http_proxy`, and SOCKS fills `all_proxy`.
        QTest::addRow("both") << S(u"127.0.0.1:6252"_s) << S(u"127.0.0.1:6253"_s)
                              << S(u"export https_proxy=http://127.0.0.1:6252 http_proxy=http://127.0.0.1:6252 all_proxy=socks5://127.0.0.1:6253"_s);
        // SOCKS alone gives only `all_proxy`.
        QTest::addRow("socks only") << S() << S(u"127.0.0.1:6253"_s) << S(u"export all_proxy=socks5://127.0.0.1:6253"_s);
        // A wildcard listen address is replaced by the loopback address the shell can reach.
        QTest::addRow("wildcard") << S(u"0.0.0.0:7890"_s) << S() << S(u"export https_proxy=http://127.0.0.1:7890 http_proxy=http://127.0.0.1:7890"_s);
        // A bracketed IPv6 host is kept. The unbracketed wildcard "::" with port 7891 becomes
        // "[::1]".
        QTest::addRow("IPv6 bracketed") << S(u"[::1]:7890"_s) << S(u":::7891"_s)
                                        << S(u"export https_proxy=http://[::1]:7890 http_proxy=http://[::1]:7890 all_proxy=socks5://[::1]:7891"_s);
        // Port 0 listens nowhere, and without HTTP there is no command at all.
        QTest::addRow("none") << S() << S(u"127.0.0.1:0"_s) << S();
    }

    // Checks the pure command builder against each row.
    void terminalCommand()
    {
        QFETCH(std::optional<QString>, http);
        QFETCH(std::optional<QString>, socks);
        QFETCH(std::optional<QString>, command);
        ConfigSummary summary;
        summary.httpListen = http;
        summary.socksListen = socks;
        QCOMPARE(StatusMenuParts::terminalProxyCommand(summary), command);
    }

    // Copying writes one text to the clipboard fake. Without listeners the item is disabled.
    void copiesTheCommand()
    {
        Fixture f;
        f.inject().setState(CoreState::running());
        QMenu *menu = f.build();
        choose(find(menu, Texts::copyTerminalCommand));
        // Exactly one copy per choice.
        QCOMPARE(f.clipboard.texts.size(), 1);
        QVERIFY(f.clipboard.texts.first().startsWith(u"export https_proxy=http://127.0.0.1:6252"_s));
        // An empty summary removes the command, which disables the item on the next build.
        f.inject().setSummary(ConfigSummary());
        QVERIFY(!find(f.build(), Texts::copyTerminalCommand)->isEnabled());
    }

    // The current profile is checked from the config path. A refused switch becomes the core's
    // last error with a heading.
    void profileSwitchFailure()
    {
        Fixture f;
        // The config path's file name decides which profile is current.
        f.inject().setConfigPath(f.fakes.paths.profilesDirectory + u"/Home.conf"_s);
        QMenu *profiles = submenu(f.build(), Texts::switchProfile);
        QCOMPARE(titles(profiles), (QStringList { u"Home"_s, u"Work"_s }));
        QVERIFY(find(profiles, u"Home"_s)->isChecked());
        // The actions fake refuses the next switch with this message.
        f.actions.switchFailure = u"内核正在启动或应用配置，请稍后再试"_s;
        choose(find(profiles, u"Work"_s));
        // The error arrives asynchronously, hence the retrying comparison.
        QTRY_COMPARE(f.core->lastActionError(), std::optional(u"配置没有切换\n内核正在启动或应用配置，请稍后再试"_s));
    }

    // In the English layer no item shows Chinese, at any depth, in its text or its tooltip (the
    // fixture's own names are Latin).
    void everyItemIsEnglishInTheEnglishLayer()
    {
        // Installs the English localizer from the bundle's table for this test only.
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        // Any Han character counts as Chinese.
        const QRegularExpression han(u"\\p{Han}"_s);
        QStringList chinese;
        {
            // The fixture lives inside this block, so it is destroyed before the localizer is
            // uninstalled.
            Fixture f;
            // A notice is added so the notice lines and the renamed subscriptions item are checked
            // too.
            SubscriptionNotice notice;
            notice.source = u"Work"_s;
            f.inject().setSubscriptionNotices({ notice });
            // Walks every submenu recursively and collects each Chinese text or tooltip.
            std::function<void(QMenu *)> walk = [&](QMenu *menu) {
                // Emits the opening signal on each menu so submenu contents are in place before
                // they are read.
                Q_EMIT menu->aboutToShow();
                for (QAction *action : menu->actions()) {
                    if (action->text().contains(han))
                        chinese << action->text();
                    if (action->toolTip().contains(han))
                        chinese << action->toolTip();
                    if (action->menu())
                        walk(action->menu());
                }
            };
            walk(f.build());
        }
        // Uninstalls the localizer so later tests see the default texts.
        Localization::install(nullptr);
        // The failure message lists every Chinese text found.
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(u" / "_s)));
    }

    // Covers the features submenu layout, opening a pane, and the menu-bar display choices, which
    // persist to defaults, including on a host that cannot draw text.
    void featuresAndDisplaySettings()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        QMenu *features = submenu(f.build(), Texts::features);
        QCOMPARE(titles(features),
            (QStringList { Texts::quickAccess, Texts::viewRequests, Texts::editGroups, Texts::nodes, Texts::rules,
                Texts::logs, Texts::dnsCache, Texts::editProfile, u"|"_s, Texts::displaySettings, Texts::menuBarDisplay,
                u"|"_s, Texts::maintenance, Texts::exportDiagnostics, Texts::checkForUpdates }));
        // The DNS cache item opens the dns pane.
        choose(find(features, Texts::dnsCache));
        QCOMPARE(f.windows.last(), std::optional(Pane::dns));
        // No exporter, no updater: nothing to start.
        QVERIFY(!find(features, Texts::exportDiagnostics)->isEnabled());
        QVERIFY(!find(features, Texts::checkForUpdates)->isEnabled());
        // The display submenu belongs to features.
        QMenu *display = submenu(features, Texts::menuBarDisplay);
        QVERIFY(find(display, Texts::iconAndSpeed)->isChecked());
        QVERIFY(find(display, Texts::showOutboundMode)->isChecked());
        choose(find(display, Texts::speedOnly));
        // The choice is stored under its key and applied to the item's layout at once.
        QCOMPARE(f.defaults->string(MenuBarDisplayModes::storageKey), std::optional(u"speedOnly"_s));
        QCOMPARE(item.layout().mode, MenuBarDisplayMode::speedOnly);
        // Choosing a checked toggle turns it off, stores false and updates the item's settings.
        choose(find(display, Texts::showOutboundMode));
        QCOMPARE(f.defaults->boolValue(MenuBarState::showOutboundModeKey), std::optional(false));
        QVERIFY(!item.settings().showsMode);
        QVERIFY(find(display, Texts::iconAndSpeed)->isEnabled());

        // A host that draws icons only: the speeds alone cannot be shown, but the default (speeds
        // in the tooltip) stays a choice, also after the icon alone was chosen.
        static_cast<FakeTrayIcon &>(item.tray()).labels = false;
        // Rebuilt after the tray stopped drawing labels, so enabled states are recomputed.
        display = submenu(submenu(f.build(), Texts::features), Texts::menuBarDisplay);
        // Speeds alone need labels, so that choice is disabled.
        QVERIFY(!find(display, Texts::speedOnly)->isEnabled());
        QVERIFY(find(display, Texts::iconOnly)->isEnabled());
        // Icon-only is chosen, then the menu is rebuilt to read the new checks.
        choose(find(display, Texts::iconOnly));
        display = submenu(submenu(f.build(), Texts::features), Texts::menuBarDisplay);
        QVERIFY(find(display, Texts::iconOnly)->isChecked());
        // Icon and speed stays selectable even after icon-only was chosen.
        QVERIFY(find(display, Texts::iconAndSpeed)->isEnabled());
        choose(find(display, Texts::iconAndSpeed));
        // Going back to icon and speed stores and applies it.
        QCOMPARE(f.defaults->string(MenuBarDisplayModes::storageKey), std::optional(u"iconAndSpeed"_s));
        QCOMPARE(item.layout().mode, MenuBarDisplayMode::iconAndSpeed);
    }

    // A failing export replaces any earlier error with its own and opens the overview pane.
    void failedExportOpensSettings()
    {
        Fixture f;
        // The exporter is created before the menu is built so the item receives it.
        f.diagnostics = new DiagnosticsExporter(f.home.path(), std::make_shared<ProcessToolRunner>(),
            std::chrono::milliseconds(1000), f.core.get());
        // The write step always throws, so the export fails with this message.
        f.diagnostics->setWrite([](std::optional<APIClient>, std::optional<QString>, QString, QString) -> QCoro::Task<QString> {
            throw APIError { u"诊断导出失败（退出码 3）"_s, std::nullopt };
            // The `co_return` makes the lambda a coroutine, so the throw surfaces through the
            // task.
            co_return QString();
        });
        // A stale error of the same kind is set first to show it gets replaced.
        f.core->setLastActionError(u"导出诊断信息失败：上次的"_s);
        QMenu *features = submenu(f.build(), Texts::features);
        QAction *exportItem = find(features, Texts::exportDiagnostics);
        QVERIFY(exportItem->isEnabled());
        choose(exportItem);
        // The new error keeps the export prefix and carries the thrown message.
        QTRY_COMPARE(f.core->lastActionError(), std::optional(u"导出诊断信息失败：诊断导出失败（退出码 3）"_s));
        // After the failure the overview pane is requested.
        QCOMPARE(f.windows.last(), std::optional(Pane::overview));
    }

    // While the menu is open its actions are kept even if state changes. Closing it stops
    // tracking, and the next opening picks up the change.
    void openMenuIsNotRebuilt()
    {
        Fixture f;
        MenuBarStatusItem &item = f.make();
        QMenu *menu = item.menu();
        // A real popup, so visibility, tracking and the menu's timer can be observed.
        menu->popup(QPoint(0, 0));
        QTRY_VERIFY(menu->isVisible());
        // An open menu is tracked and its timer runs.
        QVERIFY(item.menuIsTracking());
        QVERIFY(item.menuTimerRunning());
        const QList<QAction *> before = menu->actions();
        // Direct mode would drop the groups block on a rebuild.
        f.inject().setMode(u"direct"_s);
        // A second opening request arrives while the menu is still open.
        Q_EMIT menu->aboutToShow(); // an update request while open
        // The same action objects, in the same order.
        QCOMPARE(menu->actions(), before);
        // Hiding the menu ends tracking and stops the timer.
        menu->hide();
        QVERIFY(!item.menuIsTracking());
        QVERIFY(!item.menuTimerRunning());
        // The next opening shows the change.
        menu->popup(QPoint(0, 0));
        QTRY_VERIFY(menu->isVisible());
        // Direct mode has no groups, so the heading is gone.
        QVERIFY(find(menu, Texts::groupsHeading) == nullptr);
        menu->hide();
    }

    // The quality row tests all nodes and shows the latency of the final policy's selection,
    // updated in place.
    void networkQualityFollowsTheCurrentPolicy()
    {
        Fixture f;
        f.inject().setState(CoreState::running());
        MenuBarStatusItem &item = f.make();
        QMenu *menu = f.build();
        QAction *quality = find(menu, Texts::networkQuality);
        // Choosing the row starts a test of everything.
        choose(quality);
        QCOMPARE(f.actions.calls.last(), u"testAll"_s);
        // The final policy is Proxy, whose selection HK measures 42.
        QCOMPARE(detailOf(quality), std::optional(u"42 ms"_s)); // Proxy → HK
        f.inject().setNodeLatencies({ { u"HK"_s, 555 } });
        // A refresh in place picks up HK's new 555.
        item.refreshMeasurements();
        QCOMPARE(detailOf(quality), std::optional(u"555 ms"_s));
    }

    // What an ended run measured is no state of the network: the row reads "—" in the secondary
    // colour, as the groups of an ended run do, offers no test, and later measurements of the
    // ended run do not reach it. The next run shows its measurement again.
    void networkQualityOfAnEndedRun_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addRow("failed") << CoreState::failed(u"内核被信号 9 (SIGKILL) 终止"_s);
        QTest::addRow("stopped") << CoreState::stopped();
    }
    // A failed measurement shows as failure. After the run ends the row is disabled and frozen
    // until the next run.
    void networkQualityOfAnEndedRun()
    {
        QFETCH(CoreState, state);
        Fixture f;
        f.inject().setState(CoreState::running());
        // A negative latency is a failed measurement.
        f.inject().setNodeLatencies({ { u"HK"_s, -1 } });
        MenuBarStatusItem &item = f.make();
        QAction *quality = find(f.build(), Texts::networkQuality);
        QCOMPARE(detailOf(quality), std::optional(u"失败"_s));

        // The run ends with the measurement still injected.
        f.inject().setState(state);
        QMenu *menu = f.build();
        quality = find(menu, Texts::networkQuality);
        QCOMPARE(detailOf(quality), std::optional(Texts::notRunning));
        // An ended run offers no test.
        QVERIFY(!quality->isEnabled());
        // The terminal command is disabled as well, since nothing listens.
        QVERIFY(!find(menu, Texts::copyTerminalCommand)->isEnabled());
        // A measurement arriving after the run ended must not reach the row.
        f.inject().setNodeLatencies({ { u"HK"_s, 80 } });
        item.refreshMeasurements();
        QCOMPARE(detailOf(quality), std::optional(Texts::notRunning));

        // The next run shows the latest measurement, 80.
        f.inject().setState(CoreState::running());
        QCOMPARE(detailOf(find(f.build(), Texts::networkQuality)), std::optional(u"80 ms"_s));
    }

    // A success takes back the tray's own banner of the same failure: a switch refused before a
    // later one that succeeds, a refresh that failed before the sources answered again.
    void aLaterSuccessTakesTheBannerBack()
    {
        // A later successful switch clears the error set by an earlier refused switch. An error
        // set by another action is kept.
        Fixture f;
        // Home is current, so Work is a real switch.
        f.inject().setConfigPath(f.fakes.paths.profilesDirectory + u"/Home.conf"_s);
        f.actions.switchFailure = u"内核正在启动或应用配置，请稍后再试"_s;
        choose(find(submenu(f.build(), Texts::switchProfile), u"Work"_s));
        // The refusal leaves an error.
        QTRY_VERIFY(f.core->lastActionError());
        // The next switch succeeds.
        f.actions.switchFailure.reset();
        choose(find(submenu(f.build(), Texts::switchProfile), u"Work"_s));
        // The success withdraws the switch error.
        QTRY_COMPARE(f.core->lastActionError(), std::nullopt);

        // Another's banner stays.
        f.core->setLastActionError(u"全部断开失败：Connection refused"_s);
        // A successful switch leaves an unrelated error alone.
        choose(find(submenu(f.build(), Texts::switchProfile), u"Work"_s));
        // Gives the asynchronous switch time to finish before the check.
        QTest::qWait(50);
        // The other action's error is unchanged.
        QCOMPARE(f.core->lastActionError(), std::optional(u"全部断开失败：Connection refused"_s));
    }
};

// Runs the tests with the GUI-enabled main, since menus and popups are shown.
PALVEX_TEST_MAIN(StatusMenuTest)
#include "tst_statusmenu.moc"
