// Reload, rule test and node catalog against the reference core: a rules-only change is reloaded
// in place, a listener change restarts, refusals reach the banner; the catalog of a profile with
// subscriptions, fetched through the running core's HTTP listener while one runs.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"
#include "ValueChanges.h"

#include "Platform/ToolRunner.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

bool hasGroup(const QList<PolicyGroup> &groups, const QString &name, const QString &type)
{
    return std::any_of(groups.cbegin(), groups.cend(), [&](const PolicyGroup &g) { return g.group == name && g.type == type; });
}

QCoro::Task<std::optional<APIError>> failureOf(QCoro::Task<RouteResult> task)
{
    try {
        co_await task;
    } catch (const APIError &error) {
        co_return error;
    }
    co_return std::nullopt;
}

} // namespace

class ReloadCatalogE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    quint16 apiPort = 0;
    quint16 httpPort = 0;

    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

    QByteArray general(std::optional<quint16> http = std::nullopt) const
    {
        return "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(apiPort) + "\nhttp-listen = 127.0.0.1:"
            + QByteArray::number(http.value_or(httpPort)) + "\nloglevel = info\n";
    }

    void writeProfile(const QByteArray &rest, std::optional<quint16> http = std::nullopt)
    {
        TestSupport::writeFile(profile, general(http) + rest);
    }

    static bool startAndLoad(Core &core)
    {
        core.run().start(false);
        if (!QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout))
            return false;
        return true;
    }

    static qint32 pidOf(const Core &core) { return QCoro::waitFor(core.api()->status()).pid; }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        apiPort = TestSupport::freeLoopbackPort();
        httpPort = TestSupport::freeLoopbackPort();
    }

    void cleanup() { tearDown(); }

    // A rules-only change: the same core takes it (same pid), the rule test follows, and the running
    // summary is the new one; the policies and the global route are fetched again.
    void rulesOnlyChangeIsReloaded()
    {
        writeProfile("\n[Rule]\nDOMAIN,a.test,DIRECT\nFINAL,DIRECT\n");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        QCOMPARE(QCoro::waitFor(core->feed().route(u"a.test"_s)).policy, u"DIRECT"_s);
        const qint32 pid = pidOf(*core);

        writeProfile("\n[Proxy Group]\nOut = select, REJECT\n\n[Rule]\nDOMAIN,a.test,Out\nFINAL,DIRECT\n");
        TestSupport::ValueChanges<bool> reloading(core.get(), &Core::profileChanged, [&] { return core->config().reloading(); });
        QCoro::waitFor(core->config().reloadAndWait());
        QVERIFY(!core->config().reloading());
        QVERIFY(reloading.values().contains(true));
        QCOMPARE(pidOf(*core), pid);
        QCOMPARE(core->run().runningSummary(), std::optional(core->config().summary()));
        QCOMPARE(QCoro::waitFor(core->feed().route(u"a.test"_s)).policy, u"Out"_s);
        QVERIFY(hasGroup(core->routing().groups(), u"Out"_s, u"select"_s));
        QVERIFY(core->routing().globalRoute().has_value());
        QVERIFY(core->routing().globalRoute()->options.contains(u"Out"_s));
        core->run().stopForQuit();
    }

    // A new http-listen cannot be reloaded: the core restarts on it.
    void listenerChangeRestarts()
    {
        writeProfile("\n[Rule]\nFINAL,DIRECT\n");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        const qint32 pid = pidOf(*core);
        const quint16 newPort = TestSupport::freeLoopbackPort();
        writeProfile("\n[Rule]\nFINAL,DIRECT\n", newPort);
        core->config().reload();
        QTRY_VERIFY_WITH_TIMEOUT(core->restarting() || core->state() != Core::State::running(), coreTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(core->state() == Core::State::running() && !core->restarting()
                && core->run().runningSummary() && core->run().runningSummary()->httpListen
                    == std::optional(u"127.0.0.1:"_s + QString::number(newPort)),
            coreTimeout);
        QVERIFY(pidOf(*core) != pid);
        QCOMPARE(core->lastActionError(), std::nullopt);
        core->run().stopForQuit();
    }

    // The core refuses the reload: the banner says so, and nothing is left reloading.
    void refusedReload()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "reload=400");
        writeProfile("\n[Rule]\nFINAL,DIRECT\n");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        writeProfile("\n[Rule]\nDOMAIN,a.test,REJECT\nFINAL,DIRECT\n");
        core->config().reload();
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::optional(u"重载配置失败：test hook 400"_s), coreTimeout);
        QVERIFY(!core->config().reloading());
        core->run().stopForQuit();
    }

    // Without api-listen there is nothing to reload through: the banner says so at once and the
    // reload never begins. The rule test needs a running core.
    void noControlAPIAndStoppedRuleTest()
    {
        TestSupport::writeFile(profile, "[General]\nhttp-listen = 127.0.0.1:1\n\n[Rule]\nFINAL,DIRECT\n");
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(failureOf(core->feed().route(u"a.test"_s))), std::optional(APIError { u"Palvex 未运行"_s, std::nullopt }));
        CoreStateInjector(*core).setState(Core::State::running());
        TestSupport::ValueChanges<bool> reloading(core.get(), &Core::profileChanged, [&] { return core->config().reloading(); });
        core->config().reload();
        QTRY_COMPARE(core->lastActionError(), std::optional(u"重载配置失败：未配置控制 API"_s));
        QVERIFY(!reloading.values().contains(true));
        QCOMPARE(QCoro::waitFor(failureOf(core->feed().route(u"a.test"_s))), std::optional(APIError { u"Palvex 未运行"_s, std::nullopt }));
    }

    // While stopped: a file subscription's nodes, the profile's own, relay and imported groups, and
    // the subscription statuses.
    void catalogOfFileSubscription()
    {
        const QString source = home->path() + u"/sub.conf"_s;
        TestSupport::writeFile(source, "[Proxy]\nHK 01 = http, 127.0.0.1, 3128\nJP 01 = http, 127.0.0.1, 3129\n\n"
                                       "[Proxy Group]\nFast = select, HK 01, JP 01\n");
        writeProfile("\n[Proxy]\nMine = http, 127.0.0.1, 3130\n\n[Subscription]\nSub = policy-path=\"file://"
            + source.toUtf8() + "\", update-interval=3600\n\n[Proxy Group]\nOwn = select, Mine, DIRECT, use=Sub\n"
                                "Chain = relay, Mine, @Sub/HK%2001\n\n[Rule]\nFINAL,Own\n");
        const auto core = makeCore();
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QCOMPARE(core->config().catalogError(), std::nullopt);
        QStringList ids;
        for (const SubscriptionNode &node : core->config().catalogNodes())
            ids.append(node.id);
        QCOMPARE(ids, (QStringList { u"@Sub/HK%2001"_s, u"@Sub/JP%2001"_s }));
        QVERIFY(hasGroup(core->config().catalogGroups(), u"Own"_s, u"select"_s));
        QVERIFY(hasGroup(core->config().catalogGroups(), u"Chain"_s, u"relay"_s));
        QVERIFY(hasGroup(core->config().catalogGroups(), u"@Sub/group/Fast"_s, u"select"_s));
        QCOMPARE(core->config().subscriptions().size(), 1);
        QCOMPARE(core->config().subscriptions().first().group, u"Sub"_s);
        QVERIFY(!core->config().loadingCatalog());
    }

    // While a core runs, the catalog's own download goes through the core's HTTP listener: the
    // core lists the connection to the source.
    void catalogDownloadsThroughTheRunningCore()
    {
        ScriptedHttpServer server;
        ScriptedReply reply;
        reply.headers = { { "Content-Type", "text/plain" } };
        reply.body = "NEW 01 = http, 127.0.0.1, 3131\n";
        server.setReply(reply);
        writeProfile("\n[Rule]\nFINAL,DIRECT\n");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        // The subscription appears only now, so the running core never fetched it itself.
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/sub";
        writeProfile("\n[Subscription]\nSub = policy-path=\"" + url
            + "\", update-interval=3600\n\n[Proxy Group]\nOwn = select, DIRECT, use=Sub\n\n[Rule]\nFINAL,Own\n");
        QCoro::waitFor(core->config().loadNodeCatalog(true));
        QCOMPARE(core->config().catalogError(), std::nullopt);
        QCOMPARE(core->config().catalogNodes().size(), 1);
        QCOMPARE(core->config().catalogNodes().first().id, u"@Sub/NEW%2001"_s);
        QCOMPARE(server.requests.size(), 1);
        // Statuses come from the control API while a core runs.
        QVERIFY(core->config().subscriptions().isEmpty());
        const std::optional<QList<Connection>> connections = QCoro::waitFor(core->api()->connections());
        QVERIFY(connections.has_value());
        const QString target = u"127.0.0.1:"_s + QString::number(server.port());
        QVERIFY2(std::any_of(connections->cbegin(), connections->cend(), [&](const Connection &c) { return c.target == target; }),
            qPrintable(target));
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(ReloadCatalogE2ETest)
#include "tst_reloadcataloge2e.moc"
