// The activity page end to end in the main window: the reference core as a child, a temporary home
// and the system proxy in the daemon's file backend. The hero's switch starts the core and takes
// the proxy over, reload spins and comes back, and requests through the listener to a loopback
// server fill the request ranking.
#include "ui/pages/activity/ActivityHero.h"
#include "ui/pages/activity/ActivityView.h"
#include "ui/pages/activity/ConnectionsCard.h"
#include "ui/pages/activity/RequestRankingCard.h"
#include "ui/pages/activity/RouteRowCard.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/StatusControls.h"
#include "ui/context/UiContext.h"
#include "ui/window/MainWindow.h"

#include "engine/Core.h"
#include "engine/TakeoverState.h"
#include "engine/SettingsKeys.h"

#include "Platform/Defaults.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileBackendTakeover.h"
#include "IdleUiParts.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Drives the activity page inside a full MainWindow against the reference core run as a child
// program, with the system proxy kept in a file backend under the fixture's temporary home. init
// writes a profile whose API, HTTP and SOCKS5 listeners sit on free loopback ports, writes the
// network-services document the takeover backend edits, and starts a scripted origin server. The
// single test clicks the hero's system proxy button and checks the hero and route row for the
// running look. It then reloads, and sends three requests through the HTTP listener so the ranking
// and connections cards have data. cleanup drops the origin before the fixture tears down.
class ActivityViewE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    quint16 httpPort = 0;
    // Read only to build the expected running detail of the hero.
    quint16 socksPort = 0;
    // Created in init and reset in cleanup before tearDown, so each test gets its own origin on a
    // fresh port.
    std::unique_ptr<ScriptedHttpServer> origin;

    // One request through the core's HTTP listener to the loopback origin.
    void fetch()
    {
        // A reply is scripted before every request: status 200 with a 64-byte body.
        origin->setReply(ScriptedReply::json(200, QByteArray(64, 'x')));
        QNetworkAccessManager manager;
        // The request goes through the core's HTTP listener rather than straight to the origin,
        // which is what lets the core record it for the ranking and connection counts.
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, httpPort));
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/page"_s.arg(origin->port()))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A failed check here returns from fetch only, so the loop in the test still makes its
        // remaining calls.
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        delete reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        // Keeps the event loop alive when the main window is reset at the end of the test.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        setUp(CoreProgram::reference);
        fakes->durations.exitWait = 10s;
        // Each listener gets its own free port; the API port is picked inline below and not kept,
        // since no check reads it.
        httpPort = TestSupport::freeLoopbackPort();
        socksPort = TestSupport::freeLoopbackPort();
        // The single rule FINAL,DIRECT sends every request direct, which is why the ranking's
        // policy tab ends with DIRECT as its first key.
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(httpPort) + u"\nsocks5-listen = 127.0.0.1:"_s
                + QString::number(socksPort) + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .toUtf8());
        const QString document = home->path() + u"/network-services.json"_s;
        // One enabled service with an empty proxies object is the state the takeover starts from
        // and writes into.
        TestSupport::writeFile(document, R"({"services":[{"id":"eth","name":"Wired","enabled":true,"proxies":{}}]})");
        FileBackendTakeover::install(*fakes, document);
        origin = std::make_unique<ScriptedHttpServer>();
    }

    void cleanup()
    {
        origin.reset();
        tearDown();
    }

    void switchReloadAndRanking()
    {
        // The settings must name the profile before the Core is constructed from them.
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        auto window = std::make_unique<MainWindow>(context, MainWindowOptions {});
        window->setPane(Pane::activity);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Null when the current page is not an ActivityView, in which case the next check stops
        // the test.
        auto *page = qobject_cast<ActivityView *>(window->page());
        QVERIFY(page);
        ActivityHero *hero = page->hero();
        SystemProxyButton *button = hero->systemProxyButton();

        // The button only becomes usable once the core is ready for a start, so the stopped look
        // is checked after waiting up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
        QCOMPARE(hero->title(), u"已停止"_s);
        QCOMPARE(hero->detail(), u"打开系统代理或增强模式开始接管流量 · Test"_s);
        QCOMPARE(button->text(), u"开启系统代理"_s);
        QVERIFY(!hero->reloadButton()->isEnabled());
        // Before any start the route row reports the proxy as not taken over.
        QCOMPARE(page->routeRow()->proxyFact()->cell().value, u"未接管"_s);
        QVERIFY(page->rankingCard()->emptyShown());

        // One click both starts the core and hands the system proxy to it.
        QTest::mouseClick(button, Qt::LeftButton);
        // The takeover worker runs in the background; waiting until it has finished, up to 30
        // seconds, is what makes the running checks below safe to read at once.
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QCOMPARE(hero->title(), u"运行中"_s);
        QCOMPARE(hero->detail(), u"Test · HTTP %1 · SOCKS5 %2"_s.arg(httpPort).arg(socksPort));
        QCOMPARE(page->routeRow()->proxyFact()->cell().value, u"已接管"_s);
        // The taken-over fact also carries the ok colour token.
        QCOMPARE(page->routeRow()->proxyFact()->cell().tone, std::optional(DS::ColorToken::ok));
        QTRY_VERIFY_WITH_TIMEOUT(hero->reloadButton()->isEnabled(), 10000);

        // Reload: the spinner while the core takes the profile again, then the button is back.
        QTest::mouseClick(hero->reloadButton(), Qt::LeftButton);
        // Checked right after the click with no event processing, so the spinner and the disabled
        // button are set in the click itself.
        QVERIFY(hero->reloadSpinning());
        QVERIFY(!hero->reloadButton()->isEnabled());
        // Both conditions must hold together, so a button enabled while still spinning does not
        // pass.
        QTRY_VERIFY_WITH_TIMEOUT(!hero->reloadSpinning() && hero->reloadButton()->isEnabled(), 15000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));

        // Requests through the listener fill the ranking and the count of recorded requests.
        for (int i = 0; i < 3; ++i)
            fetch();
        RequestRankingCard *ranking = page->rankingCard();
        QTRY_VERIFY_WITH_TIMEOUT(!ranking->emptyShown(), 15000);
        // entries.value(0) gives a default entry while the list is empty, so the comparison simply
        // retries until the first entry arrives.
        QTRY_COMPARE_WITH_TIMEOUT(ranking->ranking().entries.value(0).key, u"127.0.0.1"_s, 15000);
        // Three fetches to one host make a count of exactly three for that key.
        QTRY_COMPARE_WITH_TIMEOUT(ranking->ranking().entries.value(0).count, 3, 15000);
        // At least three rather than exactly three, so requests the core records besides these
        // fetches do not fail the check.
        QTRY_VERIFY_WITH_TIMEOUT(page->connectionsCard()->values().recorded >= 3, 15000);
        QTest::mouseClick(ranking->policyTab(), Qt::LeftButton);
        // No retry: switching the tab regroups the same records by policy at once, and
        // FINAL,DIRECT puts them all under DIRECT.
        QCOMPARE(ranking->ranking().entries.value(0).key, u"DIRECT"_s);

        // The window, which reads the core through the context, goes first; stopForQuit then stops
        // the child before the core is destroyed at the end of the scope.
        window.reset();
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(ActivityViewE2ETest)
#include "tst_activityviewe2e.moc"
