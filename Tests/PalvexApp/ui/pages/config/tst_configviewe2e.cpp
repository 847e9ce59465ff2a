// The configuration page end to end with the reference core: the loaded profile and its state,
// an edit, a check that names line 3 (marked in the editor and its ruler), a save while stopped
// written byte for byte, and a save of the running profile that the core reloads; the window's
// banner of a refused switch goes once a later switch, save or reload succeeds; a profile switched
// elsewhere while the page shows, with and without unsaved edits, and then deleted.
#include "ui/pages/config/ConfigEditor.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigView.h"
#include "ui/window/WindowBanners.h"

#include "config/ConfigDraft.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "TrayFakes.h"
#include "UiTestSupport.h"

#include "Platform/FileReveal.h"
#include "Platform/ToolRunner.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int coreTimeout = 20000;

struct NoReveal : FileReveal {
    void reveal(const QString &) override { }
};

} // namespace

class TestConfigViewE2E : public QObject, CoreFixture {
    Q_OBJECT

    QByteArray general;

    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        general = "[General]\r\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\r\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\r\nloglevel = info\r\n";
        TestSupport::writeFile(profile, general + "[Rule]\r\nFINAL,DIRECT\r\n");
    }

    void cleanup() { tearDown(); }

    void checkSaveAndApply()
    {
        auto core = makeCore();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        draft.setEditorMode(u"文本"_s);
        ConfigPageFlows flows(context, draft);
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 860 }));
        auto *view = new ConfigView(flows, std::make_shared<NoReveal>(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();

        QCOMPARE(view->header()->subtitle(), u"Test.conf · 已保存"_s);
        QCOMPARE(view->editor()->text(), QString::fromUtf8(TestSupport::readFile(profile)));

        // A rule on line 3 names no policy there is (CR LF lines stay CR LF in the editor's text).
        const QString bad = u"[Rule]\r\nDOMAIN,a.example,DIRECT\r\nDOMAIN,b.example,Nowhere\r\nFINAL,DIRECT\r\n"_s
            + QString::fromUtf8(general);
        draft.setText(bad);
        QCOMPARE(view->header()->subtitle(), u"Test.conf · 有未保存的修改"_s);
        view->checkButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QVERIFY(draft.message());
        QVERIFY2(!draft.message()->success, qPrintable(draft.message()->text));
        QVERIFY2(draft.message()->text.contains(u"line 3"_s), qPrintable(draft.message()->text));
        QCOMPARE(view->editor()->errorLine(), std::optional<qint64>(3));
        QCOMPARE(view->editor()->ruler()->errorLine(), std::optional<qint64>(3));
        QVERIFY(view->editor()->markedRange());
        const QTextBlock lineThree = view->editor()->document()->findBlockByNumber(2);
        QCOMPARE(lineThree.text(), u"DOMAIN,b.example,Nowhere"_s);
        QCOMPARE(view->editor()->markedRange()->first, lineThree.position());
        QCOMPARE(view->editor()->textCursor().position(), lineThree.position());

        // Typing clears the mark; a good text saves while stopped, byte for byte.
        const QString good = QString::fromUtf8(general) + u"[Rule]\r\nDOMAIN-SUFFIX,example.com,DIRECT\r\nFINAL,DIRECT\r\n"_s;
        draft.setText(good);
        QCOMPARE(draft.message(), std::nullopt);
        QCOMPARE(view->editor()->errorLine(), std::nullopt);
        QCOMPARE(view->saveButton()->text(), u"保存"_s);
        view->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存"_s, true }));
        QCOMPARE(TestSupport::readFile(profile), good.toUtf8());
        QCOMPARE(view->header()->subtitle(), u"Test.conf · 已保存"_s);

        // Running: "保存并应用", and the core takes the new text.
        core->run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core->state() == Core::State::running() && core->routing().policiesLoaded(); }, coreTimeout));
        QTRY_COMPARE(view->saveButton()->text(), u"保存并应用"_s);
        const QString applied = good + u"# applied\r\n"_s;
        draft.setText(applied);
        QTRY_VERIFY(view->saveButton()->isEnabled());
        view->saveShortcut();
        QVERIFY(draft.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存并应用"_s, true }));
        QCOMPARE(TestSupport::readFile(profile), applied.toUtf8());
        const auto reloaded = [&] {
            for (const LogLine &line : core->logs())
                if (line.message.contains(u"profile reloaded"_s))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reloaded(), coreTimeout);

        window.reset();
        core->run().stopForQuit();
    }

    // A profile broken on disk, chosen in the list while the core runs: the core stays on the
    // current profile, and the failure says which profile it belongs to; no line of the current
    // profile, shown in the editor, is marked for it.
    void switchToBrokenProfile()
    {
        QByteArray comments;
        for (int i = 0; i < 12; ++i)
            comments += "# note " + QByteArray::number(i) + "\r\n";
        TestSupport::writeFile(profile, general + comments + "[Rule]\r\nFINAL,DIRECT\r\n");
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        draft.setEditorMode(u"文本"_s);
        ConfigPageFlows flows(context, draft);
        core->run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core->state() == Core::State::running() && core->routing().policiesLoaded(); }, coreTimeout));
        // Line 11 names a policy there is not.
        TestSupport::writeFile(QFileInfo(profile).path() + u"/Broken.conf"_s,
            general + "# 5\n# 6\n# 7\n# 8\n# 9\n[Rule]\nDOMAIN,a.example,Nowhere\nFINAL,DIRECT\n");
        core->config().refreshProfiles();
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 860 }));
        auto *view = new ConfigView(flows, std::make_shared<NoReveal>(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        QVERIFY(view->editor()->document()->blockCount() > 11);

        view->requestSwitch(u"Broken"_s);
        QVERIFY(draft.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QVERIFY(draft.message());
        const QString message = draft.message()->text;
        QVERIFY2(message.startsWith(u"没有切换到「Broken」，仍在使用当前配置\n"_s), qPrintable(message));
        QVERIFY2(message.contains(u"line 11"_s), qPrintable(message));
        QCOMPARE(view->resultText(), u"没有切换到「Broken」，仍在使用当前配置"_s);
        QCOMPARE(view->editor()->errorLine(), std::nullopt);
        QCOMPARE(view->editor()->markedRange(), std::nullopt);
        QCOMPARE(view->editor()->ruler()->errorLine(), std::nullopt);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        QCOMPARE(core->config().configPath(), profile);
        QCOMPARE(core->lastActionError(), std::optional(message));
        QCOMPARE(draft.text(), QString::fromUtf8(TestSupport::readFile(profile)));

        window.reset();
        core->run().stopForQuit();
    }

    // Unsaved edits taken to another profile with "Copy Draft and Switch": the draft is checked
    // by the core and written over the target, whose previous bytes are kept beside it and named
    // in the notice; the list still shows the two profiles. A target whose copy cannot be written
    // is left as it was, and the switch fails.
    void copyDraftKeepsTheTarget()
    {
        const QString dir = QFileInfo(profile).path();
        const QByteArray theirs = general + "# 他们的\r\n[Rule]\r\nFINAL,REJECT\r\n";
        TestSupport::writeFile(dir + u"/Other.conf"_s, theirs);
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        draft.setEditorMode(u"文本"_s);
        ConfigPageFlows flows(context, draft);
        core->config().refreshProfiles();
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 860 }));
        auto *view = new ConfigView(flows, std::make_shared<NoReveal>(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();

        const QString edited = draft.text() + u"# mine\n"_s;
        draft.setText(edited);
        view->requestSwitch(u"Other"_s);
        QVERIFY(view->dialog());
        view->dialog()->findChild<QPushButton *>(u"copyAndSwitch"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        const QString other = dir + u"/Other.conf"_s;
        const QString kept = other + u".previous"_s;
        QCOMPARE(TestSupport::readFile(kept), theirs);
        QCOMPARE(TestSupport::readFile(other), edited.toUtf8());
        QCOMPARE(core->config().configPath(), other);
        QVERIFY(draft.message());
        QCOMPARE(draft.message()->text, u"已切换到「Other」，它原来的内容保存在 "_s + kept);
        QVERIFY(draft.message()->success);
        QVERIFY2(view->resultText().contains(kept), qPrintable(view->resultText()));
        QCOMPARE(core->profileStore()->names(), (QStringList { u"Other"_s, u"Test"_s }));

        // Back to Test with edits, where Test's copy cannot be written (a folder holds its place).
        const QByteArray testBefore = TestSupport::readFile(profile);
        QVERIFY(QDir().mkpath(profile + u".previous/inside"_s));
        draft.setText(draft.text() + u"# again\n"_s);
        view->requestSwitch(u"Test"_s);
        QVERIFY(view->dialog());
        view->dialog()->findChild<QPushButton *>(u"copyAndSwitch"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(TestSupport::readFile(profile), testBefore);
        QCOMPARE(core->config().configPath(), other);
        QVERIFY(draft.message() && !draft.message()->success);
        QVERIFY2(draft.message()->text.startsWith(u"没有切换到「Test」，仍在使用当前配置\n"_s), qPrintable(draft.message()->text));
        window.reset();
    }

    // A copy of the draft to another profile refused (its kept copy cannot be written, or the core's
    // check fails) leaves a banner saying the switch did not happen. A later success makes it
    // untrue: a switch (to another profile, or to that one once the draft is the disk version), a
    // save or a reload of the running core takes the banner back.
    void successTakesBackTheSwitchBanner_data()
    {
        QTest::addColumn<bool>("checkRefuses");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("switchTo");
        for (const bool check : { false, true }) {
            const char *failure = check ? "check refused" : "copy refused";
            // The copy's own target once the check refused it; another profile when its copy could
            // not be kept (that target keeps its folder in the way).
            const QString target = check ? u"Other"_s : u"Third"_s;
            QTest::addRow("%s, then a switch", failure) << check << u"switch"_s << target;
            QTest::addRow("%s, then a save", failure) << check << u"save"_s << QString();
            QTest::addRow("%s, then a reload", failure) << check << u"reload"_s << QString();
        }
    }
    void successTakesBackTheSwitchBanner()
    {
        QFETCH(bool, checkRefuses);
        QFETCH(QString, success);
        QFETCH(QString, switchTo);
        const QString dir = QFileInfo(profile).path();
        TestSupport::writeFile(dir + u"/Other.conf"_s, general + "# other\r\n[Rule]\r\nFINAL,DIRECT\r\n");
        TestSupport::writeFile(dir + u"/Third.conf"_s, general + "# third\r\n[Rule]\r\nFINAL,DIRECT\r\n");
        if (!checkRefuses)
            QVERIFY(QDir().mkpath(dir + u"/Other.conf.previous/inside"_s));
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        core->config().refreshProfiles();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        draft.setEditorMode(u"文本"_s);
        ConfigPageFlows flows(context, draft);
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 860 }));
        auto *banners = new WindowBanners(context, nullptr, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(banners);
        window->show();
        flows.load();
        core->run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core->state() == Core::State::running() && core->routing().policiesLoaded(); }, coreTimeout));

        // Line 3 of the draft names a policy there is not.
        draft.setText(checkRefuses ? QString::fromUtf8(general) + u"[Rule]\r\nDOMAIN,a.example,Nowhere\r\nFINAL,DIRECT\r\n"_s
                                   : draft.text() + u"# mine\r\n"_s);
        flows.switchProfile(u"Other"_s, true);
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        const QString refused = core->lastActionError().value_or(QString());
        QVERIFY2(refused.startsWith(u"没有切换到「Other」，仍在使用当前配置\n"_s), qPrintable(refused));
        QVERIFY(banners->errorBanner());

        flows.restore(); // Load Version on Disk
        if (success == u"switch") {
            flows.switchProfile(switchTo, false);
            QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
            QCOMPARE(core->profileStore()->activeName(), switchTo);
        } else if (success == u"save") {
            draft.setText(draft.text() + u"# saved\r\n"_s);
            flows.run(true);
            QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
            QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存并应用"_s, true }));
        } else {
            core->config().reload();
            QTRY_VERIFY_WITH_TIMEOUT(!core->config().reloading(), coreTimeout);
        }
        QTRY_VERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QTRY_VERIFY(!banners->errorBanner());

        // Another kind of banner is left alone by a success.
        core->setLastActionError(u"测速失败：Proxy"_s);
        draft.setText(draft.text() + u"# again\r\n"_s);
        flows.run(true);
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(core->lastActionError(), std::optional(u"测速失败：Proxy"_s));
        window.reset();
        core->run().stopForQuit();
    }

    // Another profile made active through the engine, as the tray menu does, while the page shows.
    // Without unsaved edits the page takes the new profile at once. With them, nothing of the draft
    // is lost or written silently: it stays with its own profile and the page says so; a save
    // writes it there (never over the active profile, even one holding the same text, and no
    // reload), a switch back keeps it, a discard shows the active profile.
    void switchedElsewhere_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("sameText"); // the other profile is a copy of this one
        QTest::addColumn<bool>("running");
        QTest::newRow("no edits") << false << QString() << false << false;
        QTest::newRow("edits saved into their own profile") << true << u"save"_s << false << false;
        QTest::newRow("edits saved, the other profile a copy") << true << u"save"_s << true << false;
        QTest::newRow("edits saved while the other profile runs") << true << u"save"_s << true << true;
        QTest::newRow("edits taken back to their profile") << true << u"back"_s << false << false;
        QTest::newRow("edits discarded") << true << u"discard"_s << false << false;
    }
    void switchedElsewhere()
    {
        QFETCH(bool, edited);
        QFETCH(QString, then);
        QFETCH(bool, sameText);
        QFETCH(bool, running);
        const QString other = QFileInfo(profile).path() + u"/Other.conf"_s;
        const QByteArray theirs = sameText ? TestSupport::readFile(profile) : general + "# 他们的\r\n[Rule]\r\nFINAL,DIRECT\r\n";
        TestSupport::writeFile(other, theirs);
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        core->applyProfilePath();
        QCOMPARE(core->config().configPath(), profile);
        core->config().refreshProfiles();
        CoreCommands actions(*core);
        RecordingClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        draft.setEditorMode(u"文本"_s);
        ConfigPageFlows flows(context, draft);
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 860 }));
        auto *view = new ConfigView(flows, std::make_shared<NoReveal>(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        if (running) {
            core->run().start(false);
            QVERIFY(QTest::qWaitFor([&] { return core->state() == Core::State::running() && core->routing().policiesLoaded(); }, coreTimeout));
        }
        const QByteArray ours = TestSupport::readFile(profile);
        const QString mine = QString::fromUtf8(ours) + u"# 我的修改\r\n"_s;
        if (edited)
            draft.setText(mine);

        QCoro::waitFor(context.commands.profiles.switchProfile(u"Other"_s));
        QCOMPARE(core->config().configPath(), other);
        QApplication::processEvents();
        const auto leftNotice = [&] { return view->findChild<NoticeCard *>(u"configLeftNotice"_s); };
        if (!edited) {
            QCOMPARE(draft.path(), other);
            QCOMPARE(view->editor()->text(), QString::fromUtf8(theirs));
            QCOMPARE(view->header()->subtitle(), u"Other.conf · 已保存"_s);
            QVERIFY(!leftNotice());
            return;
        }

        // The draft stays with Test, and says so; coming back to the application changes nothing.
        QCOMPARE(draft.text(), mine);
        QCOMPARE(draft.path(), profile);
        QVERIFY(!draft.changedOnDisk());
        QVERIFY(!view->diskNotice()->isVisible());
        QCOMPARE(view->header()->subtitle(), u"Test.conf · 有未保存的修改"_s);
        QVERIFY(leftNotice());
        QVERIFY(leftNotice()->isVisible());
        QStringList words;
        for (const QLabel *label : leftNotice()->findChildren<QLabel *>())
            words << label->text();
        QVERIFY2(words.contains(u"当前配置已切换到「Other」"_s), qPrintable(words.join(u" / "_s)));
        QVERIFY2(words.contains(u"未保存的修改仍属于「Test」，保存会写回「Test」，不会改动当前配置"_s), qPrintable(words.join(u" / "_s)));
        flows.becameActive();
        QCOMPARE(draft.text(), mine);
        QCOMPARE(draft.path(), profile);
        QVERIFY(view->saveButton()->isEnabled());
        QCOMPARE(view->saveButton()->text(), u"保存"_s); // the running core does not take it
        leftNotice()->findChild<QAbstractButton *>(u"configLeftCopyDraft"_s)->click();
        QCOMPARE(clipboard.texts, QStringList { mine });

        int reloads = 0;
        const auto countReloads = [&] {
            int count = 0;
            for (const LogLine &line : core->logs())
                count += line.message.contains(u"profile reloaded"_s);
            return count;
        };
        if (running)
            reloads = countReloads();
        if (then == u"save") {
            view->saveButton()->click();
            QVERIFY(draft.busy());
            QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
            QCOMPARE(TestSupport::readFile(profile), mine.toUtf8());
            QCOMPARE(TestSupport::readFile(other), theirs);
            QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存到「Test」，现在显示当前配置"_s, true }));
            QCOMPARE(view->resultText(), u"已保存到「Test」，现在显示当前配置"_s);
            // Stored, the page shows the active profile again.
            QCOMPARE(draft.path(), other);
            QCOMPARE(view->editor()->text(), QString::fromUtf8(theirs));
            QVERIFY(!draft.hasUnsavedEdits());
        } else if (then == u"back") {
            leftNotice()->findChild<QAbstractButton *>(u"configLeftSwitchBack"_s)->click();
            QVERIFY(!view->dialog()); // nothing is lost: nothing to ask
            QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
            QCOMPARE(core->config().configPath(), profile);
            QCOMPARE(draft.text(), mine);
            QCOMPARE(draft.path(), profile);
            QTRY_VERIFY(!leftNotice());
            // Now the active profile's own save.
            view->saveButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
            QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存"_s, true }));
            QCOMPARE(TestSupport::readFile(profile), mine.toUtf8());
            QCOMPARE(TestSupport::readFile(other), theirs);
        } else {
            leftNotice()->findChild<QAbstractButton *>(u"configLeftDiscard"_s)->click();
            QVERIFY(view->dialog());
            view->dialog()->findChild<QPushButton *>(u"loadDisk"_s)->click();
            QCOMPARE(draft.path(), other);
            QCOMPARE(view->editor()->text(), QString::fromUtf8(theirs));
            QCOMPARE(TestSupport::readFile(profile), ours);
            QCOMPARE(TestSupport::readFile(other), theirs);
        }
        QTRY_VERIFY(!leftNotice());
        if (running) {
            QCOMPARE(countReloads(), reloads);
            QCOMPARE(core->state(), Core::State::running());
        }
        window.reset();
        core->run().stopForQuit();
    }

    // A switch made elsewhere while the page's own save runs: the save refuses to write over the
    // profile now active, the edits stay with theirs, and the next save stores them there.
    void switchedDuringASave()
    {
        const QString other = QFileInfo(profile).path() + u"/Other.conf"_s;
        const QByteArray theirs = TestSupport::readFile(profile); // a copy: the same text
        TestSupport::writeFile(other, theirs);
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        core->applyProfilePath();
        QCOMPARE(core->config().configPath(), profile);
        core->config().refreshProfiles();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        ConfigPageFlows flows(context, draft);
        flows.load();
        const QString mine = draft.text() + u"# 我的修改\r\n"_s;
        draft.setText(mine);
        flows.run(true); // waits for the core's check
        QVERIFY(draft.busy());
        // The last step of the engine's switch, before the check can answer.
        core->profileStore()->activate(u"Other"_s);
        core->applyProfilePath();
        QCOMPARE(core->config().configPath(), other);
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(TestSupport::readFile(other), theirs);
        QCOMPARE(TestSupport::readFile(profile), theirs);
        QCOMPARE(draft.message(), (ConfigDraft::Message { u"当前配置文件已切换，请重新保存"_s, false }));
        QCOMPARE(draft.text(), mine);
        QCOMPARE(flows.detachedProfile(), std::optional(u"Test"_s));
        QVERIFY(!draft.changedOnDisk());
        flows.run(true);
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(TestSupport::readFile(profile), mine.toUtf8());
        QCOMPARE(TestSupport::readFile(other), theirs);
        QCOMPARE(draft.path(), other);
    }

    // The profile holding the left-behind edits renamed from the list: the draft follows its file,
    // and a save still lands there.
    void renameOfTheLeftProfile()
    {
        const QString dir = QFileInfo(profile).path();
        const QByteArray theirs = general + "# 他们的\r\n[Rule]\r\nFINAL,DIRECT\r\n";
        TestSupport::writeFile(dir + u"/Other.conf"_s, theirs);
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        core->applyProfilePath();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        ConfigPageFlows flows(context, draft);
        flows.load();
        const QString mine = draft.text() + u"# 我的修改\r\n"_s;
        draft.setText(mine);
        QCoro::waitFor(context.commands.profiles.switchProfile(u"Other"_s));
        QCOMPARE(flows.detachedProfile(), std::optional(u"Test"_s));

        QCoro::waitFor(flows.submitName(ProfileEdit::rename(u"Test"_s), u"Home"_s));
        const QString home = dir + u"/Home.conf"_s;
        QCOMPARE(draft.path(), home);
        QCOMPARE(draft.text(), mine);
        QCOMPARE(flows.detachedProfile(), std::optional(u"Home"_s));
        flows.becameActive();
        QCOMPARE(draft.text(), mine);
        QVERIFY(!draft.message());
        flows.run(true);
        QTRY_VERIFY_WITH_TIMEOUT(!draft.busy(), coreTimeout);
        QCOMPARE(TestSupport::readFile(home), mine.toUtf8());
        QCOMPARE(TestSupport::readFile(dir + u"/Other.conf"_s), theirs);
        QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存到「Home」，现在显示当前配置"_s, true }));
    }

    // The profile holding the left-behind edits deleted, from the list (whose dialog says the edits
    // stay) or by removing its file elsewhere: the edits stay on the page with nothing to write
    // them back to, so the notice offers no switch back, a save writes no file (no file error, no
    // profile made again behind the list's back), and the save button keeps them as a new profile.
    void deletedLeftProfile_data()
    {
        QTest::addColumn<bool>("fromList");
        QTest::newRow("deleted from the list") << true;
        QTest::newRow("its file removed elsewhere") << false;
    }
    void deletedLeftProfile()
    {
        QFETCH(bool, fromList);
        const QString dir = QFileInfo(profile).path();
        const QString other = dir + u"/Other.conf"_s;
        const QByteArray theirs = general + "# 他们的\r\n[Rule]\r\nFINAL,DIRECT\r\n";
        TestSupport::writeFile(other, theirs);
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        core->applyProfilePath();
        core->config().refreshProfiles();
        CoreCommands actions(*core);
        RecordingClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        draft.setEditorMode(u"文本"_s);
        ConfigPageFlows flows(context, draft);
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 860 }));
        auto *view = new ConfigView(flows, std::make_shared<NoReveal>(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        const QString mine = draft.text() + u"# 我的修改\r\n"_s;
        draft.setText(mine);
        QCoro::waitFor(context.commands.profiles.switchProfile(u"Other"_s));
        QCOMPARE(flows.detachedProfile(), std::optional(u"Test"_s));
        QVERIFY(!flows.detachedProfileDeleted());

        if (fromList) {
            view->requestDelete(u"Test"_s);
            QVERIFY(view->dialog());
            QCOMPARE(view->dialog()->informativeText(),
                u"配置文件将从本地永久删除；它未保存的修改会留在页面上，可以复制草稿或另存为新配置"_s);
            view->dialog()->findChild<QPushButton *>(u"deleteProfile"_s)->click();
            QCOMPARE(core->lastActionError(), std::nullopt);
        } else {
            QVERIFY(QFile::remove(profile));
            flows.becameActive(); // reads the list again, as coming back to the application does
        }
        QApplication::processEvents();
        QVERIFY(!QFile::exists(profile));
        QVERIFY(!core->config().profileNames().contains(u"Test"_s));
        QVERIFY(flows.detachedProfileDeleted());
        QCOMPARE(draft.text(), mine);
        QCOMPARE(draft.message(), std::nullopt); // no file error for the missing file
        flows.becameActive();
        QCOMPARE(draft.message(), std::nullopt);
        QCOMPARE(draft.text(), mine);

        const auto leftNotice = [&] { return view->findChild<NoticeCard *>(u"configLeftNotice"_s); };
        QTRY_VERIFY(leftNotice() && leftNotice()->isVisible());
        QStringList words;
        for (const QLabel *label : leftNotice()->findChildren<QLabel *>())
            words << label->text();
        QVERIFY2(words.contains(u"「Test」已删除"_s), qPrintable(words.join(u" / "_s)));
        QVERIFY2(words.contains(u"未保存的修改已没有可以写回的配置，可以复制草稿，或另存为新配置"_s), qPrintable(words.join(u" / "_s)));
        QVERIFY(!leftNotice()->findChild<QAbstractButton *>(u"configLeftSwitchBack"_s));
        QVERIFY(leftNotice()->findChild<QAbstractButton *>(u"configLeftDiscard"_s));
        leftNotice()->findChild<QAbstractButton *>(u"configLeftCopyDraft"_s)->click();
        QCOMPARE(clipboard.texts, QStringList { mine });
        QVERIFY(!view->diskNotice()->isVisible());

        // A save asked for anyway (the keyboard, a stale button) refuses and writes nothing.
        flows.run(true);
        QVERIFY(!draft.busy());
        QCOMPARE(draft.message(), (ConfigDraft::Message { u"「Test」已删除，请另存为新配置"_s, false, false }));
        QVERIFY(!QFile::exists(profile));
        QCOMPARE(draft.text(), mine);

        // The save button keeps them as a new profile; the page then shows the active one.
        QCOMPARE(view->saveButton()->text(), u"另存为新配置…"_s);
        QVERIFY(view->saveButton()->isEnabled());
        view->saveButton()->click();
        QVERIFY(view->nameSheet());
        QCOMPARE(view->profileEdit(), std::optional(ProfileEdit::create()));
        view->nameSheet()->close();
        QCoro::waitFor(flows.submitName(ProfileEdit::create(), u"Rescued"_s));
        QCOMPARE(TestSupport::readFile(dir + u"/Rescued.conf"_s), mine.toUtf8());
        QCOMPARE(TestSupport::readFile(other), theirs);
        QVERIFY(!QFile::exists(profile));
        QCOMPARE(core->config().configPath(), other);
        QCOMPARE(draft.path(), other);
        QCOMPARE(view->editor()->text(), QString::fromUtf8(theirs));
        QVERIFY(!draft.hasUnsavedEdits());
        QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存到「Rescued」，现在显示当前配置"_s, true }));
        QTRY_VERIFY(!leftNotice());
    }

    // Renaming the active profile while the core runs: the core follows the file (the same
    // process), the new row is the active one, and the draft keeps its edits for the new file.
    void renameActiveWhileRunning()
    {
        auto core = makeCore();
        core->profileStore()->activate(u"Test"_s);
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        ConfigDraft draft;
        ConfigPageFlows flows(context, draft);
        flows.load();
        core->run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core->state() == Core::State::running() && core->routing().policiesLoaded(); }, coreTimeout));
        const qint32 pid = QCoro::waitFor(core->api()->status()).pid;
        const QString edited = draft.text() + u"# mine\r\n"_s;
        draft.setText(edited);

        QCoro::waitFor(flows.submitName(ProfileEdit::rename(u"Test"_s), u"Renamed"_s));
        QCOMPARE(QFileInfo(core->config().configPath()).fileName(), u"Renamed.conf"_s);
        QCOMPARE(core->profileStore()->activeName(), u"Renamed"_s);
        QVERIFY(core->config().profileNames().contains(u"Renamed"_s));
        QCOMPARE(QCoro::waitFor(core->api()->status()).pid, pid);
        QCOMPARE(draft.path(), core->config().configPath());
        flows.load();
        QCOMPARE(draft.text(), edited);
        QVERIFY(draft.hasUnsavedEdits());
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(TestConfigViewE2E)
#include "tst_configviewe2e.moc"
