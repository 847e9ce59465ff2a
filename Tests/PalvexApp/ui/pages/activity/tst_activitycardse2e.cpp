// The live traffic card and the statistics section end to end: Core runs the reference core, and
// the test sends bytes through the core's HTTP listener to a loopback server.
#include "ui/pages/activity/RateChartView.h"
#include "ui/pages/activity/TrafficCard.h"
#include "ui/pages/activity/TrafficStatsParts.h"
#include "ui/pages/activity/TrafficStatsView.h"

#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/Clock.h"

#include <QComboBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

// CoreFixture supplies the setUp/tearDown pair, the settings defaults, the fakes and the profile
// path that startCore writes to.
class TestActivityCardsE2E : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> origin;
    // Set by each startCore call to the port the core's HTTP listener takes. transfer proxies
    // through it.
    quint16 httpPort = 0;
    // The idle actions and clipboard exist only so a UiContext can be built for the statistics
    // view.
    IdleCoreActions actions;
    IdleClipboard clipboard;

    std::unique_ptr<Core> startCore()
    {
        // The API listener and the HTTP listener each get a free loopback port. The single rule
        // sends all traffic DIRECT.
        httpPort = TestSupport::freeLoopbackPort();
        writeProfile(
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(httpPort) + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // A real clock replaces the fake one, so samples carry advancing wall-clock times that the
        // charts order by.
        services.clock = std::make_shared<SystemClock>();
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        core->run().start(false);
        return core;
    }

    // Fetches `bytes` bytes from the origin through the core's HTTP listener.
    void transfer(int bytes)
    {
        // The body is `bytes` 'x' characters, so the read size can be compared exactly.
        origin->setReply(ScriptedReply::json(200, QByteArray(bytes, 'x')));
        QNetworkAccessManager manager;
        // Routing through the core's HTTP listener makes the bytes pass through the core, where
        // its rate history and statistics count them.
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, httpPort));
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/data"_s.arg(origin->port()))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Waits up to 10 s for the proxied reply to finish.
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->readAll().size(), bytes);
        delete reply;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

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
        // Each test gets a new origin server from init, and this one is dropped before the
        // fixture's teardown.
        origin.reset();
        tearDown();
    }

    void cardsFollowTheCore()
    {
        const auto core = startCore();
        UiContext context{*core, actions, clipboard};
        TrafficCard card(*core);
        TrafficStatsView stats(context);
        // The transfer must wait until the core is running, because its HTTP listener carries the
        // request.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);
        transfer(300'000);

        // One point per sample, in time order; the transfer lifts the peak.
        QTRY_VERIFY_WITH_TIMEOUT(card.chart()->linePoints() >= 3, 10000);
        // The peak note leaves its zero text only once a sample records the transfer.
        QTRY_VERIFY_WITH_TIMEOUT(card.note() != u"峰值 0 KB/s"_s, 10000);
        QCOMPARE(card.chart()->linePoints(), core->live().rateHistory().size());
        // Successive points must have strictly increasing x, which is how time order shows on the
        // chart.
        for (int i = 1; i < card.chart()->linePoints(); ++i)
            QVERIFY(card.chart()->downPoint(i - 1).x() < card.chart()->downPoint(i).x());
        QCOMPARE(card.overlayText(), QString());

        // The statistics name the rule's policy: the picker lists it, the table totals it.
        QTRY_VERIFY_WITH_TIMEOUT(stats.picker()->count() >= 2, 10000);
        QVERIFY(stats.picker()->isEnabled());
        QCOMPARE(stats.cardTitle(), u"策略流量"_s);
        // Item 1 is taken as the policy name because the picker holds at least two entries and
        // index 1 carries a policy in its data.
        const QString policy = stats.picker()->itemData(1).toString();
        QVERIFY(!policy.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(stats.totalsModel()->rowCount() >= 2, 10000);
        const auto rows = stats.totalsModel()->rows();
        // The first totals row is the overall row, marked by a name with no value.
        QCOMPARE(rows.first().name, std::optional<QString>());
        // The overall row is re-read until the 300 000 transferred bytes show in its download
        // total.
        QTRY_VERIFY_WITH_TIMEOUT(stats.totalsModel()->rows().first().down >= 300'000, 10000);
        QVERIFY(std::any_of(rows.cbegin(), rows.cend(), [&](const auto &r) { return r.name == policy; }));
        QTRY_VERIFY_WITH_TIMEOUT(!stats.chart()->samples().isEmpty(), 10000);
        stats.pick(policy);
        QCOMPARE(stats.effectivePolicy(), std::optional(policy));

        // After stopping, the live card shows its idle overlay and a zero figure, and the
        // statistics view hides its running content.
        core->run().stopForQuit();
        QCOMPARE(card.overlayText(), u"启动后显示实时流量"_s);
        QCOMPARE(card.downColumn()->numberText(), u"0"_s);
        QVERIFY(!stats.runningContent()->isVisibleTo(&stats));
    }

    void coreWithoutStatistics()
    {
        // For this scope, the variable gives the core started next stats=404. The waits below show
        // live data falling back to counters as a result.
        ScopedEnv status("PALVEX_TEST_HTTP_STATUS", "stats=404");
        const auto core = startCore();
        UiContext context{*core, actions, clipboard};
        TrafficStatsView stats(context);
        QTRY_VERIFY_WITH_TIMEOUT(core->live().statsFallback(), 10000);
        // The overall row below comes from these counters, so the wait ensures they exist first.
        QTRY_VERIFY_WITH_TIMEOUT(core->live().traffic().has_value(), 10000);
        QCOMPARE(stats.cardTitle(), u"总体流量"_s);
        QVERIFY(stats.fallbackNote()->isVisibleTo(&stats));
        // In fallback there is no per-policy data, so the picker is disabled and the table holds
        // only the overall row.
        QVERIFY(!stats.picker()->isEnabled());
        QCOMPARE(stats.totalsModel()->rowCount(), 1);
        QCOMPARE(stats.totalsModel()->index(0, 0).data().toString(), u"全部流量"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!stats.chart()->samples().isEmpty(), 10000);
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(TestActivityCardsE2E)
#include "tst_activitycardse2e.moc"
