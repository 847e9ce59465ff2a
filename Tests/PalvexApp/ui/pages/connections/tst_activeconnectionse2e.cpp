// The active connections list end to end: the reference core as a child preloads three open
// connections of two processes (one with the largest id there is); the list shows them in two
// sections, closes that one once the core confirms, closes the rest after the confirmation, and
// leaves Core's observers when hidden.
#include "ui/pages/connections/ActiveConnectionDetail.h"
#include "ui/pages/connections/ActiveConnectionModel.h"
#include "ui/pages/connections/ActiveRequestsView.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/SettingsKeys.h"
#include "system/AlertPresenter.h"
#include "ui/kit/Buttons.h"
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

// Counts the confirmations asked and always answers 0, the first button, synchronously.
struct Confirming : AlertPresenter {
    int asked = 0;
    void present(const Alert &, std::function<void(int)> done) override
    {
        ++asked;
        done(0);
    }
};

// The largest quint64, matching the id string in the fixture. A double cannot hold this value
// exactly, so the id must survive parsing intact.
constexpr quint64 largest = 18446744073709551615ULL;

// Builds the JSON the reference core loads through PALVEX_TEST_FIXTURE: three active connections,
// two of firefox and one of curl, all over DIRECT, with empty recent and dns lists.
QByteArray fixture()
{
    QByteArray active;
    // Appends one connection object and puts a comma before each one after the first.
    const auto add = [&active](const char *id, const char *start, const char *target, const char *process) {
        if (!active.isEmpty())
            active += ',';
        active += QByteArray(R"({"id":)") + id + R"(,"start_ms":)" + start + R"(,"network":"tcp","target":")" + target
            + R"(","src":"127.0.0.1:50000","rule":"FINAL","policy":"Proxy","chain":["Proxy"],"outbound":"DIRECT",)"
            + R"("process":")" + process + R"(","up":1,"down":2,"rate_up":0,"rate_down":0})";
    };
    // The id goes into the JSON as literal digits, so the reader, not this code, must keep the
    // value exact.
    add("18446744073709551615", "1735787045000", "example.com:443", "firefox");
    add("7", "1735787046000", "example.org:443", "firefox");
    add("8", "1735787047000", "example.net:443", "curl");
    return R"({"active":[)" + active + R"(],"recent":[],"dns":[],"traffic":{"up":5,"down":6}})";
}

} // namespace

class TestActiveConnectionsE2E : public QObject, CoreFixture {
    Q_OBJECT

    IdleClipboard clipboard;
    FakeAppNames names { {} };

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // The reference core runs as a child process with its test hooks.
        setUp(CoreProgram::referenceWithHooks);
        // The other durations are scaled down by 4. The two exit waits are set back to 10 seconds.
        fakes->durations = CoreDurations {}.scaledDown(4);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
    }

    void cleanup() { tearDown(); }

    void listOfTheCoresConnections()
    {
        const QString fixtureFile = home->path() + u"/fixture.json"_s;
        TestSupport::writeFile(fixtureFile, fixture());
        // The environment variable is set only for this scope and points the core at the fixture
        // file.
        ScopedEnv hook("PALVEX_TEST_FIXTURE", fixtureFile.toUtf8());
        // The api and http listeners take free loopback ports so the core can bind both.
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                         + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort()) + u"\n"_s)
                .toUtf8());
        // The core reads its configuration from the profile just written.
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // A real clock replaces the fixture's, so the core's timers run in real time.
        services.clock = std::make_shared<SystemClock>();
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        CoreCommands actions(*core);
        UiContext context { *core, actions, clipboard };
        core->run().start(false);
        // Waits up to 10 seconds for the child core to reach running.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);

        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1180, 820 }));
        auto *view = new ActiveRequestsView(context, *names, window.get());
        auto confirming = std::make_shared<Confirming>();
        view->setAlertPresenter(confirming);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        // Showing the view registers "main" with Core's live data at once.
        QVERIFY(core->live().activeConnectionObservers().contains(u"main"_s));
        // The rows arrive only after the core reports the fixture, so this waits up to 15 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->displayedIds().size(), 3, 15000);
        QCOMPARE(view->model()->sectionCount(), 2);
        // Id 8 has the latest start, so it comes last in the oldest-first order.
        QCOMPARE(view->model()->displayedIds().last(), 8u);

        // "断开连接" on the largest id: gone once the core confirms.
        view->select(largest);
        QVERIFY(view->detail()->closeButton()->isEnabled());
        view->detail()->closeButton()->click();
        // The row goes only once the core confirms the close, not on the click.
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->indexOf(largest).isValid(), 15000);
        // Once the selected row is gone, the selection is cleared.
        QCOMPARE(view->selection(), std::nullopt);
        QCOMPARE(view->model()->displayedIds().size(), 2);

        // "全部断开" with its confirmation empties the list.
        QVERIFY(view->closeAllButton()->isEnabled());
        view->closeAllButton()->click();
        // The confirmation is asked exactly once and answered synchronously before the close-all
        // is sent.
        QCOMPARE(confirming->asked, 1);
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->displayedIds().size(), 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!view->closeAllButton()->isEnabled(), 5000);

        // Hiding the view removes the "main" observer from Core.
        view->hide();
        QVERIFY(!core->live().activeConnectionObservers().contains(u"main"_s));
        // The view is destroyed before the core stops, so it never sees the core shut down.
        window.reset();
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(TestActiveConnectionsE2E)
#include "tst_activeconnectionse2e.moc"
