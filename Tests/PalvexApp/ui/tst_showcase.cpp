// The showcase fixture the pictures and widget tests share: it decodes and Core publishes it.
#include "Showcase.h"
#include "engine/TakeoverState.h"
#include "engine/LiveData.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "ui/kit/KitRules.h"

#include "TestSupport.h"

#include <set>
#include <QTest>

class TestShowcase : public QObject {
    Q_OBJECT
    TestSupport::TempHome home;

private Q_SLOTS:
    void publishesTheFixture()
    {
        Showcase::ShowcaseCore showcase;
        const Core &core = *showcase.core;
        QCOMPARE(core.state(), Core::State::running());
        QVERIFY(core.takeover().systemProxyOn());
        QCOMPARE(core.config().summary().httpListen, std::optional<QString>(QStringLiteral("127.0.0.1:6252")));
        QVERIFY(core.config().configPath().endsWith(QStringLiteral("/Work.conf")));
        QCOMPARE(core.routing().groups().size(), 3);
        QCOMPARE(core.config().subscriptions().size(), 2);
        QVERIFY(core.config().subscriptions()[0].expire && core.config().subscriptions()[0].total);
        QVERIFY(core.config().subscriptions()[1].lastError);
        QCOMPARE(core.live().connections().size(), 4);
        for (const Connection &c : core.live().connections())
            QVERIFY(c.process);
        QVERIFY(core.live().traffic());
        QCOMPARE(core.live().displayedRates().down.menuText, QStringLiteral("8.6 MB/s"));
        // Latencies in every band, a failure included.
        std::set<int> bands;
        for (const int ms : core.latency().nodeLatencies())
            bands.insert(int(KitRules::latencyStyle(ms).tone));
        QCOMPARE(bands, (std::set<int>{int(DS::ColorToken::ok), int(DS::ColorToken::warn), int(DS::ColorToken::fail)}));
        QVERIFY(std::any_of(core.latency().nodeLatencies().cbegin(), core.latency().nodeLatencies().cend(), [](int ms) { return ms < 0; }));
    }

    // A window's read-back of the system proxy agrees with the fixture, so every picture (the main
    // window's and the settings page's alike) shows the proxy on.
    void theSystemAgreesWithTheFixture()
    {
        Showcase::ShowcaseCore showcase;
        Core &core = *showcase.core;
        // Read more than once: the fake's text outlives its first read.
        for (int read = 0; read < 2; ++read) {
            CoreStateInjector(core).setSystemProxyOn(false);
            core.refreshSystemProxy();
            QTRY_VERIFY(core.takeover().systemProxyOn());
        }
        QCOMPARE(core.takeover().otherSystemProxy(), std::nullopt);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestShowcase)
#include "tst_showcase.moc"
