// The activity page on the showcase Core: where its controls lead (the nodes intent before the
// pane), the reload button's gate and spinner, the system proxy switch's emphasis, the request
// ranking's rows, bars and tabs, the connection statistics, blocks that stay as they are when Core
// changes what they do not show, and the dashboard's grid or column by the section's width.
#include "ui/pages/activity/ActivityHero.h"
#include "ui/pages/activity/ActivityPageTexts.h"
#include "ui/pages/activity/ActivityView.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/activity/ConnectionsCard.h"
#include "ui/pages/activity/DashboardGridLayout.h"
#include "ui/pages/activity/IPInfoCard.h"
#include "ui/pages/activity/RequestRankingCard.h"
#include "ui/pages/activity/RouteRowCard.h"
#include "ui/pages/activity/TrafficCard.h"
#include "ui/pages/activity/TrafficStatsView.h"

#include "ui/pages/nodes/ProxyChainCard.h"

#include "ui/kit/AppActivation.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/StatusControls.h"
#include "ui/window/PanePages.h"

#include "config/ConfigDraft.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "Platform/Localization.h"

#include "FakeAddressSource.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// This is the same helper as in the rules test: the policy "Proxy" and the outbound "HK" unless
// given.
Connection connection(const QString &target, const QString &policy = u"Proxy"_s, const QString &outbound = u"HK"_s)
{
    Connection c;
    c.target = target;
    c.policy = policy;
    c.outbound = outbound;
    return c;
}

// Each (target, n) pair becomes n connections, in the order the pairs are listed.
QList<Connection> repeated(const QList<std::pair<QString, int>> &counts)
{
    QList<Connection> list;
    for (const auto &[target, n] : counts)
        for (int i = 0; i < n; ++i)
            list.append(connection(target));
    return list;
}

} // namespace

// init gives each test a fresh showcase core and context. cleanup drops the view, then the
// context, then the showcase: the view was built on the context, and the context refers to the
// showcase's core.
class TestActivityView : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    FakeAddressSource addresses;
    AppActivation activation;
    // The two navigation callbacks append here, so one list records the order of intents and
    // panes.
    QStringList navigation;
    std::unique_ptr<ActivityView> view;

    // This is valid only between init and cleanup, while showcase is set.
    Core &core() { return *showcase->core; }

    // The view is built once per test, at the first call, with the given width and a height of
    // 900. Later calls ignore the width, and state injected before the first call is what it is
    // built with.
    ActivityView &page(int width = 908)
    {
        if (!view) {
            ActivityNavigation nav {
                [this](std::optional<Pane> pane) { navigation << u"pane "_s + (pane ? Panes::toString(*pane) : u"none"_s); },
                [this](std::optional<NodesIntent> intent) {
                    // Any intent other than node, including none, is logged as subscription.
                    navigation << u"intent "_s + (intent == NodesIntent::node ? u"node"_s : u"subscription"_s);
                },
            };
            view = std::make_unique<ActivityView>(*context, nav, ActivityServices { &addresses, &activation });
            view->resize(width, 900);
            view->show();
            // Processing events lets the shown view lay out before it is checked.
            QApplication::processEvents();
        }
        return *view;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        context = std::make_unique<UiContext>(UiContext { core(), actions, clipboard });
        // actions and navigation are members that outlive a test, so they are emptied here.
        actions.calls.clear();
        navigation.clear();
    }

    void cleanup()
    {
        view.reset();
        context.reset();
        showcase.reset();
    }

    // The blocks' tops in the scroll column must not decrease. This gives the order hero, route
    // row, IP card, chain card, section, stats, and the grid holds four cards with traffic first
    // and ranking last.
    void everyBlockInOrder()
    {
        ActivityView &v = page();
        QCOMPARE(v.header()->subtitle(), u"运行状态与实时流量"_s);
        QVERIFY(v.chainCard());
        QWidget *column = v.scrollArea()->widget();
        QList<int> tops;
        for (QWidget *block : { static_cast<QWidget *>(v.hero()), static_cast<QWidget *>(v.routeRow()),
                 static_cast<QWidget *>(v.ipCard()), v.chainCard(), static_cast<QWidget *>(v.section()),
                 static_cast<QWidget *>(v.statsView()) }) {
            QVERIFY(block->isVisibleTo(&v));
            tops << block->mapTo(column, QPoint()).y();
        }
        QVERIFY(std::is_sorted(tops.begin(), tops.end()));
        QCOMPARE(v.section()->grid()->count(), 4);
        QCOMPARE(v.section()->grid()->itemAt(0)->widget(), v.trafficCard());
        QCOMPARE(v.section()->grid()->itemAt(3)->widget(), v.rankingCard());
        // The IP card reads the addresses it was given.
        QVERIFY(addresses.reads > 0);
    }

    // The pane's page, and the page of no pane, is the activity page.
    void builtForItsPane()
    {
        ConfigDraft draft;
        ConfigPageFlows flows(*context, draft);
        std::optional<Pane> selected;
        // The selection callbacks store into selected, so a click shows up as the pane the context
        // was told to select, not as this fixture's navigation log.
        PaneContext paneContext { *context, draft, flows, [&] { return selected; }, [&](std::optional<Pane> p) { selected = p; },
            [] { return std::optional<NodesIntent>(); }, [](std::optional<NodesIntent>) { } };
        for (const std::optional<Pane> pane : { std::optional(Pane::activity), std::optional<Pane>() }) {
            std::unique_ptr<QWidget> built(PanePages::build(pane, paneContext));
            auto *activity = qobject_cast<ActivityView *>(built.get());
            QVERIFY(activity);
            QTest::mouseClick(activity->rankingCard()->allRequests(), Qt::LeftButton);
            QCOMPARE(selected, std::optional(Pane::requests));
            // The selection is reset so the second build is checked on its own.
            selected.reset();
        }
    }

    void navigationWritesTheIntentFirst()
    {
        CoreStateInjector inject(core());
        ConfigSummary summary = core().config().summary();
        // With no proxies and no subscriptions injected before the page exists, the hero shows its
        // notice with the add buttons.
        summary.proxyCount = 0;
        summary.subscriptionCount = 0;
        inject.setSummary(summary);
        ActivityView &v = page();
        NoticeCard *notice = v.hero()->notice();
        QVERIFY(notice->isVisibleTo(&v));
        QTest::mouseClick(notice->findChild<QAbstractButton *>(u"activityAddNode"_s), Qt::LeftButton);
        QTest::mouseClick(notice->findChild<QAbstractButton *>(u"activityAddSubscription"_s), Qt::LeftButton);
        QTest::mouseClick(v.routeRow()->modeFact(), Qt::LeftButton);
        QTest::mouseClick(v.routeRow()->nodeFact(), Qt::LeftButton);
        // With nodes, the current node leads to the policies, and the notice goes.
        summary.proxyCount = 2;
        inject.setSummary(summary);
        QVERIFY(!notice->isVisibleTo(&v));
        QTest::mouseClick(v.routeRow()->nodeFact(), Qt::LeftButton);
        QTest::mouseClick(v.routeRow()->proxyFact(), Qt::LeftButton);
        QTest::mouseClick(v.rankingCard()->allRequests(), Qt::LeftButton);
        // Tracing the clicks: each add button writes its intent and then the nodes pane. The mode
        // fact leads to policy. The node fact leads to nodes with no nodes and to policy with two.
        // The proxy fact leads to overview, and all requests leads to requests.
        QCOMPARE(navigation,
            (QStringList { u"intent node"_s, u"pane nodes"_s, u"intent subscription"_s, u"pane nodes"_s, u"pane policy"_s,
                u"pane nodes"_s, u"pane policy"_s, u"pane overview"_s, u"pane requests"_s }));
        // None of these clicks runs a core action.
        QVERIFY(actions.calls.isEmpty());
    }

    void reloadOnlyWhileRunningAndIdle()
    {
        CoreStateInjector inject(core());
        inject.setState(CoreState::running());
        ActivityView &v = page();
        ActivityHero *hero = v.hero();
        RoundIconButton *reload = hero->reloadButton();
        auto *spinner = reload->findChild<SmallSpinner *>();
        QVERIFY(reload->isEnabled());
        QCOMPARE(reload->toolTip(), u"重载配置"_s);
        QTest::mouseClick(reload, Qt::LeftButton);
        QCOMPARE(actions.calls, QStringList { u"reload"_s });

        // While reloading, the button is disabled and the spinner shows. Both return once
        // reloading ends.
        inject.setReloading(true);
        QVERIFY(!reload->isEnabled());
        QVERIFY(spinner->isVisibleTo(hero));
        QVERIFY(hero->reloadSpinning());
        inject.setReloading(false);
        QVERIFY(reload->isEnabled());
        QVERIFY(!spinner->isVisibleTo(hero));

        // Setting the system proxy disables reload too, matching the takeover-busy rule.
        inject.setSettingSystemProxy(true);
        QVERIFY(!reload->isEnabled());
        inject.setSettingSystemProxy(false);
        QVERIFY(reload->isEnabled());

        // The failed state with an empty message comes last, so the hero's final state is what the
        // checks below read.
        for (const CoreState &state : { CoreState::stopped(), CoreState::starting(), CoreState::failed(QString()) }) {
            inject.setState(state);
            QVERIFY(!reload->isEnabled());
            QCOMPARE(reload->toolTip(), u"内核未运行，无法重载"_s);
        }
        // Failed with an empty message: the title over an empty detail line, in the failure colour.
        QCOMPARE(hero->title(), u"出错"_s);
        QCOMPARE(hero->detail(), QString());
        QCOMPARE(hero->detailLabel()->tone(), DS::ColorToken::fail);
    }

    // What an ended run measured is no state of a chain: its badge reads as untested (as the
    // tray's group rows of an ended run do), and the measurement shows again once a core runs.
    void chainCardOfAnEndedRun()
    {
        CoreStateInjector inject(core());
        inject.setState(CoreState::running());
        auto *chains = qobject_cast<ProxyChainCard *>(page().chainCard());
        QVERIFY(chains);
        QVERIFY(!chains->chains().isEmpty());
        const QString name = chains->chains().first().name;
        inject.setNodeLatencies({ { name, -1 } });
        LatencyBadge *badge = chains->badges().first();
        QCOMPARE(badge->look().text, u"失败"_s);
        QCOMPARE(badge->look().tone, DS::ColorToken::fail);

        for (const CoreState &ended : { CoreState::failed(u"内核被信号 9 (SIGKILL) 终止"_s), CoreState::stopped() }) {
            inject.setState(ended);
            QCOMPARE(badge->look().text, u"—"_s);
            QCOMPARE(badge->look().tone, DS::ColorToken::ink3);
        }
        inject.setState(CoreState::running());
        QCOMPARE(badge->look().text, u"失败"_s);
    }

    // The switch is the call to action exactly while no core runs under the application.
    void systemProxySwitchEmphasis()
    {
        CoreStateInjector inject(core());
        // With no root PID, coreRunning is false and the switch is primary. Setting a PID makes it
        // secondary, and clearing the PID makes it primary again.
        inject.setRootPID(std::nullopt);
        ActivityView &v = page();
        SystemProxyButton *button = v.hero()->systemProxyButton();
        QVERIFY(!core().coreRunning());
        QCOMPARE(button->kind(), CapsuleButton::Kind::primary);
        inject.setRootPID(4242);
        QVERIFY(core().coreRunning());
        QCOMPARE(button->kind(), CapsuleButton::Kind::secondary);
        inject.setRootPID(std::nullopt);
        QCOMPARE(button->kind(), CapsuleButton::Kind::primary);
    }

    void rankingRowsAndBars()
    {
        CoreStateInjector inject(core());
        inject.setConnections(repeated({ { u"c.test:443"_s, 2 }, { u"b.test:80"_s, 5 }, { u"a.test:443"_s, 5 } }));
        ActivityView &v = page();
        RequestRankingCard *card = v.rankingCard();
        QApplication::processEvents();
        QCOMPARE(card->ranking().entries,
            (QList<ActivityRules::RankEntry> { { u"a.test"_s, 5 }, { u"b.test"_s, 5 }, { u"c.test"_s, 2 } }));
        RankingRows *rows = card->rows();
        QVERIFY(rows->isVisibleTo(card));
        QVERIFY(!card->emptyShown());
        const double track = rows->width();
        QVERIFY(track > 100);
        // a.test and b.test have the top count of 5, so both fill the track. c.test gets 2/5, that
        // is 0.4 of the track.
        QCOMPARE(rows->barRect(0).width(), track);
        QCOMPARE(rows->barRect(1).width(), track);
        QCOMPARE(rows->barRect(2).width(), track * 0.4);

        // By policy: the same connections under their policies.
        QVERIFY(card->domainTab()->selected());
        QTest::mouseClick(card->policyTab(), Qt::LeftButton);
        QVERIFY(card->policyTab()->selected());
        QVERIFY(!card->domainTab()->selected());
        // All twelve connections have the default policy "Proxy", so the policy tab shows one
        // entry.
        QCOMPARE(card->ranking().entries, (QList<ActivityRules::RankEntry> { { u"Proxy"_s, 12 } }));

        // One beside ten thousand keeps a 3-wide bar.
        QList<Connection> many = repeated({ { u"big.test:443"_s, 10000 } });
        many.append(connection(u"small.test:443"_s, u"Other"_s));
        inject.setConnections(many);
        QApplication::processEvents();
        QCOMPARE(card->ranking().entries.size(), 2);
        QCOMPARE(rows->barRect(1).width(), 3.0);

        // Nothing recorded: the empty state under both tabs.
        inject.setConnections({});
        QApplication::processEvents();
        QVERIFY(card->emptyShown());
        QVERIFY(card->emptyState()->isVisibleTo(card));
        QVERIFY(!rows->isVisibleTo(card));
        // Its hint has the card's width: every line it wraps into is whole.
        QLabel *hint = nullptr;
        for (QLabel *label : card->emptyState()->findChildren<QLabel *>())
            if (label->text() == Localization::translate(ActivityPageTexts::noRequestsHint))
                hint = label;
        QVERIFY(hint);
        QCOMPARE(hint->width(), card->emptyState()->width());
        // A height at least heightForWidth means no wrapped line is cut off.
        QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
        QTest::mouseClick(card->domainTab(), Qt::LeftButton);
        QVERIFY(card->emptyShown());
        QCOMPARE(v.connectionsCard()->values().recorded, 0);
        QCOMPARE(v.connectionsCard()->values().rejected, 0);
    }

    void connectionStatistics()
    {
        CoreStateInjector inject(core());
        QList<Connection> list = repeated({ { u"a.test:443"_s, 3 } });
        list.append(connection(u"ads.test:443"_s, u"Reject"_s, u"REJECT"_s));
        list.append(connection(u"ads.test:80"_s, u"Reject"_s, u"reject"_s));
        inject.setConnections(list);
        // The third value, 17, is what the card shows as active. Recorded counts all five
        // connections, and only the exact "REJECT" outbound counts as rejected.
        inject.setTraffic(Traffic { 1, 2, 17 });
        ActivityView &v = page();
        QApplication::processEvents();
        const ConnectionsCard::Values values = v.connectionsCard()->values();
        QCOMPARE(values.active, 17);
        QCOMPARE(values.recorded, 5);
        QCOMPARE(values.rejected, 1);
        QCOMPARE(values.groups, core().routing().strategyGroups().size());
        inject.setTraffic(std::nullopt);
        QApplication::processEvents();
        // Without traffic, active falls back to 0.
        QCOMPARE(v.connectionsCard()->values().active, 0);
    }

    // A block redraws only when what it shows changed.
    void blocksStayWhenTheirValuesDoNot()
    {
        ActivityView &v = page();
        QApplication::processEvents();
        // The redraw counts are taken after events settle, so only the injections below can raise
        // them.
        const int hero = v.hero()->redraws();
        const int route = v.routeRow()->redraws();
        const int connections = v.connectionsCard()->redraws();
        const int ranking = v.rankingCard()->redraws();
        CoreStateInjector inject(core());

        // Traffic with the same count of open connections: nothing of these changes.
        Traffic traffic = core().live().traffic().value_or(Traffic {});
        traffic.up += 4096;
        traffic.down += 8192;
        inject.setTraffic(traffic);
        inject.setNodeLatencies({ { u"HK-01"_s, 42 } });
        inject.setSettingIPv6(true);
        // IPv6 is switched on and back off, ending where it started.
        inject.setSettingIPv6(false);
        // The same connections again.
        inject.setConnections(QList<Connection>(core().live().connections()));
        QApplication::processEvents();
        QCOMPARE(v.hero()->redraws(), hero);
        QCOMPARE(v.routeRow()->redraws(), route);
        QCOMPARE(v.connectionsCard()->redraws(), connections);
        QCOMPARE(v.rankingCard()->redraws(), ranking);

        // What they show: each redraws once.
        inject.setMode(u"global"_s);
        QCOMPARE(v.routeRow()->redraws(), route + 1);
        QCOMPARE(v.routeRow()->modeFact()->cell().value, u"全局代理"_s);
        QCOMPARE(v.hero()->redraws(), hero);
        inject.setState(CoreState::stopped());
        QCOMPARE(v.hero()->redraws(), hero + 1);
        QCOMPARE(v.hero()->title(), u"已停止"_s);
    }

    // In English the route's words are translated and the current outbound's name stays as
    // written, also a name that reads like an interface word.
    void routeNamesAsWritten()
    {
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        // The guard puts back no localizer on every exit, including a failed QCOMPARE that returns
        // early.
        const auto restore = qScopeGuard([] { Localization::install(nullptr); });
        CoreStateInjector inject(core());
        inject.setState(CoreState::running());
        // The outbound's name is the same as an interface word, yet it is shown as written and not
        // translated.
        inject.setGlobalRoute(GlobalRoute { u"自动选择"_s, { u"DIRECT"_s, u"自动选择"_s } });
        inject.setMode(u"global"_s);
        ActivityView &v = page();
        QCOMPARE(v.routeRow()->nodeFact()->cell().value, u"自动选择"_s);
        QVERIFY(!v.routeRow()->modeFact()->cell().value.contains(u"全局"_s));
        inject.setGlobalRoute(GlobalRoute { u"@订阅/group/自动选择"_s, { u"DIRECT"_s, u"@订阅/group/自动选择"_s } });
        // A reference through a group shows its first and last parts joined by " / ", followed by
        // the translated group label.
        QCOMPARE(v.routeRow()->nodeFact()->cell().value, u"订阅 / 自动选择 · Policy Groups"_s);
    }

    void gridOrColumnBySectionWidth_data()
    {
        QTest::addColumn<int>("visibleWidth");
        QTest::addColumn<bool>("grid");
        QTest::addColumn<int>("height");
        QTest::newRow("639") << 639 << false << 944;
        QTest::newRow("640") << 640 << true << 464;
    }
    void gridOrColumnBySectionWidth()
    {
        QFETCH(int, visibleWidth);
        QList<DashboardCard *> cards;
        for (int i = 0; i < 4; ++i)
            cards << new DashboardCard(u"卡片"_s, u"globe"_s);
        TrafficRequestsSection section(cards[0], cards[1], cards[2], cards[3]);
        // The cards stand visibleWidth wide between the shadow margins of the outer ones.
        const int m = Surfaces::shadowMargin;
        // The section is widened by one shadow margin on each side, so the cards' visible area is
        // exactly visibleWidth. The height is taken from heightForWidth at that width.
        section.resize(visibleWidth + 2 * m, section.heightForWidth(visibleWidth + 2 * m));
        section.show();
        QApplication::processEvents();
        QTEST(section.isGrid(), "grid");
        QRect visible;
        for (DashboardCard *card : cards)
            visible |= card->cardRect().toRect().translated(card->mapTo(&section, QPoint()));
        QTEST(visible.height(), "height");
        QCOMPARE(visible.width(), visibleWidth);
        // The page's order: in a column the first card is on top, in a grid the second beside it.
        QCOMPARE(cards[1]->y() > cards[0]->y(), !section.isGrid());
    }
};

// This test makes widgets, so it uses the GUI main.
PALVEX_TEST_MAIN(TestActivityView)
#include "tst_activityview.moc"
