// The rules page end to end: the reference core as a child on the showcase's groups and four
// rules answers the route test, the page marks the core's rule; stopped, the page matches offline;
// a core that refuses the test shows the failure with the core's message.
#include "ui/pages/rules/RouteTesterCard.h"
#include "ui/pages/rules/RuleTable.h"
#include "ui/pages/rules/RuleTableModel.h"
#include "ui/pages/rules/RuleView.h"

#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/OutboundTag.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/Clock.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each test starts the reference core with hooks through CoreFixture and drives a RuleView through
// CoreCommands, so route tests reach that core. Timeouts are long to allow the core to start and
// stop.
class TestRuleViewE2E : public QObject, CoreFixture {
    Q_OBJECT

    IdleClipboard clipboard;

    // The showcase's nodes, groups and rules on listeners of this run, without its subscriptions.
    std::unique_ptr<Core> startCore()
    {
        const QString showcase = QString::fromUtf8(TestSupport::readFile(Showcase::fixtureDirectory() + u"/Work.conf"_s));
        // Cuts one section from its "[Name]" header up to and including the newline before the
        // next header, or to the end of the file for the last section.
        const auto section = [&](const QString &name) {
            const qsizetype start = showcase.indexOf(u'[' + name + u']');
            const qsizetype end = showcase.indexOf(u"\n["_s, start + 1);
            return showcase.mid(start, end < 0 ? -1 : end - start + 1);
        };
        // Both listeners take free loopback ports, so each run gets its own.
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                         + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                         + u"\nloglevel = info\n\n"_s + section(u"Proxy"_s) + u"\n"_s + section(u"Proxy Group"_s)
                         + u"\n"_s + section(u"Rule"_s))
                .toUtf8());
        // Points the defaults at the profile just written, so the core loads it.
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // Uses the real system clock in place of the fake one.
        services.clock = std::make_shared<SystemClock>();
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        core->run().start(false);
        return core;
    }

    struct Page {
        CoreCommands actions;
        UiContext context;
        ConfigDraft draft;
        std::unique_ptr<QWidget> window;
        RuleView *view;
        // The context refers to the actions member, which is declared first and so is built before
        // it.
        Page(Core &core, Clipboard &clipboard) : actions(core), context { core, actions, clipboard }
        {
            window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
            // No loader is passed, and navigation requests are ignored.
            view = new RuleView(context, draft, [](std::optional<Pane>) { }, nullptr, window.get());
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(view);
            window->show();
        }
        void test(const QString &target)
        {
            view->tester()->field()->setText(target);
            Q_EMIT view->tester()->field()->textEdited(target);
            view->check();
            // A generous timeout, since the answer comes from a real core.
            QTRY_VERIFY_WITH_TIMEOUT(!view->testing(), 20000);
        }
    };

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        // Durations are cut to a quarter, but the exit and kill waits get 10 s each so a slow stop
        // does not fail the test.
        fakes->durations = CoreDurations {}.scaledDown(4);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
    }

    void cleanup() { tearDown(); }

    void coreThenOffline()
    {
        const auto core = startCore();
        Page page(*core, clipboard);
        RuleView *view = page.view;
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 15000);
        QTRY_VERIFY(view->rulesLoaded());
        QCOMPARE(view->countText(), u"规则 (4)"_s);
        QTRY_COMPARE(view->tester()->modeLabel()->text(), u"内核判定"_s);

        // The target carries a port, and the core still matches it by host.
        page.test(u"www.netflix.com:443"_s);
        QVERIFY2(view->result(), qPrintable(view->error().value_or(QString())));
        QCOMPARE(view->result()->rule, u"DOMAIN-SUFFIX,netflix.com"_s);
        QCOMPARE(view->result()->policy, u"Streaming"_s);
        QCOMPARE(view->result()->outbound, u"JP-Tokyo"_s); // the group's selected node
        QCOMPARE(view->tester()->resultTag()->name(), u"JP-Tokyo"_s);
        QCOMPARE(view->table()->model()->hitIds(), QList<int> { 2 });
        QVERIFY(!view->offline());

        // Stopped: the result goes, the page matches offline.
        core->run().stop();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 15000);
        QTRY_VERIFY(!view->result());
        // The mode label switches to offline matching once the core has stopped.
        QCOMPARE(view->tester()->modeLabel()->text(), u"离线匹配"_s);
        page.test(u"a.test"_s);
        // Offline, FINAL takes a.test, and its policy doubles as the outbound.
        QCOMPARE(view->result(), std::optional(RouteResult { u"a.test"_s, u"FINAL"_s, u"Proxy"_s, u"Proxy"_s }));
        QVERIFY(view->tester()->offlineNote()->isVisible());
        QCOMPARE(view->table()->model()->hitIds(), QList<int> { 4 });
    }

    void refusedTest()
    {
        // For the life of this object, the hooked core answers the route request with HTTP status
        // 500.
        TestSupport::ScopedEnv status("PALVEX_TEST_HTTP_STATUS", "route=500");
        const auto core = startCore();
        Page page(*core, clipboard);
        RuleView *view = page.view;
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 15000);
        page.test(u"www.netflix.com"_s);
        QVERIFY(!view->result());
        // The core's message follows the page's fixed heading after a newline.
        QCOMPARE(view->error(), std::optional(u"规则测试失败\ntest hook 500"_s));
        QVERIFY(view->tester()->errorText());
        // Stops the core and waits for it before the fixture is torn down.
        core->run().stop();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 15000);
    }
};

PALVEX_TEST_MAIN(TestRuleViewE2E)
#include "tst_ruleviewe2e.moc"
