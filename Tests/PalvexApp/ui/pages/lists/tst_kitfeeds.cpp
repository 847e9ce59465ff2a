// The kit's controls fed from Core: they follow its takeover, run and latency state as it changes,
// and their requests reach the engine's commands.
#include "ui/pages/lists/KitFeeds.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/TakeoverState.h"
#include "engine/SharedEnums.h"
#include "ui/context/UiContext.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

PolicyGroup proxyGroup()
{
    PolicyGroup g;
    g.group = u"Proxy"_s;
    g.type = u"select"_s;
    g.selected = u"HK 01"_s;
    g.options = {{u"HK 01"_s, 80, std::nullopt}, {u"JP"_s, -1, std::nullopt}, {u"US"_s, 620, std::nullopt}};
    return g;
}

} // namespace

class TestKitFeeds : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    ScriptedCoreActions actions;
    IdleClipboard clipboard;

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    void init() { actions.calls.clear(); }

    void clicksReachTheCommands()
    {
        Showcase::ShowcaseCore own;
        UiContext ctx { *own.core, actions, clipboard };
        SystemProxyButton proxy;
        KitFeeds::feed(&proxy, ctx);
        QVERIFY(proxy.displayedOn()); // the showcase has it on
        proxy.click();
        EnhancedModePill pill;
        KitFeeds::feed(&pill, ctx);
        pill.click();
        TestAllLatencyButton testAll;
        KitFeeds::feed(&testAll, ctx);
        testAll.setProgress(false, 0, 0, true);
        testAll.click();
        QCOMPARE(actions.calls, (QStringList { u"setSystemProxy off"_s, u"requestTakeover enhanced enhancedMode"_s,
                                               u"testAll"_s }));
    }

    // The controls follow Core's takeover gates and latency rounds.
    void controlsFollowCore()
    {
        Showcase::ShowcaseCore own;
        Core &core = *own.core;
        UiContext ctx { core, actions, clipboard };
        CoreStateInjector inject(core);
        SystemProxyButton proxy;
        KitFeeds::feed(&proxy, ctx);
        EnhancedModePill pill;
        KitFeeds::feed(&pill, ctx);
        TestAllLatencyButton testAll;
        KitFeeds::feed(&testAll, ctx);
        QCOMPARE(proxy.displayedOn(), core.takeover().systemProxyOn());
        QVERIFY(proxy.isEnabled());

        // A pending request shows its target; nothing may switch until it is applied.
        inject.setPendingTakeover(PendingTakeover { QUuid::createUuid(), TakeoverControl::enhancedMode, TakeoverMode::enhanced, false });
        QVERIFY(proxy.displayedOn());
        QVERIFY(pill.isOn());
        QVERIFY(!proxy.isEnabled());
        QVERIFY(!pill.isEnabled());
        inject.setPendingTakeover(PendingTakeover { QUuid::createUuid(), TakeoverControl::systemProxy, TakeoverMode::off, true });
        QVERIFY(!proxy.displayedOn());
        QCOMPARE(proxy.text(), KitRules::systemProxyButton(false).title);
        QVERIFY(!pill.isOn());
        inject.setPendingTakeover(std::nullopt);
        QVERIFY(proxy.isEnabled());
        inject.setSystemProxyOn(false);
        QVERIFY(!proxy.displayedOn());
        inject.setSystemProxyOn(true);
        QVERIFY(proxy.displayedOn());
        inject.setSwitchingProfile(u"Other"_s);
        QVERIFY(!proxy.isEnabled());
        inject.setSwitchingProfile(std::nullopt);

        // The automatic latency round counts on the button.
        inject.setAutomaticLatencyTotal(10);
        inject.setAutomaticLatencyRemaining(4);
        QCOMPARE(testAll.text(), u"测试中… 6/10"_s);
        QVERIFY(!testAll.isEnabled());
        inject.setAutomaticLatencyTotal(0);
        inject.setAutomaticLatencyRemaining(0);
        QCOMPARE(testAll.look().measuring, false);
        QCOMPARE(testAll.isEnabled(), core.latency().canTestNodes());
    }

    // The card follows Core's run and test state; its chips' clicks and its test button reach the
    // routing and latency commands.
    void cardFollowsCoreAndActs()
    {
        Showcase::ShowcaseCore own;
        Core &core = *own.core;
        CoreStateInjector inject(core);
        inject.setState(CoreState::running());
        UiContext ctx { core, actions, clipboard };
        GroupSection *card = KitFeeds::groupCard(ctx, proxyGroup());
        const std::unique_ptr<GroupSection> owner(card);
        card->resize(720, 300);
        card->show();
        card->setExpanded(true);
        QCOMPARE(card->chips().size(), 3);

        QTest::mouseClick(card->chips()[1], Qt::LeftButton);
        QCOMPARE(actions.calls, QStringList { u"select Proxy JP"_s });
        actions.calls.clear();

        // Stopped: a click tests the node, and the description says so.
        inject.setState(CoreState::stopped());
        QVERIFY(card->headerTexts().contains(u"手动选择 · 点击选项测速"_s));
        QTest::mouseClick(card->chips()[1], Qt::LeftButton);
        QCOMPARE(actions.calls, QStringList { u"testNode JP"_s });
        actions.calls.clear();

        // A group test shows on the header and the chips, as Core publishes it.
        card->testButton()->click();
        QCOMPARE(actions.calls, QStringList { u"testGroup Proxy"_s });
        inject.setTestingGroups({ u"Proxy"_s });
        QVERIFY(card->spinnerShown());
        QVERIFY(!card->testButton()->isEnabled());
        QVERIFY(card->chips()[2]->look().badgeTesting);
        inject.setTestingGroups({});
        QVERIFY(!card->spinnerShown());
        QVERIFY(!card->chips()[2]->look().badgeTesting);

        // A node under a test of its own: its chip's menu says so.
        inject.setTestingNodes({ u"US"_s });
        QVERIFY(!card->chips()[2]->testAction()->isEnabled());
        QVERIFY(card->chips()[2]->look().badgeTesting);
        inject.setTestingNodes({});
        QVERIFY(card->chips()[2]->testAction()->isEnabled());
        card->chips()[2]->testAction()->trigger();
        QCOMPARE(actions.calls, (QStringList { u"testGroup Proxy"_s, u"testNode US"_s }));
    }
};

PALVEX_TEST_MAIN(TestKitFeeds)
#include "tst_kitfeeds.moc"
