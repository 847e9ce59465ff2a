// Routing against the reference core: selections, the outbound mode and the global exit, with the
// core's refusals through its test hooks.
#include "api/FriendlyError.h"
#include "config/ProfileStore.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

const PolicyGroup *findGroup(const QList<PolicyGroup> &groups, const QString &name)
{
    for (const PolicyGroup &group : groups)
        if (group.group == name)
            return &group;
    return nullptr;
}

QString selectedOf(const Core &core, const QString &name)
{
    const PolicyGroup *group = findGroup(core.routing().groups(), name);
    return group ? group->selected : u"<missing>"_s;
}

std::optional<qint64> latencyOf(const Core &core, const QString &groupName, const QString &option)
{
    if (const PolicyGroup *group = findGroup(core.routing().groups(), groupName))
        for (const GroupOption &o : group->options)
            if (o.name == option)
                return o.latencyMs;
    return std::nullopt;
}

constexpr int coreTimeout = 20000;

} // namespace

class RoutingE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> probeEnv;
    std::unique_ptr<ScopedEnv> statusEnv;

    // Starts the reference core and waits until it runs and the groups are in.
    static void startAndLoad(Core &core)
    {
        core.run().start(false);
        QTRY_COMPARE_WITH_TIMEOUT(core.state(), Core::State::running(), coreTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(core.routing().policiesLoaded(), coreTimeout);
    }

    void refuse(const QByteArray &statuses) { statusEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_HTTP_STATUS", statuses); }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        const QString probes = home->path() + u"/probes.json"_s;
        TestSupport::writeFile(probes, R"({"HK":{"latency_ms":42,"delay_ms":0},"JP 01":{"latency_ms":61,"delay_ms":0}})");
        probeEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_PROBE", probes.toUtf8());
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nloglevel = info\n\n[Proxy]\nHK = socks5, 127.0.0.1, 1080\nJP 01 = http, 127.0.0.1, 3128\n\n"
                  "[Proxy Group]\nProxy = select, DIRECT, HK, JP 01\n"
                  "Auto = url-test, HK, JP 01, url=http://127.0.0.1:9/generate_204, interval=300, tolerance=50\n"
                  "Chain = relay, HK, JP 01\n\n[Rule]\nFINAL,Proxy\n"_s)
                .toUtf8());
    }

    void cleanup()
    {
        statusEnv.reset();
        probeEnv.reset();
        tearDown();
    }

    // A selection reaches the core, shows in the groups after the refresh and is kept in the side file.
    void selectionShowsInGroupsAndSideFile()
    {
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(selectedOf(*core, u"Proxy"_s), u"DIRECT"_s);
        CoreStateInjector(*core).routing().selectOption(u"Proxy"_s, u"JP 01"_s);
        QTRY_COMPARE_WITH_TIMEOUT(selectedOf(*core, u"Proxy"_s), u"JP 01"_s, coreTimeout);
        QCOMPARE(core->lastActionError(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(ProfileStore::sideFile(profile)).contains("JP 01"), coreTimeout);
        core->run().stopForQuit();
    }

    // A mode chosen while stopped is stored and applied when the core next runs this profile.
    void modeChosenWhileStoppedIsAppliedAtTheStart()
    {
        const auto core = makeCore();
        CoreStateInjector(*core).routing().changeMode(u"global"_s);
        QCOMPARE(SettingsKeys::routingMode(profile).read(*defaults), std::optional(u"global"_s));
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(QCoro::waitFor(core->api()->mode()), u"global"_s, coreTimeout);
        QCOMPARE(core->routing().mode(), u"global"_s);
        QCOMPARE(core->lastActionError(), std::nullopt);
        core->run().stopForQuit();
    }

    // An exit stored for this profile that the core does not offer is not asked for: the route as
    // the core reports it is published and the stored value stays.
    void storedExitTheCoreNoLongerOffers()
    {
        SettingsKeys::routingGlobal(profile).write(*defaults, u"Gone"_s);
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(core->routing().globalRoute().has_value(), coreTimeout);
        const GlobalRoute reported = QCoro::waitFor(core->api()->globalRoute());
        QCOMPARE(*core->routing().globalRoute(), reported);
        QVERIFY(!reported.options.contains(u"Gone"_s));
        QCOMPARE(SettingsKeys::routingGlobal(profile).read(*defaults), std::optional(u"Gone"_s));
        core->run().stopForQuit();
    }

    // A stored exit the core offers is selected after the start.
    void storedExitIsSelectedAfterAStart()
    {
        SettingsKeys::routingGlobal(profile).write(*defaults, u"JP 01"_s);
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(core->routing().globalRoute().value_or(GlobalRoute {}).selected, u"JP 01"_s, coreTimeout);
        QCOMPARE(QCoro::waitFor(core->api()->globalRoute()).selected, u"JP 01"_s);
        core->run().stopForQuit();
    }

    // Refusals of the core: each puts back what was changed locally and says why.
    void refusalsRestoreAndReport()
    {
        refuse("select=400,mode-set=400,global-select=400");
        SettingsKeys::routingGlobal(profile).write(*defaults, u"HK"_s);
        const auto core = makeCore();
        QStringList errors;
        connect(core.get(), &Core::noticesChanged, this, [&] {
            if (core->lastActionError())
                errors.append(*core->lastActionError());
        });
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        // At the start the stored mode ("rule", the current one) is refused; the stored exit is
        // refused silently and the reported route shows.
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::optional(u"恢复出站模式失败：test hook 400"_s), coreTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(core->routing().globalRoute().has_value(), coreTimeout);
        const GlobalRoute reported = *core->routing().globalRoute();
        QVERIFY(reported.options.contains(u"JP 01"_s));

        // A url-test group takes no selection: nothing is sent, so nothing is refused.
        CoreStateInjector(*core).routing().selectOption(u"Auto"_s, u"JP 01"_s);
        CoreStateInjector(*core).routing().selectOption(u"Proxy"_s, u"HK"_s);
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::optional(u"切换到 HK 失败：test hook 400"_s), coreTimeout);
        QVERIFY(!errors.join(u'|').contains(u"JP 01"_s));
        QCOMPARE(selectedOf(*core, u"Proxy"_s), u"DIRECT"_s);

        CoreStateInjector(*core).routing().changeMode(u"direct"_s);
        QCOMPARE(core->routing().mode(), u"direct"_s);
        QVERIFY(core->routing().changingMode());
        QVERIFY(!core->routing().canChangeRouting());
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::optional(u"切换出站模式失败：test hook 400"_s), coreTimeout);
        QCOMPARE(core->routing().mode(), u"rule"_s);
        QCOMPARE(SettingsKeys::routingMode(profile).read(*defaults), std::optional(u"rule"_s));
        QVERIFY(!core->routing().changingMode());

        // With an exit stored before: written back.
        const QString other = reported.selected == u"JP 01"_s ? u"HK"_s : u"JP 01"_s;
        CoreStateInjector(*core).routing().selectGlobal(other);
        QCOMPARE(core->routing().globalRoute()->selected, other);
        QCOMPARE(SettingsKeys::routingGlobal(profile).read(*defaults), std::optional(other));
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::optional(u"全局出口没有切换：test hook 400"_s), coreTimeout);
        QCOMPARE(*core->routing().globalRoute(), reported);
        QCOMPARE(SettingsKeys::routingGlobal(profile).read(*defaults), std::optional(u"HK"_s));
        QVERIFY(!core->routing().changingGlobalRoute());

        // Without one: the key goes again.
        SettingsKeys::routingGlobal(profile).remove(*defaults);
        core->setLastActionError(std::nullopt);
        CoreStateInjector(*core).routing().selectGlobal(other);
        QCOMPARE(SettingsKeys::routingGlobal(profile).read(*defaults), std::optional(other));
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::optional(u"全局出口没有切换：test hook 400"_s), coreTimeout);
        QCOMPARE(SettingsKeys::routingGlobal(profile).read(*defaults), std::nullopt);
        core->run().stopForQuit();
    }

    // An exit whose name is longer than any the core's profile holds (the list shown is older than
    // the core's): the core refuses the request as too large, and the refusal is reported in
    // words, not as a closed connection. The route shown goes back.
    void exitTooLongForTheCoreIsReportedInWords()
    {
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(core->routing().globalRoute().has_value(), coreTimeout);
        const GlobalRoute reported = *core->routing().globalRoute();
        const QString gone = u"Gone "_s + QString(200 * 1024, u'x');
        CoreStateInjector inject(*core);
        inject.setGlobalRoute(GlobalRoute { reported.selected, reported.options + QStringList { gone } });
        inject.routing().selectGlobal(gone);
        QVERIFY(core->routing().changingGlobalRoute());
        QTRY_VERIFY_WITH_TIMEOUT(!core->routing().changingGlobalRoute(), coreTimeout);
        const QString error = core->lastActionError().value_or(QString());
        QVERIFY2(error.startsWith(u"全局出口没有切换：request too large: "_s), qPrintable(error.left(200)));
        QCOMPARE(FriendlyError::explain(error).headline, u"请求过大，内核没有接受"_s);
        QCOMPARE(core->routing().globalRoute()->selected, reported.selected);
        core->run().stopForQuit();
    }

    // A reply to /v1/policies takes the core's latencies in, unless a measurement was applied while
    // it was in flight; a reply for another run or profile is dropped.
    void policyRefreshAndMeasurementsInFlight()
    {
        const auto core = makeCore();
        startAndLoad(*core);
        if (QTest::currentTestFailed())
            return;
        CoreStateInjector inject(*core);
        inject.cancelPollTask(); // no refresh of its own from here on
        const APIClient api = *core->api();
        const NodeTestResult measured = QCoro::waitFor(api.test(u"HK"_s));
        QCOMPARE(measured.latencyMs, std::optional<qint64>(42));

        inject.setNodeLatencies({ { u"HK"_s, 7 } });
        QVERIFY(QCoro::waitFor(CoreStateInjector(*core).routing().refreshPolicies(api)));
        QCOMPARE(core->latency().nodeLatencies().value(u"HK"_s), 42);
        QCOMPARE(latencyOf(*core, u"Proxy"_s, u"HK"_s), std::optional<qint64>(42));

        inject.setNodeLatencies({ { u"HK"_s, 7 } });
        QCoro::Task<bool> inFlight = CoreStateInjector(*core).routing().refreshPolicies(api);
        inject.noteMeasurementApplied();
        QVERIFY(QCoro::waitFor(std::move(inFlight)));
        QCOMPARE(core->latency().nodeLatencies().value(u"HK"_s), 7);
        QCOMPARE(latencyOf(*core, u"Proxy"_s, u"HK"_s), std::optional<qint64>(7));

        QCoro::Task<bool> afterNewRun = CoreStateInjector(*core).routing().refreshPolicies(api);
        inject.setMonitoringID(QUuid::createUuid());
        inject.setNodeLatencies({ { u"HK"_s, 9 } });
        QVERIFY(!QCoro::waitFor(std::move(afterNewRun)));
        QCOMPARE(core->latency().nodeLatencies().value(u"HK"_s), 9);

        QCoro::Task<bool> afterSwitch = CoreStateInjector(*core).routing().refreshPolicies(api);
        core->switchProfileState(home->dataHome() + u"/Palvex/profiles/Other.conf"_s);
        QVERIFY(!QCoro::waitFor(std::move(afterSwitch)));
        QVERIFY(core->routing().groups().isEmpty());
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(RoutingE2ETest)
#include "tst_routinge2e.moc"
