// The profile edits against the reference core: a share link converted by the core's `convert`
// (the link on standard input), proxy chains renamed while the core runs (selections carried over,
// or everything put back when the core refuses them) and while it is stopped (the global exit
// follows), and an IPv6 switch the core refuses to take.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileOpsFakes.h"
#include "TestSupport.h"

#include "Platform/ToolRunner.h"
#include "config/ConfigText.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

std::optional<QString> selectedIn(const Core &core, const QString &group)
{
    for (const PolicyGroup &candidate : core.routing().groups())
        if (candidate.group == group)
            return candidate.selected;
    return std::nullopt;
}

ConfigGroup relay(const QString &name, const QStringList &members)
{
    ConfigGroup chain;
    chain.name = name;
    chain.type = u"relay"_s;
    chain.members = members;
    return chain;
}

} // namespace

class ConfigEditsE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    std::shared_ptr<FailingFileOps> files;
    QByteArray general;

    // Runs the real tools, keeping each call for the test to look at.
    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto process = std::make_shared<ProcessToolRunner>();
        fakes->tools->asyncHandler = [process](FakeToolRunner::Call call) -> QCoro::Task<ToolResult> {
            co_return co_await process->run(call.program, call.arguments, call.environment, call.timeout, call.input);
        };
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
    }

    static bool startAndLoad(Core &core)
    {
        core.run().start(false);
        return QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout);
    }

    QString onDisk() const { return QString::fromUtf8(TestSupport::readFile(profile)); }

    QStringList toolCommands() const
    {
        QStringList commands;
        for (const FakeToolRunner::Call &call : std::as_const(fakes->tools->calls))
            commands.append(call.arguments.value(0));
        return commands;
    }

    // Two local nodes, chain A over them, selector S choosing A first.
    QByteArray chainProfile() const
    {
        return general
            + "\n[Proxy]\nP1 = ss, 127.0.0.1, 9, encrypt-method=aes-256-gcm, password=a\n"
              "P2 = ss, 127.0.0.1, 10, encrypt-method=aes-256-gcm, password=b\n\n"
              "[Proxy Group]\nA = relay, P1, P2\nS = select, A, DIRECT\n\n[Rule]\nFINAL,S\n";
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        files = std::make_shared<FailingFileOps>();
        fakes->files = files;
        profile = home->dataHome() + u"/Palvex/profiles/Work.conf"_s;
        general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\nloglevel = info\n";
        TestSupport::writeFile(profile, chainProfile());
    }

    void cleanup()
    {
        files.reset();
        tearDown();
    }

    // The core turns the link into the line; the link never appears on a command line.
    void shareLinkAdded()
    {
        const auto core = makeCore();
        const QString link = u"ss://aes-256-gcm:pw@h.example:8388#HK"_s;
        QCOMPARE(QCoro::waitFor(core->config().addNode(link)), std::nullopt);
        const QString text = onDisk();
        QVERIFY2(ConfigText::lines(u"Proxy", text).contains(u"HK = ss, h.example, 8388, encrypt-method=aes-256-gcm, password=pw"_s),
            qPrintable(text));
        QVERIFY(ConfigText::lines(u"Proxy Group", text).contains(u"S = select, A, DIRECT, HK"_s));
        const FakeToolRunner::Call &convert = fakes->tools->calls.first();
        QCOMPARE(convert.arguments, (QStringList { u"convert"_s, u"-"_s }));
        for (const FakeToolRunner::Call &call : std::as_const(fakes->tools->calls))
            QVERIFY(!call.arguments.join(u' ').contains(u"pw@"_s));

        const QByteArray before = TestSupport::readFile(profile);
        const std::optional<QString> refused = QCoro::waitFor(core->config().addNode(u"ss://%zz@h.example:1#X"_s));
        QVERIFY(refused);
        QVERIFY2(refused->startsWith(u"无法识别这个分享链接\n"_s), qPrintable(*refused));
        QVERIFY(!refused->contains(u"error: "_s));
        QCOMPARE(TestSupport::readFile(profile), before);
    }

    // Renamed while S has it selected: S selects the new name in the running core, the policies
    // are read again, and the catalog is reloaded last.
    void renameCarriesSelection()
    {
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        QCOMPARE(selectedIn(*core, u"S"_s), std::optional(u"A"_s));
        const QString loaded = onDisk();
        fakes->tools->calls.clear();
        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(relay(u"B"_s, { u"P1"_s, u"P2"_s }), u"A"_s, profile, loaded)),
            std::nullopt);
        const QString text = onDisk();
        QVERIFY(ConfigText::lines(u"Proxy Group", text).contains(u"B = relay, P1, P2"_s));
        QVERIFY(ConfigText::lines(u"Proxy Group", text).contains(u"S = select, B, DIRECT"_s));
        QCOMPARE(selectedIn(*core, u"S"_s), std::optional(u"B"_s));
        QCOMPARE(toolCommands(), (QStringList { u"check"_s, u"catalog"_s }));
        QVERIFY(!core->config().updatingProxyChain());

        // Unchanged under the same name: no rename, nothing carried over.
        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(relay(u"B"_s, { u"P1"_s, u"P2"_s }), u"B"_s, profile, text)),
            std::nullopt);
        QCOMPARE(onDisk(), text);
        core->run().stopForQuit();
    }

    // The core refuses the selection: the loaded text is back, A is selected again, and the
    // message says why; when putting the text back fails too, its reason follows.
    void refusedSelectionIsUndone()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "select=400");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        const QString loaded = onDisk();
        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(relay(u"B"_s, { u"P1"_s, u"P2"_s }), u"A"_s, profile, loaded)),
            std::optional(u"链路节点没有保存：test hook 400"_s));
        QCOMPARE(onDisk(), loaded);
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(*core, u"S"_s), std::optional(u"A"_s), coreTimeout);
        QVERIFY(!core->config().updatingProxyChain());

        // The save's write goes through (its check passed before and is not run again); the undo's
        // write is refused.
        files->failNth(FileOps::Operation::WriteAtomically, 2, EIO);
        const std::optional<QString> both
            = QCoro::waitFor(core->config().saveProxyChain(relay(u"B"_s, { u"P1"_s, u"P2"_s }), u"A"_s, profile, loaded));
        QVERIFY(both);
        QVERIFY2(both->startsWith(u"链路节点没有保存：test hook 400\n"_s), qPrintable(*both));
        QVERIFY2(both->size() > u"链路节点没有保存：test hook 400\n"_s.size(), qPrintable(*both));
        QVERIFY(ConfigText::lines(u"Proxy Group", onDisk()).contains(u"B = relay, P1, P2"_s));
        core->run().stopForQuit();
    }

    // Stopped core, the chain is the global exit: the published route and the stored choice
    // follow the new name. Deleting the global exit is refused before anything else.
    void renameGlobalExitWhileStopped()
    {
        const auto core = makeCore();
        const auto key = SettingsKeys::routingGlobal(profile);
        key.write(*defaults, std::optional(u"A"_s));
        QCoro::waitFor(core->config().loadNodeCatalog(true));
        QCOMPARE(core->routing().menuGlobalRoute().selected, u"A"_s);
        const QString loaded = onDisk();
        QCOMPARE(QCoro::waitFor(core->config().deleteProxyChain(u"A"_s, profile, loaded)),
            std::optional(u"此链路节点已被选为全局出口，请先选择其他节点"_s));

        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(relay(u"B"_s, { u"P1"_s, u"P2"_s }), u"A"_s, profile, loaded)),
            std::nullopt);
        const GlobalRoute route = core->routing().menuGlobalRoute();
        QCOMPARE(route.selected, u"B"_s);
        QVERIFY(route.options.contains(u"B"_s));
        QVERIFY(!route.options.contains(u"A"_s));
        QCOMPARE(key.read(*defaults), std::optional(u"B"_s));
    }

    // A chain still used by S is not deleted; once S no longer uses it, it goes.
    void deleteChain()
    {
        const auto core = makeCore();
        const QString loaded = onDisk();
        QCOMPARE(QCoro::waitFor(core->config().deleteProxyChain(u"A"_s, profile, loaded)),
            std::optional(u"链路节点仍被引用，请先修改引用：S"_s));
        QString unused = loaded;
        unused.replace(u"S = select, A, DIRECT"_s, u"S = select, DIRECT"_s);
        TestSupport::writeFile(profile, unused.toUtf8());
        QCOMPARE(QCoro::waitFor(core->config().deleteProxyChain(u"A"_s, profile, unused)), std::nullopt);
        QVERIFY(!ConfigText::lines(u"Proxy Group", onDisk()).contains(u"A = relay, P1, P2"_s));
    }

    // The running core refuses to take the new IPv6 setting: the old text is back.
    void ipv6ReloadRefused()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "reload=400");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        const QByteArray before = TestSupport::readFile(profile);
        QCOMPARE(QCoro::waitFor(core->config().setIPv6(true)), std::optional(u"IPv6 设置没有保存\ntest hook 400"_s));
        QCOMPARE(TestSupport::readFile(profile), before);
        QVERIFY(!core->config().settingIPv6());
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigEditsE2ETest)
#include "tst_configeditse2e.moc"
