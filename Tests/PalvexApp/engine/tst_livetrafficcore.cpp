// Traffic rates and statistics end to end: Core runs the reference core, and the test sends bytes
// through the core's HTTP listener.
#include "api/APIClient.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/LiveData.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include "Platform/Clock.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

class TestLiveTrafficCore : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> origin;
    quint16 httpPort = 0;

    std::unique_ptr<Core> startCore()
    {
        httpPort = TestSupport::freeLoopbackPort();
        writeProfile(
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(httpPort) + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.clock = std::make_shared<SystemClock>();
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        core->run().start(false);
        return core;
    }

    // Fetches `bytes` bytes from the origin through the core's HTTP listener.
    void transfer(int bytes)
    {
        origin->setReply(ScriptedReply::json(200, QByteArray(bytes, 'x')));
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, httpPort));
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/data"_s.arg(origin->port()))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->readAll().size(), bytes);
        delete reply;
    }

    // Real time, noting every wait asked for: rates need time to pass.
    struct NotingClock final : Clock {
        QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
        std::chrono::steady_clock::time_point monotonicNow() const override { return std::chrono::steady_clock::now(); }
        QCoro::Task<> sleep(std::chrono::milliseconds delay, CancelToken token) const override
        {
            sleeps.append(delay);
            return Clock::sleep(delay, token);
        }
        mutable QList<std::chrono::milliseconds> sleeps;
    };

    // A core on the test clock, which stands still (no statistics fall due) but waits for real, or
    // on `clock`.
    std::unique_ptr<Core> startCoreOnTestClock(bool windowShown = true, std::shared_ptr<Clock> clock = {})
    {
        httpPort = TestSupport::freeLoopbackPort();
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
            + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(httpPort) + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        if (clock)
            services.clock = std::move(clock);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        if (!windowShown)
            core->feed().setWindowVisible(false, u"main"_s);
        core->run().start(false);
        return core;
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        // Ticks four times a second, statistics every 1.25 s; the waits for the core stay long.
        fakes->durations = CoreDurations {}.scaledDown(4);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
        origin = std::make_unique<ScriptedHttpServer>();
    }

    void cleanup()
    {
        origin.reset();
        tearDown();
    }

    void ratesAndStatisticsFromTheCore()
    {
        const auto core = startCore();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(core->live().traffic().has_value(), 10000);
        transfer(200'000);
        QTRY_VERIFY_WITH_TIMEOUT(core->live().traffic() && core->live().traffic()->down >= 200'000, 10000);
        // One point per poll tick, dated by the wall clock; the transfer shows as a rate.
        QTRY_VERIFY_WITH_TIMEOUT(core->live().rateHistory().size() >= 3, 10000);
        const QList<TrafficRatePoint> points = core->live().rateHistory();
        for (qsizetype i = 1; i < points.size(); ++i)
            QVERIFY(points[i - 1].time < points[i].time);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(core->live().rateHistory().cbegin(), core->live().rateHistory().cend(),
                                     [](const TrafficRatePoint &p) { return p.down > 0; }),
            10000);
        // With a window visible the event stream feeds the rates.
        QTRY_VERIFY_WITH_TIMEOUT(core->live().eventsConnected(), 10000);

        // The statistics carry the live totals and the core's per-policy history.
        QTRY_VERIFY_WITH_TIMEOUT(core->live().stats() && !core->live().stats()->history.isEmpty(), 10000);
        QVERIFY(!core->live().statsFallback());
        QVERIFY(!core->live().statsError());
        QTRY_VERIFY_WITH_TIMEOUT(core->live().stats()->down == core->live().traffic()->down, 10000);
        core->run().stopForQuit();
    }

    // The stream feeds the open connections, the recent list and the log; hiding the last window
    // hands the rates back to the poll at once.
    void eventsFeedTheLiveData()
    {
        const auto core = startCore();
        core->feed().observeActiveConnections(true, u"main"_s);
        QTRY_VERIFY_WITH_TIMEOUT(core->live().eventsConnected(), 10000);

        ScriptedReply slow = ScriptedReply::json(200, "slow body");
        slow.headDelayMs = 1500;
        origin->setReply(slow);
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, httpPort));
        const QString target = u"127.0.0.1:%1"_s.arg(origin->port());
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(u"http://"_s + target + u"/slow"_s))));
        const auto listed = [&] {
            return std::any_of(core->live().activeConnections().cbegin(), core->live().activeConnections().cend(),
                [&](const ActiveConnection &c) { return c.target == target; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), 10000);
        QVERIFY(core->live().eventsConnected());
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        manager.clearConnectionCache(); // the kept-alive connection to the listener ends
        QTRY_VERIFY_WITH_TIMEOUT(!listed(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(core->live().connections().cbegin(), core->live().connections().cend(),
                                     [&](const Connection &c) { return c.target == target; }),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(core->logs().cbegin(), core->logs().cend(),
                                     [&](const LogLine &l) { return l.message.contains(target); }),
            10000);

        // The core writes the stream's first line to its output too: the log holds it once.
        const auto connectedLines = [&] {
            return std::count_if(core->logs().cbegin(), core->logs().cend(),
                [](const LogLine &l) { return l.message == u"event stream client connected"_s; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(connectedLines() >= 1, 10000);
        QCOMPARE(connectedLines(), 1);

        core->feed().setWindowVisible(false, u"main"_s);
        QVERIFY(!core->live().eventsConnected());
        QVERIFY(!core->live().eventStreamFollowed());
        core->run().stopForQuit();
    }

    // While the stream feeds a visible window, the loop sleeps through the ticks that would ask
    // nothing (neither policies nor statistics nor subscriptions are due).
    void streamLetsTheLoopSleepThroughIdleTicks()
    {
        const auto core = startCoreOnTestClock();
        const std::chrono::milliseconds tick = fakes->durations.pollRunning;
        QTRY_VERIFY_WITH_TIMEOUT(core->live().eventsConnected(), 10000);
        QList<std::chrono::milliseconds> &sleeps = fakes->clock->sleeps;
        QTRY_VERIFY_WITH_TIMEOUT(sleeps.size() >= 2 && sleeps.last() > tick, 10000);
        qsizetype from = sleeps.size();
        QTRY_VERIFY_WITH_TIMEOUT(sleeps.size() >= from + 3, 10000);
        for (qsizetype i = from; i < sleeps.size(); ++i)
            QCOMPARE(sleeps[i], 2 * tick + tick / 10); // a tenth late, unless a traffic event comes first
        core->run().stopForQuit();
    }

    // With no window shown only every tenth tick refreshes, and the loop sleeps from one to the
    // next. The tray's speeds add every tick while traffic moves and every fifth while it rests.
    void hiddenLoopSleepsUntilSomethingIsDue()
    {
        fakes->durations.pollRunning = 40ms;
        const auto clock = std::make_shared<NotingClock>();
        const auto core = startCoreOnTestClock(true, clock);
        const std::chrono::milliseconds tick = fakes->durations.pollRunning;
        QTRY_VERIFY_WITH_TIMEOUT(core->live().eventsConnected(), 10000);
        QList<std::chrono::milliseconds> &sleeps = clock->sleeps;
        const auto sleepsSince = [&](qsizetype from, std::chrono::milliseconds length) {
            return std::count(sleeps.cbegin() + from, sleeps.cend(), length);
        };

        core->feed().setWindowVisible(false, u"main"_s);
        qsizetype from = sleeps.size();
        QTRY_VERIFY_WITH_TIMEOUT(sleepsSince(from, 10 * tick) >= 2, 10000);
        for (qsizetype i = from; i < sleeps.size(); ++i)
            QVERIFY2(sleeps[i] > tick && sleeps[i] <= 10 * tick + tick / 10, qPrintable(QString::number(sleeps[i].count())));

        // Shown in the tray, the speeds come every fifth tick while nothing moves...
        core->feed().watchRates(true, u"tray"_s);
        from = sleeps.size();
        QTRY_VERIFY_WITH_TIMEOUT(sleepsSince(from, 5 * tick) >= 3, 10000);
        QVERIFY(core->live().ratesAtRest());
        // ...and every tick once bytes flow, until three samples in a row saw none.
        from = sleeps.size();
        transfer(200'000);
        QTRY_VERIFY_WITH_TIMEOUT(sleepsSince(from, tick) >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(core->live().rateHistory().cbegin(), core->live().rateHistory().cend(),
                                     [](const TrafficRatePoint &p) { return p.down > 0; }),
            10000);
        QVERIFY(!core->live().eventsConnected());
        core->run().stopForQuit();
    }

    // A window shown during a long hidden sleep ends it: the stream follows at once, not ten
    // ticks later.
    void showingAWindowWakesTheHiddenLoop()
    {
        fakes->durations.pollRunning = 4s;
        const auto core = startCoreOnTestClock(false);
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        QList<std::chrono::milliseconds> &sleeps = fakes->clock->sleeps;
        // Running, the loop sleeps over two ticks or more (up to ten) at a time.
        QTRY_VERIFY_WITH_TIMEOUT(!sleeps.isEmpty() && sleeps.last() >= 8s, 10000);
        QVERIFY(!core->live().eventStreamFollowed());
        core->feed().setWindowVisible(true, u"main"_s);
        QTRY_VERIFY_WITH_TIMEOUT(core->live().eventsConnected(), 3000);
        core->run().stopForQuit();
    }

    // A mode set on the core behind the application's back shows on the next policy tick.
    void pollAdoptsTheCoresMode()
    {
        const auto core = startCore();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        QCOMPARE(core->routing().mode(), u"rule"_s);
        const std::optional<APIClient> client = core->api();
        QVERIFY(client);
        QCoro::waitFor(client->setMode(u"global"_s));
        QTRY_COMPARE_WITH_TIMEOUT(core->routing().mode(), u"global"_s, 10000);
        core->run().stopForQuit();
    }

    // A stream the core closes: the poll takes over, and the follower connects again.
    void closedStreamFallsBackAndReconnects()
    {
        const QString script = home->path() + u"/sse.json"_s;
        TestSupport::writeFile(script, R"([{"after_ms":20,"raw":": hello\n\n"},{"after_ms":60,"close":true}])");
        ScopedEnv sse("PALVEX_TEST_SSE_SCRIPT", script.toUtf8());
        const auto core = startCore();
        QList<bool> connected { false };
        connect(core.get(), &Core::trafficChanged, this, [&] {
            if (connected.isEmpty() || connected.last() != core->live().eventsConnected())
                connected.append(core->live().eventsConnected());
        });
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 4, 15000);
        QCOMPARE(connected.mid(0, 4), (QList<bool> { false, true, false, true }));
        // The poll feeds the totals; on a loaded machine its first answer can come after the new stream.
        QTRY_VERIFY_WITH_TIMEOUT(core->live().traffic().has_value(), 10000);
        core->run().stopForQuit();
    }

    void coreWithoutStatistics()
    {
        ScopedEnv status("PALVEX_TEST_HTTP_STATUS", "stats=404");
        const auto core = startCore();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(core->live().statsFallback(), 10000);
        QVERIFY(!core->live().stats());
        QVERIFY(!core->live().statsError());
        // The local history stands in for the chart.
        QTRY_VERIFY_WITH_TIMEOUT(!core->live().statsHistory().isEmpty(), 10000);

        // A new run asks again.
        core->run().restart();
        QTRY_VERIFY_WITH_TIMEOUT(!core->live().statsFallback(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(core->live().statsFallback(), 10000);
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLiveTrafficCore)
#include "tst_livetrafficcore.moc"
