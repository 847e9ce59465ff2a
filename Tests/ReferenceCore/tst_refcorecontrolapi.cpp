// The reference core's control API against the interface the application relies on: every
// endpoint's status and reply model, the token, path and query decoding, the event stream,
// reload and profile switch, and many connections at once.
#include "CoreHarness.h"
#include "WireModelDecoders.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <boost/json.hpp>

#include <set>

#include <csignal>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using CoreHarness::Core;
using CoreHarness::HttpReply;
using CoreHarness::HttpRequest;
using CoreHarness::selectedOf;

namespace {

QByteArray probeFixture()
{
    // Delays far apart: the streamed test checks completion order, which a loaded machine must not swap.
    return R"({"HK":{"latency_ms":42,"delay_ms":400},"JP 01":{"error":"connection refused","delay_ms":5},
               "Chain":{"latency_ms":120,"delay_ms":0},
               "@A%2FB%20C/HK%2001":{"latency_ms":7,"delay_ms":0}})";
}

QString errorText(const HttpReply &r)
{
    const auto v = r.json();
    if (!v.is_object() || !v.as_object().contains("error") || !v.as_object().at("error").is_string())
        return {};
    return QString::fromStdString(std::string(v.as_object().at("error").as_string()));
}

std::string field(const HttpReply &r, const char *key)
{
    const auto v = r.json();
    if (!v.is_object() || !v.as_object().contains(key) || !v.as_object().at(key).is_string())
        return {};
    return std::string(v.as_object().at(key).as_string());
}

// Frames of an event stream: (event name or ":comment", data).
std::vector<std::pair<std::string, std::string>> frames(const std::string &body)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = body.find("\n\n", start);
        if (end == std::string::npos)
            return out;
        const std::string frame = body.substr(start, end - start);
        std::string name, data;
        std::size_t ls = 0;
        while (ls <= frame.size()) {
            auto le = frame.find('\n', ls);
            const std::string line = frame.substr(ls, le == std::string::npos ? std::string::npos : le - ls);
            if (line.starts_with(":"))
                name = line;
            else if (line.starts_with("event: "))
                name = line.substr(7);
            else if (line.starts_with("data: "))
                data = line.substr(6);
            if (le == std::string::npos)
                break;
            ls = le + 1;
        }
        out.emplace_back(name, data);
        start = end + 2;
    }
}

} // namespace

class TestCoreControlApi : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Core> m_core; // shared by the endpoint table

    std::unique_ptr<Core> startCore(const QByteArray &profile = CoreHarness::standardProfile())
    {
        auto core = std::make_unique<Core>();
        core->writeProfile(profile);
        const QString probe = core->home().path() + u"/probe.json"_s;
        TestSupport::writeFile(probe, probeFixture());
        const QString ipinfo = core->home().path() + u"/ipinfo.json"_s;
        TestSupport::writeFile(ipinfo, R"({"4":{"ip":"203.0.113.7","policy":"DIRECT","provider":"fixture"},"6":{"error":"no IPv6 route"}})");
        core->setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core->setEnv(u"PALVEX_TEST_PROBE"_s, probe);
        core->setEnv(u"PALVEX_TEST_IPINFO"_s, ipinfo);
        if (!core->start())
            qWarning("core did not start: %s", QByteArray(core->stdoutText() + core->stderrText()).constData());
        return core;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(TestSupport::referenceCorePath()).isExecutable(), "build the palvex target first");
        m_core = startCore();
        QVERIFY(m_core);
    }

    void endpoints_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("model"); // decoder, "" for 204, "error" for {"error":…}
        QTest::addColumn<QString>("errorPart");

        auto row = [](const char *name, const char *method, const char *target, int status, const char *model,
                      const char *errorPart = "") {
            QTest::newRow(name) << QString::fromUtf8(method) << QString::fromUtf8(target) << status
                                << QString::fromUtf8(model) << QString::fromUtf8(errorPart);
        };
        row("status", "GET", "/v1/status", 200, "status");
        row("policies", "GET", "/v1/policies", 200, "groups");
        row("select", "POST", "/v1/policies/Proxy?select=HK", 204, "");
        row("select unknown group", "POST", "/v1/policies/Nope?select=HK", 404, "error", "no such group \"Nope\"");
        row("select in url-test group", "POST", "/v1/policies/Auto?select=HK", 400, "error", "not a select group");
        row("select unknown option", "POST", "/v1/policies/Proxy?select=Nope", 400, "error", "\"Nope\"");
        row("select without option", "POST", "/v1/policies/Proxy", 400, "error", "select");
        row("group-test single reply", "POST", "/v1/policies/Auto/test", 200, "groupTest");
        row("group-test unknown group", "POST", "/v1/policies/Nope/test", 404, "error", "no such group \"Nope\"");
        row("node-test", "POST", "/v1/nodes/HK/test", 200, "nodeTest");
        row("node-test failing", "POST", "/v1/nodes/JP%2001/test", 200, "nodeTest");
        row("node-test with url", "POST", "/v1/nodes/DIRECT/test?url=http%3A%2F%2F127.0.0.1%3A9%2F", 200, "nodeTest");
        row("node-test unknown", "POST", "/v1/nodes/Nope/test", 404, "error", "unknown policy \"Nope\"");
        row("active", "GET", "/v1/connections/active", 200, "active");
        row("close not open", "DELETE", "/v1/connections/18446744073709551615", 404, "error");
        row("close id not a number", "DELETE", "/v1/connections/12x", 400, "error");
        row("close id beyond u64", "DELETE", "/v1/connections/18446744073709551616", 400, "error");
        row("close-all", "DELETE", "/v1/connections", 204, "");
        row("connections", "GET", "/v1/connections", 200, "connections");
        row("profile relative path", "POST", "/v1/profile?path=Work.conf", 400, "error", "absolute");
        row("profile missing file", "POST", "/v1/profile?path=%2Fnonexistent%2FX.conf", 400, "error",
            "config file not found: /nonexistent/X.conf");
        row("ip-info", "GET", "/v1/ip-info?policy=DIRECT&family=4&lang=en", 200, "ipInfo");
        row("ip-info lookup fails", "GET", "/v1/ip-info?policy=Proxy&family=6&lang=zh-CN", 502, "error", "no IPv6 route");
        row("ip-info unknown policy", "GET", "/v1/ip-info?policy=Nope&family=4&lang=en", 404, "error", "unknown policy");
        row("ip-info bad family", "GET", "/v1/ip-info?policy=DIRECT&family=5&lang=en", 400, "error");
        row("mode", "GET", "/v1/mode", 200, "mode");
        row("mode-set", "POST", "/v1/mode?set=global", 204, "");
        row("mode-set unknown", "POST", "/v1/mode?set=x", 400, "error", "unknown mode \"x\"");
        row("global", "GET", "/v1/global", 200, "global");
        row("global-select", "POST", "/v1/global?select=JP%2001", 204, "");
        row("global-select REJECT", "POST", "/v1/global?select=REJECT", 400, "error");
        row("traffic", "GET", "/v1/traffic", 200, "traffic");
        row("stats", "GET", "/v1/stats", 200, "stats");
        row("dns", "GET", "/v1/dns", 200, "dns");
        row("dns-flush", "POST", "/v1/dns/flush", 200, "flush");
        row("subscriptions", "GET", "/v1/subscriptions", 200, "subscriptions");
        row("subscriptions-update", "POST", "/v1/subscriptions/update", 204, "");
        row("diag", "GET", "/v1/diag?path=@DIAG@", 200, "diag");
        row("diag relative path", "GET", "/v1/diag?path=x.zip", 400, "error");
        row("route", "GET", "/v1/route?target=www.example.com%3A443", 200, "route");
        row("route without target", "GET", "/v1/route", 400, "error");
        row("reload", "POST", "/v1/reload", 204, "");
        row("unknown endpoint", "GET", "/v1/nope", 404, "error");
        row("wrong method", "GET", "/v1/shutdown", 405, "error");
        row("wrong method on status", "POST", "/v1/status", 405, "error");
        row("malformed escape", "GET", "/v1/route?target=%ZZ", 400, "error");
        row("short escape", "POST", "/v1/policies/Proxy?select=%4", 400, "error");
        row("escape of invalid UTF-8", "POST", "/v1/policies/%E9%A6?select=HK", 400, "error");
    }

    void endpoints()
    {
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, model);
        QFETCH(QString, errorPart);
        const QString diagPath = m_core->logDir() + u"/Palvex-diag-test.zip"_s;
        target.replace(u"@DIAG@"_s, QString::fromLatin1(QUrl::toPercentEncoding(diagPath)));

        const HttpReply r = m_core->call(method.toStdString(), target.toStdString());
        QCOMPARE(r.error, std::string());
        QCOMPARE(r.status, status);
        if (model.isEmpty()) {
            QVERIFY(r.body.empty());
            return;
        }
        QVERIFY2(r.header("content-type").starts_with("application/json"), r.header("content-type").c_str());
        const QByteArray body = QByteArray::fromStdString(r.body);
        if (model == u"error") {
            QVERIFY2(!errorText(r).isEmpty(), body.constData());
            QVERIFY2(errorText(r).contains(errorPart), body.constData());
        } else if (model == u"mode") {
            QVERIFY(r.json().is_object() && r.json().as_object().at("mode").is_string());
        } else if (model == u"diag") {
            QCOMPARE(QString::fromStdString(field(r, "path")), diagPath);
            QVERIFY(QFile::exists(diagPath));
            QCOMPARE(TestSupport::readFile(diagPath).left(2), QByteArray("PK"));
            QCOMPARE(QFileInfo(diagPath).permissions() & 0x0077, QFileDevice::Permissions());
        } else {
            const QString problem = TestSupport::decodeAs(model, body);
            QVERIFY2(problem.isEmpty(), qPrintable(problem + u" in "_s + QString::fromUtf8(body)));
        }
    }

    void unauthorized_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("tokenKind"); // 0 none, 1 wrong, 2 empty, 3 lower-case scheme
        for (const auto &[method, target] : std::initializer_list<std::pair<const char *, const char *>> {
                 { "GET", "/v1/status" }, { "GET", "/v1/events" }, { "POST", "/v1/shutdown" },
                 { "POST", "/v1/policies/Proxy?select=HK" }, { "GET", "/v1/nope" } }) {
            for (int kind : { 0, 1, 2, 3 })
                QTest::addRow("%s %s, token %d", method, target, kind) << QString::fromLatin1(method) << QString::fromLatin1(target) << kind;
        }
    }

    void unauthorized()
    {
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(int, tokenKind);
        HttpRequest req;
        req.method = method.toStdString();
        req.target = target.toStdString();
        const std::string good = m_core->token();
        if (tokenKind == 1)
            req.token = std::string(good.size(), 'a');
        else if (tokenKind == 2)
            req.token = std::string();
        else if (tokenKind == 3)
            req.headers.emplace_back("Authorization", "bearer " + good);
        const HttpReply r = CoreHarness::call(m_core->apiPort(), req);
        QCOMPARE(r.status, 401);
        QCOMPARE(errorText(r), u"invalid API token"_s);
        QVERIFY(r.headers.find("www-authenticate") == r.headers.end());
        // The core is still up: the refused shutdown did nothing.
        QCOMPARE(m_core->call("GET", "/v1/status").status, 200);
    }

    void percentDecoding_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("expected"); // selected afterwards; "" = refused with 400
        QTest::newRow("%2F inside a group name") << u"/v1/policies/Proxy%20%2F%20HK?select=DIRECT"_s << u"Proxy / HK"_s << u"DIRECT"_s;
        QTest::newRow("lower-case hex") << u"/v1/policies/%e9%a6%99%e6%b8%af?select=HK"_s << u"香港"_s << u"HK"_s;
        QTest::newRow("node reference arrives as %25XX")
            << u"/v1/policies/Proxy%20%2F%20HK?select=%40A%252FB%2520C%2FHK%252001"_s << u"Proxy / HK"_s
            << u"@A%2FB%20C/HK%2001"_s;
        QTest::newRow("same reference, other escapes")
            << u"/v1/policies/Proxy%20%2F%20HK?select=%40A%252fB%2520C%2FHK%2520%25301"_s << u"Proxy / HK"_s
            << u"@A%2FB%20C/HK%2001"_s;
        QTest::newRow("space in an option") << u"/v1/policies/Proxy?select=JP%2001"_s << u"Proxy"_s << u"JP 01"_s;
        QTest::newRow("plus is a plus") << u"/v1/policies/Proxy?select=JP+01"_s << u"Proxy"_s << QString();
        QTest::newRow("decoded once only") << u"/v1/policies/Proxy?select=JP%252001"_s << u"Proxy"_s << QString();
    }

    void percentDecoding()
    {
        QFETCH(QString, target);
        QFETCH(QString, group);
        QFETCH(QString, expected);
        auto core = startCore();
        const HttpReply r = core->call("POST", target.toStdString());
        if (expected.isEmpty()) {
            QCOMPARE(r.status, 400);
            return;
        }
        QCOMPARE(r.status, 204);
        QCOMPARE(QString::fromStdString(selectedOf(*core, group.toStdString())), expected);
    }

    void nodeReferenceInNodeTest()
    {
        const HttpReply r = m_core->call("POST", "/v1/nodes/@A%252FB%2520C%2FHK%252001/test");
        QCOMPARE(r.status, 200);
        QCOMPARE(field(r, "node"), std::string("@A%2FB%20C/HK%2001"));
        QVERIFY(r.json().as_object().at("ok").as_bool());
        QCOMPARE(r.json().as_object().at("latency_ms").as_int64(), 7);
    }

    void route_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("outbound");
        QTest::newRow("suffix") << u"printer.local:631"_s << u"DOMAIN-SUFFIX,local"_s << u"DIRECT"_s << u"DIRECT"_s;
        QTest::newRow("keyword, type upper-cased") << u"ads.example.net:80"_s << u"DOMAIN-KEYWORD,ads"_s << u"REJECT"_s << u"REJECT"_s;
        QTest::newRow("IPv4 in CIDR") << u"10.1.2.3"_s << u"IP-CIDR,10.0.0.0/8"_s << u"DIRECT"_s << u"DIRECT"_s;
        QTest::newRow("domain, case and trailing dot") << u"EXAMPLE.com.:443"_s << u"DOMAIN,Example.com"_s << u"Proxy / HK"_s << u"HK"_s;
        QTest::newRow("final through the selection") << u"[2001:db8::1]:443"_s << u"FINAL"_s << u"Proxy"_s << u"DIRECT"_s;
    }

    void route()
    {
        QFETCH(QString, target);
        QFETCH(QString, rule);
        QFETCH(QString, policy);
        QFETCH(QString, outbound);
        auto core = startCore();
        const HttpReply r = core->call("GET", "/v1/route?target=" + QUrl::toPercentEncoding(target).toStdString());
        QCOMPARE(r.status, 200);
        QCOMPARE(QString::fromStdString(field(r, "target")), target);
        QCOMPARE(QString::fromStdString(field(r, "rule")), rule);
        QCOMPARE(QString::fromStdString(field(r, "policy")), policy);
        QCOMPARE(QString::fromStdString(field(r, "outbound")), outbound);
    }

    void routeWithoutFinalRule()
    {
        QByteArray profile = CoreHarness::standardProfile();
        profile.replace("FINAL,Proxy\n", "");
        auto core = startCore(profile);
        const HttpReply r = core->call("GET", "/v1/route?target=nothing.matches.test");
        QCOMPARE(r.status, 200);
        QCOMPARE(field(r, "rule"), std::string("FINAL"));
        QCOMPARE(field(r, "policy"), std::string("DIRECT"));
        QCOMPARE(field(r, "outbound"), std::string("DIRECT"));
        // Without a FINAL rule the global exit defaults to DIRECT.
        QCOMPARE(core->call("GET", "/v1/global").json().as_object().at("selected").as_string(), "DIRECT");
    }

    void globalOptionsOrder()
    {
        auto core = startCore();
        const auto v = core->call("GET", "/v1/global").json().as_object();
        std::vector<std::string> options;
        for (const auto &o : v.at("options").as_array())
            options.emplace_back(o.as_string());
        const std::vector<std::string> expected { "DIRECT", "Proxy", "Proxy / HK", "香港", "Auto", "Chain", "Empty", "HK", "JP 01" };
        QCOMPARE(options, expected);
        QCOMPARE(v.at("selected").as_string(), "Proxy"); // the FINAL rule's policy
    }

    void groupTestStream()
    {
        HttpRequest req;
        req.method = "POST";
        req.target = "/v1/policies/Auto/test?stream=1";
        req.token = m_core->token();
        req.headers.emplace_back("Accept", "application/x-ndjson");
        const HttpReply r = CoreHarness::readStream(m_core->apiPort(), req, std::chrono::seconds(10), {});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("content-type"), std::string("application/x-ndjson"));
        QVERIFY2(r.body.ends_with("\n"), r.body.c_str());
        std::vector<boost::json::object> lines;
        std::size_t start = 0;
        while (start < r.body.size()) {
            const auto end = r.body.find('\n', start);
            lines.push_back(boost::json::parse(r.body.substr(start, end - start)).as_object());
            start = end + 1;
        }
        QCOMPARE(lines.size(), std::size_t(3));
        // Completion order: the 5-ms failure before the 400-ms success.
        QCOMPARE(lines[0].at("kind").as_string(), "result");
        QCOMPARE(lines[0].at("name").as_string(), "JP 01");
        QCOMPARE(lines[0].at("latency_ms").as_int64(), -1);
        QCOMPARE(lines[0].at("error").as_string(), "connection refused");
        QCOMPARE(lines[1].at("name").as_string(), "HK");
        QCOMPARE(lines[1].at("latency_ms").as_int64(), 42);
        QCOMPARE(lines[2].at("kind").as_string(), "complete");
        QCOMPARE(lines[2].at("tested").as_string(), "Auto");
        QCOMPARE(lines[2].at("selected").as_string(), "HK");
        const QString problem = TestSupport::decodeAs(u"groupTest"_s, QByteArray::fromStdString(boost::json::serialize(lines[2])));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(lines[2].at("results").as_array().size(), std::size_t(2));
        // The measured latencies show in the policies afterwards.
        const auto groups = m_core->call("GET", "/v1/policies").json().as_array();
        for (const auto &g : groups)
            if (g.as_object().at("group").as_string() == "Auto")
                QCOMPARE(g.as_object().at("options").as_array()[0].as_object().at("latency_ms").as_int64(), 42);
    }

    void groupTestShapes_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("relay measured as a whole") << u"Chain"_s << QStringList { u"Chain"_s };
        QTest::newRow("empty group") << u"Empty"_s << QStringList {};
        QTest::newRow("unlisted names fail") << u"香港"_s << QStringList { u"JP 01"_s, u"HK"_s };
    }

    void groupTestShapes()
    {
        QFETCH(QString, group);
        QFETCH(QStringList, names);
        const HttpReply r = m_core->call("POST", "/v1/policies/" + QUrl::toPercentEncoding(group).toStdString() + "/test");
        QCOMPARE(r.status, 200);
        const auto v = r.json().as_object();
        QCOMPARE(QString::fromStdString(std::string(v.at("tested").as_string())), group);
        QStringList got;
        for (const auto &o : v.at("results").as_array())
            got << QString::fromStdString(std::string(o.as_object().at("name").as_string()));
        QCOMPARE(got, names);
    }

    void groupTestSizes_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("1 option") << 1;
        QTest::newRow("5 options") << 5;
        QTest::newRow("17 options") << 17;
    }

    void groupTestSizes()
    {
        QFETCH(int, count);
        QByteArray proxies, members, fixture = "{";
        for (int i = 1; i <= count; ++i) {
            proxies += "N" + QByteArray::number(i) + " = http, 127.0.0.1, 9\n";
            members += ", N" + QByteArray::number(i);
            fixture += (i > 1 ? "," : "") + QByteArray("\"N") + QByteArray::number(i) + "\":{\"latency_ms\":" + QByteArray::number(100 + i)
                + ",\"delay_ms\":300}";
        }
        fixture += "}";
        const QByteArray profile = "[General]\napi-listen = 127.0.0.1:@API@\n[Proxy]\n" + proxies + "[Proxy Group]\nMany = url-test"
            + members + "\n[Rule]\nFINAL,Many\n";
        auto core = startCore(profile);
        TestSupport::writeFile(core->home().path() + u"/probe.json"_s, fixture); // read at start: restart with it
        core->signal(SIGINT);
        QVERIFY(core->waitExit(5000));
        QVERIFY(core->start());

        HttpRequest req;
        req.method = "POST";
        req.target = "/v1/policies/Many/test?stream=1";
        req.token = core->token();
        req.headers.emplace_back("Accept", "application/x-ndjson");
        // The application's allowance for n options: max(15, 10 * ceil(n / 4) + 5) seconds.
        const int allowance = std::max(15, 10 * ((count + 3) / 4) + 5);
        const HttpReply r = CoreHarness::readStream(core->apiPort(), req, std::chrono::seconds(allowance), {});
        QCOMPARE(r.status, 200);
        std::set<std::string> names;
        boost::json::object complete;
        std::size_t start = 0;
        while (start < r.body.size()) {
            const auto end = r.body.find('\n', start);
            auto line = boost::json::parse(r.body.substr(start, end - start)).as_object();
            if (line.at("kind").as_string() == "result")
                names.insert(std::string(line.at("name").as_string()));
            else
                complete = line;
            start = end + 1;
        }
        QCOMPARE(int(names.size()), count);
        QVERIFY2(!complete.empty(), r.body.c_str());
        QCOMPARE(int(complete.at("results").as_array().size()), count);
        QCOMPARE(complete.at("selected").as_string(), "N1"); // the fastest
    }

    void eventStream()
    {
        HttpRequest req;
        req.target = "/v1/events";
        req.token = m_core->token();
        req.headers.emplace_back("Accept", "text/event-stream");
        bool selected = false;
        const HttpReply r = CoreHarness::readStream(m_core->apiPort(), req, std::chrono::seconds(8), [&](const std::string &body) {
            // Once connected, make the core log something: it must arrive as a log event too.
            if (!selected && body.find("event stream client connected") != std::string::npos) {
                selected = true;
                m_core->call("POST", "/v1/policies/Proxy?select=JP%2001");
            }
            int traffic = 0;
            for (const auto &f : frames(body))
                traffic += f.first == "traffic";
            return traffic >= 3;
        });
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("content-type").starts_with("text/event-stream"));
        QCOMPARE(r.header("cache-control"), std::string("no-cache"));
        const auto all = frames(r.body);
        QVERIFY(!all.empty());
        QCOMPARE(all.front().first, std::string(": keep-alive"));
        std::uint64_t lastTime = 0;
        int traffic = 0;
        bool connectedLog = false, selectLog = false;
        for (const auto &[name, data] : all) {
            if (name == "traffic") {
                const QString problem = TestSupport::decodeAs(u"trafficEvent"_s, QByteArray::fromStdString(data));
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
                const auto t = boost::json::value_to<std::uint64_t>(boost::json::parse(data).as_object().at("time_ms"));
                QVERIFY(t > lastTime);
                lastTime = t;
                ++traffic;
            } else if (name == "log") {
                const QString problem = TestSupport::decodeAs(u"log"_s, QByteArray::fromStdString(data));
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
                const std::string message(boost::json::parse(data).as_object().at("message").as_string());
                connectedLog |= message == "event stream client connected";
                selectLog |= message.find("selects \"JP 01\"") != std::string::npos;
            }
        }
        QVERIFY(traffic >= 3);
        QVERIFY(connectedLog);
        QVERIFY(selectLog);
        // The first log event comes right after the keep-alive, before any traffic.
        QCOMPARE(all.at(1).first, std::string("log"));
    }

    void concurrentConnections()
    {
        std::vector<HttpRequest> requests(3);
        const char *targets[] = { "/v1/status", "/v1/policies", "/v1/traffic" };
        for (int i = 0; i < 3; ++i) {
            requests[i].target = targets[i];
            requests[i].token = m_core->token();
        }
        const auto replies = CoreHarness::callConcurrently(m_core->apiPort(), requests, 64);
        QCOMPARE(replies.size(), std::size_t(64 * 3));
        for (const auto &r : replies) {
            QCOMPARE(r.error, std::string());
            QCOMPARE(r.status, 200);
        }
    }

    void reloadAndSwitch()
    {
        auto core = startCore();
        QCOMPARE(core->call("POST", "/v1/policies/Proxy?select=HK").status, 204);
        const QByteArray base = TestSupport::readFile(core->profilePath());

        // A valid change is applied; the choice survives where it still exists.
        TestSupport::writeFile(core->profilePath(), QByteArray(base).replace("Empty = select\n", "Empty = select\nNew = select, JP 01\n"));
        QCOMPARE(core->call("POST", "/v1/reload").status, 204);
        QCOMPARE(selectedOf(*core, "New"), std::string("JP 01"));
        QCOMPARE(selectedOf(*core, "Proxy"), std::string("HK"));

        // An invalid text is refused with its line; the old configuration stays.
        TestSupport::writeFile(core->profilePath(), QByteArray(base).replace("FINAL,Proxy", "FINAL,Nowhere"));
        HttpReply r = core->call("POST", "/v1/reload");
        QCOMPARE(r.status, 400);
        const int finalLine = int(base.left(base.indexOf("FINAL,Proxy")).count('\n')) + 1;
        QCOMPARE(errorText(r), u"line %1: unknown policy \"Nowhere\""_s.arg(finalLine));
        QCOMPARE(selectedOf(*core, "New"), std::string("JP 01"));

        // A listener change needs a restart.
        TestSupport::writeFile(core->profilePath(), QByteArray(base).replace("loglevel = info", "loglevel = info\nenhanced-mode = true"));
        r = core->call("POST", "/v1/reload");
        QCOMPARE(r.status, 409);
        QCOMPARE(errorText(r), u"restart required: listen or enhanced-mode settings changed"_s);
        TestSupport::writeFile(core->profilePath(), base);

        // Switching reads the other profile and its side file; unknown entries are ignored.
        const QString other = core->writeProfile(QByteArray(base).replace("Proxy = select, DIRECT, HK, JP 01", "Proxy = select, DIRECT, JP 01, HK"),
                                                 u"Other 1.conf"_s);
        TestSupport::writeFile(other + u".selections.json"_s, R"({"Proxy":"JP 01","Nope":"x","香港":"Missing"})");
        r = core->call("POST", "/v1/profile?path=" + QUrl::toPercentEncoding(other).toStdString());
        QCOMPARE(r.status, 204);
        const auto status = core->call("GET", "/v1/status").json().as_object();
        QCOMPARE(QString::fromStdString(std::string(status.at("config").as_string())), other);
        QCOMPARE(selectedOf(*core, "Proxy"), std::string("JP 01"));
        QCOMPARE(selectedOf(*core, "香港"), std::string("JP 01"));
        // Choices are now written beside the new profile.
        QCOMPARE(core->call("POST", "/v1/policies/Proxy?select=DIRECT").status, 204);
        QCOMPARE(boost::json::parse(TestSupport::readFile(other + u".selections.json"_s).toStdString()).as_object().at("Proxy").as_string(), "DIRECT");
    }

    // A switch to something that is not a file is refused at once, and the core keeps serving.
    void switchToSpecialFile()
    {
        const QString fifo = m_core->home().path() + u"/pipe.conf"_s;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString &path : { fifo, u"/dev/zero"_s }) {
            const HttpReply r = m_core->call("POST", "/v1/profile?path=" + QUrl::toPercentEncoding(path).toStdString());
            QCOMPARE(r.status, 400);
            QCOMPARE(errorText(r), path + u": not a regular file"_s);
        }
        QCOMPARE(m_core->call("GET", "/v1/status").status, 200);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreControlApi)
#include "tst_refcorecontrolapi.moc"
