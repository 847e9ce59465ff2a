// The policies page on the showcase Core with scripted operations: the search and the two lists,
// folding in and out of a search and across pages and Cores, the refresh triggers and what they
// read and parse, make-default and its banner, an unreadable profile, the execution card's modes,
// paths and notes, and the global exit picker's search and choices.
#include "ui/pages/policies/ExecutionCard.h"
#include "ui/pages/policies/GlobalOutboundPicker.h"
#include "ui/pages/policies/PolicyGroupSaveSheet.h"
#include "ui/pages/policies/PolicyPageRules.h"
#include "ui/pages/policies/PolicyReferencesSheet.h"
#include "ui/pages/policies/PolicyView.h"

#include "config/ConfigDraft.h"
#include "config/PolicyGroupCollapseState.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "ui/kit/AppActivation.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QFileInfo>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Group names of the cards, in the order given.
QStringList names(const QList<GroupSection *> &cards)
{
    QStringList result;
    for (const GroupSection *card : cards)
        result.append(card->group().group);
    return result;
}

QStringList names(const QList<PolicyGroup> &groups)
{
    QStringList result;
    for (const PolicyGroup &group : groups)
        result.append(group.group);
    return result;
}

// Labels of a path's chips, in order.
QStringList labels(const QList<PathChip *> &chips)
{
    QStringList result;
    for (const PathChip *chip : chips)
        result.append(chip->label());
    return result;
}

// findChildren searches recursively, so nested labels are collected too.
QStringList texts(const QWidget *widget)
{
    QStringList result;
    for (const TokenLabel *label : widget->findChildren<TokenLabel *>())
        result.append(label->text());
    return result;
}

// Fields after selected are left empty, and each option carries no extra data.
PolicyGroup group(const QString &name, const QString &type, const QString &selected, const QStringList &options)
{
    PolicyGroup g { name, type, selected, {}, {}, {}, {}, {} };
    for (const QString &option : options)
        g.options.append({ option, std::nullopt, std::nullopt });
    return g;
}

} // namespace

// actions lives across tests, so init clears its record. showcase, context, draft and the window
// are rebuilt on every run.
class TestPolicyView : public QObject {
    Q_OBJECT

    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ConfigDraft> draft;
    std::unique_ptr<QWidget> window;

    Core &core() { return *showcase->core; }
    // A fresh injector on each call, always bound to the current showcase Core.
    CoreStateInjector inject() { return CoreStateInjector(core()); }

    // Replacing window deletes the previous page together with any sheet it had open. The view
    // fills the new window with no margins.
    PolicyView *makePage()
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
        auto *view = new PolicyView(*context, *draft, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        return view;
    }

    // The showcase's groups with one that nothing uses.
    void addSpare()
    {
        // Appended after the showcase groups. Nothing references Spare, so the page lists it
        // apart.
        QList<PolicyGroup> groups = core().routing().groups();
        groups.append(group(u"Spare"_s, u"select"_s, u"HK-01"_s, { u"HK-01"_s, u"SG-01"_s }));
        inject().setGroups(groups);
    }

    // Answers what the sheet asked for (its node catalog), then dismisses it.
    void dismiss(PolicyView *view)
    {
        // release returns true while it completed something, so the loop drains every waiting
        // operation before the sheet is rejected.
        while (actions.release()) { }
        QApplication::processEvents();
        view->sheet()->reject();
    }

    // Reads whatever file Core currently points at, at the time of the call.
    QString profileText() { return QString::fromUtf8(TestSupport::readFile(core().config().configPath())); }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        context = std::make_unique<UiContext>(UiContext { core(), actions, clipboard });
        draft = std::make_unique<ConfigDraft>();
        // Cleared here because actions outlives each test.
        actions.calls.clear();
        actions.expectedTexts.clear();
    }

    void cleanup()
    {
        // Operations still waiting end while their views live (an open sheet loads its catalog).
        while (actions.release(u"cleanup"_s)) { }
        // Lets the released completions reach their views before the window goes. The second
        // processEvents, after the reset, runs the deferred deletions.
        QApplication::processEvents();
        window.reset();
        QApplication::processEvents();
        draft.reset();
        context.reset();
        showcase.reset();
    }

    void searchKeepsGroupsByTheirLabels_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("kept");
        // The three groups, in input order; every kept list keeps this order.
        const QStringList all { u"Proxy"_s, u"@Sub/group/Media"_s, u"Streaming"_s };
        QTest::newRow("empty") << QString() << all;
        QTest::newRow("spaces") << u"   "_s << all;
        QTest::newRow("own name, any case") << u"prOXY"_s << QStringList { u"Proxy"_s };
        QTest::newRow("an option's label") << u"tokyo"_s << QStringList { u"Streaming"_s };
        // The option's reference is shown with %20 decoded as a space, and the search matches that
        // shown label.
        QTest::newRow("decoded node of an option") << u"hk 01"_s << QStringList { u"@Sub/group/Media"_s };
        QTest::newRow("imported group's source") << u"sub / media"_s << QStringList { u"@Sub/group/Media"_s };
        QTest::newRow("imported group's mark") << u"策略组"_s << QStringList { u"@Sub/group/Media"_s };
        // The search reads the labels only, so text found only in a raw reference matches nothing.
        QTest::newRow("never the raw reference") << u"group/"_s << QStringList {};
        QTest::newRow("nothing") << u"zzz"_s << QStringList {};
    }
    void searchKeepsGroupsByTheirLabels()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, kept);
        const QList<PolicyGroup> groups {
            group(u"Proxy"_s, u"select"_s, u"Auto"_s, { u"Auto"_s, u"DIRECT"_s }),
            group(u"@Sub/group/Media"_s, u"select"_s, u"@Sub/HK%2001"_s, { u"@Sub/HK%2001"_s }),
            group(u"Streaming"_s, u"select"_s, u"JP-Tokyo"_s, { u"JP-Tokyo"_s }),
        };
        QCOMPARE(names(PolicyPageRules::visibleGroups(groups, filter)), kept);
    }

    void copyNamesAvoidTakenNames()
    {
        // A subscription reference becomes its readable "source / name" label, followed by the
        // copy suffix.
        QCOMPARE(PolicyPageRules::copyName(u"@My%20Sub/group/Media"_s, {}), u"My Sub / Media 副本"_s);
        // When the plain copy name is taken, numbering starts at 2. With 2 also taken, it moves to
        // 3 on the next line.
        QCOMPARE(PolicyPageRules::copyName(u"Airport"_s, { u"Airport 副本"_s }), u"Airport 副本 2"_s);
        QCOMPARE(PolicyPageRules::copyName(u"Airport"_s, { u"Airport 副本"_s, u"Airport 副本 2"_s }),
                 u"Airport 副本 3"_s);
    }

    void cardsInCoreOrderWithUnusedGroupsApart()
    {
        addSpare();
        PolicyView *view = makePage();
        // Cards follow Core's order. Spare, used by nothing, stays hidden until the toggle is
        // used, though the subtitle still counts it among the 4.
        QCOMPARE(names(view->referencedCards()), (QStringList { u"Proxy"_s, u"Auto"_s, u"Streaming"_s }));
        QVERIFY(view->unreferencedCards().isEmpty());
        QVERIFY(view->unusedToggle());
        QCOMPARE(view->card(u"Proxy"_s)->headerTexts().contains(u"默认出口"_s), true);
        QCOMPARE(view->lists().usage.value(u"Spare"_s), u"未引用"_s);
        QCOMPARE(view->header()->subtitle(), u"Work · 4 个策略组"_s);

        // The default exit offers no make-default; own groups edit, none copies.
        if (QMenu *menu = view->card(u"Proxy"_s)->actionsMenu())
            for (QAction *action : menu->actions())
                QVERIFY(action->text() != u"设为默认出口"_s);
        bool offersDefault = false;
        for (QAction *action : view->card(u"Streaming"_s)->actionsMenu()->actions())
            offersDefault = offersDefault || action->text() == u"设为默认出口"_s;
        QVERIFY(offersDefault);

        // A click on the toggle reveals the unused list.
        QTest::mouseClick(view->unusedToggle(), Qt::LeftButton);
        QCOMPARE(names(view->unreferencedCards()), QStringList { u"Spare"_s });
        view->setShowUnused(false);
        QVERIFY(view->unreferencedCards().isEmpty());

        // A search always shows its unused matches.
        view->setFilter(u"sg-01"_s);
        // Only Spare has SG-01 here, yet the referenced cards stay listed while Spare appears even
        // with the toggle off.
        QCOMPARE(names(view->referencedCards()), (QStringList { u"Proxy"_s, u"Auto"_s, u"Streaming"_s }));
        QCOMPARE(names(view->unreferencedCards()), QStringList { u"Spare"_s });

        // Relays are never cards.
        QList<PolicyGroup> groups = core().routing().groups();
        groups.append(group(u"Chain"_s, u"relay"_s, QString(), { u"HK-01"_s, u"JP-Tokyo"_s }));
        inject().setGroups(groups);
        view->setFilter(QString());
        // Relay groups never become cards.
        QVERIFY(!view->card(u"Chain"_s));
    }

    void emptyStatesAndLoading()
    {
        inject().setGroups({});
        inject().setCatalogGroups({});
        inject().setLoadingCatalog(true);
        PolicyView *view = makePage();
        // While the catalogue loads, the page shows the indicator instead of an empty state.
        QVERIFY(view->loadingIndicator()->isVisible());
        QVERIFY(!view->emptyState());

        inject().setLoadingCatalog(false);
        QVERIFY(!view->loadingIndicator()->isVisible());
        QVERIFY(view->emptyState());
        QVERIFY(texts(view->emptyState()).contains(u"还没有策略组"_s));

        // A profile the core refuses has groups nobody can list: the page says so, and offers no
        // first group; a search still says it found nothing.
        inject().setCatalogError(u"line 3: unknown policy Nowhere"_s);
        inject().setCatalogUnreadable(true);
        QVERIFY(texts(view->emptyState()).contains(u"无法读取当前配置"_s));
        QVERIFY(!texts(view->emptyState()).contains(u"还没有策略组"_s));
        QVERIFY(!view->emptyState()->findChild<CapsuleButton *>());
        view->setFilter(u"x"_s);
        QVERIFY(texts(view->emptyState()).contains(u"没有匹配的策略组"_s));
        view->setFilter(QString());
        inject().setCatalogUnreadable(false);
        inject().setCatalogError(std::nullopt);
        QVERIFY(texts(view->emptyState()).contains(u"还没有策略组"_s));

        // With Spare present, a search that matches nothing offers a clear button. Clicking it
        // empties both the filter and the field, and the empty state disappears.
        addSpare();
        view->setFilter(u"nothing here"_s);
        QVERIFY(texts(view->emptyState()).contains(u"没有匹配的策略组"_s));
        auto *clear = view->emptyState()->findChild<CapsuleButton *>();
        QVERIFY(clear);
        clear->click();
        QCOMPARE(view->filter(), QString());
        QCOMPARE(view->searchField()->text(), QString());
        QVERIFY(!view->emptyState());
    }

    void foldingPersistsPerProfileOutsideASearch()
    {
        PolicyView *view = makePage();
        const QString path = core().config().configPath();
        QVERIFY(view->isExpanded(u"Proxy"_s));
        view->card(u"Proxy"_s)->expandButton()->click();
        QVERIFY(!view->isExpanded(u"Proxy"_s));
        // The fold is stored in Core's defaults, keyed by group name and profile path.
        QVERIFY(PolicyGroupCollapseState::load(core().defaults()).isCollapsed(u"Proxy"_s, path));

        // A new page, then a new Core on the same defaults.
        view = makePage();
        QVERIFY(!view->card(u"Proxy"_s)->expanded());
        window.reset();
        {
            // A separate Core on the same defaults and profiles directory, configured by
            // Showcase::apply. It sees the same fold, and only for Proxy.
            Core again(core().defaults(), showcase->fakes.paths.profilesDirectory, std::nullopt, false,
                       showcase->fakes.services());
            Showcase::apply(again, showcase->fakes.paths.profilesDirectory);
            UiContext otherContext { again, actions, clipboard };
            PolicyView other(otherContext, *draft);
            QVERIFY(!other.isExpanded(u"Proxy"_s));
            QVERIFY(other.isExpanded(u"Auto"_s));
        }

        // Another profile file has its own folding.
        view = makePage();
        // Under another path nothing is folded. Pointing back restores Proxy's fold.
        inject().setConfigPath(path + u".other"_s);
        QVERIFY(view->isExpanded(u"Proxy"_s));
        inject().setConfigPath(path);
        QVERIFY(!view->isExpanded(u"Proxy"_s));

        // A search folds only for itself and unfolds again as it changes.
        view->setFilter(u"a"_s);
        QVERIFY(view->isExpanded(u"Proxy"_s));
        view->card(u"Auto"_s)->expandButton()->click();
        QVERIFY(!view->isExpanded(u"Auto"_s));
        QVERIFY(!PolicyGroupCollapseState::load(core().defaults()).isCollapsed(u"Auto"_s, path));
        view->setFilter(u"au"_s);
        // Changing the search drops the folds made under the previous one, and nothing is written
        // to the stored state.
        QVERIFY(view->searchCollapsed().isEmpty());
        QVERIFY(view->card(u"Auto"_s)->expanded());
        view->setFilter(QString());
        // Once the search is cleared, the stored fold for Proxy applies again.
        QVERIFY(!view->card(u"Proxy"_s)->expanded());

        // Data that does not decode folds nothing.
        core().defaults().setData(PolicyGroupCollapseState::defaultsKey, "{not json"_ba);
        QVERIFY(view->isExpanded(u"Proxy"_s));

        // A refresh of every card reads the stored folding once, however many cards there are.
        view->setShowUnused(true);
        QVERIFY(view->referencedCards().size() + view->unreferencedCards().size() > 1);
        const int reads = view->foldingReads();
        view->setShowUnused(false);
        QCOMPARE(view->foldingReads(), reads + 1);
    }

    // Built and shown at once, the page has read its profile once; shown again after a hide, it
    // reads it anew (the file may have changed meanwhile).
    void showingAgainReadsAgain()
    {
        PolicyView *view = makePage();
        QApplication::processEvents();
        // One read and one parse when the page is built and shown at once.
        QCOMPARE(view->textReads(), 1);
        QCOMPARE(view->textParses(), 1);
        view->hide();
        view->show();
        QCOMPARE(view->textReads(), 2);
        // A second read of unchanged text skips the parse.
        QCOMPARE(view->textParses(), 1); // the same text
    }

    void triggersReadTheProfileOnce()
    {
        PolicyView *view = makePage();
        QApplication::processEvents();
        int reads = view->textReads();
        const int parses = view->textParses();
        QCOMPARE(parses, 1);
        // The first read also hands the text to the draft.
        QCOMPARE(draft->text(), profileText());

        Q_EMIT view->activation()->becameActive();
        QCOMPARE(view->textReads(), ++reads);
        inject().setReloading(true);
        // Starting a reload reads nothing; its end reads once, on the next line.
        QCOMPARE(view->textReads(), reads); // only the end of a reload reads
        inject().setReloading(false);
        QCOMPARE(view->textReads(), ++reads);
        QCOMPARE(view->textParses(), parses); // the same text is not parsed again

        // The task: a new run state reads and, while stopped, loads the catalog.
        inject().setState(Core::State::stopped());
        QCOMPARE(view->textReads(), ++reads);
        // A stopped Core also starts an unforced catalogue load, which stays waiting until it is
        // released.
        QTRY_VERIFY(actions.waiting().contains(u"loadNodeCatalog false"_s));
        inject().setState(Core::State::running());
        QCOMPARE(view->textReads(), ++reads);

        // A changed file is parsed again and the draft hears of it.
        TestSupport::writeFile(core().config().configPath(), (profileText() + u"\n# edited\n"_s).toUtf8());
        Q_EMIT view->activation()->becameActive();
        QCOMPARE(view->textParses(), parses + 1);
        QVERIFY(draft->text().endsWith(u"# edited\n"_s));
    }

    // Unsaved edits of a profile that a switch made elsewhere left behind: the page's reads of the
    // active profile leave them as they are; edits of the active profile itself are kept as before.
    void draftOfAnotherProfileIsKept()
    {
        const QString home = QFileInfo(core().config().configPath()).path() + u"/Home.conf"_s;
        // The draft belongs to Home.conf, not the active profile, and holds an unsaved edit.
        draft->refresh(home, u"[General]\n"_s);
        draft->setText(u"[General]\n# mine\n"_s);
        PolicyView *view = makePage();
        const int reads = view->textReads();
        Q_EMIT view->activation()->becameActive();
        QCOMPARE(view->textReads(), reads + 1);
        // The page's read of the active profile leaves the other profile's draft, path, text and
        // saved text untouched.
        QCOMPARE(draft->path(), home);
        QCOMPARE(draft->text(), u"[General]\n# mine\n"_s);
        QCOMPARE(draft->saved(), u"[General]\n"_s);

        draft->refresh(core().config().configPath(), profileText());
        // The draft now holds an unsaved edit of the active profile itself. An activation keeps
        // the edit instead of overwriting it with the file.
        draft->setText(profileText() + u"# mine\n"_s);
        Q_EMIT view->activation()->becameActive();
        QCOMPARE(draft->text(), profileText() + u"# mine\n"_s);
        QCOMPARE(draft->path(), core().config().configPath());
    }

    void makeDefaultReportsInTheBannerAndReadsAgain()
    {
        PolicyView *view = makePage();
        core().setLastActionError(u"an unrelated failure"_s);
        const int reads = view->textReads();
        view->makeDefault(u"Streaming"_s);
        QCOMPARE(actions.waiting(), QStringList { u"makeDefaultPolicy Streaming "_s + core().config().configPath() });
        QCOMPARE(actions.expectedTexts.value(0), profileText());
        QVERIFY(actions.release());
        // Completion makes the page read the profile again and clears the unrelated error left in
        // the banner.
        QTRY_COMPARE(view->textReads(), reads + 1);
        QCOMPARE(core().lastActionError(), std::nullopt);

        // A page gone meanwhile: the failure still reaches the banner.
        view->makeDefault(u"Auto"_s);
        // The window and page are gone before the failure is released. The message must still
        // reach Core's banner state.
        window.reset();
        QVERIFY(actions.release(u"当前配置或策略组已变化，请刷新后重试"_s));
        QTRY_COMPARE(core().lastActionError(), std::optional<QString>(u"当前配置或策略组已变化，请刷新后重试"_s));
    }

    void unreadableProfileStartsNothing()
    {
        PolicyView *view = makePage();
        const QString before = draft->text();
        // Writes bytes that do not read as a valid profile.
        TestSupport::writeFile(core().config().configPath(), "[General]\n\xff\xfe broken\n"_ba);
        Q_EMIT view->activation()->becameActive();
        QCOMPARE(draft->text(), before); // the draft is not told the profile is empty
        // The page's own text goes empty while the draft keeps its previous text.
        QCOMPARE(view->text(), QString());

        view->makeDefault(u"Streaming"_s);
        // Nothing is sent to Core; an error message is set instead.
        QCOMPARE(actions.calls, QStringList {});
        QVERIFY(core().lastActionError());
        QVERIFY(!core().lastActionError()->isEmpty());
    }

    void editOpensTheLineAsTheFileHoldsIt()
    {
        PolicyView *view = makePage();
        // The first menu action is the edit entry.
        view->card(u"Streaming"_s)->actionsMenu()->actions().first()->trigger(); // "编辑策略组"
        QVERIFY(view->editing());
        QVERIFY(qobject_cast<PolicyGroupSaveSheet *>(view->sheet()));
        QCOMPARE(view->editing()->group.name, u"Streaming"_s);
        // Members come from the group's line in the file as written, not from the live options.
        QCOMPARE(view->editing()->group.members, (QStringList { u"JP-Tokyo"_s, u"SG-01"_s, u"US-West"_s }));
        QCOMPARE(view->editing()->originalName, std::optional<QString>(u"Streaming"_s));
        QCOMPARE(view->editing()->text, profileText());
        QCOMPARE(view->editing()->path, core().config().configPath());
        QCOMPARE(names(view->editing()->knownGroups), names(core().routing().policyGroups()));

        // Dismissing clears the request and reads the profile again (the window's activation
        // may read it too on a platform that reports one).
        const int reads = view->textReads();
        // The request is cleared by the sheet's dismissal. The count is compared with ">" because
        // an activation may add reads.
        dismiss(view);
        QVERIFY(!view->editing());
        QVERIFY(view->textReads() > reads);

        // A group gone from the file meanwhile: a blank new group.
        view->edit(u"Gone"_s);
        // A name with no line in the file opens a blank select group with no original name.
        QTRY_VERIFY(view->editing());
        QCOMPARE(view->editing()->group.name, QString());
        QCOMPARE(view->editing()->group.type, u"select"_s);
        QVERIFY(view->editing()->group.members.isEmpty());
        QCOMPARE(view->editing()->originalName, std::nullopt);
        dismiss(view);

        // The header's button is gated on Core's profile flag; the sheet opens blank.
        QVERIFY(view->newButton()->isEnabled());
        inject().setReloading(true);
        QVERIFY(!view->newButton()->isEnabled());
        inject().setReloading(false);
        // Waits for the previous sheet to be deleted before opening a new one.
        QTRY_VERIFY(!view->sheet());
        view->newButton()->click();
        QVERIFY(view->editing());
        QCOMPARE(view->editing()->group.name, QString());
    }

    void copyProposesAFreeName()
    {
        QList<PolicyGroup> groups = core().routing().groups();
        groups.append(group(u"@My%20Sub/group/Media"_s, u"select"_s, u"@My%20Sub/HK"_s, { u"@My%20Sub/HK"_s }));
        inject().setGroups(groups);
        PolicyView *view = makePage();
        // The QCOMPARE and QVERIFY macros return on failure, so they are wrapped in void lambdas
        // inside this lambda, which returns a QString.
        const auto copyName = [&] {
            view->copy(u"@My%20Sub/group/Media"_s);
            [&] { QVERIFY(view->editing()); }();
            const QString name = view->editing()->group.name;
            [&] { QCOMPARE(view->editing()->originalName, std::nullopt); }();
            dismiss(view);
            // Lets the dismissed sheet finish before the next copy opens a sheet.
            QApplication::processEvents();
            return name;
        };
        // An imported group offers a copy, never an edit (nothing uses it: it is listed apart).
        view->setShowUnused(true);
        QVERIFY(view->card(u"@My%20Sub/group/Media"_s));
        QStringList titles;
        for (QAction *action : view->card(u"@My%20Sub/group/Media"_s)->actionsMenu()->actions())
            titles.append(action->text());
        QVERIFY(titles.contains(u"复制为我的组…"_s));
        QVERIFY(!titles.contains(u"编辑策略组"_s));

        QCOMPARE(copyName(), u"My Sub / Media 副本"_s);
        // Taken by the profile's entries, then by a live group.
        TestSupport::writeFile(core().config().configPath(),
                               profileText().replace(u"[Subscription]"_s, u"My Sub / Media 副本 = select, DIRECT\n\n[Subscription]"_s).toUtf8());
        QCOMPARE(copyName(), u"My Sub / Media 副本 2"_s);
        groups.append(group(u"My Sub / Media 副本 2"_s, u"select"_s, u"DIRECT"_s, { u"DIRECT"_s }));
        inject().setGroups(groups);
        // A live group holding the "2" name pushes the proposal to 3.
        QCOMPARE(copyName(), u"My Sub / Media 副本 3"_s);
    }

    void referencesCarryTheTextReadNow()
    {
        PolicyView *view = makePage();
        view->references(u"Streaming"_s, true);
        QVERIFY(view->reference());
        QVERIFY(qobject_cast<PolicyReferencesSheet *>(view->sheet()));
        QCOMPARE(view->reference()->name, u"Streaming"_s);
        QVERIFY(view->reference()->linkRule);
        QCOMPARE(view->reference()->text, profileText());
        // The organization is built from the text just read, with Proxy as its default policy.
        QCOMPARE(view->reference()->organization.defaultPolicy(), std::optional<QString>(u"Proxy"_s));
        dismiss(view);
        QVERIFY(!view->reference());

        // Unreadable: nothing opens, the banner says why.
        TestSupport::writeFile(core().config().configPath(), "\xff\xfe"_ba);
        view->references(u"Streaming"_s, false);
        view->edit(u"Streaming"_s);
        view->copy(u"Streaming"_s);
        QVERIFY(!view->sheet());
        QVERIFY(core().lastActionError());
    }

    void outboundPaths_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("global");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QList<PolicyGroup>>("groups");
        QTest::addColumn<QStringList>("path");
        // Only FINAL decides a rule-mode path. The rows without it fall back to DIRECT.
        const QString finalProxy = u"[Rule]\nFINAL,Proxy\n"_s;
        const QList<PolicyGroup> subscription {
            group(u"Proxy"_s, u"select"_s, u"@Sub/JP%20Tokyo"_s, { u"@Sub/HK"_s, u"@Sub/JP%20Tokyo"_s }) };
        QTest::newRow("direct") << u"direct"_s << QString() << finalProxy << subscription << QStringList { u"DIRECT"_s };
        QTest::newRow("rule, a subscription node")
            << u"rule"_s << QString() << finalProxy << subscription << QStringList { u"Proxy"_s, u"@Sub/JP%20Tokyo"_s };
        QTest::newRow("unknown mode reads as rule")
            << u"weird"_s << QString() << finalProxy << subscription << QStringList { u"Proxy"_s, u"@Sub/JP%20Tokyo"_s };
        QTest::newRow("global")
            << u"global"_s << u"Proxy"_s << QString() << subscription << QStringList { u"Proxy"_s, u"@Sub/JP%20Tokyo"_s };
        QTest::newRow("no FINAL") << u"rule"_s << QString() << QString() << subscription << QStringList { u"DIRECT"_s };
        QTest::newRow("load-balance")
            << u"rule"_s << QString() << finalProxy
            << QList<PolicyGroup> { group(u"Proxy"_s, u"load-balance"_s, u"A"_s, { u"A"_s }) }
            << QStringList { u"Proxy"_s, u"按连接分配"_s };
        QTest::newRow("smart") << u"rule"_s << QString() << finalProxy
                               << QList<PolicyGroup> { group(u"Proxy"_s, u"smart"_s, u"A"_s, { u"A"_s }) }
                               << QStringList { u"Proxy"_s, u"按目标站点智能选择"_s };
        QTest::newRow("relay") << u"rule"_s << QString() << finalProxy
                               << QList<PolicyGroup> { group(u"Proxy"_s, u"select"_s, u"Chain"_s, { u"Chain"_s }),
                                                       group(u"Chain"_s, u"relay"_s, QString(), { u"A"_s, u"B"_s }) }
                               << QStringList { u"Proxy"_s, u"Chain"_s, u"A"_s, u"B"_s };
        QTest::newRow("cycle") << u"rule"_s << QString() << finalProxy
                               << QList<PolicyGroup> { group(u"Proxy"_s, u"select"_s, u"Other"_s, { u"Other"_s }),
                                                       group(u"Other"_s, u"select"_s, u"Proxy"_s, { u"Proxy"_s }) }
                               << QStringList { u"Proxy"_s, u"Other"_s, u"循环引用"_s };
    }
    void outboundPaths()
    {
        QFETCH(QString, mode);
        QFETCH(QString, global);
        QFETCH(QString, profile);
        QFETCH(QList<PolicyGroup>, groups);
        QFETCH(QStringList, path);
        const PolicyOrganization organization(StructuredConfig(profile), groups, {});
        QCOMPARE(organization.outboundPath(mode, global), path);
    }

    void executionCardFollowsModeAndRunState()
    {
        PolicyView *view = makePage();
        ExecutionCard *card = view->executionCard();
        inject().setMode(u"direct"_s);
        // In direct mode the path is a single DIRECT chip, marked as last, and there is no global
        // picker.
        QCOMPARE(labels(card->pathView()->chips()), QStringList { u"DIRECT"_s });
        QVERIFY(card->pathView()->chips().constLast()->isLast());
        QCOMPARE(card->noteText(), u"直接连接模式不经过策略组"_s);
        QVERIFY(card->modeControl()->isEnabled());
        QVERIFY(!card->picker());

        // Rule: the default exit's chain, the node accented.
        inject().setMode(u"rule"_s);
        QCOMPARE(labels(card->pathView()->chips()), (QStringList { u"Proxy"_s, u"Auto"_s, u"HK-01"_s }));
        QCOMPARE(card->noteText(), u"未命中专用规则的流量走默认出口"_s);
        QCOMPARE(card->modeControl()->selection().toString(), u"rule"_s);

        // A pick goes to Core; the control shows Core's mode.
        QTest::mouseClick(card->modeControl(), Qt::LeftButton, {}, card->modeControl()->segmentRect(0).center());
        QCOMPARE(actions.calls, QStringList { u"setMode direct"_s });

        inject().setMode(u"something new"_s);
        // An unknown mode from Core reads as rule, just as in outboundPaths.
        QCOMPARE(card->modeControl()->selection().toString(), u"rule"_s);

        // Stopped: no switching, the path still shown.
        inject().setState(Core::State::stopped());
        // A stopped Core disables switching but still shows the path.
        QVERIFY(!card->modeControl()->isEnabled());
        QCOMPARE(card->noteText(), u"内核未启动，可先编辑策略组和测速"_s);
        QVERIFY(!card->pathView()->chips().isEmpty());
    }

    void globalExitPicker()
    {
        // The route's selection is Proxy, and the options list what the picker offers.
        inject().setGlobalRoute(GlobalRoute { u"Proxy"_s, { u"DIRECT"_s, u"@Sub/HK%2001"_s, u"Proxy"_s } });
        inject().setMode(u"global"_s);
        PolicyView *view = makePage();
        ExecutionCard *card = view->executionCard();
        GlobalOutboundPicker *picker = card->picker();
        QVERIFY(picker);
        QCOMPARE(card->noteText(), u"全局模式：所有流量走所选全局出口"_s);
        QCOMPARE(labels(card->pathView()->chips()), (QStringList { u"Proxy"_s, u"Auto"_s, u"HK-01"_s }));

        GlobalOutboundPanel *panel = picker->panel();
        // The checks cover the filtered options, the count badge, the rows and whether the empty
        // text is visible. All must agree for each filter.
        const auto shows = [&](const QString &filter, const QStringList &expected) {
            panel->setFilter(filter);
            QCOMPARE(picker->options(), expected);
            QCOMPARE(panel->countBadge()->text(), QString::number(expected.size()));
            QCOMPARE(panel->rows().size(), expected.size());
            QCOMPARE(panel->emptyText()->isVisibleTo(panel), expected.isEmpty());
        };
        // A search of only spaces keeps every option.
        shows(u"  "_s, { u"DIRECT"_s, u"@Sub/HK%2001"_s, u"Proxy"_s });
        shows(u"nothing"_s, {});
        QCOMPARE(panel->emptyText()->text(), u"没有匹配的节点"_s);
        shows(u"hk"_s, { u"@Sub/HK%2001"_s });
        // The raw reference's source text is not searched, so "Sub" matches nothing.
        shows(u"Sub"_s, {});
        shows(u"direct"_s, { u"DIRECT"_s });
        // DIRECT is also found by its localized label.
        shows(u"本机直连"_s, { u"DIRECT"_s });

        // Typing filters the rows the route made: the same rows come back as the search clears.
        panel->setFilter(QString());
        const QList<GlobalOutboundOption *> made = panel->rows();
        panel->setFilter(u"h"_s);
        panel->setFilter(u"hk"_s);
        // Rows are reused rather than rebuilt: the filtered row is the same object as the second
        // one made, and clearing the filter gives back the identical list.
        QCOMPARE(panel->rows(), QList<GlobalOutboundOption *>{ made.at(1) });
        panel->setFilter(QString());
        QCOMPARE(panel->rows(), made);

        // Every opening starts with an empty search; the selected one still calls and closes.
        picker->open();
        // Each opening clears any earlier search.
        QCOMPARE(panel->filter(), QString());
        QVERIFY(picker->presented());
        GlobalOutboundOption *selected = nullptr;
        for (GlobalOutboundOption *row : panel->rows())
            if (row->isSelected())
                selected = row;
        QVERIFY(selected);
        QCOMPARE(selected->name(), u"Proxy"_s);
        selected->click();
        // Clicking the already selected row still sends selectGlobal and closes the panel.
        QCOMPARE(actions.calls, QStringList { u"selectGlobal Proxy"_s });
        QVERIFY(!picker->presented());

        // Without the routing gate the button does nothing.
        inject().setChangingMode(true);
        QVERIFY(!picker->button()->isEnabled());
        picker->open();
        QVERIFY(!picker->presented());
    }

    // A subscription's node of a megabyte name as the global exit: the button, the rows and their
    // tooltips hold both ends of it, the pop-up opens at once and the search still reads the
    // whole name.
    void megabyteExitStaysBounded()
    {
        // Each run of x is 1 << 19 = 524288 characters. "needle" sits in the middle, far from both
        // kept ends.
        const QString node = u"Far"_s + QString(1 << 19, u'x') + u"needle"_s + QString(1 << 19, u'x') + u"End"_s;
        const QString reference = u"@Sub/"_s + node;
        inject().setGlobalRoute(GlobalRoute { reference, { u"DIRECT"_s, reference, u"Proxy"_s } });
        inject().setMode(u"global"_s);
        PolicyView *view = makePage();
        GlobalOutboundPicker *picker = view->executionCard()->picker();
        QVERIFY(picker);
        const auto bounded = [](const QString &text) {
            // Elided text is at most nameLimit characters plus one for the ellipsis, and keeps the
            // first and last few characters.
            return text.size() <= BoundedElide::nameLimit + 1 && text.startsWith(u"Far"_s) && text.endsWith(u"End"_s);
        };
        QVERIFY(bounded(picker->button()->text()));
        QVERIFY(bounded(picker->button()->toolTip()));
        QVERIFY(picker->button()->sizeHint().width() <= GlobalOutboundPicker::buttonMaximumWidth);
        picker->open();
        QVERIFY(picker->presented());
        GlobalOutboundOption *row = picker->panel()->rows().at(1);
        QCOMPARE(row->name(), reference);
        QVERIFY(row->isSelected());
        QVERIFY(bounded(row->text()));
        QVERIFY(bounded(row->toolTip()));
        // The row wraps to a bounded height instead of growing with the name.
        QVERIFY(row->heightForWidth(360) < 100);
        UiTestSupport::render(picker->panel());
        picker->panel()->setFilter(u"needle"_s);
        // The search still reads the full name, so a middle fragment elided from every label finds
        // the row.
        QCOMPARE(picker->options(), QStringList { reference });
    }
};

PALVEX_TEST_MAIN(TestPolicyView)
#include "tst_policyview.moc"
