// Profile switching against the reference core as a child: the live road keeps the core, the
// restart road checks, restarts and re-points the system proxy, and a profile that fails its check
// or cannot start leaves (or brings back) the old profile, core and proxy. The daemon's proxy
// service is scripted: it is the one seam this test cannot reach.
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/RunHelpers.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileBackendTakeover.h"
#include "TakeoverScripts.h"
#include "TestSupport.h"

#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include "Platform/PortOwners.h"
#include "Platform/ToolRunner.h"

#include <QTcpServer>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

QCoro::Task<std::optional<QString>> switchFailure(Core &core, QString name)
{
    try {
        co_await core.config().switchProfile(std::move(name));
    } catch (const APIError &error) {
        co_return error.message;
    } catch (const ServiceError &error) {
        co_return u"daemon: "_s + error.message;
    }
    co_return std::nullopt;
}

} // namespace

class ProfileSwitchE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    std::shared_ptr<ScriptedSystem> script;
    QString directory;
    quint16 apiPort = 0;
    quint16 httpPort = 0;

    QByteArray profileText(quint16 http, const QByteArray &rules) const
    {
        return "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(apiPort) + "\nhttp-listen = 127.0.0.1:"
            + QByteArray::number(http) + "\nloglevel = info\n\n[Proxy Group]\nOut = select, DIRECT\n\n[Rule]\n" + rules;
    }

    void writeProfile(const QString &name, quint16 http, const QByteArray &rules) const
    {
        TestSupport::writeFile(directory + u'/' + name + u".conf"_s, profileText(http, rules));
    }

    std::unique_ptr<Core> startCore()
    {
        defaults->setString(SettingsKeys::configPath.name, directory + u"/Test.conf"_s);
        defaults->setString(SettingsKeys::activeProfileName.name, u"Test"_s);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        services.portOwners = std::make_shared<ProcPortOwners>();
        auto core = std::make_unique<Core>(*defaults, directory, std::nullopt, false, services);
        core->run().start(false);
        if (!QTest::qWaitFor([&] { return core->state() == Core::State::running() && core->routing().policiesLoaded(); }, coreTimeout))
            return nullptr;
        CoreStateInjector(*core).setSystemProxyOn(true);
        return core;
    }

    static qint32 pidOf(const Core &core) { return QCoro::waitFor(core.api()->status()).pid; }

    QString routeOf(Core &core) const { return QCoro::waitFor(core.feed().route(u"a.test"_s)).policy; }

    QString http(quint16 port) const { return u"on 127.0.0.1:"_s + QString::number(port) + u" -"_s; }

    // What a start on a port this test process holds must say, whole.
    static QString heldByUs(quint16 port)
    {
        const QString command = QString::fromUtf8(TestSupport::readFile(u"/proc/self/comm"_s)).trimmed();
        return u"端口 "_s + QString::number(port) + u" 已被 "_s + command + u'('
            + QString::number(QCoreApplication::applicationPid()) + u") 占用"_s;
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::reference);
        script = std::make_shared<ScriptedSystem>();
        script->statuses = { ScriptedSystem::palvex() };
        fakes->takeoverSystem = ScriptedSystem::bundle(script);
        directory = home->path() + u"/profiles"_s;
        apiPort = TestSupport::freeLoopbackPort();
        httpPort = TestSupport::freeLoopbackPort();
        writeProfile(u"Test"_s, httpPort, "FINAL,DIRECT\n");
    }

    void cleanup() { tearDown(); }

    // Same listeners: the running core loads the new file; same process, proxy untouched.
    void liveRoad()
    {
        writeProfile(u"Live"_s, httpPort, "DOMAIN,a.test,Out\nFINAL,DIRECT\n");
        const auto core = startCore();
        QVERIFY(core);
        const qint32 pid = pidOf(*core);
        QCOMPARE(routeOf(*core), u"DIRECT"_s);
        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Live"_s)), std::nullopt);
        QCOMPARE(core->config().configPath(), directory + u"/Live.conf"_s);
        QCOMPARE(pidOf(*core), pid);
        QCOMPARE(routeOf(*core), u"Out"_s);
        QCOMPARE(core->run().runningSummary(), std::optional(core->config().summary()));
        QVERIFY(script->sets.isEmpty());
        QVERIFY(!core->config().reloading());
        core->run().stopForQuit();
    }

    // Turning the proxy on writes "enhanced-mode = false" into the active profile; a profile with
    // no such line means the same, so the switch to it takes the live road and the core takes it.
    // The proxy is turned on for real here, in the daemon's file backend.
    void liveRoadAfterTheTakeoverWroteTheMode()
    {
        const QString document = home->path() + u"/network-services.json"_s;
        TestSupport::writeFile(document, R"({"services":[{"id":"eth","name":"Wired","enabled":true,"proxies":{}}]})");
        FileBackendTakeover::install(*fakes, document);
        const auto httpPortSet = [&] {
            return FileProxyBackend(document).copyServices().value(0).proxies.value(ProxyKeys::httpPort);
        };
        writeProfile(u"Provider"_s, httpPort, "DOMAIN,a.test,Out\nFINAL,DIRECT\n");
        defaults->setString(SettingsKeys::configPath.name, directory + u"/Test.conf"_s);
        defaults->setString(SettingsKeys::activeProfileName.name, u"Test"_s);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        services.portOwners = std::make_shared<ProcPortOwners>();
        const auto core = std::make_unique<Core>(*defaults, directory, std::nullopt, false, services);
        core->takeoverOperations().setSystemProxy(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QVERIFY(core->takeover().systemProxyOn());
        QCOMPARE(httpPortSet(), ProxyValue(int(httpPort)));
        QVERIFY(TestSupport::readFile(directory + u"/Test.conf"_s).contains("\nenhanced-mode = false\n"));
        QVERIFY(!TestSupport::readFile(directory + u"/Provider.conf"_s).contains("enhanced-mode"));
        QTRY_VERIFY_WITH_TIMEOUT(core->config().canChangeProfile() && core->routing().policiesLoaded(), coreTimeout);
        const qint32 pid = pidOf(*core);

        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Provider"_s)), std::nullopt);
        QCOMPARE(core->config().configPath(), directory + u"/Provider.conf"_s);
        QCOMPARE(pidOf(*core), pid);
        QCOMPARE(QCoro::waitFor(core->api()->status()).config, directory + u"/Provider.conf"_s);
        QCOMPARE(routeOf(*core), u"Out"_s);
        QVERIFY(core->takeover().systemProxyOn());
        QCOMPARE(httpPortSet(), ProxyValue(int(httpPort)));
        core->run().stopForQuit();
    }

    // Another http-listen: checked, restarted on it, the system proxy pointed at the new listener.
    void restartRoad()
    {
        const quint16 newPort = TestSupport::freeLoopbackPort();
        writeProfile(u"Restart"_s, newPort, "DOMAIN,a.test,Out\nFINAL,DIRECT\n");
        const auto core = startCore();
        QVERIFY(core);
        const qint32 pid = pidOf(*core);
        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Restart"_s)), std::nullopt);
        QCOMPARE(core->config().configPath(), directory + u"/Restart.conf"_s);
        QCOMPARE(core->state(), Core::State::running());
        QVERIFY(pidOf(*core) != pid);
        QCOMPARE(core->run().runningSummary()->httpListen, std::optional(u"127.0.0.1:"_s + QString::number(newPort)));
        QCOMPARE(routeOf(*core), u"Out"_s);
        QCOMPARE(script->sets, QStringList { http(newPort) });
        QVERIFY(!core->config().reloading());
        core->run().stopForQuit();
    }

    // A profile the core refuses: the old profile and its core stay, untouched.
    void refusedByTheCheck()
    {
        writeProfile(u"Bad"_s, TestSupport::freeLoopbackPort(), "DOMAIN,a.test,Nowhere\nFINAL,DIRECT\n");
        const auto core = startCore();
        QVERIFY(core);
        const qint32 pid = pidOf(*core);
        const std::optional<QString> message = QCoro::waitFor(switchFailure(*core, u"Bad"_s));
        QVERIFY(message.has_value());
        QVERIFY2(message->startsWith(u"第 "_s) && message->contains(u"unknown policy"_s), qPrintable(*message));
        QCOMPARE(core->config().configPath(), directory + u"/Test.conf"_s);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        QCOMPARE(pidOf(*core), pid);
        QVERIFY(script->sets.isEmpty());
        core->run().stopForQuit();
    }

    // The new core cannot bind its port: the old profile runs again with the proxy on it, and the
    // start failure is the error.
    void newCoreCannotStart()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        writeProfile(u"Busy"_s, holder.serverPort(), "FINAL,DIRECT\n");
        const auto core = startCore();
        QVERIFY(core);
        const std::optional<QString> message = QCoro::waitFor(switchFailure(*core, u"Busy"_s));
        QCOMPARE(message, std::optional(heldByUs(holder.serverPort())));
        QCOMPARE(core->config().configPath(), directory + u"/Test.conf"_s);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        QCOMPARE(core->state(), Core::State::running());
        QCOMPARE(core->run().runningSummary()->httpListen, std::optional(u"127.0.0.1:"_s + QString::number(httpPort)));
        QCOMPARE(script->sets, QStringList { http(httpPort) });
        QVERIFY(!core->config().reloading());
        core->run().stopForQuit();
    }

    // A start on a taken port fails in the words that name the port's holder, every time, and no
    // other failure text is ever published before them.
    void portTakenIsNamedEveryTime()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        writeProfile(u"Test"_s, holder.serverPort(), "FINAL,DIRECT\n");
        defaults->setString(SettingsKeys::configPath.name, directory + u"/Test.conf"_s);
        defaults->setString(SettingsKeys::activeProfileName.name, u"Test"_s);
        CoreServices services = fakes->services();
        services.portOwners = std::make_shared<ProcPortOwners>();
        Core core(*defaults, directory, std::nullopt, false, services);
        QStringList published;
        connect(&core, &Core::statusChanged, this, [&] {
            if (core.state().isFailed() && (published.isEmpty() || published.last() != core.state().message()))
                published.append(core.state().message());
        });
        const QString expected = heldByUs(holder.serverPort());
        for (int run = 0; run < 10; ++run) {
            const ServiceResult<> started = QCoro::waitFor(core.runHelpers().ensureCoreRunning(CancelToken::create()));
            QVERIFY(!started);
            QCOMPARE(started.error().message, expected);
            QCOMPARE(core.state(), Core::State::failed(expected));
        }
        QCOMPARE(published, QStringList { expected });
    }
};

PALVEX_TEST_GUILESS_MAIN(ProfileSwitchE2ETest)
#include "tst_profileswitche2e.moc"
