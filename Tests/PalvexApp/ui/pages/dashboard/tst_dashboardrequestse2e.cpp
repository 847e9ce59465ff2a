// The dashboard's request tabs end to end: the reference core as a child preloads recent requests
// and open connections; both tabs list them, the inspector's "断开连接" removes a row once the core
// confirms, and "清除请求" empties the recent list, whose cleared ids stay hidden when Core reads
// the core's list again.
#include "ui/pages/dashboard/DashboardRequestDetail.h"
#include "ui/pages/dashboard/DashboardRequestModel.h"
#include "ui/pages/dashboard/DashboardRequestsView.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/LiveData.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/context/UiContext.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FakeRunningApps.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/Clock.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// Builds the JSON that the reference core reads through PALVEX_TEST_FIXTURE. It holds two open
// connections under "active", three finished requests under "recent", an empty dns list and a
// traffic total.
QByteArray fixture()
{
    QByteArray active;
    // Appends one active-connection object, with a comma before each entry except the first so the
    // array stays valid JSON. The id is spliced in unquoted, so it is a JSON number.
    const auto open = [&active](const char *id, const char *target, const char *process) {
        if (!active.isEmpty())
            active += ',';
        active += QByteArray(R"({"id":)") + id + R"(,"start_ms":1735787045000,"network":"tcp","target":")" + target
            + R"(","src":"127.0.0.1:50000","rule":"FINAL","policy":"Proxy","chain":["Proxy"],"outbound":"DIRECT",)"
            + R"("process":")" + process + R"(","up":1,"down":2,"rate_up":0,"rate_down":0})";
    };
    // This id is the largest unsigned 64-bit value, and the later compare against
    // "active:18446744073709551615" checks that it reaches the row key digit for digit.
    open("18446744073709551615", "example.com:443", "firefox");
    open("7", "example.org:443", "curl");
    QByteArray recent;
    // Uses the same comma rule as open, for recent entries, which carry time_ms instead of
    // start_ms and have no chain, source or byte counts.
    const auto add = [&recent](const char *id, const char *target) {
        if (!recent.isEmpty())
            recent += ',';
        recent += QByteArray(R"({"id":)") + id + R"(,"time_ms":1735787040000,"network":"tcp","target":")" + target
            + R"(","policy":"DIRECT","rule":"FINAL","outbound":"DIRECT","process":"curl"})";
    };
    // Added in id order 3, 4, 5, while the recent tab is expected to list them in reverse, 5
    // first.
    add("3", "a.example:80");
    add("4", "b.example:80");
    add("5", "c.example:443");
    return R"({"active":[)" + active + R"(],"recent":[)" + recent + R"(],"dns":[],"traffic":{"up":5,"down":6}})";
}

} // namespace

// Each test gets a fresh core setup, made by setUp in init and removed by tearDown in cleanup.
class TestDashboardRequestsE2E : public QObject, CoreFixture {
    Q_OBJECT

    IdleClipboard clipboard;
    FakeAppNames names { {} };

    // Fills the window with the view, with no margins, and shows the window. The view is parented
    // to the window, so resetting the window's unique_ptr also deletes the view. When active is
    // true the view shows open connections; when false it shows recent requests.
    DashboardRequestsView *place(QWidget *window, UiContext &context, bool active)
    {
        auto *view = new DashboardRequestsView(context, *names, active, window);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        return view;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        // Scales the core's timings down by four, then sets the exit wait and the quit-kill wait
        // back to 10 seconds each.
        fakes->durations = CoreDurations {}.scaledDown(4);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
    }

    void cleanup() { tearDown(); }

    void bothTabsOfARunningCore()
    {
        const QString fixtureFile = home->path() + u"/fixture.json"_s;
        TestSupport::writeFile(fixtureFile, fixture());
        // The variable exists only for this scope and points the reference core at the fixture
        // file just written.
        ScopedEnv hook("PALVEX_TEST_FIXTURE", fixtureFile.toUtf8());
        // The API and HTTP listeners each get their own port from freeLoopbackPort.
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                         + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort()) + u"\n"_s)
                .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // A real SystemClock replaces the fakes' clock for this core.
        services.clock = std::make_shared<SystemClock>();
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        CoreCommands actions(*core);
        UiContext context { *core, actions, clipboard };
        core->feed().setWindowVisible(true, DashboardRequestsView::observerSource);
        core->run().start(false);
        // Waits up to 10 seconds for the running state before any view is placed.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);

        // The recent tab: the core's requests, newest first.
        std::unique_ptr<QWidget> recentWindow(UiTestSupport::makePage(DS::Scheme::light, { 1320, 760 }));
        DashboardRequestsView *recent = place(recentWindow.get(), context, false);
        // Waits until all three rows are shown, so that the exact-order compare below does not
        // race the load.
        QTRY_COMPARE_WITH_TIMEOUT(recent->shownIds().size(), 3, 15000);
        QCOMPARE(recent->shownIds(), (QStringList { u"recent:5"_s, u"recent:4"_s, u"recent:3"_s }));

        // The active tab registers under "dashboard" and lists the open connections.
        std::unique_ptr<QWidget> activeWindow(UiTestSupport::makePage(DS::Scheme::light, { 1320, 760 }));
        DashboardRequestsView *active = place(activeWindow.get(), context, true);
        // Uses QVERIFY rather than QTRY, so the "dashboard" observer must be registered by the
        // time place returns.
        QVERIFY(core->live().activeConnectionObservers().contains(u"dashboard"_s));
        QTRY_COMPARE_WITH_TIMEOUT(active->shownIds().size(), 2, 15000);
        QCOMPARE(active->shownIds().first(), u"active:18446744073709551615"_s);

        // The inspector's "断开连接": the row goes once the core confirms.
        active->select(u"active:18446744073709551615"_s);
        QVERIFY(active->detail()->closeButton());
        QVERIFY(active->detail()->closeButton()->isEnabled());
        active->detail()->closeButton()->click();
        // Uses QTRY because the row only goes once the core confirms. Only id 7 should remain.
        QTRY_COMPARE_WITH_TIMEOUT(active->shownIds(), QStringList { u"active:7"_s }, 15000);
        // Removing the selected row also clears the selection and hides the inspector pane.
        QCOMPARE(active->selection(), std::nullopt);
        QVERIFY(!active->inspectorPane()->isVisible());

        // "清除请求": the recent list empties, and the cleared ids stay hidden when read again.
        recent->clearButton()->click();
        // Checked at once, with no wait: clearing the list does not wait for the core, and the
        // emptied list disables the button.
        QVERIFY(recent->shownIds().isEmpty());
        QVERIFY(!recent->clearButton()->isEnabled());
        // Forces a fresh read of the core's list, which still holds 3, 4 and 5. The view must keep
        // them hidden.
        QCoro::waitFor(core->feed().refreshConnections(*core->api()));
        QCOMPARE(recent->shownIds(), QStringList());

        // Hiding the window alone must drop the "dashboard" observer.
        activeWindow->hide();
        QVERIFY(!core->live().activeConnectionObservers().contains(u"dashboard"_s));

        // Both windows, and with them the views, are destroyed before the core is told to stop.
        activeWindow.reset();
        recentWindow.reset();
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(TestDashboardRequestsE2E)
#include "tst_dashboardrequestse2e.moc"
