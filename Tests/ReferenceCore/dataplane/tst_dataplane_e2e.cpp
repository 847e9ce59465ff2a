// The data plane inside the real `palvex`: requests through the running core's proxy ports to a
// loopback origin, the control API's traffic endpoints and events, and the probe commands.
#include "CoreHarness.h"
#include "LoopbackKit.h"
#include "ProfileTables.h"

#include "dataplane/ProxyEngine.h"

#include "TestSupport.h"

#include <boost/json/parse.hpp>

#include <QProcess>
#include <QTest>

#include <csignal>

using namespace loopback;
using namespace palvex::dataplane;
namespace json = boost::json;

namespace {

// Builds the core's profile. Both upstream entries point at this test's own upstream engine, so
// whether the core used an upstream shows up in that engine's connection list. Requests to the
// echo port match DST-PORT and go via UpSocks, names containing "blocked" are rejected, and
// everything else falls to the Proxy group. The checks below expect that group to reach UpHttp
// before any select call. Vm points at port 9 and is only used to provoke the unsupported-protocol
// answer.
std::string tableProfile(std::uint16_t upHttp, std::uint16_t upSocks, std::uint16_t echo)
{
    return "[General]\n"
           "api-listen = 127.0.0.1:@API@\n"
           "http-listen = 127.0.0.1:@HTTP@\n"
           "socks5-listen = 127.0.0.1:@SOCKS@\n"
           "loglevel = info\n\n"
           "[Proxy]\n"
           "UpHttp = http, 127.0.0.1, " + std::to_string(upHttp) + "\n"
           "UpSocks = socks5, 127.0.0.1, " + std::to_string(upSocks) + "\n"
           "Vm = vmess, 127.0.0.1, 9, uuid=x\n\n"
           "[Proxy Group]\n"
           "Proxy = select, UpHttp, UpSocks, DIRECT, Vm\n"
           "Auto = url-test, UpHttp, UpSocks, Vm\n\n"
           "[Rule]\n"
           "DOMAIN-KEYWORD,blocked,REJECT\n"
           "DST-PORT," + std::to_string(echo) + ",UpSocks\n"
           "FINAL,Proxy\n";
}

} // namespace

// Each test slot gets a fresh origin, echo server, upstream engine and core process from init, and
// cleanup tears them all down again.
class TestDataplaneE2E : public QObject {
    Q_OBJECT

    std::unique_ptr<Runner> runner;
    std::unique_ptr<Origin> origin;
    std::unique_ptr<Echo> echo;
    // A second ProxyEngine in this process stands in for both upstream proxies, with its HTTP and
    // SOCKS listeners on the UpHttp and UpSocks ports.
    std::shared_ptr<ProxyEngine> upstream;
    std::uint16_t upHttp = 0, upSocks = 0;
    // The real core process, started by init with the profile from tableProfile.
    std::unique_ptr<CoreHarness::Core> core;

    CoreHarness::HttpReply api(const std::string &method, const std::string &target) { return core->call(method, target); }

    // Counts the connections the upstream engine has recorded, so it grows by one for each
    // connection the core sent through UpHttp or UpSocks.
    std::uint64_t upstreamConnections() { return upstream->registry().recent().size(); }

private Q_SLOTS:
    // The upstream ports must be known before the profile is written, so the upstream listeners
    // are bound and served before the core is started.
    void init()
    {
        runner = std::make_unique<Runner>();
        origin = std::make_unique<Origin>(runner->io);
        echo = std::make_unique<Echo>(runner->io);
        upstream = ProxyEngine::create(runner->io.get_executor());
        // The upstream's own table sends everything DIRECT, so anything relayed through it reaches
        // the loopback origin or echo server.
        upstream->setTable(profiletables::tableFrom("[Rule]\nFINAL,DIRECT\n"));
        auto h = listen(runner->io);
        auto s = listen(runner->io);
        // The ports are read before the acceptors are moved into the engine, because the
        // moved-from acceptors are no longer usable afterwards.
        upHttp = h.local_endpoint().port();
        upSocks = s.local_endpoint().port();
        upstream->serveHttp(std::move(h));
        upstream->serveSocks(std::move(s));

        core = std::make_unique<CoreHarness::Core>();
        core->writeProfile(QByteArray::fromStdString(tableProfile(upHttp, upSocks, echo->port())));
        QVERIFY(core->start());
    }

    // The core gets SIGTERM and up to 5 s to exit before the in-process upstream and the io loop
    // are stopped and the objects destroyed.
    void cleanup()
    {
        core->signal(SIGTERM);
        QVERIFY(core->waitExit(5000));
        upstream->stop();
        runner->stop();
        upstream.reset();
        origin.reset();
        echo.reset();
        runner.reset();
        core.reset();
    }

    void requestsThroughBothListeners()
    {
        const auto port = std::to_string(origin->port());
        auto result = proxiedGet(core->httpPort(), "http://127.0.0.1:" + port + "/hello", "127.0.0.1:" + port);
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body, std::string("hello-origin"));
        QCOMPARE(upstreamConnections(), std::uint64_t(1)); // FINAL -> Proxy -> UpHttp

        // Switches the Proxy group to DIRECT through the control API. From here on, FINAL traffic
        // bypasses the upstream, which the unchanged count of 1 below confirms.
        QCOMPARE(api("POST", "/v1/policies/Proxy?select=DIRECT").status, 204);
        Client socks;
        // A SOCKS5 reply code of 0 means the connect succeeded.
        QCOMPARE(socksConnect(socks, core->socksPort(), "localhost", origin->port()), 0);
        socks.write("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QCOMPARE(parseResponse(socks.readAll()).body, std::string("hello-origin"));
        QCOMPARE(upstreamConnections(), std::uint64_t(1)); // DIRECT now

        Client rejected;
        // blocked.example matches DOMAIN-KEYWORD,blocked and goes to REJECT, which the SOCKS
        // listener answers with reply code 2, "not allowed by ruleset".
        QCOMPARE(socksConnect(rejected, core->socksPort(), "blocked.example", 80), 2);

        // Connection records can appear after the client calls return, so this polls for up to 5 s
        // until all three are listed. The indexes below then read them oldest first.
        QTRY_COMPARE_WITH_TIMEOUT(api("GET", "/v1/connections").json().as_array().size(), std::size_t(3), 5000);
        const auto recent = api("GET", "/v1/connections").json().as_array();
        QCOMPARE(recent[0].at("outbound"), "UpHttp");
        QCOMPARE(recent[1].at("outbound"), "DIRECT");
        QCOMPARE(recent[1].at("target"), ("localhost:" + port).c_str());
        QCOMPARE(recent[2].at("rule"), "DOMAIN-KEYWORD,blocked");
        // The log line names the target, the group the rule chose, the rule, and the outbound
        // actually used.
        const auto line = QByteArray::fromStdString("] localhost:" + port + " -> Proxy [FINAL] via DIRECT\n");
        QTRY_VERIFY_WITH_TIMEOUT(core->stdoutText().contains(line), 5000);
    }

    void eventsAndCountersOfATunnel()
    {
        // The event stream sees the connection open and close with its final counters.
        Client events;
        QVERIFY(events.connect(core->apiPort()));
        // Opens the server-sent event stream with the harness's bearer token on the same API port
        // the other calls use.
        events.write("GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nAuthorization: Bearer " + core->token() + "\r\n\r\n");
        std::string stream;
        // Appends to the shared stream until the needle appears or 10 s pass. Earlier events
        // therefore stay searchable in later calls. The 200 ms receive timeout makes read_some
        // return on a quiet socket, so the deadline is re-checked. A timed-out read returns 0
        // bytes and appends nothing.
        auto readUntil = [&](const std::string &needle) {
            timeval tv{0, 200000};
            ::setsockopt(events.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            QDeadlineTimer deadline(10000);
            while (stream.find(needle) == std::string::npos && !deadline.hasExpired()) {
                std::array<char, 8192> buffer;
                boost::system::error_code ec;
                const auto n = events.socket.read_some(asio::buffer(buffer), ec);
                stream.append(buffer.data(), n);
            }
            return stream.find(needle) != std::string::npos;
        };
        // Waits until the stream is attached, so the tunnel's open event is sent to this client.
        QVERIFY(readUntil("event stream client connected"));

        constexpr std::size_t kBytes = 200000;
        Client tunnel;
        // A CONNECT through the HTTP listener to the echo port matches the DST-PORT rule and goes
        // via UpSocks. A status of 200 means the tunnel is up.
        QCOMPARE(connectTunnel(tunnel, core->httpPort(), "127.0.0.1:" + std::to_string(echo->port())), 200);
        tunnel.write(std::string(kBytes, 'z'));
        // The echo server returns every byte, so this one tunnel carries kBytes in each direction.
        // The up and down counters below are checked against that.
        QCOMPARE(tunnel.readExactly(kBytes).size(), kBytes);
        QVERIFY(readUntil("event: conn_open"));

        auto active = api("GET", "/v1/connections/active").json().as_array();
        QCOMPARE(active.size(), std::size_t(1));
        const auto id = active[0].at("id").to_number<std::uint64_t>();
        QCOMPARE(active[0].at("outbound"), "UpSocks");
        QCOMPARE(active[0].at("up").to_number<std::uint64_t>(), std::uint64_t(kBytes));
        // An id 1000 past the live one matches no connection and gets 404. The real id gets 204
        // and closes the tunnel, so the client then reads nothing.
        QCOMPARE(api("DELETE", "/v1/connections/" + std::to_string(id + 1000)).status, 404);
        QCOMPARE(api("DELETE", "/v1/connections/" + std::to_string(id)).status, 204);
        QVERIFY(tunnel.readAll().empty());
        QVERIFY(readUntil("event: conn_close"));
        const auto at = stream.find("event: conn_close\ndata: ");
        // 24 is the length of "event: conn_close\ndata: "; the JSON payload runs from there to the
        // next newline.
        const auto line = stream.substr(at + 24, stream.find('\n', at + 24) - at - 24);
        const auto closed = json::parse(line).as_object();
        QCOMPARE(closed.at("id").to_number<std::uint64_t>(), id);
        QCOMPARE(closed.at("down").to_number<std::uint64_t>(), std::uint64_t(kBytes));
        QVERIFY(api("GET", "/v1/connections/active").json().as_array().empty());

        const auto traffic = api("GET", "/v1/traffic").json().as_object();
        QCOMPARE(traffic.at("up").to_number<std::uint64_t>(), std::uint64_t(kBytes));
        QCOMPARE(traffic.at("down").to_number<std::uint64_t>(), std::uint64_t(kBytes));
        QCOMPARE(traffic.at("active").to_number<std::int64_t>(), 0);
        const auto stats = api("GET", "/v1/stats").json().as_object();
        // With one tunnel through UpSocks, the per-policy stats are expected to list UpSocks
        // first, carrying all kBytes of upload.
        QCOMPARE(stats.at("policies").as_array()[0].at("name"), "UpSocks");
        QCOMPARE(stats.at("policies").as_array()[0].at("up").to_number<std::uint64_t>(), std::uint64_t(kBytes));
        // A traffic event reports the running totals.
        QVERIFY(readUntil("\"total_up\":" + std::to_string(kBytes)));
    }

    void nodeTestsThroughTheApi()
    {
        const auto url = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(origin->port()) + "%2Fgenerate_204";
        auto reply = api("POST", "/v1/nodes/UpSocks/test?url=" + url);
        QCOMPARE(reply.status, 200);
        auto result = reply.json().as_object();
        QCOMPARE(result.at("ok").as_bool(), true);
        QCOMPARE(result.at("status").to_number<std::int64_t>(), 204);
        // The vmess node gives a 200-or-other reply whose body reports ok false with the error
        // text, rather than a test result.
        reply = api("POST", "/v1/nodes/Vm/test?url=" + url);
        result = reply.json().as_object();
        QCOMPARE(result.at("ok").as_bool(), false);
        QCOMPARE(result.at("error"), "proxy type vmess is not supported by this core");
        const auto route = api("GET", "/v1/route?target=blocked.example%3A443").json().as_object();
        QCOMPARE(route.at("rule"), "DOMAIN-KEYWORD,blocked");
        QCOMPARE(route.at("outbound"), "REJECT");
    }

    // Runs the core binary as separate processes for the probe and probe-group commands against
    // the running core's profile file.
    void probeCommands()
    {
        const auto url = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin->port());
        QProcess probe;
        probe.start(TestSupport::referenceCorePath(), {u"probe"_qs, core->profilePath(), u"UpHttp"_qs, url});
        QVERIFY(probe.waitForFinished(15000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardError(), QByteArray());
        auto result = json::parse(probe.readAllStandardOutput().toStdString()).as_object();
        QCOMPARE(result.at("node"), "UpHttp");
        QCOMPARE(result.at("ok").as_bool(), true);
        QCOMPARE(result.at("status").to_number<std::int64_t>(), 204);
        QCOMPARE(result.at("test_url"), url.toStdString().c_str());

        // An unknown policy name makes probe exit with code 1 and the quoted name on stderr.
        probe.start(TestSupport::referenceCorePath(), {u"probe"_qs, core->profilePath(), u"Nope"_qs});
        QVERIFY(probe.waitForFinished(15000));
        QCOMPARE(probe.exitCode(), 1);
        QCOMPARE(probe.readAllStandardError().trimmed(), QByteArray("unknown policy \"Nope\""));

        // The group stream: one result per option in completion order, then complete.
        const QString fixture = core->home().path() + u"/probe.json"_qs;
        // Fixed probe results per option, read by the core only when the hook variable is set. The
        // test expects completion order Vm, UpSocks (delay 50), UpHttp (delay 300). It expects
        // UpSocks, with the lower latency, to be selected.
        TestSupport::writeFile(fixture, R"({"UpHttp":{"latency_ms":50,"delay_ms":300},"UpSocks":{"latency_ms":20,"delay_ms":50}})");
        // The variables stay set for the rest of this test, and QProcess children started
        // afterwards inherit them by default.
        TestSupport::ScopedEnv hooks("PALVEX_TEST_HOOKS", "1");
        TestSupport::ScopedEnv probeTable("PALVEX_TEST_PROBE", fixture.toUtf8());
        QProcess group;
        group.start(TestSupport::referenceCorePath(), {u"probe-group"_qs, core->profilePath(), u"Auto"_qs, u"--stream"_qs});
        QVERIFY(group.waitForFinished(15000));
        QCOMPARE(group.readAllStandardError(), QByteArray());
        const auto lines = group.readAllStandardOutput().split('\n');
        // Output ending in a newline splits into one extra empty element after the last line.
        QCOMPARE(lines.size(), 5); // three results, complete, and the final empty piece
        QCOMPARE(json::parse(lines[0].toStdString()).at("name"), "Vm");
        QCOMPARE(json::parse(lines[1].toStdString()).at("name"), "UpSocks");
        QCOMPARE(json::parse(lines[2].toStdString()).at("name"), "UpHttp");
        const auto complete = json::parse(lines[3].toStdString()).as_object();
        QCOMPARE(complete.at("kind"), "complete");
        QCOMPARE(complete.at("selected"), "UpSocks");

        // This hook makes the stream stop before the complete line and report the truncation on
        // stderr.
        TestSupport::ScopedEnv truncate("PALVEX_TEST_GROUP_TEST", "truncate");
        group.start(TestSupport::referenceCorePath(), {u"probe-group"_qs, core->profilePath(), u"Auto"_qs, u"--stream"_qs});
        QVERIFY(group.waitForFinished(15000));
        QVERIFY(!group.readAllStandardOutput().contains("complete"));
        QCOMPARE(group.readAllStandardError().trimmed(), QByteArray("test hook: stream truncated"));

        // An unknown group name is reported on stderr.
        group.start(TestSupport::referenceCorePath(), {u"probe-group"_qs, core->profilePath(), u"Nope"_qs, u"--stream"_qs});
        QVERIFY(group.waitForFinished(15000));
        QCOMPARE(group.readAllStandardError().trimmed(), QByteArray("no such group \"Nope\""));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDataplaneE2E)
#include "tst_dataplane_e2e.moc"
