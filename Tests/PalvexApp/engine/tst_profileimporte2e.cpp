// Profile import and the active rename against the reference core: a local profile source becomes a
// checked preview and a new profile; a running core follows the renamed active file, and when it
// refuses the new path the file gets its old name back.
#include "engine/Core.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "TestSupport.h"

#include "Platform/ToolRunner.h"
#include "api/APIError.h"

#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

QCoro::Task<QString> caught(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const APIError &error) {
        co_return error.message;
    }
    co_return u"<no error>"_s;
}

} // namespace

class ProfileImportE2ETest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempHome> home;
    std::unique_ptr<ScopedEnv> coreEnv;
    std::unique_ptr<ScopedEnv> hooksEnv;
    std::unique_ptr<CoreFakes> fakes;
    std::unique_ptr<Defaults> defaults;
    QString dir;
    QString profile;

    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        defaults->setString(ProfileStore::activeProfileKey, u"Test"_s);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

    static bool start(Core &core)
    {
        core.start(false);
        return QTest::qWaitFor([&] { return core.state() == Core::State::running(); }, coreTimeout);
    }

private Q_SLOTS:
    void init()
    {
        home = std::make_unique<TestSupport::TempHome>();
        coreEnv = std::make_unique<ScopedEnv>("PALVEX_CORE", TestSupport::referenceCorePath().toUtf8());
        hooksEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_HOOKS", "1");
        fakes = std::make_unique<CoreFakes>();
        fakes->paths = AppPaths::fromEnvironment();
        defaults = Defaults::inMemory();
        dir = home->dataHome() + u"/Palvex/profiles"_s;
        profile = dir + u"/Test.conf"_s;
        const QByteArray general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\nloglevel = info\n";
        TestSupport::writeFile(profile, general + "\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,Proxy\n");
    }

    void cleanup()
    {
        defaults.reset();
        fakes.reset();
        hooksEnv.reset();
        coreEnv.reset();
        home.reset();
    }

    // A local profile (path with a space) is read by the core, checked and counted, then stored.
    void importLocalProfile()
    {
        const QString source = home->path() + u"/my source.conf"_s;
        TestSupport::writeFile(source,
            "[Proxy]\nA = http, 127.0.0.1, 3128\nB = http, 127.0.0.1, 3129\n\n[Proxy Group]\nP = select, A, B\n\n"
            "[Rule]\nDOMAIN,a.test,P\nFINAL,P\n");
        const auto core = makeCore();
        const PreparedProfileImport prepared = QCoro::waitFor(core->prepareProfileImport(u"  "_s + source + u"\n"_s));
        QVERIFY2(prepared.nodes >= 2, qPrintable(prepared.text));
        QVERIFY(prepared.rules >= 2);
        QCOMPARE(QCoro::waitFor(core->validate(prepared.text)), std::nullopt);
        QCoro::waitFor(core->importProfile(u"Imported"_s, prepared.text));
        QCOMPARE(TestSupport::readFile(dir + u"/Imported.conf"_s), prepared.text.toUtf8());
        QVERIFY(core->profileNames().contains(u"Imported"_s));
        QCOMPARE(core->configPath(), profile);
    }

    void renameActiveWhileRunning()
    {
        TestSupport::writeFile(profile + u".selections.json"_s, "{}");
        const auto core = makeCore();
        QVERIFY(start(*core));
        QCOMPARE(QCoro::waitFor(caught(core->renameProfile(u"Test"_s, u"Main"_s))), u"<no error>"_s);
        QCOMPARE(core->configPath(), dir + u"/Main.conf"_s);
        QVERIFY(QFile::exists(dir + u"/Main.conf.selections.json"_s));
        QVERIFY(!QFile::exists(profile));
        QCOMPARE(core->state(), Core::State::running());
        QVERIFY(!core->reloading());
        core->stopForQuit();
    }

    void renameActiveRefused()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "profile=400");
        const auto core = makeCore();
        QVERIFY(start(*core));
        const QString message = QCoro::waitFor(caught(core->renameProfile(u"Test"_s, u"Main"_s)));
        QVERIFY(message != u"<no error>"_s);
        QVERIFY(QFile::exists(profile));
        QVERIFY(!QFile::exists(dir + u"/Main.conf"_s));
        QCOMPARE(core->configPath(), profile);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        QVERIFY(!core->reloading());
        core->stopForQuit();
    }
};

QTEST_GUILESS_MAIN(ProfileImportE2ETest)
#include "tst_profileimporte2e.moc"
