// The tray menu's snapshot: what it takes from Core and the settings, its equality, and the model
// that publishes only real differences, once per burst, and not while a menu is shown.
#include "ui/context/CoreWatch.h"
#include "ui/menubar/MenuBarModel.h"
#include "ui/menubar/MenuBarStatusItem.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/TakeoverOperations.h"
#include "engine/CoreStateInjector.h"

#include "Platform/Defaults.h"

#include "CoreFakes.h"
#include "TestSupport.h"
#include "TrayFakes.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Core is held through a pointer so that the constructor can pass the optional attachment.
// defaults and fakes are declared first, so they exist before Core is made and are destroyed after
// it.
struct Fixture {
    TestSupport::TempHome home;
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;

    explicit Fixture(std::optional<E2ELaunch> attachment = std::nullopt)
    {
        core = std::make_unique<Core>(*defaults, fakes.paths.profilesDirectory, attachment, false, fakes.services());
    }
    // Returns a new injector on each call, so a chain of f.inject() calls uses several short-lived
    // injectors on the same core.
    CoreStateInjector inject() { return CoreStateInjector(*core); }
};

// Builds a summary with only the chosen listeners. The addresses are fixed, since only whether a
// listener is present matters to the tests.
ConfigSummary listeners(bool http, bool socks)
{
    ConfigSummary summary;
    if (http)
        summary.httpListen = u"127.0.0.1:6252"_s;
    if (socks)
        summary.socksListen = u"127.0.0.1:6253"_s;
    return summary;
}

} // namespace

class MenuBarModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Failed states compare by their reasons. testingGroups is a set, so the same groups in a
    // different order are equal, while a single difference in the global route's options makes the
    // snapshots unequal.
    void equality()
    {
        MenuBarState a;
        MenuBarState b;
        a.state = CoreState::failed(u"端口被占用"_s);
        b.state = CoreState::failed(u"找不到配置"_s);
        QVERIFY(!(a == b));
        b.state = CoreState::failed(u"端口被占用"_s);
        QVERIFY(a == b);
        a.testingGroups = { u"Proxy"_s, u"Auto"_s, u"Stream"_s };
        b.testingGroups = { u"Stream"_s, u"Proxy"_s, u"Auto"_s };
        QVERIFY(a == b);
        b.globalRoute.options = { u"DIRECT"_s };
        QVERIFY(!(a == b));
    }

    // The path "Work.v2.conf" gives the profile name "Work.v2", so only the last extension is
    // removed. The mode text is matched by case: "Global" is not recognised and reads as rule,
    // while "global" reads as global.
    void snapshotFields()
    {
        Fixture f;
        f.inject().setConfigPath(u"/somewhere/else/Work.v2.conf"_s);
        f.inject().setMode(u"Global"_s);
        f.inject().setTestingGroups({ u"Proxy"_s });
        f.inject().setOtherSystemProxy(u"其他代理 (127.0.0.1:8080)"_s);
        // A Boolean key stored as the string "false" does not read as false; the snapshot keeps
        // showOutboundMode on.
        f.defaults->setString(MenuBarState::showOutboundModeKey, u"false"_s); // not a Boolean
        f.defaults->setString(MenuBarDisplayModes::storageKey, u"speedOnly"_s);
        MenuBarState s = MenuBarState::make(*f.core, true);
        QCOMPARE(s.profileName, u"Work.v2"_s);
        QCOMPARE(s.mode, OutboundMode::rule);
        QCOMPARE(s.testingGroups, QSet<QString> { u"Proxy"_s });
        QCOMPARE(s.otherSystemProxy, std::optional(u"其他代理 (127.0.0.1:8080)"_s));
        QVERIFY(s.showOutboundMode);
        QCOMPARE(s.displayMode, MenuBarDisplayMode::speedOnly);
        QVERIFY(s.isExporting);
        QVERIFY(!s.isActive);
        f.inject().setMode(u"global"_s);
        f.defaults->setBool(MenuBarState::showOutboundModeKey, false);
        // An unknown display mode such as "fancy" falls back to iconAndSpeed.
        f.defaults->setString(MenuBarDisplayModes::storageKey, u"fancy"_s);
        s = MenuBarState::make(*f.core, false);
        QCOMPARE(s.mode, OutboundMode::global);
        QVERIFY(!s.showOutboundMode);
        QCOMPARE(s.displayMode, MenuBarDisplayMode::iconAndSpeed);
    }

    // Either listener alone is enough to enable the system proxy, and having no listener disables
    // it. Blocking takeovers disables it even when both listeners exist.
    void canSetSystemProxy_data()
    {
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("socks");
        QTest::addColumn<bool>("blocked"); // no takeover may start and none runs
        QTest::addColumn<bool>("expected");
        QTest::newRow("http") << true << false << false << true;
        QTest::newRow("socks") << false << true << false << true;
        QTest::newRow("no listener") << false << false << false << false;
        QTest::newRow("no takeover may start") << true << true << true << false;
    }

    void canSetSystemProxy()
    {
        QFETCH(bool, http);
        QFETCH(bool, socks);
        QFETCH(bool, blocked);
        QFETCH(bool, expected);
        Fixture f;
        f.inject().setSummary(listeners(http, socks));
        // The discovering state is what blocks takeovers here, and canToggleTakeover is checked
        // first to confirm it.
        f.inject().setDiscovering(blocked);
        QCOMPARE(f.core->takeoverOperations().canToggleTakeover(), !blocked);
        QCOMPARE(MenuBarState::make(*f.core, false).canSetSystemProxy, expected);
    }

    // An attachment parsed from test arguments and environment makes the core active, and the
    // system proxy can then never be set, whatever listeners exist.
    void canSetSystemProxyNeverWhileAttached()
    {
        const std::optional<E2ELaunch> attachment = E2ELaunch::parse(
            { u"Palvex"_s, u"-PalvexE2EAPI"_s, u"127.0.0.1:9"_s, u"-PalvexE2EConfig"_s, u"/nonexistent/x.conf"_s,
                u"-PalvexE2EPane"_s, u"activity"_s, u"-PalvexE2EReady"_s, u"/nonexistent/ready.json"_s },
            { { u"GITHUB_ACTIONS"_s, u"true"_s }, { u"PALVEX_E2E"_s, u"1"_s } });
        // The parse must succeed for the rest of the test to mean anything, so it is checked
        // before building the fixture.
        QVERIFY(attachment);
        Fixture f(attachment);
        f.inject().setSummary(listeners(true, true));
        const MenuBarState s = MenuBarState::make(*f.core, false);
        QVERIFY(!s.canSetSystemProxy);
        QVERIFY(s.isActive);
    }

    // Ten injections and a settings write emit nothing synchronously; one queued signal follows.
    // The extra 20 ms wait confirms that no second signal comes.
    void oneQueuedCallPerBurst()
    {
        Fixture f;
        CoreWatch watch(*f.core);
        QSignalSpy changed(&watch, &CoreWatch::changed);
        for (int i = 0; i < 10; ++i)
            f.inject().setTestingGroups({ QString::number(i) });
        f.defaults->setBool(u"anything"_s, true);
        QCOMPARE(changed.size(), 0);
        QVERIFY(changed.wait());
        QTest::qWait(20);
        QCOMPARE(changed.size(), 1);
    }

    // Ten changes in one burst publish once, with the last value "9". After that, a change the
    // menu does not show, together with an equal snapshot, publishes nothing even when refresh is
    // called explicitly.
    void publishesOnlyDifferences()
    {
        Fixture f;
        MenuBarModel model(*f.core);
        QSignalSpy published(&model, &MenuBarModel::valueChanged);
        for (int i = 0; i < 10; ++i)
            f.inject().setTestingGroups({ QString::number(i) });
        QVERIFY(published.wait());
        QTest::qWait(20);
        QCOMPARE(published.size(), 1);
        QCOMPARE(model.value().testingGroups, QSet<QString> { u"9"_s });
        // A change of nothing the menu shows (traffic) and an equal snapshot publish nothing.
        f.inject().setEventsConnected(true);
        f.inject().setTestingGroups({ u"9"_s });
        model.refresh();
        QTest::qWait(20);
        QCOMPARE(published.size(), 1);
    }

    // The traffic, connections and log change at every tick and hold nothing of a snapshot: they
    // do not even wake the model.
    void trafficWakesNothing()
    {
        Fixture f;
        MenuBarModel model(*f.core);
        QSignalSpy woken(&model.watch(), &CoreWatch::changed);
        DisplayedRates rates;
        rates.down.menuText = u"12 KB/s"_s;
        f.inject().setDisplayedRates(rates);
        f.core->run().appendLog(std::nullopt, u"INFO"_s, u"a line"_s, false);
        QTest::qWait(20);
        QCOMPARE(woken.size(), 0);
        f.inject().setTestingGroups({ u"Proxy"_s });
        QVERIFY(woken.wait());
    }

    // While the menu is visible, changes and an explicit refresh publish nothing and the old value
    // stays. Hiding the menu publishes the pending value once.
    void frozenWhileAMenuIsShown()
    {
        Fixture f;
        MenuBarModel model(*f.core);
        QMenu root;
        root.addAction(u"x"_s);
        model.trackRootMenu(&root);
        QSignalSpy published(&model, &MenuBarModel::valueChanged);
        root.popup(QPoint(10, 10));
        QTRY_VERIFY(root.isVisible());
        QVERIFY(model.frozen());
        f.inject().setTestingGroups({ u"Proxy"_s });
        QTest::qWait(30);
        model.refresh();
        QCOMPARE(published.size(), 0);
        QVERIFY(model.value().testingGroups.isEmpty());
        root.hide();
        QVERIFY(published.wait());
        QCOMPARE(model.value().testingGroups, QSet<QString> { u"Proxy"_s });
    }

    // The profile name comes from the config path without its extension. The tray's own menu
    // freezes the model without any call to trackRootMenu in this test.
    void trayMenuFreezesTheModel()
    {
        Fixture f;
        f.inject().setConfigPath(u"/profiles/Home.conf"_s);
        RecordingActions actions;
        RecordingClipboard clipboard;
        MenuBarStatusItem::Services services;
        services.actions = &actions;
        services.routing = &actions.routing;
        services.latency = &actions.latency;
        services.clipboard = &clipboard;
        MenuBarStatusItem tray(*f.core, [] { }, [](std::optional<Pane>) { }, std::make_unique<FakeTrayIcon>(), services);
        QCOMPARE(tray.menuModel().value().profileName, u"Home"_s);
        QSignalSpy published(&tray.menuModel(), &MenuBarModel::valueChanged);
        // Its own menu freezes the model while it is open.
        tray.menu()->popup(QPoint(0, 0));
        QTRY_VERIFY(tray.menuModel().frozen());
        f.inject().setConfigPath(u"/profiles/Work.conf"_s);
        QTest::qWait(30);
        QCOMPARE(tray.menuModel().value().profileName, u"Home"_s);
        tray.menu()->hide();
        QVERIFY(published.wait());
        QCOMPARE(tray.menuModel().value().profileName, u"Work"_s);
    }

    // Emitting aboutToShow directly stands in for an exported menu. A second aboutToShow keeps the
    // model frozen, and a single aboutToHide then ends the freeze, so openings are not counted,
    // and the publish deferred during the freeze then arrives.
    void aNewRootOpeningEndsAnOldTracking()
    {
        Fixture f;
        MenuBarModel model(*f.core);
        QMenu root;
        model.trackRootMenu(&root);
        QSignalSpy published(&model, &MenuBarModel::valueChanged);
        // An exported menu: shown to its host, never told it closed.
        Q_EMIT root.aboutToShow();
        QVERIFY(model.frozen());
        f.inject().setTestingGroups({ u"Proxy"_s });
        QTest::qWait(30);
        QCOMPARE(published.size(), 0);
        Q_EMIT root.aboutToShow();
        QVERIFY(model.frozen()); // the new opening is tracked
        Q_EMIT root.aboutToHide();
        QVERIFY(!model.frozen());
        QVERIFY(published.wait());
        QCOMPARE(model.value().testingGroups, QSet<QString> { u"Proxy"_s });
    }
};

// The macro supplies main() for this test class, and the moc include below provides its
// meta-object code.
PALVEX_TEST_MAIN(MenuBarModelTest)
#include "tst_menubarmodel.moc"
