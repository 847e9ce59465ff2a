// The policies page end to end: the reference core as a child on a profile with three groups and
// a proxy chain. The cards come in the core's order without the chain; making "Streaming" the
// default exit writes its FINAL rule, takes the entry off its card and clears an unrelated
// banner; a profile that can no longer be read opens no editor and sets no default exit, shows
// the read error and stays as it is. A node of a megabyte name chosen as the global exit holds
// in the core and shows cut in its middle.
#include "ui/pages/policies/PolicyView.h"

#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/GroupCard.h"
#include "ui/context/UiContext.h"
#include "ui/pages/policies/ExecutionCard.h"
#include "ui/pages/policies/GlobalOutboundPicker.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/Clock.h"

#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QStringList menuTitles(GroupSection *card)
{
    QStringList titles;
    if (!card)
        return { u"no card"_s };
    if (QMenu *menu = card->actionsMenu())
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                titles.append(action->text());
    return titles;
}

} // namespace

class TestPolicyViewE2E : public QObject, CoreFixture {
    Q_OBJECT

    IdleClipboard clipboard;

    static inline const QString threeGroups = u"[Proxy]\n"
                                              "HK-01 = ss, 127.0.0.1, 1, encrypt-method=aes-256-gcm, password=test\n"
                                              "JP-Tokyo = ss, 127.0.0.1, 2, encrypt-method=aes-256-gcm, password=test\n\n"
                                              "[Proxy Group]\n"
                                              "Proxy = select, Auto, HK-01, JP-Tokyo, DIRECT\n"
                                              "Auto = select, HK-01, JP-Tokyo\n"
                                              "Chain = relay, HK-01, JP-Tokyo\n"
                                              "Streaming = select, JP-Tokyo, HK-01\n\n"
                                              "[Rule]\nDOMAIN-SUFFIX,netflix.com,Streaming\nFINAL,Proxy\n"_s;

    // The core on a profile of `sections` after its [General] section.
    std::unique_ptr<Core> startCore(const QString &sections = threeGroups)
    {
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                      + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                      + u"\nloglevel = info\n\n"_s + sections)
                         .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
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
        PolicyView *view;
        Page(Core &core, Clipboard &clipboard) : actions(core), context { core, actions, clipboard }
        {
            window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
            view = new PolicyView(context, draft, window.get());
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(view);
            window->show();
        }
    };

    QStringList cardNames(PolicyView *view)
    {
        QStringList names;
        for (GroupSection *card : view->referencedCards() + view->unreferencedCards())
            names.append(card->group().group);
        return names;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        fakes->durations = CoreDurations {}.scaledDown(4);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
    }

    void cleanup() { tearDown(); }

    void makeDefaultWritesTheFinalRule()
    {
        const auto core = startCore();
        Page page(*core, clipboard);
        PolicyView *view = page.view;
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(cardNames(view), (QStringList { u"Proxy"_s, u"Auto"_s, u"Streaming"_s }), 15000);
        QVERIFY(!view->card(u"Chain"_s));
        QVERIFY(menuTitles(view->card(u"Streaming"_s)).contains(u"设为默认出口"_s));
        QVERIFY(!menuTitles(view->card(u"Proxy"_s)).contains(u"设为默认出口"_s));

        core->setLastActionError(u"an unrelated failure"_s);
        const int reads = view->textReads();
        view->card(u"Streaming"_s)->actionsMenu()->actions().at(
            menuTitles(view->card(u"Streaming"_s)).indexOf(u"设为默认出口"_s))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(profile).contains("FINAL,Streaming"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::nullopt, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(view->textReads() > reads, 20000);
        QCOMPARE(view->organization().defaultPolicy(), std::optional<QString>(u"Streaming"_s));
        // The groups come back from the reloaded core; nothing uses the old default exit now.
        QTRY_COMPARE_WITH_TIMEOUT(cardNames(view), (QStringList { u"Auto"_s, u"Streaming"_s }), 15000);
        view->setShowUnused(true);
        QCOMPARE(view->unreferencedCards().value(0)->group().group, u"Proxy"_s);
        QTRY_VERIFY(!menuTitles(view->card(u"Streaming"_s)).contains(u"设为默认出口"_s));
        QTRY_VERIFY(menuTitles(view->card(u"Proxy"_s)).contains(u"设为默认出口"_s));
        QVERIFY(!TestSupport::readFile(profile).contains("FINAL,Proxy"));

        core->run().stop();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 15000);
    }

    void unreadableProfileStartsNothing()
    {
        const auto core = startCore();
        Page page(*core, clipboard);
        PolicyView *view = page.view;
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(view->card(u"Streaming"_s), 15000);
        const QByteArray before = TestSupport::readFile(profile);

        // No permission (root reads everything, so an undecodable byte stands in for it there).
        QByteArray broken = before;
        broken.append("\n# \xff\xfe\n");
        TestSupport::writeFile(profile, broken);
        GroupSection *card = view->card(u"Streaming"_s);
        card->actionsMenu()->actions().at(menuTitles(card).indexOf(u"编辑策略组"_s))->trigger();
        QVERIFY(!view->sheet());
        QVERIFY(!view->editing());
        QVERIFY(core->lastActionError());
        QVERIFY(!core->lastActionError()->isEmpty());
        core->setLastActionError(std::nullopt);
        view->makeDefault(u"Streaming"_s);
        QVERIFY(core->lastActionError());
        QCOMPARE(TestSupport::readFile(profile), broken);

        core->run().stop();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 15000);
    }

    // A node whose name is a megabyte long chosen in the global exit picker: the core takes the
    // request (three megabytes once escaped), the choice holds in the core and on the page, and
    // the picker's button shows the name cut in its middle.
    void megabyteGlobalExitFromThePicker()
    {
        const QString node = u"Far "_s + QString((1 << 20) / 3, u'香') + u" End"_s; // a megabyte in UTF-8
        const auto core = startCore(u"[Proxy]\nHK-01 = ss, 127.0.0.1, 1, encrypt-method=aes-256-gcm, password=test\n"_s + node
                                    + u" = ss, 127.0.0.1, 2, encrypt-method=aes-256-gcm, password=test\n\n"
                                      "[Proxy Group]\nProxy = select, HK-01, "_s
                                    + node + u"\n\n[Rule]\nFINAL,Proxy\n"_s);
        Page page(*core, clipboard);
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 15000);
        page.context.commands.routing.changeMode(u"global"_s);
        QTRY_VERIFY_WITH_TIMEOUT(core->routing().mode() == u"global"_s && !core->routing().changingMode(), 15000);
        GlobalOutboundPicker *picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = page.view->executionCard()->picker()) && picker->button()->isEnabled()
                                     && picker->route().options.contains(node),
                                 15000);
        QCOMPARE(picker->route().selected, u"Proxy"_s);

        picker->open();
        GlobalOutboundOption *row = nullptr;
        for (GlobalOutboundOption *candidate : picker->panel()->rows())
            if (candidate->name() == node)
                row = candidate;
        QVERIFY(row);
        row->click();
        QVERIFY(core->routing().changingGlobalRoute());
        QTRY_VERIFY_WITH_TIMEOUT(!core->routing().changingGlobalRoute(), 20000);
        QCOMPARE(core->lastActionError().value_or(QString()).left(200), QString());
        QVERIFY(QCoro::waitFor(core->api()->globalRoute()).selected == node); // QCOMPARE would print megabytes

        picker = page.view->executionCard()->picker();
        QVERIFY(picker);
        QVERIFY(picker->route().selected == node);
        const QString shown = picker->button()->text();
        QVERIFY2(shown.size() <= BoundedElide::nameLimit + 1 && shown.startsWith(u"Far "_s) && shown.endsWith(u" End"_s),
                 qPrintable(shown.left(200)));

        core->run().stop();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 15000);
    }
};

PALVEX_TEST_MAIN(TestPolicyViewE2E)
#include "tst_policyviewe2e.moc"
