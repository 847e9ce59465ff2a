// The configuration page over scripted operations on a Core that runs nothing: results that
// arrive after the text moved on, refusals and the disk-change notice, restore while busy, the
// switch dialog and its outcomes, the name-sheet operations, activation, unreadable files, the
// layout threshold and the text's place kept from one visit to the next.
#include "ui/pages/config/ConfigEditor.h"
#include "ui/pages/config/ConfigFlow.h"
#include "ui/pages/config/ConfigProfileList.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigTexts.h"
#include "ui/pages/config/ConfigView.h"

#include "config/ConfigDraft.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/AppActivation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "api/APIError.h"
#include "Platform/FileReveal.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

struct RecordingClipboard : Clipboard {
    QString text;
    void setText(const QString &value) override { text = value; }
};

struct RecordingReveal : FileReveal {
    QStringList revealed;
    void reveal(const QString &path) override { revealed.append(path); }
};

const QByteArray profileText = "[General]\nloglevel = info\n[Rule]\nFINAL,DIRECT\n";

QStringList buttonNames(QMessageBox *box)
{
    QStringList names;
    for (QAbstractButton *button : box->buttons())
        names.append(button->text());
    return names;
}

QCoro::Task<> submit(ConfigPageFlows *flows, ProfileEdit edit, QString name, std::optional<QString> *failure, bool *done)
{
    try {
        co_await flows->submitName(std::move(edit), std::move(name));
    } catch (...) {
        *failure = ConfigPageFlows::describe(std::current_exception());
    }
    *done = true;
}

} // namespace

class TestConfigView : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    std::unique_ptr<ScriptedCoreActions> actions;
    RecordingClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ConfigDraft> draft;
    std::unique_ptr<ConfigPageFlows> flows;
    std::shared_ptr<RecordingReveal> reveal;
    std::unique_ptr<QWidget> window;

    ConfigView *makePage(QSize size = { 1000, 860 })
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, size));
        auto *view = new ConfigView(*flows, reveal, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        return view;
    }

    QString disk() const { return QString::fromUtf8(TestSupport::readFile(profile)); }

    // Answers the oldest waiting operation and lets the awaiting tasks resume.
    bool answer(std::optional<QString> failure = std::nullopt)
    {
        if (!actions->release(std::move(failure)))
            return false;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return true;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::placeholder, profileText);
        core = makeCore();
        actions = std::make_unique<ScriptedCoreActions>();
        // A successful save writes the file, as Core does.
        actions->onSave = [this](const QString &text) { TestSupport::writeFile(profile, text.toUtf8()); };
        context = std::make_unique<UiContext>(UiContext { *core, *actions, clipboard });
        draft = std::make_unique<ConfigDraft>();
        draft->setEditorMode(u"文本"_s);
        flows = std::make_unique<ConfigPageFlows>(*context, *draft);
        reveal = std::make_shared<RecordingReveal>();
    }

    void cleanup()
    {
        window.reset();
        while (actions->release(u"test over"_s)) { }
        flows.reset();
        draft.reset();
        context.reset();
        actions.reset();
        core.reset();
        tearDown();
    }

    // Appearing: the list, then the file; the header names the file and its state.
    void loadsAndShowsTheState()
    {
        ConfigView *view = makePage();
        QCOMPARE(actions->calls, QStringList { u"refreshProfiles"_s });
        QCOMPARE(draft->text(), QString::fromUtf8(profileText));
        QCOMPARE(view->editor()->text(), draft->text());
        QCOMPARE(view->header()->subtitle(), u"Test.conf · 已保存"_s);
        QVERIFY(!view->saveButton()->isEnabled());
        QVERIFY(!view->restoreButton()->isEnabled());
        QVERIFY(!view->diskNotice()->isVisible());
        QCOMPARE(view->resultText(), QString());

        draft->setText(draft->text() + u"# more\n"_s);
        QCOMPARE(view->editor()->text(), draft->text());
        QCOMPARE(view->header()->subtitle(), u"Test.conf · 有未保存的修改"_s);
        QCOMPARE(view->resultText(), u"有未保存的修改"_s);
        QVERIFY(view->saveButton()->isEnabled());
        QVERIFY(view->restoreButton()->isEnabled());
        QCOMPARE(view->saveButton()->text(), u"保存"_s);

        view->revealButton()->click();
        QCOMPARE(reveal->revealed, QStringList { profile });
    }

    // Back on the page after another one, the text shows where it was left: the mode, the caret
    // with its selection and the scroll position (a large text's document is taken over, a small
    // one laid out again). Another profile's text starts at its top.
    void returnKeepsTheTextPlace_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("laid out again") << 300;
        QTest::newRow("document taken over") << 1500;
    }
    void returnKeepsTheTextPlace()
    {
        QFETCH(int, lines);
        QByteArray text = profileText;
        for (int i = 0; i < lines; ++i)
            text += "# 第 " + QByteArray::number(i) + " 行 with a few words\n";
        TestSupport::writeFile(profile, text);
        ConfigView *view = makePage();
        QCOMPARE(view->editor()->text(), QString::fromUtf8(text));
        const QTextBlock line = view->editor()->document()->findBlockByNumber(lines / 2);
        const QString chosen = line.text();
        QTextCursor caret(line);
        caret.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        view->editor()->setTextCursor(caret);
        view->editor()->verticalScrollBar()->setValue(lines / 2 - 5);
        QApplication::processEvents();
        const EditorPlace left = view->editor()->place();
        QVERIFY(left.vertical > 0);
        QVERIFY(left.position > left.anchor);

        window.reset(); // the window shows another page
        view = makePage();
        QCOMPARE(view->currentEditor(), view->editor()->parentWidget());
        QTRY_VERIFY(view->editor()->place() == left);
        QCOMPARE(view->editor()->textCursor().selectedText(), chosen);
        QVERIFY(view->editor()->verticalScrollBar()->value() > 0);

        QCOMPARE(flows->editorPlace(profile), std::optional(left));
        QCOMPARE(flows->editorPlace(QFileInfo(profile).path() + u"/Other.conf"_s), std::nullopt);
    }

    // Edited while the save runs: the submitted text is saved, and the draft stays unsaved.
    void editDuringSave()
    {
        ConfigView *view = makePage();
        const QString submitted = draft->text() + u"# one\n"_s;
        draft->setText(submitted);
        view->saveButton()->click();
        QVERIFY(draft->busy());
        QCOMPARE(view->saveButton()->text(), u"处理中…"_s);
        QCOMPARE(view->checkButton()->text(), u"检查中…"_s);
        QVERIFY(!view->checkButton()->isEnabled());
        QVERIFY(!view->importButton()->isEnabled());
        QVERIFY(view->editor()->isEnabled());
        draft->setText(submitted + u"# two\n"_s);
        QVERIFY(answer());
        QVERIFY(!draft->busy());
        QCOMPARE(disk(), submitted);
        QCOMPARE(draft->saved(), submitted);
        QCOMPARE(draft->message(), (ConfigDraft::Message { u"已保存提交的版本，仍有新的修改"_s, true }));
        QVERIFY(draft->hasUnsavedEdits());
        QVERIFY(!draft->changedOnDisk());
        QCOMPARE(view->resultText(), u"已保存提交的版本，仍有新的修改"_s);

        // The next edit clears the line.
        draft->setText(draft->text() + u"# three\n"_s);
        QCOMPARE(draft->message(), std::nullopt);
    }

    // Edited while the check runs: its answer is dropped.
    void editDuringCheck()
    {
        ConfigView *view = makePage();
        view->checkButton()->click();
        QVERIFY(draft->busy());
        QCOMPARE(actions->waiting(), QStringList { u"validate "_s + QString::number(profileText.size()) });
        draft->setText(draft->text() + u"x"_s);
        QVERIFY(answer(u"line 3: bad"_s));
        QVERIFY(!draft->busy());
        QCOMPARE(draft->message(), std::nullopt);
        QCOMPARE(view->editor()->errorLine(), std::nullopt);

        // Unedited: the message and its line.
        view->checkButton()->click();
        QVERIFY(answer(u"invalid rule at line 3: unknown policy"_s));
        QCOMPARE(draft->message(), (ConfigDraft::Message { u"invalid rule at line 3: unknown policy"_s, false }));
        QCOMPARE(view->editor()->errorLine(), std::optional<qint64>(3));
        view->checkButton()->click();
        QVERIFY(answer());
        QCOMPARE(draft->message(), (ConfigDraft::Message { u"配置有效"_s, true }));
        QCOMPARE(view->editor()->errorLine(), std::nullopt);
        // A second start while one runs is ignored.
        view->checkButton()->click();
        flows->run(true);
        flows->run(false);
        QCOMPARE(actions->waiting().size(), 1);
    }

    // Refused because the file changed: the notice, no save, but restore.
    void refusedSave()
    {
        ConfigView *view = makePage();
        draft->setText(draft->text() + u"# mine\n"_s);
        view->saveButton()->click();
        TestSupport::writeFile(profile, "[General]\n# theirs\n");
        QVERIFY(answer(u"配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改"_s));
        QVERIFY(draft->changedOnDisk());
        QVERIFY(view->diskNotice()->isVisible());
        QVERIFY(!view->saveButton()->isEnabled());
        QVERIFY(view->restoreButton()->isEnabled());
        QCOMPARE(draft->message()->success, false);

        // Copy the draft, then load the disk version through the dialog.
        view->findChild<CapsuleButton *>(u"configCopyDraft"_s)->click();
        QCOMPARE(clipboard.text, draft->text());
        view->loadDiskButton()->click();
        QMessageBox *box = view->dialog();
        QVERIFY(box);
        QCOMPARE(box->text(), u"放弃当前未保存的修改？"_s);
        QCOMPARE(buttonNames(box).size(), 2);
        QVERIFY(buttonNames(box).contains(u"载入磁盘版本"_s));
        box->findChild<QPushButton *>(u"loadDisk"_s)->click();
        QCOMPARE(draft->text(), u"[General]\n# theirs\n"_s);
        QVERIFY(!draft->changedOnDisk());
        QVERIFY(!view->diskNotice()->isVisible());
        QVERIFY(!view->restoreButton()->isEnabled());
    }

    // A save refused over a changed file offers what its message advises, under it: the disk
    // version (through the restore dialog) and the draft as a new profile (the name sheet of
    // "新建配置…"), also when the notice is not up because the file reads as saved again.
    void refusedSaveOffersTheWaysOn_data()
    {
        QTest::addColumn<bool>("fileChanged");
        QTest::newRow("file changed") << true;
        QTest::newRow("file as saved again") << false;
    }

    void refusedSaveOffersTheWaysOn()
    {
        QFETCH(bool, fileChanged);
        ConfigView *view = makePage();
        const QString saved = draft->saved();
        const QString mine = draft->text() + u"# mine\n"_s;
        draft->setText(mine);
        view->saveButton()->click();
        if (fileChanged)
            TestSupport::writeFile(profile, "[General]\n# theirs\n");
        QVERIFY(answer(u"配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改"_s));
        QCOMPARE(draft->changedOnDisk(), fileChanged);
        QCOMPARE(view->diskNotice()->isVisible(), fileChanged);
        auto *load = view->findChild<CapsuleButton *>(u"configResultLoadDisk"_s);
        auto *copy = view->findChild<CapsuleButton *>(u"configResultCopyDraft"_s);
        QVERIFY(load && load->isVisible());
        QVERIFY(copy && copy->isVisible());
        QCOMPARE(load->text(), u"载入磁盘版本"_s);
        QCOMPARE(copy->text(), u"复制草稿为新配置…"_s);

        copy->click();
        QVERIFY(view->nameSheet());
        QCOMPARE(view->profileEdit()->id(), u"create"_s);
        view->nameSheet()->findChild<SheetField *>()->setText(u"Mine"_s);
        view->nameSheet()->findChild<SheetFooter *>()->primaryButton()->click();
        QTRY_VERIFY(!view->nameSheet());
        QVERIFY(actions->calls.contains(u"createProfile Mine "_s + QString::number(mine.size())));
        QCOMPARE(draft->text(), mine); // the page stays on its profile and its draft

        load->click();
        QMessageBox *box = view->dialog();
        QVERIFY(box);
        QCOMPARE(box->text(), u"放弃当前未保存的修改？"_s);
        box->findChild<QPushButton *>(u"loadDisk"_s)->click();
        QCOMPARE(draft->text(), fileChanged ? u"[General]\n# theirs\n"_s : saved);
        QVERIFY(!draft->hasUnsavedEdits());
        QTRY_VERIFY(!view->findChild<CapsuleButton *>(u"configResultLoadDisk"_s));
    }

    // Load Version on Disk of a file written elsewhere: while the core runs it says that the
    // running core keeps the earlier version until a reload; stopped, or for the version the
    // draft already knew, it says nothing.
    void restoreTellsWhatTheRunningCoreKeeps_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<bool>("told");
        QTest::newRow("running, written elsewhere") << true << true << true;
        QTest::newRow("stopped, written elsewhere") << false << true << false;
        QTest::newRow("running, own edits discarded") << true << false << false;
    }

    void restoreTellsWhatTheRunningCoreKeeps()
    {
        QFETCH(bool, running);
        QFETCH(bool, elsewhere);
        QFETCH(bool, told);
        makePage();
        CoreStateInjector(*core).setState(running ? Core::State::running() : Core::State::stopped());
        draft->setText(draft->text() + u"# mine\n"_s);
        if (elsewhere)
            TestSupport::writeFile(profile, "[General]\n# theirs\n");
        flows->restore();
        QVERIFY(!draft->hasUnsavedEdits());
        if (told)
            QCOMPARE(draft->message(), std::optional(ConfigDraft::Message { ConfigTexts::restoredNotApplied, true }));
        else
            QCOMPARE(draft->message(), std::nullopt);
    }

    // While a save runs nothing puts older disk text back: notice, dialog and flows refuse.
    void restoreWaitsForTheSave()
    {
        ConfigView *view = makePage();
        draft->setText(draft->text() + u"# mine\n"_s);
        draft->setChangedOnDisk(true);
        view->restoreButton()->click();
        QMessageBox *box = view->dialog();
        QVERIFY(box);
        auto *load = box->findChild<QPushButton *>(u"loadDisk"_s);
        QVERIFY(load->isEnabled());
        draft->setChangedOnDisk(false);
        view->saveShortcut();
        QVERIFY(draft->busy());
        QVERIFY(!load->isEnabled());
        QVERIFY(!view->loadDiskButton()->isEnabled());
        QVERIFY(!view->restoreButton()->isEnabled());
        const QString edited = draft->text();
        flows->restore();
        QCOMPARE(draft->text(), edited);
        QVERIFY(answer());
        QVERIFY(load->isEnabled());
        QCOMPARE(draft->saved(), edited);
    }

    void switching()
    {
        TestSupport::writeFile(home->dataHome() + u"/Palvex/profiles/Work.conf"_s, "[General]\n");
        core->config().refreshProfiles();
        ConfigView *view = makePage();
        actions->calls.clear();

        // The active profile again: nothing.
        view->requestSwitch(u"Test"_s);
        QVERIFY(!view->dialog());
        QVERIFY(actions->calls.isEmpty());

        // Saved: at once.
        view->requestSwitch(u"Work"_s);
        QCOMPARE(actions->waiting(), QStringList { u"switchProfile Work"_s });
        QVERIFY(draft->busy());
        QVERIFY(answer(u"内核正在启动或应用配置，请稍后再试"_s));
        // The failure names the profile it was for, and marks no line of the draft.
        const QString refused = u"没有切换到「Work」，仍在使用当前配置\n内核正在启动或应用配置，请稍后再试"_s;
        QCOMPARE(draft->message(), (ConfigDraft::Message { refused, false, false }));
        QCOMPARE(core->lastActionError(), refused);
        QCOMPARE(view->resultText(), u"没有切换到「Work」，仍在使用当前配置"_s);
        QVERIFY(!draft->busy());

        // Unsaved: the dialog of three.
        core->setLastActionError(std::nullopt);
        const QString edited = draft->text() + u"# mine\n"_s;
        draft->setText(edited);
        view->requestSwitch(u"Work"_s);
        QMessageBox *box = view->dialog();
        QVERIFY(box);
        QCOMPARE(view->pendingSwitch(), u"Work"_s);
        QCOMPARE(box->text(), u"切换配置会放弃当前未保存的修改"_s);
        QCOMPARE(box->informativeText(), u"复制草稿会覆盖目标配置，原配置文件保持不变"_s);
        QCOMPARE(buttonNames(box).size(), 3);
        QVERIFY(buttonNames(box).contains(u"放弃修改并切换到「Work」"_s));
        QVERIFY(buttonNames(box).contains(u"复制草稿并切换到「Work」"_s));
        box->findChild<QPushButton *>(u"cancel"_s)->click();
        QApplication::processEvents();
        QCOMPARE(view->pendingSwitch(), std::nullopt);
        QVERIFY(actions->waiting().isEmpty());

        // Copy: the draft is checked with validate, then copied; a failure keeps the edits.
        view->requestSwitch(u"Work"_s);
        view->dialog()->findChild<QPushButton *>(u"copyAndSwitch"_s)->click();
        QCOMPARE(actions->waiting(), QStringList { u"validate "_s + QString::number(edited.size()) });
        QVERIFY(answer());
        QCOMPARE(actions->waiting(), QStringList { u"copyDraftAndSwitch Work"_s });
        QVERIFY(answer(u"当前配置文件已切换，请重试"_s));
        QCOMPARE(draft->text(), edited);
        QCOMPARE(draft->message()->text, u"没有切换到「Work」，仍在使用当前配置\n当前配置文件已切换，请重试"_s);
        QCOMPARE(core->lastActionError(), draft->message()->text);

        // Discard: a switch; success clears the line and reloads the (unchanged) active file.
        view->requestSwitch(u"Work"_s);
        view->dialog()->findChild<QPushButton *>(u"discardAndSwitch"_s)->click();
        QCOMPARE(actions->waiting(), QStringList { u"switchProfile Work"_s });
        QVERIFY(answer());
        QCOMPARE(draft->message(), std::nullopt);
        QVERIFY(!draft->busy());
    }

    // Picker of the narrow layout, and the threshold.
    void layoutThreshold()
    {
        ConfigView *view = makePage({ 939, 860 });
        QVERIFY(!view->isWide());
        QVERIFY(view->profileBar()->isVisible());
        QVERIFY(!view->sidePane()->isVisible());
        QCOMPARE(view->picker()->currentText(), u"Test"_s);
        view->showProfilePopover();
        QVERIFY(view->popover());
        QCOMPARE(view->popover()->windowType(), Qt::Popup);
        QCOMPARE(view->popover()->size(), QSize(280 + 24, 420 + 24));

        window->resize(940, 860);
        QApplication::processEvents();
        QVERIFY(view->isWide());
        QVERIFY(!view->profileBar()->isVisible());
        QVERIFY(view->sidePane()->isVisible());
        QTRY_VERIFY(!view->popover());
    }

    // Create writes the draft with its edits and stays; rename of the active profile keeps the
    // edits; a store failure reaches the sheet; delete failures go to the banner.
    void nameSheetAndDelete()
    {
        ConfigView *view = makePage();
        draft->setText(draft->text() + u"# mine\n"_s);
        std::optional<QString> failure;
        bool done = false;
        submit(flows.get(), ProfileEdit::create(), u"New"_s, &failure, &done);
        QTRY_VERIFY(done);
        QCOMPARE(failure, std::nullopt);
        QVERIFY(actions->calls.contains(u"createProfile New "_s + QString::number(draft->text().size())));
        QCOMPARE(actions->calls.last(), u"refreshProfiles"_s);

        actions->storeFailure = u"配置目录不可用，请检查权限后重新打开应用"_s;
        done = false;
        submit(flows.get(), ProfileEdit::duplicate(u"Test"_s), u"Copy"_s, &failure, &done);
        QTRY_VERIFY(done);
        QCOMPARE(failure, u"配置目录不可用，请检查权限后重新打开应用"_s);

        view->requestDelete(u"Old"_s);
        QCOMPARE(view->dialog()->text(), u"删除「Old」？"_s);
        view->dialog()->findChild<QPushButton *>(u"deleteProfile"_s)->click();
        QCOMPARE(core->lastActionError(), u"配置目录不可用，请检查权限后重新打开应用"_s);
        QCOMPARE(view->pendingDelete(), std::nullopt);
        actions->storeFailure.reset();

        failure.reset();
        done = false;
        const QString edited = draft->text();
        submit(flows.get(), ProfileEdit::rename(u"Test"_s), u"Renamed"_s, &failure, &done);
        QCOMPARE(actions->waiting(), QStringList { u"renameProfile Test Renamed"_s });
        QVERIFY(answer());
        QTRY_VERIFY(done);
        QCOMPARE(draft->text(), edited);
    }

    // Without a profile directory the store's operations say so, and the picker shows the first
    // name or nothing.
    void noProfileStore()
    {
        TestSupport::writeFile(home->path() + u"/blocked"_s, "a file, not a directory");
        defaults->setString(SettingsKeys::configPath.name, profile);
        Core storeless(*defaults, home->path() + u"/blocked/profiles"_s, std::nullopt, false, fakes->services());
        QCOMPARE(storeless.profileStore(), nullptr);
        CoreCommands commands(storeless);
        UiContext storelessContext { storeless, commands, clipboard };
        ConfigDraft storelessDraft;
        ConfigPageFlows storelessFlows(storelessContext, storelessDraft);
        std::optional<QString> failure;
        bool done = false;
        submit(&storelessFlows, ProfileEdit::create(), u"New"_s, &failure, &done);
        QTRY_VERIFY(done);
        QCOMPARE(failure, u"配置目录不可用，请检查权限后重新打开应用"_s);
        done = false;
        submit(&storelessFlows, ProfileEdit::duplicate(u"Test"_s), u"Copy"_s, &failure, &done);
        QTRY_VERIFY(done);
        QCOMPARE(failure, u"配置目录不可用，请检查权限后重新打开应用"_s);
        storelessFlows.deleteProfile(u"Test"_s);
        QCOMPARE(storeless.lastActionError(), u"配置目录不可用，请检查权限后重新打开应用"_s);

        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 900, 860 }));
        auto *view = new ConfigView(storelessFlows, reveal, window.get());
        window->show();
        QCOMPARE(view->picker()->currentText(), storeless.config().profileNames().value(0));
        // The active file still loads.
        QCOMPARE(storelessDraft.text(), QString::fromUtf8(profileText));
        window.reset();
    }

    // Ctrl+S saves from anywhere on the page, only when the save button would.
    void saveShortcut()
    {
        ConfigView *view = makePage();
        QApplication::setActiveWindow(window.get());
        view->editor()->setFocus();
        QTest::keyClick(view->editor(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(actions->waiting().isEmpty()); // nothing to save
        draft->setText(draft->text() + u"# mine\n"_s);
        QTest::keyClick(view->editor(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(actions->waiting(), QStringList { u"saveConfig "_s + QString::number(draft->text().size()) });
        QVERIFY(answer());
        QCOMPARE(draft->message()->text, u"已保存"_s);
    }

    // The page's buttons and its side pane open the sheets and the requests of the list.
    void sheetsAndList()
    {
        TestSupport::writeFile(home->dataHome() + u"/Palvex/profiles/Work.conf"_s, "[General]\n");
        core->config().refreshProfiles();
        ConfigView *view = makePage();
        view->createButton()->click();
        QVERIFY(view->nameSheet());
        QCOMPARE(view->profileEdit()->id(), u"create"_s);
        QCOMPARE(view->nameSheet()->findChild<SheetField *>()->text(), QString());
        view->requestEdit(ProfileEdit::duplicate(u"Work"_s)); // a newer request replaces the sheet
        QTRY_COMPARE(view->profileEdit()->id(), u"duplicate:Work"_s);
        QCOMPARE(view->nameSheet()->findChild<SheetField *>()->text(), u"Work 副本"_s);
        view->nameSheet()->findChild<SheetFooter *>()->cancelButton()->click();
        QTRY_VERIFY(!view->nameSheet());
        QCOMPARE(view->profileEdit(), std::nullopt);

        view->importButton()->click();
        QVERIFY(view->importSheet());
        view->importSheet()->close();
        QTRY_VERIFY(!view->importSheet());

        auto *list = view->sidePane()->findChild<ConfigProfileList *>();
        QVERIFY(list);
        QCOMPARE(list->rows().size(), 2);
        actions->calls.clear();
        list->rows()[1]->click(); // Work
        QCOMPARE(actions->waiting(), QStringList { u"switchProfile Work"_s });
        QVERIFY(!list->rows()[0]->isEnabled()); // busy
        QVERIFY(answer());
        QVERIFY(list->rows()[0]->isEnabled());
    }

    // Becoming active re-reads the file, unless an operation runs.
    void activation()
    {
        ConfigView *view = makePage();
        TestSupport::writeFile(profile, "[General]\n# newer\n");
        Q_EMIT view->activation()->becameActive();
        QCOMPARE(draft->text(), u"[General]\n# newer\n"_s);

        view->checkButton()->click();
        TestSupport::writeFile(profile, "[General]\n# newest\n");
        actions->calls.clear();
        Q_EMIT view->activation()->becameActive();
        QCOMPARE(actions->calls, (QStringList { u"refreshProfiles"_s }));
        QCOMPARE(draft->text(), u"[General]\n# newer\n"_s);
        QVERIFY(answer());
    }

    // A file that is not UTF-8 is never taken in lossily: load, restore and a save's re-read say so.
    void invalidUtf8()
    {
        TestSupport::writeFile(profile, "[General]\n# \xff\xfe\n");
        ConfigView *view = makePage();
        QCOMPARE(draft->text(), QString());
        QVERIFY(draft->message());
        QVERIFY(draft->message()->text.startsWith(u"无法读取配置："_s));
        QVERIFY(view->resultText().size() > 0);

        draft->setText(u"[General]\n"_s);
        draft->setChangedOnDisk(true);
        flows->restore();
        QCOMPARE(draft->text(), u"[General]\n"_s);
        QVERIFY(draft->message()->text.startsWith(u"无法读取配置："_s));

        draft->setChangedOnDisk(false);
        actions->onSave = nullptr; // the file stays undecodable
        flows->run(true);
        QVERIFY(answer());
        QVERIFY(draft->message()->text.startsWith(u"无法读取配置："_s));
        QVERIFY(draft->changedOnDisk());
        QCOMPARE(draft->saved(), QString());
    }
};

PALVEX_TEST_MAIN(TestConfigView)
#include "tst_configview.moc"
