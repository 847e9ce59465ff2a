// The configuration page's table and subscription editors end to end with the reference core: a
// rule added in the rule table lands before FINAL and "保存" writes it; a subscription deleted in
// its card leaves the file with its line and node members after "保存", which the core's check
// accepts.
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigView.h"
#include "ui/pages/editors/EditorTable.h"
#include "ui/pages/editors/RuleConfigSheet.h"
#include "ui/pages/editors/StructuredConfigEditors.h"
#include "ui/pages/editors/SubscriptionsEditor.h"

#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/FileReveal.h"
#include "Platform/ToolRunner.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds that save() waits for the draft to stop being busy once "保存" is clicked, a wider
// bound than the five-second default the other QTRY checks use.
constexpr int coreTimeout = 25000;

// Handed to ConfigView as its FileReveal; its reveal ignores the path, so no reveal request leaves
// the test.
struct NoReveal : FileReveal {
    void reveal(const QString &) override { }
};

} // namespace

// Each test builds the page in openPage and takes it down in cleanup, so every member below is
// held by unique_ptr and reset in reverse order of construction.
class TestStructuredEditorsE2E : public QObject, CoreFixture {
    Q_OBJECT

    QByteArray general;
    std::unique_ptr<Core> core;
    std::unique_ptr<CoreCommands> actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ConfigDraft> draft;
    std::unique_ptr<ConfigPageFlows> flows;
    std::unique_ptr<QWidget> window;

    // Builds the page in dependency order: settings, Core, commands, context, draft, flows, then
    // the view. Each object holds references to the ones before it, and the mode string picks
    // which editor the view opens on. For example, "规则" is cast to StructuredConfigEditors and
    // "订阅" to SubscriptionsEditor.
    ConfigView *openPage(const QString &mode)
    {
        // Points the settings at the fixture's profile before Core is built, so Core loads the
        // file the test has just written.
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        // The fixture's fake services are kept, but their tool runner is swapped for
        // ProcessToolRunner so the reference core runs as a real process.
        core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        actions = std::make_unique<CoreCommands>(*core);
        // UiContext keeps references to core, actions and clipboard, which is why cleanup resets
        // context before actions and core.
        context = std::make_unique<UiContext>(UiContext{*core, *actions, clipboard});
        draft = std::make_unique<ConfigDraft>();
        draft->setEditorMode(mode);
        flows = std::make_unique<ConfigPageFlows>(*context, *draft);
        window.reset(UiTestSupport::makePage(DS::Scheme::light, {1100, 860}));
        auto *view = new ConfigView(*flows, std::make_shared<NoReveal>(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        // Lets the view lay itself out and start loading the profile before the test polls the
        // draft.
        QApplication::processEvents();
        return view;
    }

    // Waits for the save button to be enabled, clicks it, and waits up to coreTimeout for the
    // draft to finish. It then requires a success message and prints that message's text when the
    // save failed.
    void save(ConfigView *view)
    {
        QTRY_VERIFY(view->saveButton()->isEnabled());
        view->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!draft->busy(), coreTimeout);
        QVERIFY(draft->message());
        QVERIFY2(draft->message()->success, qPrintable(draft->message()->text));
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // Each test writes its own profile, built from general plus its own sections.
        setUp(CoreProgram::referenceWithHooks);
        // Two ports are taken from freeLoopbackPort for the API and HTTP listeners, so a running
        // core doesn't bind a port already in use.
        general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\nloglevel = info\n";
    }

    void cleanup()
    {
        // The window goes first because the view inside it references flows, and flows references
        // draft and context.
        window.reset();
        flows.reset();
        draft.reset();
        context.reset();
        actions.reset();
        // Core exists only if openPage ran; its run is stopped before the Core object is
        // destroyed.
        if (core)
            core->run().stopForQuit();
        core.reset();
        tearDown();
    }

    void addRuleAndSave()
    {
        // The profile starts with one DOMAIN rule followed by FINAL, which the table shows as two
        // rows.
        TestSupport::writeFile(profile, general + "[Rule]\nDOMAIN,a.example,DIRECT\nFINAL,DIRECT\n");
        ConfigView *view = openPage(u"规则"_s);
        // The draft loads the profile asynchronously, so the test waits for the FINAL line to
        // appear in its text before touching the editor.
        QTRY_VERIFY(draft->text().contains(u"FINAL,DIRECT"_s));
        auto *editor = qobject_cast<StructuredConfigEditors *>(view->currentEditor());
        QVERIFY(editor);
        QTRY_COMPARE(editor->table()->rows().size(), 2);

        editor->addButton()->click();
        // The sheet is held by QPointer, so it reads null once an accepted sheet is deleted, and
        // the QTRY below waits for exactly that.
        QPointer<RuleConfigSheet> sheet = editor->ruleSheet();
        QVERIFY(sheet);
        // Only the value is filled in. The expected file shows that the sheet's defaults give
        // DOMAIN-SUFFIX with DIRECT.
        sheet->valueField()->setText(u"b.example"_s);
        sheet->attempt();
        QTRY_VERIFY(!sheet);
        QCOMPARE(editor->table()->rows().size(), 3);
        save(view);
        // The new rule is placed after the existing DOMAIN rule and before FINAL, and the
        // [General] text is written back unchanged.
        QCOMPARE(TestSupport::readFile(profile),
                 general + "[Rule]\nDOMAIN,a.example,DIRECT\nDOMAIN-SUFFIX,b.example,DIRECT\nFINAL,DIRECT\n");
    }

    void deleteSubscriptionAndSave()
    {
        // Pick refers to Feed twice, through the node member @Feed/HK%2001 and through use=Feed,
        // and both references must be gone after the delete.
        TestSupport::writeFile(profile, general
            + "[Proxy Group]\nPick = select, @Feed/HK%2001, DIRECT, use=Feed\n"
              "[Subscription]\nFeed = policy-path=\"https://feed.invalid/nodes\", update-interval=86400\n"
              "[Rule]\nFINAL,Pick\n");
        ConfigView *view = openPage(u"订阅"_s);
        QTRY_VERIFY(draft->text().contains(u"Feed"_s));
        auto *editor = qobject_cast<SubscriptionsEditor *>(view->currentEditor());
        QVERIFY(editor);
        QTRY_COMPARE(editor->shown().size(), 1);

        // The first delete button belongs to the only row, Feed. Clicking it opens the
        // confirmation dialog rather than deleting at once.
        editor->findChildren<CapsuleButton *>(u"draftSubscriptionDelete"_s).first()->click();
        QMessageBox *box = editor->dialog();
        QVERIFY(box);
        // Clicking the button titled 删除订阅 confirms the delete.
        for (QAbstractButton *button : box->buttons())
            if (button->text() == u"删除订阅"_s)
                button->click();
        // The card list empties as soon as the draft is edited, before anything is saved.
        QCOMPARE(editor->shown().size(), 0);
        save(view);
        QCOMPARE(TestSupport::readFile(profile),
                 general + "[Proxy Group]\nPick = select, DIRECT\n[Subscription]\n[Rule]\nFINAL,Pick\n");
    }
};

PALVEX_TEST_MAIN(TestStructuredEditorsE2E)
#include "tst_structurededitorse2e.moc"
