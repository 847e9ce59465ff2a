// The independent profile import: its state table, the picked file, the sheet over scripted
// steps, and end to end with the reference core: a file:// list of ten proxy lines becomes a new
// profile 家 that passes the check, subscribes to the source and keeps this machine's listeners,
// while the active profile stays and no side file is written.
#include "ui/pages/config/IndependentProfileImportSheet.h"
#include "ui/pages/config/ProfileImportState.h"

#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/ToolRunner.h"

#include <QApplication>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using Phase = ProfileImportState::Phase;
using Step = ProfileImportState::Step;

Q_DECLARE_METATYPE(ProfileImportState::Phase)

namespace {

// Exact message the state reports for every refused name in namesRefusedAtOnce; the name check
// fails on the spot instead of asking Core.
const QString invalidName = u"名称不能为空、以点开头或结尾、包含路径或特殊字符，也不能以 .conf 结尾（扩展名会自动添加）"_s;

// Canned prepare result. The sheet shows its last three fields as its figures: 0, 2 and 5 appear
// in sheetSteps' figures text when nodes is 0.
PreparedProfileImport preview(qsizetype nodes = 10)
{
    return { u"[General]\n"_s, nodes, 2, 5 };
}

} // namespace

// Drives ProfileImportState directly, then the sheet over ScriptedCoreActions, then the sheet over
// a real Core. CoreFixture supplies setUp, tearDown, home, profile, defaults and fakes. Only
// sheetSteps and endToEnd call setUp.
class TestProfileImportSheet : public QObject, CoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    // Tears down only when a test called setUp, which sets home. The pure state tests leave home
    // empty and need no teardown.
    void cleanup()
    {
        if (home)
            tearDown();
    }

    // entry → checking → ready, an edit back to entry; ready → creating → closed or back to ready.
    void stateTable()
    {
        ProfileImportState state;
        QCOMPARE(state.phase(), Phase::entry);
        QVERIFY(!state.canSubmit());
        state.setName(u"家"_s);
        state.setSource(u"  https://example.com/sub  "_s); // blanks around a source are Core's to trim
        QVERIFY(state.canSubmit());
        QCOMPARE(state.primaryTitle(), u"读取并检查"_s);
        QCOMPARE(state.begin(), Step::prepare);
        QCOMPARE(state.phase(), Phase::checking);
        QCOMPARE(state.primaryTitle(), u"处理中…"_s);
        QVERIFY(!state.canSubmit());
        // While checking, a second begin starts nothing, so a double press cannot run prepare
        // twice.
        QCOMPARE(state.begin(), Step::none);
        state.prepared(preview());
        QCOMPARE(state.phase(), Phase::ready);
        QCOMPARE(state.primaryTitle(), u"创建配置"_s);

        // Any edit to the source after a successful check throws the prepared result away. The
        // user must check again before creating.
        state.setSource(u"https://example.com/sub2"_s);
        QCOMPARE(state.phase(), Phase::entry);
        QVERIFY(!state.prepared());

        QCOMPARE(state.begin(), Step::prepare);
        // A failed check goes back to entry and keeps the message until the next edit.
        state.failed(u"请填写有效的订阅名称，不能包含 |、逗号、等号或换行"_s);
        QCOMPARE(state.phase(), Phase::entry);
        QVERIFY(state.error());
        // Editing the name is enough to clear the error, as the next line shows.
        state.setName(u"家2"_s);
        QCOMPARE(state.error(), std::nullopt);

        QCOMPARE(state.begin(), Step::prepare);
        state.prepared(preview());
        // Once prepared, begin moves to create instead of prepare.
        QCOMPARE(state.begin(), Step::create);
        QCOMPARE(state.phase(), Phase::creating);
        // A failed create goes back to ready, not entry. The prepared result survives, so the next
        // begin retries create without checking again.
        state.failed(u"已存在同名配置，请使用其他名称"_s);
        QCOMPARE(state.phase(), Phase::ready);
        QCOMPARE(state.error(), u"已存在同名配置，请使用其他名称"_s);
        QCOMPARE(state.begin(), Step::create);
        state.created();
        QVERIFY(!state.busy());
    }

    // The profile name rules refuse before Core is asked; blanks around the name are refused.
    void namesRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("blank after") << u"家 "_s << true;
        QTest::newRow("blank before") << u" 家"_s << true;
        QTest::newRow(".conf") << u"a.conf"_s << true;
        QTest::newRow("slash") << u"a/b"_s << true;
        // The state itself lets a comma through. Any further refusal, like the message used in
        // stateTable, comes from Core's step.
        QTest::newRow("comma passes here") << u"家,庭"_s << false;
        QTest::newRow("plain") << u"家"_s << false;
    }

    void namesRefusedAtOnce()
    {
        QFETCH(QString, name);
        QFETCH(bool, refused);
        ProfileImportState state;
        state.setName(name);
        state.setSource(u"https://example.com"_s);
        // A refused name yields Step::refuse, sets the invalid-name error and leaves the state
        // idle. An accepted name starts prepare and becomes busy.
        QCOMPARE(state.begin(), refused ? Step::refuse : Step::prepare);
        QCOMPARE(state.error(), refused ? std::optional<QString>(invalidName) : std::nullopt);
        QCOMPARE(state.busy(), !refused);
    }

    void pickedFile()
    {
        ProfileImportState state;
        state.pickFile(u"/tmp/dir/家.conf"_s);
        QVERIFY(state.source().startsWith(u"file://"_s));
        QVERIFY(state.source().endsWith(u"/%E5%AE%B6.conf"_s));
        QCOMPARE(state.name(), u"家"_s);
        state.pickFile(u"/tmp/Work.v2.conf"_s);
        // The name is already non-empty from the first pick, so a second pick changes only the
        // source.
        QCOMPARE(state.name(), u"家"_s); // a typed name stays
        QVERIFY(state.source().endsWith(u"/Work.v2.conf"_s));
        ProfileImportState other;
        other.pickFile(u"/tmp/Work.v2.conf"_s);
        // Only the trailing .conf is dropped, so the dot inside Work.v2 stays.
        QCOMPARE(other.name(), u"Work.v2"_s);
    }

    // The sheet over scripted steps: disabled while a step runs, the figures, the close.
    void sheetSteps()
    {
        // The placeholder program is enough here because every step goes to ScriptedCoreActions,
        // which holds each call until release.
        setUp(CoreProgram::placeholder, "[General]\n");
        auto core = makeCore();
        ScriptedCoreActions actions;
        actions.preview = preview(0);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        IndependentProfileImportSheet sheet(context);
        // The picker callback answers synchronously, so the fields are filled as soon as click
        // returns.
        sheet.setFilePicker([](QWidget *, std::function<void(std::optional<QString>)> chosen) { chosen(u"/srv/家.conf"_s); });
        sheet.show();
        sheet.chooseButton()->click();
        QCOMPARE(sheet.nameField()->text(), u"家"_s);
        QVERIFY(sheet.sourceField()->text().endsWith(u"/%E5%AE%B6.conf"_s));
        QVERIFY(sheet.footer()->primaryButton()->isEnabled());
        sheet.footer()->primaryButton()->click();
        // waiting() lists the pending scripted call with its arguments: the encoded source and the
        // name.
        QCOMPARE(actions.waiting(), QStringList { u"prepareProfileImport "_s + sheet.sourceField()->text() + u" 家"_s });
        QVERIFY(!sheet.nameField()->isEnabled());
        QVERIFY(!sheet.chooseButton()->isEnabled());
        QVERIFY(!sheet.footer()->cancelButton()->isEnabled());
        // While a step runs, reject is ignored and the sheet stays open.
        sheet.reject();
        QVERIFY(sheet.isVisible());
        // release returns true because a call was pending. Finishing it delivers preview(0) to the
        // sheet.
        QVERIFY(actions.release());
        QTRY_COMPARE(sheet.state().phase(), Phase::ready);
        QCOMPARE(sheet.figuresText(), u"0 个节点 2 个策略组 5 条规则"_s);
        QCOMPARE(sheet.footer()->primaryButton()->text(), u"创建配置"_s);

        sheet.footer()->primaryButton()->click();
        // The 10 passed to importProfile is not the node count, which is 0 in this preview.
        QCOMPARE(actions.waiting(), QStringList { u"importProfile 家 10"_s });
        // Releasing with a message fails the create step. The sheet returns to ready and shows the
        // message.
        QVERIFY(actions.release(u"已存在同名配置，请使用其他名称"_s));
        QTRY_COMPARE(sheet.state().phase(), Phase::ready);
        QCOMPARE(sheet.state().error(), u"已存在同名配置，请使用其他名称"_s);
        sheet.footer()->primaryButton()->click();
        QVERIFY(actions.release());
        // A plain release completes the create, and the sheet accepts and closes itself.
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(!sheet.isVisible());
    }

    void endToEnd()
    {
        setUp(CoreProgram::reference);
        const QByteArray general = "[General]\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nsocks5-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\n";
        writeProfile(general + "[Rule]\nFINAL,DIRECT\n");
        QByteArray list;
        for (int i = 1; i <= 10; ++i)
            list += "Node " + QByteArray::number(i) + " = http, 127.0.0.1, " + QByteArray::number(3000 + i) + "\n";
        const QString sourceFile = home->path() + u"/nodes.txt"_s;
        TestSupport::writeFile(sourceFile, list);
        // Point the settings at the fixture profile, so it is the active configuration Core starts
        // with.
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // A real ProcessToolRunner lets the reference core program actually run during the check.
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        CoreCommands actions(core);
        IdleClipboard clipboard;
        UiContext context { core, actions, clipboard };
        const QString activeBefore = core.profileStore()->activeName();

        IndependentProfileImportSheet sheet(context);
        sheet.setFilePicker([&](QWidget *, std::function<void(std::optional<QString>)> chosen) { chosen(sourceFile); });
        sheet.show();
        sheet.nameField()->setText(u"家"_s);
        sheet.chooseButton()->click();
        const QString source = QUrl::fromLocalFile(sourceFile).toString(QUrl::FullyEncoded);
        QCOMPARE(sheet.sourceField()->text(), source);
        sheet.footer()->primaryButton()->click();
        // The real check may be slow, hence the 60 second wait until the state is no longer busy.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.state().busy(), 60000);
        QVERIFY2(sheet.state().prepared(), qPrintable(sheet.state().error().value_or(QString())));
        QVERIFY2(sheet.figuresText().startsWith(u"10 个节点"_s), qPrintable(sheet.figuresText()));

        sheet.footer()->primaryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.state().busy(), 60000);
        QCOMPARE(sheet.state().error(), std::nullopt);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));

        // The new profile is written next to the active one, named after the typed name.
        const QString created = QFileInfo(profile).path() + u"/家.conf"_s;
        const QString text = QString::fromUtf8(TestSupport::readFile(created));
        QVERIFY(text.contains(u"[Subscription]"_s));
        QVERIFY2(text.contains(u"家"_s) && text.contains(source), qPrintable(text));
        QVERIFY(text.contains(QString::fromUtf8(general.split('\n')[1])));
        QCOMPARE(QCoro::waitFor(core.config().validate(text)), std::nullopt);
        QVERIFY(core.config().profileNames().contains(u"家"_s));
        // Creating a profile must not switch the active profile or the config path.
        QCOMPARE(core.profileStore()->activeName(), activeBefore);
        QCOMPARE(core.config().configPath(), profile);
        QVERIFY(!QFileInfo::exists(ProfileStore::sideFile(created)));
    }
};

PALVEX_TEST_MAIN(TestProfileImportSheet)
#include "tst_profileimportsheet.moc"
