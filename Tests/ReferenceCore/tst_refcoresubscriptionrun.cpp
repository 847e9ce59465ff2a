// A running core with subscriptions: it starts from the cache, refreshes in the background, applies
// new lists on request, keeps selections, and counts traffic under node references.
#include "CoreHarness.h"
#include "LoopbackSources.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTest>

#include <boost/json.hpp>

#include <csignal>

using namespace Qt::StringLiterals;
using LoopbackSources::Route;
namespace json = boost::json;

namespace {

QByteArray profileFor(const std::string &subscriptionName, const std::string &url, const QByteArray &interval = "0")
{
    const QByteArray name = QByteArray::fromStdString(subscriptionName);
    return "[General]\nhttp-listen = 127.0.0.1:@HTTP@\napi-listen = 127.0.0.1:@API@\n[Subscription]\n" + name + " = policy-path=\""
        + QByteArray::fromStdString(url) + "\", update-interval=" + interval + "\n[Proxy Group]\nProxy = select, DIRECT, use=" + name
        + "\n[Rule]\nFINAL,Proxy\n";
}

json::object subscription(CoreHarness::Core &core, const std::string &name)
{
    const auto v = core.call("GET", "/v1/subscriptions").json();
    if (v.is_array())
        for (const auto &s : v.as_array())
            if (s.as_object().at("group").as_string() == name)
                return s.as_object();
    return {};
}

std::vector<std::string> optionsOf(CoreHarness::Core &core, const std::string &group)
{
    std::vector<std::string> out;
    const auto v = core.call("GET", "/v1/policies").json();
    if (v.is_array())
        for (const auto &g : v.as_array())
            if (g.as_object().at("group").as_string() == group)
                for (const auto &o : g.as_object().at("options").as_array())
                    out.emplace_back(o.as_object().at("name").as_string());
    return out;
}

std::string lastError(CoreHarness::Core &core, const std::string &name)
{
    const auto s = subscription(core, name);
    const auto *e = s.if_contains("last_error");
    return e && e->is_string() ? std::string(e->as_string()) : std::string();
}

} // namespace

class TestCoreSubscriptionRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsFromCacheAndKeepsSelections()
    {
        LoopbackSources::Server server;
        LoopbackSources::Proxy upstream; // the node forwards through it
        const std::string node = "HK 01 = http, 127.0.0.1, " + std::to_string(upstream.port()) + "\n";
        server.setRoute("/sub", Route(200, node + "JP 01 = http, 127.0.0.1, 9\n"));
        server.setRoute("/hello", Route(200, "hello"));

        CoreHarness::Core core;
        core.writeProfile(profileFor("Sub", server.url("/sub")));
        // The catalog fills the shared cache.
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CACHE_HOME"_s, core.home().cacheHome());
        tool.setProcessEnvironment(env);
        tool.start(TestSupport::referenceCorePath(), { u"catalog"_s, core.profilePath() });
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 0);
        const json::value catalog = json::parse(tool.readAllStandardOutput().toStdString());
        const json::value catalogChange = catalog.at("subscriptions").at(0).at("change");

        // A probe without a running core knows the cached nodes.
        TestSupport::writeFile(core.home().path() + u"/probe.json"_s, R"({"@Sub/HK%2001":{"latency_ms":7,"delay_ms":0}})");
        env.insert(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        env.insert(u"PALVEX_TEST_PROBE"_s, core.home().path() + u"/probe.json"_s);
        tool.setProcessEnvironment(env);
        tool.start(TestSupport::referenceCorePath(), { u"probe"_s, core.profilePath(), u"@Sub/HK%2001"_s });
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.readAllStandardError(), QByteArray());
        QCOMPARE(json::parse(tool.readAllStandardOutput().toStdString()).at("latency_ms").as_int64(), 7);

        // Source down: the API serves at once from the cache, with a stale-cache warning.
        server.setRoute("/sub", Route(503, "down"));
        QVERIFY(core.start());
        QCOMPARE(optionsOf(core, "Proxy"), (std::vector<std::string> { "DIRECT", "@Sub/HK%2001", "@Sub/JP%2001" }));
        QTRY_VERIFY_WITH_TIMEOUT(core.stdoutText().contains("WARN] subscription \"Sub\": HTTP 503; using stale cache"), 10000);
        json::object status = subscription(core, "Sub");
        QCOMPARE(status.at("node_count").as_int64(), 2);
        QCOMPARE(status.at("last_error").as_string(), "HTTP 503");
        QCOMPARE(json::value(status.at("change")), catalogChange);

        // Select a node: the side file holds the reference; traffic is counted under it.
        QCOMPARE(core.call("POST", "/v1/policies/Proxy?select=%40Sub%2FHK%252001").status, 204);
        QVERIFY(TestSupport::readFile(core.profilePath() + u".selections.json"_s).contains(R"("Proxy":"@Sub/HK%2001")"));
        const auto reply = CoreHarness::call(core.httpPort(), { "GET", server.url("/hello"), std::nullopt, {} });
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, std::string("hello"));
        QCOMPARE(upstream.requests(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(json::serialize(core.call("GET", "/v1/stats").json().at("nodes")).find("\"@Sub/HK%2001\"") != std::string::npos, 5000);

        // A new list: update applies it at once, keeps the surviving selection, reports the change.
        server.setRoute("/sub", Route(200, node + "US 01 = http, 127.0.0.1, 9\n"));
        QCOMPARE(core.call("POST", "/v1/subscriptions/update").status, 204);
        QCOMPARE(optionsOf(core, "Proxy"), (std::vector<std::string> { "DIRECT", "@Sub/HK%2001", "@Sub/US%2001" }));
        QCOMPARE(CoreHarness::selectedOf(core, "Proxy"), std::string("@Sub/HK%2001"));
        status = subscription(core, "Sub");
        QVERIFY(!status.contains("last_error"));
        QVERIFY(status.at("change").at("at").as_int64() > catalogChange.at("at").as_int64());
        QCOMPARE(json::serialize(status.at("change").at("added")), std::string(R"(["US 01"])"));
        QCOMPARE(json::serialize(status.at("change").at("removed")), std::string(R"(["JP 01"])"));

        // Restart: the side file brings the choice back.
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
        QVERIFY(core.start());
        QCOMPARE(CoreHarness::selectedOf(core, "Proxy"), std::string("@Sub/HK%2001"));

        // Renamed while stopped (the application rewrites the side file's prefixes): the new
        // name has no cache yet, so the choice applies once its list arrives.
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
        core.writeProfile(profileFor("Renamed", server.url("/sub"), "86400"));
        TestSupport::writeFile(core.profilePath() + u".selections.json"_s, R"({"Proxy":"@Renamed/HK%2001"})");
        QVERIFY(core.start());
        QTRY_COMPARE_WITH_TIMEOUT(CoreHarness::selectedOf(core, "Proxy"), std::string("@Renamed/HK%2001"), 10000);
        QVERIFY(TestSupport::readFile(core.profilePath() + u".selections.json"_s).contains("@Renamed/HK%2001"));
    }

    void secondUpdateWaitsForTheFirst()
    {
        LoopbackSources::Server server;
        LoopbackSources::Route slow(200, "HK 01 = http, 127.0.0.1, 9\n");
        slow.delayMs = 300;
        server.setRoute("/sub", slow);
        CoreHarness::Core core;
        core.writeProfile(profileFor("Sub", server.url("/sub"), "86400"));
        QVERIFY(core.start());
        QTRY_COMPARE_WITH_TIMEOUT(subscription(core, "Sub").at("node_count").as_int64(), 1, 10000);
        CoreHarness::HttpRequest update { "POST", "/v1/subscriptions/update", core.token(), {} };
        const auto replies = CoreHarness::callConcurrently(core.apiPort(), { update }, 2);
        QCOMPARE(replies.size(), std::size_t(2));
        QCOMPARE(replies[0].status, 204);
        QCOMPARE(replies[1].status, 204);
        QCOMPARE(server.hits("/sub"), 3); // the start, then one fetch per update
        QCOMPARE(server.mostAtOnce("/sub"), 1);
    }

    // A running core fetches a source again once its interval has passed, with no request, and
    // serves the new list. A failed refresh keeps the nodes and reports the error; the source is
    // then tried again an interval later, not at once.
    void refreshesOnItsInterval()
    {
        LoopbackSources::Server server;
        server.setRoute("/sub", Route(200, "HK 01 = http, 127.0.0.1, 9\n"));
        CoreHarness::Core core;
        core.writeProfile(profileFor("Sub", server.url("/sub"), "2"));
        QVERIFY(core.start());
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/sub"), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(optionsOf(core, "Proxy"), (std::vector<std::string> { "DIRECT", "@Sub/HK%2001" }), 10000);

        server.setRoute("/sub", Route(200, "JP 01 = http, 127.0.0.1, 9\n"));
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/sub") >= 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(optionsOf(core, "Proxy"), (std::vector<std::string> { "DIRECT", "@Sub/JP%2001" }), 10000);
        QVERIFY(!subscription(core, "Sub").contains("last_error"));

        server.setRoute("/sub", Route(503, "down"));
        QTRY_VERIFY_WITH_TIMEOUT(core.stdoutText().contains("WARN] subscription \"Sub\": HTTP 503; using stale cache"), 30000);
        QCOMPARE(lastError(core, "Sub"), std::string("HTTP 503"));
        QCOMPARE(subscription(core, "Sub").at("node_count").as_int64(), 1);
        QCOMPARE(optionsOf(core, "Proxy"), (std::vector<std::string> { "DIRECT", "@Sub/JP%2001" }));
        // Tried again later: one more request, not a stream of them.
        const int failed = server.hits("/sub");
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/sub") > failed, 30000);
        QVERIFY2(server.hits("/sub") <= failed + 2, std::to_string(server.hits("/sub") - failed).c_str());
        QCOMPARE(optionsOf(core, "Proxy"), (std::vector<std::string> { "DIRECT", "@Sub/JP%2001" }));
        QVERIFY(core.stdoutText().contains("subscription \"Sub\": 1 nodes"));
    }

    void hangingSourceTimesOut()
    {
        LoopbackSources::Server server;
        server.setRoute("/hang", Route(200, {}, {}, true));
        CoreHarness::Core core;
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_DOWNLOAD_TIMEOUT_MS"_s, u"1000"_s);
        core.writeProfile(profileFor("Sub", server.url("/hang")));
        QVERIFY(core.start()); // the API does not wait for the download
        QCOMPARE(subscription(core, "Sub").at("node_count").as_int64(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lastError(core, "Sub"), std::string("download timed out"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(core.stdoutText().contains("WARN] subscription \"Sub\": download timed out; startup cache refresh failed"), 5000);
        // An update waits for its fetch and reports it in the status, not as a failure.
        QCOMPARE(core.call("POST", "/v1/subscriptions/update").status, 204);
        QCOMPARE(lastError(core, "Sub"), std::string("download timed out"));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreSubscriptionRun)
#include "tst_refcoresubscriptionrun.moc"
