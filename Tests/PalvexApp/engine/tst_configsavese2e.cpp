// Configuration saves against the reference core as a child: its check refuses and explains, a
// valid save of the running profile is written and reloaded, a refused reload keeps or restores
// the text, and no check file is ever left behind.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileOpsFakes.h"
#include "ScriptedHttpServer.h"
#include "api/FriendlyError.h"
#include "TestSupport.h"

#include "Platform/ToolRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

} // namespace

class ConfigSavesE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    std::shared_ptr<FailingFileOps> files;
    QByteArray general;

    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

    static bool startAndLoad(Core &core)
    {
        core.run().start(false);
        return QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout);
    }

    QStringList leftovers() const
    {
        return QDir(QFileInfo(profile).path()).entryList({ u".palvex-check-*"_s }, QDir::Hidden | QDir::Files);
    }

    QString text(const QByteArray &rules) const { return QString::fromUtf8(general + "\n[Rule]\n" + rules); }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        files = std::make_shared<FailingFileOps>();
        fakes->files = files;
        general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\nloglevel = info\n";
        TestSupport::writeFile(profile, text("FINAL,DIRECT\n").toUtf8());
    }

    void cleanup()
    {
        files.reset();
        tearDown();
    }

    // A rule naming an unknown policy on line 12: refused with the line and the core's words, the
    // file untouched.
    void unknownPolicyIsRefused()
    {
        const auto core = makeCore();
        const QByteArray before = TestSupport::readFile(profile);
        // general holds 4 lines; then "", "[Rule]", and rules from line 7 on.
        const QString refused = text("DOMAIN,a.test,DIRECT\nDOMAIN,b.test,DIRECT\nDOMAIN,c.test,DIRECT\n"
                                     "DOMAIN,d.test,DIRECT\nDOMAIN,e.test,DIRECT\nDOMAIN,f.test,Nowhere\nFINAL,DIRECT\n");
        const std::optional<QString> message = QCoro::waitFor(core->config().saveConfig(refused, QString::fromUtf8(before)));
        QVERIFY(message.has_value());
        QVERIFY2(message->startsWith(u"第 12 行有错误，配置没有保存\n"_s), qPrintable(*message));
        QVERIFY(message->contains(u"unknown policy"_s));
        QVERIFY(!message->contains(u"error: "_s));
        QCOMPARE(TestSupport::readFile(profile), before);
        QVERIFY(leftovers().isEmpty());
    }

    // A valid save of the running profile is written and reloaded: the rule test follows it.
    void validSaveIsReloaded()
    {
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        const QString before = QString::fromUtf8(TestSupport::readFile(profile));
        const QString after = QString::fromUtf8(general) + u"\n[Proxy Group]\nOut = select, DIRECT\n\n[Rule]\nDOMAIN,a.test,Out\nFINAL,DIRECT\n"_s;
        QCOMPARE(QCoro::waitFor(core->config().saveConfig(after, before)), std::nullopt);
        QCOMPARE(TestSupport::readFile(profile), after.toUtf8());
        QCOMPARE(QCoro::waitFor(core->feed().route(u"a.test"_s)).policy, u"Out"_s);
        QVERIFY(std::any_of(core->routing().groups().cbegin(), core->routing().groups().cend(), [](const PolicyGroup &g) { return g.group == u"Out"_s; }));
        QCOMPARE(core->run().runningSummary(), std::optional(core->config().summary()));
        QVERIFY(leftovers().isEmpty());
        core->run().stopForQuit();
    }

    // A never-downloaded subscription whose server accepts and never answers holds no save: the
    // check downloads nothing (no request reaches the server) and the text is written. Adding a
    // subscription still downloads it, and its refusal names the download and its cause.
    void unreachableNewSubscription()
    {
        const ScopedEnv limits("PALVEX_TEST_DOWNLOAD_TIMEOUT_MS", "1500;4000");
        int requests = 0;
        ScriptedHttpServer server;
        server.setHandler([&requests](const RecordedRequest &) {
            ++requests;
            ScriptedReply reply;
            reply.hang = true;
            return reply;
        });
        const QString url = u"http://127.0.0.1:"_s + QString::number(server.port()) + u"/sub"_s;
        const QString before = text("FINAL,Out\n").replace(u"\n[Rule]"_s,
            u"\n[Subscription]\nSlow = policy-path=\""_s + url + u"\", update-interval=86400\n\n"
            u"[Proxy Group]\nOut = select, DIRECT, use=Slow\n\n[Rule]"_s);
        TestSupport::writeFile(profile, before.toUtf8());
        const auto core = makeCore();
        const QString after = QString(before).replace(u"FINAL,Out"_s, u"DOMAIN,a.test,DIRECT\nFINAL,Out"_s);
        QCOMPARE(QCoro::waitFor(core->config().saveConfig(after, before)), std::nullopt);
        QCOMPARE(TestSupport::readFile(profile), after.toUtf8());
        QCOMPARE(requests, 0);

        const std::optional<QString> refused = QCoro::waitFor(core->config().addSubscription(u"New"_s, url + u"2"_s, {}, {}, 24));
        QVERIFY(refused);
        QVERIFY(requests >= 1);
        QCOMPARE(TestSupport::readFile(profile), after.toUtf8());
        const FriendlyError shown = FriendlyError::explain(*refused);
        QCOMPARE(shown.headline, u"订阅没有添加，配置没有改动，请确认地址可以访问，且内容是节点列表"_s);
        QCOMPARE(shown.hint, std::optional(u"订阅或规则下载超时：download timed out"_s));
        QVERIFY(leftovers().isEmpty());
    }

    // While the core takes its time over the check, the check file is private; it goes afterwards.
    // Past the check's time-out the runner's sentence explains the refusal.
    void delayedCheckAndTimeOut()
    {
        const ScopedEnv delay("PALVEX_TEST_DELAY", "cli-check=35000");
        fakes->durations.toolCheck = std::chrono::milliseconds(1500);
        const auto core = makeCore();
        QCoro::Task<std::optional<QString>> save = core->config().validate(text("FINAL,REJECT\n"));
        QTRY_COMPARE(leftovers().size(), 1);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(profile).path() + u'/' + leftovers().first()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0600);
        const std::optional<QString> message = QCoro::waitFor(save);
        QVERIFY2(message, "passed");
        QCOMPARE(*message, QString(u"配置检查未通过，没有保存\n"_s + ToolRunner::timeoutMessage));
        QCOMPARE(message, std::optional(QString(u"配置检查未通过，没有保存\n"_s + ToolRunner::timeoutMessage)));
        QVERIFY(leftovers().isEmpty());
    }

    // The core refuses the reload: without rollback the new text stays; with rollback the old
    // text is back under the notice; a restore that cannot be written says so.
    void refusedReload()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "reload=400");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        const QString before = QString::fromUtf8(TestSupport::readFile(profile));
        const QString first = text("DOMAIN,a.test,REJECT\nFINAL,DIRECT\n");
        QCOMPARE(QCoro::waitFor(core->config().saveConfig(first, before)),
            std::optional(u"配置已保存，但应用失败，请重试载入配置\ntest hook 400"_s));
        QCOMPARE(TestSupport::readFile(profile), first.toUtf8());

        const QString second = text("DOMAIN,b.test,REJECT\nFINAL,DIRECT\n");
        QCOMPARE(QCoro::waitFor(core->config().persistConfig(second, profile, first, true, ConfigOperations::subscriptionNotSavedHeadline)),
            std::optional(u"订阅没有保存\ntest hook 400"_s));
        QCOMPARE(TestSupport::readFile(profile), first.toUtf8());

        // The second write (the restore) fails.
        files->failNth(FileOps::Operation::WriteAtomically, 2, EIO);
        const std::optional<QString> failed = QCoro::waitFor(core->config().persistConfig(second, profile, first, true, ConfigOperations::chainNotSavedHeadline));
        QVERIFY(failed.has_value());
        QVERIFY2(failed->startsWith(u"恢复原配置失败\n"_s), qPrintable(*failed));
        QCOMPARE(TestSupport::readFile(profile), second.toUtf8());
        QVERIFY(leftovers().isEmpty());
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigSavesE2ETest)
#include "tst_configsavese2e.moc"
