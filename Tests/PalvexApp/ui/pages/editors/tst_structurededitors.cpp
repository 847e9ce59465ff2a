// The rule and policy-group tables of the configuration page: the click rules of the selection,
// the apply steps of the three sheets on fixture drafts (placement, names, snapshots, renames),
// delete and move with their refusals, the selection kept valid across the draft's changes, and
// the card's toolbar, warning, error line and sheets.
#include "ui/pages/editors/ConfigBatchEditSheet.h"
#include "ui/pages/editors/EditorTable.h"
#include "ui/pages/editors/EditorTableView.h"
#include "ui/pages/editors/EditorToolbar.h"
#include "ui/pages/editors/RuleConfigSheet.h"
#include "ui/pages/editors/StructuredConfigEditors.h"
#include "ui/pages/editors/StructuredEditorState.h"
#include "ui/pages/policies/GroupConfigSheet.h"

#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

using Selection = StructuredEditorState::Selection;

namespace {

// Line indices: rules 1 to 5 are rows 1, 2, 3, 5 and 6 (a comment on line 4).
const QString rules = u"[Rule]\n"
                      "DOMAIN,a.com,DIRECT\n"
                      "DOMAIN,b.com,DIRECT\n"
                      "DOMAIN,c.com,DIRECT\n"
                      "# kept here\n"
                      "DOMAIN,d.com,DIRECT\n"
                      "FINAL,DIRECT\n"_s;

const QString groupDraft = u"[Proxy]\n"
                        "HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=x\n"
                        "JP = ss, jp.example.com, 8388, encrypt-method=aes-256-gcm, password=x\n"
                        "[Proxy Group]\n"
                        "Auto = url-test, HK, JP\n"
                        "Pick = select, Auto, HK\n"
                        "Chain = relay, HK, JP\n"
                        "Spare = select, JP\n"
                        "Home = subnet, default=Pick, TYPE:wired=DIRECT\n"
                        "[Subscription]\n"
                        "Feed = policy-path=https://feed.example.com/nodes, update-interval=86400\n"
                        "[Rule]\n"
                        "DOMAIN,a.com,Pick\n"
                        "FINAL,Auto\n"_s;

// Returns the index of the first line whose text matches exactly, or -1 if none does. The tests
// use these indices directly as row ids and as anchors.
int lineOf(const StructuredConfig &document, const QString &text)
{
    for (qsizetype i = 0; i < document.lines.size(); ++i)
        if (document.lines[i].text == text)
            return int(i);
    return -1;
}

// Serialises the draft's parsed rule entries in document order, so comments and unparsed lines are
// left out. On the rules fixture it yields five strings.
QStringList ruleLines(const ConfigDraft &draft)
{
    QStringList lines;
    for (const StructuredConfig::RuleEntry &entry : draft.document().rules())
        lines.append(entry.value.serialised());
    return lines;
}

} // namespace

// Each test gets a fresh core, context, draft and window from init, and cleanup destroys them
// again. CoreFixture supplies setUp, makeCore and tearDown.
class TestStructuredEditors : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    // Scripted actions hold requests until the test releases them, which lets groupSheet see and
    // answer the catalogue request.
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    // The one draft shared by every state and editor in a test. Tests call setText on it directly
    // to stand for edits made in the text editor.
    std::unique_ptr<ConfigDraft> draft;
    // Owns the page and, through it, the editor, so resetting it destroys the editor as well.
    std::unique_ptr<QWidget> window;

    // Builds the editor edge to edge in a fresh page, so the toolbar's width follows the window's
    // width. The default width of 980 keeps the toolbar on one line in card.
    StructuredConfigEditors *makeEditor(const QString &section, QSize size = {980, 620})
    {
        // Resetting destroys any window left from an earlier call, together with its editor.
        window.reset(UiTestSupport::makePage(DS::Scheme::light, size));
        auto *editor = new StructuredConfigEditors(*context, *draft, section, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(editor);
        window->show();
        // Lets layout, visibility and deferred updates settle before the caller's first assertion.
        QApplication::processEvents();
        return editor;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // The core is started on a minimal profile, because these tests work on the draft rather
        // than on the running profile.
        setUp(CoreProgram::placeholder, "[Rule]\nFINAL,DIRECT\n");
        core = makeCore();
        // The context holds a reference to *core, so it must be built after makeCore and destroyed
        // before the core.
        context = std::make_unique<UiContext>(UiContext{*core, actions, clipboard});
        draft = std::make_unique<ConfigDraft>();
    }

    void cleanup()
    {
        // Teardown runs in reverse dependency order: the editor refers to the context and the
        // draft, and the context refers to the core.
        window.reset();
        draft.reset();
        context.reset();
        core.reset();
        tearDown();
    }

    // Each row starts from a selection and an anchor, clicks one id among the table rows 2, 3, 5,
    // 7 and 9, and checks both the resulting set and the resulting anchor.
    void selectRow_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<std::optional<int>>("anchor");
        QTest::addColumn<int>("id");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<std::optional<int>>("expectedAnchor");

        // A default-constructed flag set means no modifier is held.
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers both = Qt::ShiftModifier | Qt::ControlModifier;
        // Rows 2, 3, 5, 7, 9.
        QTest::newRow("plain click") << QList<int>{3, 5} << std::optional<int>(3) << 7 << none << QList<int>{7}
                                     << std::optional<int>(7);
        // Ctrl toggles the clicked row into the set, and the anchor moves to that row.
        QTest::newRow("ctrl adds") << QList<int>{3} << std::optional<int>(3) << 7 << ctrl << QList<int>{3, 7}
                                   << std::optional<int>(7);
        // Ctrl toggles 3 out of {3, 7} and leaves {7}, yet the anchor still moves to 3.
        QTest::newRow("ctrl removes, still the anchor")
            << QList<int>{3, 7} << std::optional<int>(7) << 3 << ctrl << QList<int>{7} << std::optional<int>(3);
        // Shift covers the table rows from anchor 3 to 7 in table order, which gives {3, 5, 7},
        // and keeps the anchor.
        QTest::newRow("shift extends from the anchor")
            << QList<int>{3} << std::optional<int>(3) << 7 << shift << QList<int>{3, 5, 7} << std::optional<int>(3);
        // From anchor 7 up to 2 the range is {2, 3, 5, 7}. Plain shift replaces the selection, so
        // the earlier 9 is dropped.
        QTest::newRow("shift upwards replaces the selection")
            << QList<int>{7, 9} << std::optional<int>(7) << 2 << shift << QList<int>{2, 3, 5, 7} << std::optional<int>(7);
        // With no anchor, shift behaves like a plain click and sets the anchor to the clicked row.
        QTest::newRow("shift without an anchor is a click")
            << QList<int>{} << std::optional<int>() << 5 << shift << QList<int>{5} << std::optional<int>(5);
        // Shift+ctrl joins the range from 3 to 5, which is {3, 5}, to the existing {9}, and the
        // anchor stays at 3.
        QTest::newRow("shift+ctrl adds the range")
            << QList<int>{9} << std::optional<int>(3) << 5 << both << QList<int>{3, 5, 9} << std::optional<int>(3);
        // With no anchor, shift+ctrl falls back to a toggle: 3 leaves {3, 5}, and the anchor
        // becomes 3.
        QTest::newRow("shift+ctrl without an anchor toggles")
            << QList<int>{3, 5} << std::optional<int>() << 3 << both << QList<int>{5} << std::optional<int>(3);
        // Anchor 4 is not among the table's ids, so shift falls back to a plain click.
        QTest::newRow("an anchor that is no row any more")
            << QList<int>{4} << std::optional<int>(4) << 5 << shift << QList<int>{5} << std::optional<int>(5);
        // With a stale anchor, shift+ctrl falls back to a ctrl toggle and adds 5 to {9}.
        QTest::newRow("an anchor that is no row, with ctrl")
            << QList<int>{9} << std::optional<int>(4) << 5 << both << QList<int>{5, 9} << std::optional<int>(5);
    }

    // selectRow is a pure static function, so it is called directly with the table's id list and
    // no draft.
    void selectRow()
    {
        QFETCH(QList<int>, selected);
        QFETCH(std::optional<int>, anchor);
        QFETCH(int, id);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QList<int>, expected);
        QFETCH(std::optional<int>, expectedAnchor);
        // The list is converted to a set because Selection stores its rows as a QSet.
        const Selection current{QSet<int>(selected.cbegin(), selected.cend()), anchor};
        const Selection next = StructuredEditorState::selectRow(current, {2, 3, 5, 7, 9}, id, modifiers);
        QCOMPARE(next.rows, QSet<int>(expected.cbegin(), expected.cend()));
        QCOMPARE(next.anchor, expectedAnchor);
    }

    // New entries land where they belong, in one write each; the selection is emptied.
    void addsEntries()
    {
        // The lines run [General] 0, loglevel 1, [Rule] 2, a.com 3, FINAL 4 and FINAL,REJECT 5, so
        // the selection below sits on the a.com rule.
        draft->setText(u"[General]\nloglevel = info\n[Rule]\nDOMAIN,a.com,DIRECT\nFINAL,DIRECT\nFINAL,REJECT\n"_s);
        StructuredEditorState state(*draft, StructuredEditorState::ruleSection);
        state.setSelection({{3}, 3});
        QSignalSpy writes(draft.get(), &ConfigDraft::textChanged);
        ConfigRule rule;
        rule.value = u"new.example"_s;
        // A ConfigRule with only its value set is written as DOMAIN-SUFFIX with DIRECT, as the
        // expected lines show. ruleEdit(nullopt) asks for a new rule.
        QCOMPARE(state.applyRule(state.ruleEdit(std::nullopt), rule), std::nullopt);
        QCOMPARE(writes.size(), 1);
        // The new rule lands after a.com and ahead of both FINAL lines, not at the end of the
        // section.
        QCOMPARE(ruleLines(*draft), (QStringList{u"DOMAIN,a.com,DIRECT"_s, u"DOMAIN-SUFFIX,new.example,DIRECT"_s,
                                                 u"FINAL,DIRECT"_s, u"FINAL,REJECT"_s}));
        QCOMPARE(state.selection(), Selection());

        // A draft without [Rule] gets the section.
        draft->setText(u"[General]\nloglevel = info\n"_s);
        // The same state object keeps working after setText and appends the missing [Rule] section
        // after [General].
        QCOMPARE(state.applyRule(state.ruleEdit(std::nullopt), rule), std::nullopt);
        QCOMPARE(draft->text(), u"[General]\nloglevel = info\n[Rule]\nDOMAIN-SUFFIX,new.example,DIRECT\n"_s);

        // An edited rule keeps its line.
        draft->setText(rules);
        QCOMPARE(state.applyRule(state.ruleEdit(2), rule), std::nullopt);
        QCOMPARE(draft->document().lines[2].text, u"DOMAIN-SUFFIX,new.example,DIRECT"_s);

        // A new group goes after the last entry of [Proxy Group].
        draft->setText(u"[Proxy Group]\nA = select, DIRECT\n[Rule]\nFINAL,A\n"_s);
        // This second state on the same draft shows the group section.
        StructuredEditorState groups(*draft, StructuredEditorState::groupSection);
        // A new group request arrives pre-filled with the type select.
        ConfigGroup group = groups.groupEdit(std::nullopt).group;
        QCOMPARE(group.type, u"select"_s);
        group.name = u"B"_s;
        group.members = {u"DIRECT"_s};
        QCOMPARE(groups.applyGroup(groups.groupEdit(std::nullopt), group), std::nullopt);
        QCOMPARE(draft->document().groups().last().value.name, u"B"_s);
        // The lines are [Proxy Group] 0, A 1 and [Rule], so B is inserted at index 2 before
        // [Rule], and its id is that line index.
        QCOMPARE(draft->document().groups().last().id, 2);
    }

    void groupNames_data()
    {
        // A nullopt in edited means a new group; otherwise lineOf finds the group being edited.
        QTest::addColumn<std::optional<QString>>("edited"); // the line of that text, none for a new group
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        // Built-in policies, [Proxy] nodes, subscriptions, relay chains and other groups all count
        // as taken names.
        QTest::newRow("DIRECT") << std::optional<QString>() << u"DIRECT"_s << true;
        QTest::newRow("REJECT") << std::optional<QString>() << u"REJECT"_s << true;
        QTest::newRow("a [Proxy] node") << std::optional<QString>() << u"HK"_s << true;
        QTest::newRow("a [Subscription] line") << std::optional<QString>() << u"Feed"_s << true;
        QTest::newRow("a chain") << std::optional<QString>() << u"Chain"_s << true;
        QTest::newRow("a group") << std::optional<QString>() << u"Spare"_s << true;
        // Renaming Spare to the name of another group collides.
        QTest::newRow("another group's name") << std::optional<QString>(u"Spare = select, JP"_s) << u"Pick"_s << true;
        // The comparison is case-sensitive, so lowercase direct is free.
        QTest::newRow("case counts") << std::optional<QString>() << u"direct"_s << false;
        // A group may keep its own name when it is edited, and its line is then rewritten in
        // place.
        QTest::newRow("a group's own name") << std::optional<QString>(u"Spare = select, JP"_s) << u"Spare"_s << false;
        QTest::newRow("a free name") << std::optional<QString>() << u"Video"_s << false;
    }

    void groupNames()
    {
        QFETCH(std::optional<QString>, edited);
        QFETCH(QString, name);
        QFETCH(bool, taken);
        draft->setText(groupDraft);
        StructuredEditorState state(*draft, StructuredEditorState::groupSection);
        const std::optional<int> line = edited ? std::optional<int>(lineOf(draft->document(), *edited)) : std::nullopt;
        const StructuredEditorState::GroupEdit request = state.groupEdit(line);
        ConfigGroup group = request.group;
        group.name = name;
        // Fixing the members makes the written line predictable: the name followed by " = select,
        // JP, HK".
        group.members = {u"JP"_s, u"HK"_s};
        const std::optional<QString> answer = state.applyGroup(request, group);
        if (taken) {
            QCOMPARE(answer, StructuredEditorState::nameTaken);
            // A refusal leaves the draft's text identical, byte for byte.
            QCOMPARE(draft->text(), groupDraft);
        } else {
            QCOMPARE(answer, std::nullopt);
            QVERIFY(draft->text().contains(name + u" = select, JP, HK"_s));
        }
    }

    // Renaming a group in the table takes its references along: rules, members, defaults.
    void renameRewritesReferences()
    {
        draft->setText(groupDraft);
        StructuredEditorState state(*draft, StructuredEditorState::groupSection);
        const StructuredEditorState::GroupEdit request = state.groupEdit(lineOf(draft->document(), u"Pick = select, Auto, HK"_s));
        ConfigGroup group = request.group;
        group.name = u"Chosen"_s;
        QCOMPARE(state.applyGroup(request, group), std::nullopt);
        const QString text = draft->text();
        QVERIFY(text.contains(u"Chosen = select, Auto, HK\n"_s));
        QVERIFY(text.contains(u"Home = subnet, default=Chosen, TYPE:wired=DIRECT\n"_s));
        QVERIFY(text.contains(u"DOMAIN,a.com,Chosen\n"_s));
        // policies() no longer lists the old name, so no line still declares it.
        QVERIFY(!draft->document().policies().contains(u"Pick"_s));

        // A member and the default rule follow as well.
        const StructuredEditorState::GroupEdit auto_ = state.groupEdit(lineOf(draft->document(), u"Auto = url-test, HK, JP"_s));
        group = auto_.group;
        group.name = u"Fastest"_s;
        QCOMPARE(state.applyGroup(auto_, group), std::nullopt);
        // Pick has already been renamed Chosen, so its member Auto now appears as Fastest.
        QVERIFY(draft->text().contains(u"Chosen = select, Fastest, HK\n"_s));
        QVERIFY(draft->text().contains(u"FINAL,Fastest\n"_s));
    }

    // Every sheet refuses once the draft moved on under it, writing nothing.
    void staleSnapshots()
    {
        // All three requests are captured before the draft changes, and each carries its own
        // snapshot.
        draft->setText(groupDraft);
        StructuredEditorState groups(*draft, StructuredEditorState::groupSection);
        const auto groupRequest = groups.groupEdit(std::nullopt);
        StructuredEditorState rulesState(*draft, StructuredEditorState::ruleSection);
        const auto ruleRequest = rulesState.ruleEdit(std::nullopt);
        rulesState.setSelection({{lineOf(draft->document(), u"DOMAIN,a.com,Pick"_s)}, std::nullopt});
        const auto batchRequest = rulesState.batchEdit();

        // Appending a comment touches no entry, yet it is enough to make every snapshot stale.
        const QString moved = groupDraft + u"# typed\n"_s;
        draft->setText(moved);
        ConfigGroup group = groupRequest.group;
        group.name = u"New"_s;
        group.members = {u"HK"_s};
        QCOMPARE(groups.applyGroup(groupRequest, group), StructuredEditorState::draftChanged);
        ConfigRule rule;
        rule.value = u"x.com"_s;
        QCOMPARE(rulesState.applyRule(ruleRequest, rule), StructuredEditorState::draftChanged);
        BatchPatch patch;
        patch.policy = u"DIRECT"_s;
        QCOMPARE(rulesState.applyBatch(batchRequest, patch), StructuredEditorState::draftChanged);
        // None of the three refused applies wrote anything.
        QCOMPARE(draft->text(), moved);
    }

    // A batch edit replaces lines in place and keeps the rows selected; a refusal changes nothing.
    void batchKeepsSelection()
    {
        draft->setText(rules);
        StructuredEditorState state(*draft, StructuredEditorState::ruleSection);
        // Rows 2 and 5 of the rules fixture are b.com and d.com.
        state.setSelection({{2, 5}, 2});
        const auto request = state.batchEdit();
        // The request records the selected ids and the section name without brackets.
        QCOMPARE(request.ids, (QSet<int>{2, 5}));
        QCOMPARE(request.section, u"Rule"_s);
        BatchPatch patch;
        patch.policy = u"REJECT"_s;
        QCOMPARE(state.applyBatch(request, patch), std::nullopt);
        QCOMPARE(ruleLines(*draft), (QStringList{u"DOMAIN,a.com,DIRECT"_s, u"DOMAIN,b.com,REJECT"_s, u"DOMAIN,c.com,DIRECT"_s,
                                                 u"DOMAIN,d.com,REJECT"_s, u"FINAL,DIRECT"_s}));
        // Both the rows and the anchor survive a successful batch edit.
        QCOMPARE(state.selection(), (Selection{{2, 5}, 2}));

        const QString before = draft->text();
        // Nowhere is neither a built-in policy nor a name defined in this draft, so validation
        // fails.
        patch.policy = u"Nowhere"_s;
        // The validation message is returned to the caller as the refusal.
        QCOMPARE(state.applyBatch(state.batchEdit(), patch),
                 u"请填写有效字段；字段不能包含换行，测试间隔必须为非负整数"_s);
        QCOMPARE(draft->text(), before);
    }

    // A referenced group is not deleted: text, rows and selection stay, and the error shows until
    // a click; an unreferenced one goes with the selection.
    void deleteRefusedThenDone()
    {
        // Pick is referenced and Spare is not, so this checks that the delete is all or nothing.
        draft->setText(groupDraft);
        StructuredEditorState state(*draft, StructuredEditorState::groupSection);
        const int pick = lineOf(draft->document(), u"Pick = select, Auto, HK"_s);
        const int spare = lineOf(draft->document(), u"Spare = select, JP"_s);
        state.setSelection({{pick, spare}, pick});
        // One referenced row is enough to refuse the whole delete, so Spare is kept as well.
        state.deleteSelected();
        QCOMPARE(draft->text(), groupDraft);
        QCOMPARE(state.selection(), (Selection{{pick, spare}, pick}));
        QCOMPARE(state.batchError(), u"所选策略组仍被规则或其他策略组引用，请先修改引用"_s);
        state.setSelection({{spare}, spare}); // a check box keeps it
        QVERIFY(state.batchError());
        // A plain click on Spare replaces the selection with {Spare} and clears the error.
        state.selectRow(spare, Qt::NoModifier);
        QCOMPARE(state.batchError(), std::nullopt);

        state.deleteSelected();
        // Spare's name appears only on its own line in groupDraft, so no match anywhere means the
        // line is gone.
        QVERIFY(!draft->text().contains(u"Spare"_s));
        QCOMPARE(state.selection(), Selection());
        QCOMPARE(state.batchError(), std::nullopt);
    }

    // Rows 2 and 4 of 5 move up to places 1 and 3 past the comment, which stays where it is; the
    // anchor is the upper one.
    void moveUp()
    {
        // The lines are a.com 1, b.com 2, c.com 3, the comment 4, d.com 5 and FINAL 6.
        draft->setText(rules);
        StructuredEditorState state(*draft, StructuredEditorState::ruleSection);
        // The anchor starts on the lower row, 5.
        state.setSelection({{2, 5}, 5});
        QVERIFY(state.canMove(-1));
        // b.com swaps with a.com. d.com moves past the comment into c.com's place at 3, and c.com
        // drops to 5.
        state.move(-1);
        QCOMPARE(draft->text(), u"[Rule]\nDOMAIN,b.com,DIRECT\nDOMAIN,a.com,DIRECT\nDOMAIN,d.com,DIRECT\n# kept here\n"
                                "DOMAIN,c.com,DIRECT\nFINAL,DIRECT\n"_s);
        QCOMPARE(state.selection(), (Selection{{1, 3}, 1}));
        // Row 1 is now selected and is the top row, so the selection can no longer move up.
        QVERIFY(!state.canMove(-1));
        QVERIFY(state.canMove(+1));

        // The rule above the final one moves below it.
        state.setSelection({{5}, 5});
        // c.com swaps with FINAL, so the FINAL rule is not pinned to the end.
        state.move(+1);
        QCOMPARE(ruleLines(*draft).last(), u"DOMAIN,c.com,DIRECT"_s);
        QCOMPARE(state.selection(), (Selection{{6}, 6}));
        // Row 6 is the last row, so the selection can no longer move down.
        QVERIFY(!state.canMove(+1));
    }

    // The selection follows the draft: the table's own edits keep valid rows, any other change
    // empties it, and another section starts afresh.
    void selectionAcrossChanges()
    {
        draft->setText(rules);
        StructuredEditorState state(*draft, StructuredEditorState::ruleSection);
        state.setSelection({{1, 2}, 1});
        // Typing a line on top shifts every line index, so the old ids no longer name the same
        // rules, and the selection is cleared.
        draft->setText(u"# a line typed on top\n"_s + rules);
        QCOMPARE(state.selection(), Selection());

        // The table's own edit keeps the rows that are still rows.
        draft->setText(rules);
        state.setSelection({{2, 3}, 3});
        // The patch sets only the policy; the other fields are left empty.
        QCOMPARE(state.applyBatch(state.batchEdit(), BatchPatch{u"REJECT"_s, {}, {}, {}, {}}), std::nullopt);
        QCOMPARE(state.selection(), (Selection{{2, 3}, 3}));

        // The rules fixture has no [Proxy Group] section, so the group view starts with no rows
        // and no selection.
        state.setSection(StructuredEditorState::groupSection);
        QCOMPARE(state.selection(), Selection());
        QCOMPARE(state.ids(), QList<int>());

        // A refused delete's error also goes with the section.
        draft->setText(groupDraft);
        // Auto is referenced by Pick and by FINAL, so this delete is refused.
        state.setSelection({{lineOf(draft->document(), u"Auto = url-test, HK, JP"_s)}, std::nullopt});
        state.deleteSelected();
        QVERIFY(state.batchError());
        // Switching section clears the refusal's error along with the selection.
        state.setSection(StructuredEditorState::ruleSection);
        QCOMPARE(state.batchError(), std::nullopt);
    }

    // Lines the table cannot show keep their place through every edit and keep the warning;
    // proxy chains are no such lines.
    void unparsedLinesStay()
    {
        draft->setText(groupDraft);
        StructuredEditorState groups(*draft, StructuredEditorState::groupSection);
        QVERIFY(!groups.hasUnparsedLines());
        // The relay line is neither shown as a row nor counted as unparsed.
        QVERIFY(!groups.ids().contains(lineOf(draft->document(), u"Chain = relay, HK, JP"_s)));

        // The unparsed line sits on index 2, between a.com on 1 and b.com on 3.
        draft->setText(u"[Rule]\nDOMAIN,a.com,DIRECT\nnot a rule at all\nDOMAIN,b.com,DIRECT\nFINAL,DIRECT\n"_s);
        StructuredEditorState state(*draft, StructuredEditorState::ruleSection);
        QVERIFY(state.hasUnparsedLines());
        state.setSelection({{3}, 3});
        state.move(-1);
        QCOMPARE(draft->text(), u"[Rule]\nDOMAIN,b.com,DIRECT\nnot a rule at all\nDOMAIN,a.com,DIRECT\nFINAL,DIRECT\n"_s);
        state.setSelection({{1}, 1});
        state.deleteSelected();
        QCOMPARE(draft->document().lines[1].text, u"not a rule at all"_s);
        QVERIFY(state.hasUnparsedLines());
    }

    // The card: the count, the summary with its link, the edit button's title, the move buttons,
    // the toolbar's arrangement by width, the error line and the warning.
    void card()
    {
        // Rows are a.com 1, b.com 3 and FINAL 4, so the count is 3, and the broken line raises the
        // warning.
        draft->setText(u"[Rule]\nDOMAIN,a.com,DIRECT\nbroken line\nDOMAIN,b.com,DIRECT\nFINAL,DIRECT\n"_s);
        StructuredConfigEditors *editor = makeEditor(u"Rule"_s);
        QCOMPARE(editor->titleLabel()->text(), u"规则"_s);
        QCOMPARE(editor->countLabel()->text(), u"3"_s);
        QVERIFY(editor->warning()->isVisible());
        // With nothing selected, the summary is hidden and every action that needs a selection is
        // disabled.
        QVERIFY(!editor->summary()->isVisible());
        QVERIFY(!editor->editButton()->isEnabled());
        QVERIFY(!editor->deleteButton()->isEnabled());
        QVERIFY(!editor->upButton()->isEnabled());
        QVERIFY(!editor->downButton()->isEnabled());
        QVERIFY(!editor->toolbar()->twoLines());

        // Two rows switch the edit button to the batch title. Moving is blocked both ways, because
        // row 1 is the top row and row 4 the bottom row.
        editor->state().setSelection({{1, 4}, 1});
        QApplication::processEvents();
        QVERIFY(editor->summary()->isVisible());
        QCOMPARE(editor->summaryLabel()->text(), u"已选 2 项"_s);
        QCOMPARE(editor->editButton()->text(), u"批量编辑"_s);
        QVERIFY(!editor->upButton()->isEnabled());
        QVERIFY(!editor->downButton()->isEnabled());
        // The table view mirrors the state's selection.
        QCOMPARE(editor->table()->selection(), (QSet<int>{1, 4}));

        editor->clearSelectionLink()->click();
        QCOMPARE(editor->state().selection(), Selection());
        QCOMPARE(editor->editButton()->text(), u"编辑"_s);

        // The header tick selects every row without moving the anchor.
        editor->state().setSelection({{3}, 3});
        // Select-all takes every id, {1, 3, 4}, and keeps anchor 3.
        editor->table()->selectAllBox()->click();
        QCOMPARE(editor->state().selection(), (Selection{{1, 3, 4}, 3}));

        // Narrow: the buttons go under the title.
        window->resize(560, 620);
        QApplication::processEvents();
        QVERIFY(editor->toolbar()->twoLines());
        QVERIFY(editor->toolbar()->height() > editor->addButton()->height() * 2);
        QVERIFY(editor->addButton()->mapTo(editor->toolbar(), QPoint()).y() > 0);

        // Deleting the FINAL rule is allowed; a group table's refusal shows its error line.
        draft->setText(groupDraft);
        // The section is passed without brackets. The relay line is not a row, so the count is 4,
        // not 5.
        editor->setSection(u"Proxy Group"_s);
        QCOMPARE(editor->titleLabel()->text(), u"策略组"_s);
        QCOMPARE(editor->countLabel()->text(), u"4"_s);
        // groupDraft has no unparsed lines, so the warning is hidden.
        QVERIFY(!editor->warning()->isVisible());
        editor->state().setSelection({{lineOf(draft->document(), u"Auto = url-test, HK, JP"_s)}, std::nullopt});
        editor->deleteButton()->click();
        // The error line is created at once by the click, but it becomes visible only after events
        // are processed, which the next line waits for.
        QVERIFY(editor->errorText());
        QTRY_VERIFY(editor->errorText()->isVisible());
        // Any plain row click clears the error, and the editor then drops its error line.
        editor->table()->clickRow(editor->table()->rows().first().id, Qt::NoModifier);
        QCOMPARE(editor->errorText(), nullptr);
    }

    // A double click selects that row alone and opens its rule sheet; "更新草稿" writes the draft
    // and closes the sheet. Two rows open the batch sheet.
    void sheets()
    {
        draft->setText(rules);
        StructuredConfigEditors *editor = makeEditor(u"Rule"_s);
        editor->state().setSelection({{1, 2}, 1});
        // Row 3 is c.com. A double click replaces the {1, 2} selection with that row alone.
        editor->table()->doubleClickRow(3);
        QCOMPARE(editor->state().selection(), (Selection{{3}, 3}));
        QPointer<RuleConfigSheet> sheet = editor->ruleSheet();
        QVERIFY(sheet);
        // The value field holds only the rule's value, not the whole line.
        QCOMPARE(sheet->valueField()->text(), u"c.com"_s);
        sheet->valueField()->setText(u"changed.com"_s);
        sheet->attempt();
        QCOMPARE(sheet->error(), std::nullopt);
        // The sheet is deleted after closing, which nulls the QPointer, and QTRY waits for that to
        // happen.
        QTRY_VERIFY(!sheet);
        // The rule is rewritten on the same line.
        QCOMPARE(draft->document().lines[3].text, u"DOMAIN,changed.com,DIRECT"_s);

        editor->addButton()->click();
        // The add button opens a sheet for a new rule, which takes its snapshot when it opens.
        sheet = editor->ruleSheet();
        QVERIFY(sheet);
        sheet->valueField()->setText(u"late.com"_s);
        draft->setText(rules); // the text editor moved on
        sheet->attempt();
        QCOMPARE(sheet->error(), StructuredEditorState::draftChanged);
        // A stale snapshot keeps the sheet open with the error shown, and reject then closes it.
        QVERIFY(sheet->isVisible());
        sheet->reject();

        editor->state().setSelection({{1, 2}, 1});
        // With two rows selected, the edit button opens the batch sheet instead of the rule sheet.
        editor->editButton()->click();
        QPointer<ConfigBatchEditSheet> batch = editor->batchSheet();
        QVERIFY(batch);
        QVERIFY(batch->editsRules());
        // The options field is applied only while its box is checked, and no-resolve is then
        // appended to both selected rows.
        batch->optionsBox()->setChecked(true);
        batch->optionsField()->setText(u"no-resolve"_s);
        batch->attempt();
        QTRY_VERIFY(!batch);
        QCOMPARE(ruleLines(*draft).first(), u"DOMAIN,a.com,DIRECT,no-resolve"_s);
        // As with applyBatch, the rows stay selected after the batch sheet applies.
        QCOMPARE(editor->state().selection().rows, (QSet<int>{1, 2}));

        // The page switching to another editor mode leaves nothing selected here.
        draft->setEditorMode(u"策略组"_s);
        QCOMPARE(editor->state().selection(), Selection());
        QCOMPARE(editor->table()->selection(), QSet<int>());
    }

    // The group table opens the group editor on its snapshot: the catalogue of that text, the
    // profile's chains and subscriptions; a rename applied there reaches the draft with its
    // references, and a name taken is shown in the sheet.
    void groupSheet()
    {
        draft->setText(groupDraft);
        StructuredConfigEditors *editor = makeEditor(u"Proxy Group"_s);
        const int pick = lineOf(draft->document(), u"Pick = select, Auto, HK"_s);
        // Pick's row id is its line index, 5.
        editor->table()->doubleClickRow(pick);
        QPointer<GroupConfigSheet> sheet = qobject_cast<GroupConfigSheet *>(editor->groupSheet());
        QVERIFY(sheet);
        // Opening the sheet queues a catalogue request whose argument is the snapshot text's
        // length. QTRY waits for it, and release lets the answer through.
        QTRY_COMPARE(actions.waiting(), QStringList{u"subscriptionCatalog %1"_s.arg(groupDraft.size())});
        QVERIFY(actions.release());
        QCOMPARE(sheet->state().group().name, u"Pick"_s);
        QVERIFY(!sheet->state().isNew());
        // The sheet sees Feed as a subscription source and Chain as a chain, taken from the
        // snapshot.
        QCOMPARE(sheet->state().sourceNames(), QStringList{u"Feed"_s});
        QCOMPARE(sheet->state().chainNames(), QSet<QString>{u"Chain"_s});

        sheet->state().setName(u"Feed"_s);
        // Feed is a subscription's name, so submit is refused inside the sheet, which stays open,
        // and the draft is not written.
        sheet->submit();
        QCOMPARE(sheet->state().error(), StructuredEditorState::nameTaken);
        QCOMPARE(draft->text(), groupDraft);

        sheet->state().setName(u"Chosen"_s);
        sheet->submit();
        // A valid rename closes the sheet and, as in renameRewritesReferences, carries the
        // references along.
        QTRY_VERIFY(!sheet);
        QVERIFY(draft->text().contains(u"Chosen = select, Auto, HK\n"_s));
        QVERIFY(draft->text().contains(u"DOMAIN,a.com,Chosen\n"_s));
        QCOMPARE(editor->state().selection(), Selection());

        // The add button on the group table opens a new group sheet with the type select.
        editor->addButton()->click();
        sheet = qobject_cast<GroupConfigSheet *>(editor->groupSheet());
        QVERIFY(sheet);
        QVERIFY(sheet->state().isNew());
        QCOMPARE(sheet->state().group().type, u"select"_s);
        sheet->reject();
        // Each waiting scripted request is answered with closed until none remain, so nothing
        // stays pending for cleanup.
        while (actions.release(u"closed"_s)) { }
    }
};

PALVEX_TEST_MAIN(TestStructuredEditors)
#include "tst_structurededitors.moc"
