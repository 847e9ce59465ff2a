// The dashboard window offscreen, through the window host, with scripted actions: its size, the
// visibility it reports, the "dashboard" viewer registration while the active or clients tab
// shows, what a close withdraws, a fresh window on "最近请求", "显示主窗口" and the scheme.
#include "ui/pages/dashboard/DashboardWindow.h"

#include "engine/SettingsKeys.h"
#include "engine/SharedEnums.h"
#include "ui/app/WidgetWindowHost.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"
#include "ui/pages/dashboard/DashboardClientsView.h"
#include "ui/pages/dashboard/DashboardTrafficView.h"
#include "ui/pages/dns/DNSView.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/shell/WidgetActivationPolicy.h"

#include "Platform/Defaults.h"

#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "IdleUiParts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

// The fixture is rebuilt for every test in init, and cleanup tears it down in reverse order. The
// host holds the context and the policy, and the context refers to the core, the actions and the
// clipboard, so each part goes before whatever it refers to.
class TestDashboardWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempHome> home;
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    // Every action the UI asks for is recorded here as one string, such as "setWindowVisible true
    // dashboard". The tests search these strings, and in some cases their order. The member lives
    // across tests, so init clears its calls.
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    // The host is given this policy by reference, and it is declared before the host, so it is
    // destroyed after the host.
    WidgetActivationPolicy policy;
    std::unique_ptr<WidgetWindowHost> host;

    // This is only valid between init and cleanup, because cleanup resets the showcase.
    Core &core() { return *showcase->core; }

    DashboardWindow *openDashboard()
    {
        // The window is looked up by the same key it was opened with. The cast gives null if there
        // is no window under that key or it is another type, and each test checks that with
        // QVERIFY.
        host->openWindow(u"dashboard"_s);
        auto *window = qobject_cast<DashboardWindow *>(host->window(u"dashboard"_s));
        // A window that never gets exposed only produces a warning here. The QTRY checks that
        // follow are where the test then fails.
        if (window && !QTest::qWaitForWindowExposed(window))
            qWarning("the dashboard window was not exposed");
        return window;
    }

    // The registration calls since the last look.
    QStringList takeObserverCalls()
    {
        // Only the viewer registration calls are kept. All the other recorded calls, such as the
        // visibility reports, are dropped by the clear below as well.
        QStringList found;
        for (const QString &call : std::as_const(actions.calls)) {
            if (call.startsWith(u"observeActiveConnections"_s))
                found << call;
        }
        actions.calls.clear();
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        // Closing the dashboard or the main window must not quit the application between steps, or
        // the later QTRY waits would have no event loop.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        home = std::make_unique<TestSupport::TempHome>();
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        actions.calls.clear();
        // The context holds references to the core, the actions and the clipboard, so all three
        // must outlive it, as the order in cleanup ensures.
        context = std::make_unique<UiContext>(UiContext { core(), actions, clipboard });
        host = std::make_unique<WidgetWindowHost>(*context, policy, WindowHostOptions {});
    }

    void cleanup()
    {
        host.reset();
        context.reset();
        showcase.reset();
        home.reset();
    }

    void tabsPagesAndTheViewerRegistration()
    {
        DashboardWindow *window = openDashboard();
        QVERIFY(window);
        // The window's default size is 1320 by 820, it can't shrink below 960 by 560, and the tab
        // strip is 640 wide with six tabs.
        QCOMPARE(window->size(), QSize(1320, 820));
        QCOMPARE(window->minimumSize(), QSize(960, 560));
        QCOMPARE(window->tabs()->width(), 640);
        QCOMPARE(window->tabs()->count(), 6);
        QCOMPARE(window->tab(), DashboardWindow::Tab::recent);
        // The visibility report arrives after the window is shown, so this waits for it rather
        // than checking at once.
        QTRY_VERIFY(actions.calls.contains(u"setWindowVisible true dashboard"_s));
        // The recent tab does not register as a viewer.
        QCOMPARE(takeObserverCalls(), QStringList {});

        window->setTab(DashboardWindow::Tab::active);
        QCOMPARE(takeObserverCalls(), QStringList { u"observeActiveConnections true dashboard"_s });
        // From one viewing tab to the other the registration stays.
        window->setTab(DashboardWindow::Tab::clients);
        QVERIFY(qobject_cast<DashboardClientsView *>(window->page()));
        QCOMPARE(takeObserverCalls(), QStringList {});
        window->setTab(DashboardWindow::Tab::active);
        QCOMPARE(takeObserverCalls(), QStringList {});
        window->setTab(DashboardWindow::Tab::dns);
        QCOMPARE(takeObserverCalls(), QStringList { u"observeActiveConnections false dashboard"_s });
        QVERIFY(qobject_cast<DNSView *>(window->page()));
        // Showing the DNS page starts its first cache read, which stays pending because the
        // scripted actions hold it.
        QTRY_COMPARE(actions.waiting(), QStringList { u"dnsCache"_s });
        // The old page is hidden, so it lets go of its read at once.
        window->setTab(DashboardWindow::Tab::traffic);
        QVERIFY(actions.waiting().isEmpty());
        QVERIFY(qobject_cast<DashboardTrafficView *>(window->page()));
        window->setTab(DashboardWindow::Tab::logs);
        QVERIFY(qobject_cast<LogsView *>(window->page()));
        // The tab strip drives the same.
        window->tabs()->setValue(DashboardWindow::Tab::clients);
        QCOMPARE(window->tab(), DashboardWindow::Tab::clients);
        QCOMPARE(takeObserverCalls(), QStringList { u"observeActiveConnections true dashboard"_s });

        QCOMPARE(DashboardWindow::tabFrom(u"traffic"_s), DashboardWindow::Tab::traffic);
        // Tab names are matched case-sensitively, so "Traffic" gives no tab.
        QCOMPARE(DashboardWindow::tabFrom(u"Traffic"_s), std::nullopt);
        QCOMPARE(DashboardWindow::toString(DashboardWindow::Tab::dns), u"dns"_s);
    }

    void visibilityCloseAndAFreshWindow()
    {
        DashboardWindow *window = openDashboard();
        window->setTab(DashboardWindow::Tab::active);
        QTRY_VERIFY(actions.calls.contains(u"setWindowVisible true dashboard"_s));
        // The calls are cleared so each check below only sees the report made by its own state
        // change.
        actions.calls.clear();

        // Minimizing counts as not visible, and restoring the window reports it visible again.
        window->showMinimized();
        QTRY_VERIFY(actions.calls.contains(u"setWindowVisible false dashboard"_s));
        actions.calls.clear();
        window->showNormal();
        QTRY_VERIFY(actions.calls.contains(u"setWindowVisible true dashboard"_s));
        actions.calls.clear();

        // The QPointer turns null once the window is destroyed. That happens after close returns,
        // which is why the test uses QTRY_VERIFY below.
        QPointer<DashboardWindow> closing(window);
        QVERIFY(window->close());
        // Hidden, then the viewer withdrawn.
        const qsizetype hidden = actions.calls.indexOf(u"setWindowVisible false dashboard"_s);
        const qsizetype withdrawn = actions.calls.indexOf(u"observeActiveConnections false dashboard"_s);
        QVERIFY(hidden >= 0);
        QVERIFY(withdrawn > hidden);
        QTRY_VERIFY(!closing);
        // Destroying the window after the close does not withdraw the viewer a second time.
        QCOMPARE(actions.calls.count(u"observeActiveConnections false dashboard"_s), 1);

        window = openDashboard();
        // A freshly opened window starts on the recent tab, not the active tab the closed one was
        // showing.
        QCOMPARE(window->tab(), DashboardWindow::Tab::recent);
    }

    void showMainWindowReopensAClosedMainWindow()
    {
        host->openWindow(u"main"_s);
        QPointer<QMainWindow> main = host->window(u"main"_s);
        QVERIFY(main);
        QVERIFY(main->close());
        // The main window is destroyed once it is closed, and the dashboard's button must bring up
        // a new one.
        QTRY_VERIFY(!main);
        DashboardWindow *window = openDashboard();
        window->mainWindowButton()->click();
        QVERIFY(host->window(u"main"_s));
        QVERIFY(host->window(u"main"_s)->isVisible());
    }

    void darkAppearanceForcesDarkLive()
    {
        // The host's scheme is light, and the stored appearance overrides it only while that value
        // is "dark".
        host->setScheme(DS::Scheme::light);
        DashboardWindow *window = openDashboard();
        QCOMPARE(DS::scheme(window), DS::Scheme::light);
        // Changing the stored appearance switches the open window's scheme at once, without
        // reopening it.
        core().defaults().setString(Appearances::storageKey, u"dark"_s);
        QCOMPARE(window->effectiveScheme(), DS::Scheme::dark);
        QCOMPARE(DS::scheme(window), DS::Scheme::dark);
        // With "system" the window follows the host's scheme again, as the switch to dark just
        // below confirms.
        core().defaults().setString(Appearances::storageKey, u"system"_s);
        QCOMPARE(DS::scheme(window), DS::Scheme::light);
        host->setScheme(DS::Scheme::dark);
        QCOMPARE(DS::scheme(window), DS::Scheme::dark);
    }
};

PALVEX_TEST_MAIN(TestDashboardWindow)
#include "tst_dashboardwindow.moc"
