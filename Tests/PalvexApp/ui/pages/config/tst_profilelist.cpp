// The profile list and the profile name sheet: what the rows allow under the draft's busy flag,
// Core's profile gate and the active row; the empty list; the accessibility labels; and the name
// sheet's first names, its Return, the store's refusals through the page's real submit, and a
// failure after "取消".
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigProfileList.h"
#include "ui/pages/config/ProfileNameSheet.h"

#include "config/ConfigDraft.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Finds a row menu's action by its objectName and returns nullptr when none matches, so the direct
// calls on its result below depend on each row menu holding "duplicate", "rename" and "remove".
QAction *entry(QToolButton *menu, const QString &name)
{
    // menu() is the QMenu attached to the row's tool button, and its actions are searched in menu
    // order.
    for (QAction *action : menu->menu()->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

} // namespace

// CoreFixture supplies setUp, tearDown, home, defaults, fakes and makeCore. The objects here live
// in unique_ptrs so that init and cleanup build a fresh set for each test function.
class TestProfileList : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    // Passed into every UiContext built in this class, including the ones made inside single
    // tests.
    IdleClipboard clipboard;
    std::unique_ptr<CoreCommands> commands;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ConfigDraft> draft;
    std::unique_ptr<ConfigPageFlows> flows;

    // The profiles folder under the fixture's data home. init writes Home and work here, and
    // rowsReportAndLabel adds Travel.
    QString profilesDirectory() const { return home->dataHome() + u"/Palvex/profiles"_s; }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Each test starts from three profiles, Home, Test and work, with Test active. The rows come
    // out in that order, which the indexes below rely on.
    void init()
    {
        setUp(CoreProgram::placeholder, "[General]\n");
        // These two files, plus the running profile "Test", give the three rows every test counts
        // on.
        for (const char *name : { "Home", "work" })
            TestSupport::writeFile(profilesDirectory() + u'/' + QString::fromUtf8(name) + u".conf"_s, "[General]\n");
        core = makeCore();
        core->profileStore()->activate(u"Test"_s); // the store follows the profile Core runs
        // Rereads the folder so that Core's profile names include the two files written above
        // before any list is built.
        core->config().refreshProfiles();
        commands = std::make_unique<CoreCommands>(*core);
        context = std::make_unique<UiContext>(UiContext { *core, *commands, clipboard });
        draft = std::make_unique<ConfigDraft>();
        flows = std::make_unique<ConfigPageFlows>(*context, *draft);
    }

    // Tears down in the reverse order of init. flows is built from context and draft, and context
    // from core and commands, so each goes before what it was built from.
    void cleanup()
    {
        flows.reset();
        draft.reset();
        context.reset();
        commands.reset();
        core.reset();
        // Runs last, after every object that refers to the core is gone.
        tearDown();
    }

    // busy is the draft's flag, gate is whether Core allows a profile change, and active picks the
    // active row Test instead of Home. The other five columns are the expected enabled states.
    void gating_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("gate");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("switchable");
        QTest::addColumn<bool>("renamable");
        QTest::addColumn<bool>("deletable");
        QTest::addColumn<bool>("menu");
        QTest::addColumn<bool>("refresh");
        QTest::newRow("idle, other") << false << true << false << true << true << true << true << true;
        QTest::newRow("idle, active") << false << true << true << true << true << false << true << true;
        // With the gate closed, another row cannot be switched to but can still be renamed or
        // removed.
        QTest::newRow("gate closed, other") << false << false << false << false << true << true << true << true;
        // This is the only case where rename is off: renaming the active profile needs the gate
        // open. Remove is off on the active row in every case.
        QTest::newRow("gate closed, active") << false << false << true << false << false << false << true << true;
        // Busy disables the row, its menu button and the refresh button, while the actions inside
        // the menu keep their own flags.
        QTest::newRow("busy, other") << true << true << false << false << true << true << false << false;
        QTest::newRow("busy, active") << true << true << true << false << true << false << false << false;
    }

    void gating()
    {
        QFETCH(bool, busy);
        QFETCH(bool, gate);
        QFETCH(bool, active);
        QFETCH(bool, switchable);
        QFETCH(bool, renamable);
        QFETCH(bool, deletable);
        QFETCH(bool, menu);
        QFETCH(bool, refresh);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 300, 500 }));
        // No callbacks are given, since this test only reads the enabled states.
        ConfigProfileList list(*context, *draft, {}, page.get());
        page->show();
        QCOMPARE(list.rows().size(), 3);
        // The gate is closed by injecting the starting state. The check against canChangeProfile
        // then confirms the injection took effect, so a failure points at the list.
        if (!gate)
            CoreStateInjector(*core).setState(Core::State::starting());
        // Set after the list is built, so the list must follow the flag as it changes rather than
        // read it once.
        draft->setBusy(busy);
        QCOMPARE(core->config().canChangeProfile(), gate);
        const int index = active ? 1 : 0; // Home, Test, work
        ConfigProfileList::Row *row = list.rows()[index];
        QCOMPARE(row->isActive(), active);
        QCOMPARE(row->isEnabled(), switchable);
        QToolButton *rowMenu = list.menus()[index];
        QCOMPARE(rowMenu->isEnabled(), menu);
        // Duplicate stays enabled in all six cases.
        QVERIFY(entry(rowMenu, u"duplicate"_s)->isEnabled());
        QCOMPARE(entry(rowMenu, u"rename"_s)->isEnabled(), renamable);
        QCOMPARE(entry(rowMenu, u"remove"_s)->isEnabled(), deletable);
        QCOMPARE(list.refreshButton()->isEnabled(), refresh);
    }

    // Labels, callbacks, and the empty list.
    void rowsReportAndLabel()
    {
        QStringList reported;
        // The callbacks are switch, edit and delete, in that order. edit.id() joins the kind and
        // the name, for example "duplicate:Home".
        ConfigPageViews::ProfileListCallbacks callbacks {
            [&](QString name) { reported << u"switch "_s + name; },
            [&](ProfileEdit edit) { reported << u"edit "_s + edit.id(); },
            [&](QString name) { reported << u"delete "_s + name; },
        };
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 300, 500 }));
        // The page is the parent and deletes the list, so a raw new is enough here.
        auto *list = new ConfigProfileList(*context, *draft, callbacks, page.get());
        page->show();
        QStringList labels;
        for (ConfigProfileList::Row *row : list->rows())
            labels << row->accessibleName();
        // The active row Test carries a different suffix from the two rows that can be switched
        // to.
        QCOMPARE(labels, (QStringList { u"Home，切换配置"_s, u"Test，当前使用"_s, u"work，切换配置"_s }));
        QCOMPARE(list->menus()[2]->accessibleName(), u"work 的操作"_s);
        QCOMPARE(list->refreshButton()->accessibleName(), u"刷新配置列表"_s);

        // Row 0 is Home, which is not active, so a click reports a switch.
        list->rows()[0]->click();
        entry(list->menus()[0], u"duplicate"_s)->trigger();
        entry(list->menus()[2], u"rename"_s)->trigger();
        entry(list->menus()[2], u"remove"_s)->trigger();
        // Each report is in the list right after its click or trigger, so the callbacks run
        // synchronously.
        QCOMPARE(reported, (QStringList { u"switch Home"_s, u"edit duplicate:Home"_s, u"edit rename:work"_s, u"delete work"_s }));

        // A new file in the folder shows once the list is read again.
        TestSupport::writeFile(profilesDirectory() + u"/Travel.conf"_s, "[General]\n");
        // Refresh rereads the folder, giving Home, Test, Travel and work.
        list->refreshButton()->click();
        QCOMPARE(list->rows().size(), 4);
        // emptyText() is null whenever the list has rows.
        QVERIFY(!list->emptyText());
    }

    void emptyList()
    {
        // A plain file named "blocked" means blocked/profiles cannot be a folder, so this Core
        // gets no usable profile store.
        TestSupport::writeFile(home->path() + u"/blocked"_s, "a file");
        Core storeless(*defaults, home->path() + u"/blocked/profiles"_s, std::nullopt, false, fakes->services());
        // No commands are sent in this test, so IdleCoreActions is used in place of CoreCommands.
        IdleCoreActions idle;
        UiContext storelessContext { storeless, idle, clipboard };
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 300, 500 }));
        auto *list = new ConfigProfileList(storelessContext, *draft, {}, page.get());
        page->show();
        QVERIFY(list->rows().isEmpty());
        QVERIFY(list->emptyText());
        QVERIFY(list->emptyText()->isVisible());
        // Refresh stays visible even with no rows, so the folder can still be read again.
        QVERIFY(list->refreshButton()->isVisible());
    }

    void initialNames()
    {
        // Duplicate suggests the source name with a space and "副本" appended. Rename keeps the
        // name, and create starts empty.
        QCOMPARE(ProfileNameSheet::initialName(ProfileEdit::duplicate(u"工作"_s)), u"工作 副本"_s);
        QCOMPARE(ProfileNameSheet::initialName(ProfileEdit::rename(u"Work"_s)), u"Work"_s);
        QCOMPARE(ProfileNameSheet::initialName(ProfileEdit::create()), QString());
        QCOMPARE(ProfileNameSheet::title(ProfileEdit::create()), u"从当前新建配置"_s);
    }

    // The page's real submit on the store: what the sheet shows for each refusal.
    void nameSheetRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error"); // empty: accepted, the sheet closes
        // Both the empty name and the trailing blank get this message, so a trailing space is
        // refused rather than trimmed.
        const QString invalid = u"名称不能为空、以点开头或结尾、包含路径或特殊字符，也不能以 .conf 结尾（扩展名会自动添加）"_s;
        // The primary button is disabled for an empty name, so Return is the only way to submit
        // one.
        QTest::newRow("empty by Return") << int(ProfileEdit::Kind::create) << QString() << QString() << invalid;
        QTest::newRow("trailing blank") << int(ProfileEdit::Kind::create) << QString() << u"家 "_s << invalid;
        // work and Work differ only in case, yet the store refuses the rename as a clash with an
        // existing name.
        QTest::newRow("work to Work") << int(ProfileEdit::Kind::rename) << u"work"_s << u"Work"_s
                                      << u"已存在同名配置，请使用其他名称"_s;
        QTest::newRow("duplicate") << int(ProfileEdit::Kind::duplicate) << u"Home"_s << u"Home 副本"_s << QString();
        QTest::newRow("create") << int(ProfileEdit::Kind::create) << QString() << u"家"_s << QString();
    }

    void nameSheetRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(QString, error);
        // Marks the draft as holding unsaved text, so the create case can show that the new file
        // takes the draft text and not the saved profile.
        draft->setText(u"[General]\n# unsaved\n"_s);
        const ProfileEdit edit { ProfileEdit::Kind(kind), source };
        // The lambda copies this pointer and edit. flows outlives the sheet because cleanup resets
        // it only after the test body has ended.
        ConfigPageFlows *pageFlows = flows.get();
        auto sheet = std::make_unique<ProfileNameSheet>(*context, edit,
            [pageFlows, edit](QString typed) { return pageFlows->submitName(edit, std::move(typed)); });
        sheet->show();
        sheet->setName(name);
        // The button follows only emptiness, so "家 " can still be submitted and then refused.
        QCOMPARE(sheet->footer()->primaryButton()->isEnabled(), !name.isEmpty());
        auto *line = qobject_cast<QLineEdit *>(sheet->nameField()->editor());
        // Return in the line edit submits even when the primary button is disabled, which is how
        // the empty case reaches the store.
        QTest::keyClick(line, Qt::Key_Return);
        if (error.isEmpty()) {
            // QTRY because the submission completes later than the key press.
            QTRY_COMPARE(sheet->result(), int(QDialog::Accepted));
            QVERIFY(core->config().profileNames().contains(name));
            if (edit.kind == ProfileEdit::Kind::create)
                QCOMPARE(TestSupport::readFile(profilesDirectory() + u'/' + name + u".conf"_s), "[General]\n# unsaved\n");
            // Neither create nor duplicate switches the active profile away from Test.
            QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        } else {
            // On a refusal the sheet stays open with the typed name and busy cleared, so the name
            // can be corrected.
            QTRY_COMPARE(sheet->error(), std::optional<QString>(error));
            QVERIFY(sheet->isVisible());
            QCOMPARE(sheet->name(), name);
            QVERIFY(!sheet->busy());
        }
    }

    // "取消" while the submission runs closes the sheet; its later failure reaches the banner.
    void cancelThenFailure()
    {
        // ScriptedCoreActions holds each submission until release is called with the message it
        // should fail with. release returns true when a submission was waiting.
        ScriptedCoreActions scripted;
        UiContext scriptedContext { *core, scripted, clipboard };
        // A separate flows object on the scripted context, so the rename goes through the held
        // actions and not through CoreCommands.
        ConfigPageFlows scriptedFlows(scriptedContext, *draft);
        const ProfileEdit edit = ProfileEdit::rename(u"Home"_s);
        auto sheet = std::make_unique<ProfileNameSheet>(scriptedContext, edit,
            [&scriptedFlows, edit](QString typed) { return scriptedFlows.submitName(edit, std::move(typed)); });
        sheet->show();
        sheet->setName(u"Away"_s);
        sheet->footer()->primaryButton()->click();
        // Busy holds from the click until the scripted submission is released.
        QVERIFY(sheet->busy());
        // Cancel stays enabled while busy, which is what lets the sheet close during a pending
        // submission.
        QVERIFY(sheet->footer()->cancelButton()->isEnabled());
        sheet->footer()->cancelButton()->click();
        // Cancel closes the sheet at once with Rejected, without waiting for the pending
        // submission.
        QVERIFY(!sheet->isVisible());
        QCOMPARE(sheet->result(), int(QDialog::Rejected));
        QVERIFY(scripted.release(u"内核正在启动或应用配置，请稍后再试"_s));
        // With the sheet closed, the failure lands on Core's lastActionError, and the sheet's own
        // error stays empty.
        QTRY_COMPARE(core->lastActionError(), std::optional<QString>(u"内核正在启动或应用配置，请稍后再试"_s));
        QCOMPARE(sheet->error(), std::nullopt);

        // A sheet that is gone by then: the same.
        core->setLastActionError(std::nullopt);
        // This sheet is destroyed before its submission fails. The lambda refers to scriptedFlows,
        // which outlives it.
        auto gone = std::make_unique<ProfileNameSheet>(scriptedContext, edit,
            [&scriptedFlows, edit](QString typed) { return scriptedFlows.submitName(edit, std::move(typed)); });
        gone->show();
        // save() submits the same way the primary button does.
        gone->save();
        // The sheet is destroyed while the submission is still held, and the later failure must
        // still reach Core.
        gone.reset();
        QVERIFY(scripted.release(u"找不到这个配置文件，请刷新列表"_s));
        QTRY_COMPARE(core->lastActionError(), std::optional<QString>(u"找不到这个配置文件，请刷新列表"_s));
    }
};

PALVEX_TEST_MAIN(TestProfileList)
#include "tst_profilelist.moc"
