// The policies page's two sheets end to end, through CoreCommands and the reference core's
// `check` and `catalog`, on a profile with the group Streaming: a member added and saved writes
// the line and reloads the node catalogue (with force) before the sheet closes; a rename carries
// the rules along; another writer's change and a profile switch while the editor is open are
// refused and nothing is overwritten; a busy Core, a relay group and a taken name are refused
// before any write; a rule linked from the references sheet lands before FINAL.
#include "ui/pages/policies/GroupEditorState.h"
#include "ui/pages/policies/PolicyGroupSaveSheet.h"
#include "ui/pages/policies/PolicyReferencesSheet.h"

#include "config/ConfigText.h"
#include "config/PolicyMessages.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/ToolRunner.h"

#include <QComboBox>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// Every QTRY wait on the reference core below uses this bound, in milliseconds.
constexpr int coreTimeout = 20000;
// The sheets give this same message for two cases: a Core that is busy, and a profile switched
// while the editor was open. refusedBeforeWriting and profileSwitchedMeanwhile both compare
// against it.
const QString profileChanged = u"当前配置已切换或正在应用修改，请重新打开编辑器"_s;

// Core's operations, with the order of the ones the sheets await and whether the sheet was
// still open when the catalogue reload began.
class RecordingActions final : public IdleCoreActions, public NoConfigCommands {
public:
    // m_inner is Core's own ConfigOperations, so each recorded call still runs for real against
    // the profile on disk.
    explicit RecordingActions(Core &core) : m_inner(core.config()) { }
    // Keeps the idle takeover, routing, latency, publicIP, live and run parts, and puts this
    // object in the three config slots. Saving, catalogue loading, rule linking and profile
    // switching therefore pass through the overrides below.
    EngineCommands commands() override
    {
        const EngineCommands base = IdleCoreActions::commands();
        return { base.takeover, base.routing, base.latency, base.publicIP, base.live, *this, *this, *this, base.run };
    }
    // Names of the awaited operations, in call order. The load entry carries its force flag, so a
    // test can tell a forced reload from a plain one.
    QStringList calls;
    // Runs synchronously inside loadNodeCatalog before the inner reload starts. A test can use it
    // to sample the sheet's state at the moment the reload begins.
    std::function<void()> onLoad;

    // Recorded before forwarding. A save that ConfigOperations refuses, such as one whose expected
    // text no longer matches the disk, still shows up in calls.
    QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) override
    {
        calls << u"saveConfig"_s;
        return m_inner.saveConfig(std::move(text), std::move(expected));
    }
    // Not recorded, so the editor's catalogue lookups never disturb the order assertions.
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) override
    {
        return m_inner.subscriptionCatalog(std::move(text));
    }
    QCoro::Task<> loadNodeCatalog(bool force) override
    {
        // The entry is logged before onLoad runs, so anything onLoad records comes after it.
        calls << (force ? u"loadNodeCatalog force"_s : u"loadNodeCatalog"_s);
        if (onLoad)
            onLoad();
        return m_inner.loadNodeCatalog(force);
    }
    QCoro::Task<std::optional<QString>> linkPolicyRule(QString group, PolicyGroupUse usage, QString path,
                                                        QString expected) override
    {
        // Recorded so a test can see that the references sheet reached Core with its link.
        calls << u"linkPolicyRule"_s;
        return m_inner.linkPolicyRule(std::move(group), std::move(usage), std::move(path), std::move(expected));
    }
    // Forwarded without a record; profileSwitchedMeanwhile asserts only on saveConfig being
    // absent.
    QCoro::Task<> switchProfile(QString name) override { return m_inner.switchProfile(std::move(name)); }

private:
    // A reference into Core. cleanup resets actions before core, so this reference never dangles.
    ConfigOperations &m_inner;
};

// Turns an APIError from the coroutine into its message, so a test can compare the outcome with
// nullopt for success. Any other exception propagates.
QCoro::Task<std::optional<QString>> switched(ProfileCommands &actions, QString name)
{
    try {
        co_await actions.switchProfile(std::move(name));
    } catch (const APIError &error) {
        co_return error.message;
    }
    co_return std::nullopt;
}

// Builds a select group in the shape the routing layer reports, with its first option selected.
// With no options, value(0) leaves selected empty.
PolicyGroup live(const QString &name, const QStringList &options)
{
    PolicyGroup group;
    group.group = name;
    group.type = u"select"_s;
    group.selected = options.value(0);
    for (const QString &option : options)
        group.options.append(GroupOption{option, std::nullopt, std::nullopt});
    return group;
}

} // namespace

// Each test gets a fresh profile and reference core from init, and cleanup tears them down again.
class TestPolicySheetsE2E : public QObject, CoreFixture {
    Q_OBJECT

    QByteArray text;
    // cleanup destroys these members in reverse dependency order: the window and its sheets, then
    // context, actions and core.
    std::unique_ptr<Core> core;
    std::unique_ptr<RecordingActions> actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;

    // Reads the file on every call, so assertions see what was actually written to disk.
    QStringList groupLines() const
    {
        return ConfigText::lines(u"Proxy Group", QString::fromUtf8(TestSupport::readFile(profile)));
    }

    QStringList ruleLines() const { return ConfigText::lines(u"Rule", QString::fromUtf8(TestSupport::readFile(profile))); }

    // value() throws if the line fails to parse. The line matches the first group line that init
    // writes.
    ConfigGroup streaming() const { return ConfigGroup::fromLine(u"Streaming = select, A"_s).value(); }

    // An editor of Streaming (or of a new group) whose catalogue has loaded.
    PolicyGroupSaveSheet *openEditor(const ConfigGroup &group, std::optional<QString> originalName)
    {
        // The sheet is parented to window, so cleanup's window.reset deletes it along with any
        // sheet left open.
        auto *sheet = new PolicyGroupSaveSheet(*context, *PolicyEditRequest::make(*core, group, originalName),
                                               window.get());
        sheet->open();
        // The QTRY macro returns from the enclosing function when it fails. The lambda gives it a
        // void function to return from, inside a function that returns a pointer. Either a loaded
        // catalogue or a nodes error counts as settled.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(sheet->state().isCatalogLoaded() || sheet->state().nodesError(), coreTimeout); }();
        return sheet;
    }

    // Submits and waits for the save's outcome: none when the sheet closed.
    std::optional<QString> submit(PolicyGroupSaveSheet *sheet)
    {
        // The spy is created before submit, so it also catches an accept emitted synchronously.
        QSignalSpy accepted(sheet, &QDialog::accepted);
        sheet->submit();
        // saving stays true across both the write and the forced reload, so this wait covers both.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!sheet->saving(), coreTimeout); }();
        // A sheet left open without an error yields placeholder text, so the caller's comparison
        // with nullopt fails visibly instead of passing.
        return accepted.isEmpty() ? sheet->state().error().value_or(u"(open without a message)"_s)
                                  : std::optional<QString>();
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::reference);
        // Two separate free loopback ports keep the api and http listeners of the reference core
        // from clashing. Streaming holds A, Proxy refers to Streaming, one rule targets Streaming,
        // and FINAL goes to Proxy. The assertions below are written against this layout.
        text = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\n\n[Proxy]\nA = ss, 127.0.0.1, 9, encrypt-method=aes-256-gcm, password=a\n"
              "B = ss, 127.0.0.1, 10, encrypt-method=aes-256-gcm, password=b\n\n"
              "[Proxy Group]\nStreaming = select, A\nProxy = select, Streaming, DIRECT\n\n"
              "[Rule]\nDOMAIN-SUFFIX,example.com,Streaming\nFINAL,Proxy\n";
        writeProfile(text);
        defaults->setString(SettingsKeys::configPath.name, profile);
        defaults->setString(SettingsKeys::activeProfileName.name, u"Test"_s);
        CoreServices services = fakes->services();
        // Replaces the fake tool runner, so the reference core program is actually run for check
        // and catalog.
        services.tools = std::make_shared<ProcessToolRunner>();
        core = std::make_unique<Core>(*defaults, QFileInfo(profile).path(), std::nullopt, false, services);
        actions = std::make_unique<RecordingActions>(*core);
        context = std::make_unique<UiContext>(UiContext{*core, *actions, clipboard});
        window.reset(UiTestSupport::makePage(DS::Scheme::light, {900, 800}));
        window->show();
    }

    // Reverse of construction: the window and its sheets go first, and Core goes last, before the
    // fixture's own teardown.
    void cleanup()
    {
        window.reset();
        context.reset();
        actions.reset();
        core.reset();
        tearDown();
    }

    void addedMemberIsSavedAndTheCatalogueReloadedBeforeClosing()
    {
        PolicyGroupSaveSheet *sheet = openEditor(streaming(), u"Streaming"_s);
        QCOMPARE(sheet->state().nodesError(), std::nullopt);
        bool openDuringReload = false;
        // Captures whether the sheet was still shown and saving when the forced reload started.
        actions->onLoad = [&] { openDuringReload = sheet->isVisible() && sheet->saving(); };
        sheet->state().add({u"B"_s});
        QCOMPARE(submit(sheet), std::nullopt);
        // The exact list shows that the save came first, that the reload was forced, and that
        // nothing else recorded ran.
        QCOMPARE(actions->calls, (QStringList{u"saveConfig"_s, u"loadNodeCatalog force"_s}));
        QVERIFY(openDuringReload);
        QCOMPARE(groupLines(), (QStringList{u"Streaming = select, A, B"_s, u"Proxy = select, Streaming, DIRECT"_s}));
    }

    void renameCarriesTheRules()
    {
        PolicyGroupSaveSheet *sheet = openEditor(streaming(), u"Streaming"_s);
        sheet->state().setName(u"Media"_s);
        QCOMPARE(submit(sheet), std::nullopt);
        // The rename rewrites the group's own line and also Proxy's member that names it.
        QCOMPARE(groupLines(), (QStringList{u"Media = select, A"_s, u"Proxy = select, Media, DIRECT"_s}));
        QCOMPARE(ruleLines(), (QStringList{u"DOMAIN-SUFFIX,example.com,Media"_s, u"FINAL,Proxy"_s}));
    }

    void anotherWritersChangeIsKept()
    {
        PolicyGroupSaveSheet *sheet = openEditor(streaming(), u"Streaming"_s);
        sheet->state().add({u"B"_s});
        // The disk changes after the editor captured its text, so the save's expected text no
        // longer matches.
        writeProfile(text + "# edited elsewhere\n");
        QCOMPARE(submit(sheet), ConfigOperations::changedOnDiskMessage);
        QVERIFY(sheet->isVisible());
        // The refused sheet stays open with the user's members intact, so nothing typed is lost.
        QCOMPARE(sheet->state().group().members, (QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(TestSupport::readFile(profile), text + "# edited elsewhere\n");
        QVERIFY(!actions->calls.contains(u"loadNodeCatalog force"_s));
    }

    void profileSwitchedMeanwhile()
    {
        const QString other = QFileInfo(profile).path() + u"/Other.conf"_s;
        const QByteArray otherText = "[Proxy Group]\nStreaming = select, DIRECT\n\n[Rule]\nFINAL,DIRECT\n";
        TestSupport::writeFile(other, otherText);
        PolicyGroupSaveSheet *sheet = openEditor(streaming(), u"Streaming"_s);
        // The switch goes through actions to Core. The editor's request still names the Test
        // profile it opened on.
        QCOMPARE(QCoro::waitFor(switched(*actions, u"Other"_s)), std::nullopt);
        QCOMPARE(core->config().configPath(), other);
        sheet->state().add({u"B"_s});
        QCOMPARE(submit(sheet), profileChanged);
        QCOMPARE(TestSupport::readFile(profile), text);
        QCOMPARE(TestSupport::readFile(other), otherText);
        QVERIFY(!actions->calls.contains(u"saveConfig"_s));
    }

    // Refused before anything is written: a busy Core, a relay group, a name another group has.
    // A type written with capitals is saved.
    void refusedBeforeWriting()
    {
        // Calls the static save directly, without the sheet's widgets, so each refusal can be
        // checked on its own.
        const auto saveNow = [&](const ConfigGroup &group, std::optional<QString> originalName) {
            return QCoro::waitFor(PolicyGroupSaveSheet::save(
                *context, *PolicyEditRequest::make(*core, group, std::move(originalName)), {}, group));
        };
        {
            // A starting Core counts as busy. The state is set back to stopped so the later saves
            // can go ahead.
            CoreStateInjector(*core).setState(Core::State::starting());
            QCOMPARE(saveNow(streaming(), u"Streaming"_s), profileChanged);
            CoreStateInjector(*core).setState(Core::State::stopped());
        }
        QCOMPARE(saveNow(ConfigGroup::fromLine(u"Streaming = relay, A, B"_s).value(), u"Streaming"_s),
                 u"链路节点请在首页或节点页管理"_s);
        // A new group (no original name) named like the existing Proxy.
        QCOMPARE(saveNow(ConfigGroup::fromLine(u"Proxy = select, A"_s).value(), std::nullopt),
                 PolicyMessages::nameTaken);
        QCOMPARE(TestSupport::readFile(profile), text);
        // None of the three refusals reached any recorded operation.
        QVERIFY(actions->calls.isEmpty());
        QCOMPARE(saveNow(ConfigGroup::fromLine(u"Streaming = Select, A, B"_s).value(), u"Streaming"_s), std::nullopt);
        // The type is written back exactly as given, capitals included.
        QCOMPARE(groupLines().constFirst(), u"Streaming = Select, A, B"_s);
    }

    void linkedRuleLandsBeforeFinal()
    {
        // The references sheet reads live groups from routing, so routing is given the profile's
        // two groups first.
        CoreStateInjector(*core).routing().updateGroups({live(u"Streaming"_s, {u"A"_s}), live(u"Proxy"_s, {u"Streaming"_s, u"DIRECT"_s})}, false);
        const PolicyOrganization organization(StructuredConfig(QString::fromUtf8(text)), core->routing().groups(), {});
        auto *sheet = new PolicyReferencesSheet(
            *context, *PolicyReferenceRequest::make(*core, u"Streaming"_s, organization, true), window.get());
        sheet->open();
        QSignalSpy accepted(sheet, &QDialog::accepted);

        // "a/b" is not a domain. The sheet reports an error and stays busy-free with the file
        // untouched.
        sheet->valueField()->setText(u"a/b"_s);
        sheet->primaryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), coreTimeout);
        QCOMPARE(sheet->error(), std::optional(u"请填写域名，如 example.com"_s));
        QCOMPARE(TestSupport::readFile(profile), text);

        sheet->valueField()->setText(u" example.org "_s);
        sheet->primaryButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), coreTimeout);
        QCOMPARE(sheet->error(), std::nullopt);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(ruleLines(), (QStringList{u"DOMAIN-SUFFIX,example.com,Streaming"_s,
                                           u"DOMAIN-SUFFIX,example.org,Streaming"_s, u"FINAL,Proxy"_s}));
    }
};

PALVEX_TEST_MAIN(TestPolicySheetsE2E)
#include "tst_policysheetse2e.moc"
