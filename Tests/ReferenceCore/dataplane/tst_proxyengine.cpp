// The proxy engine over loopback: listeners, rules deciding the outbound, upstream proxies,
// counters, the active list, close, events and latency tests.
#include "LoopbackKit.h"
#include "ProfileTables.h"

#include "dataplane/ProxyEngine.h"
#include "dataplane/Splice.h"

#include "TestSupport.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

using namespace palvex::dataplane;
using namespace loopback;
namespace json = boost::json;

namespace {

using profiletables::tableFrom;

// Each search resumes just past the inserted text, so a replacement that contains `from` is not
// matched again.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Collects events and log lines from the io thread. A conn_open for an id already open, or a
// conn_close for one already closed, is the record's update (its program found later) and is
// kept as "conn_update".
struct Sink {
    // Guards events and lines, which are written on the io thread and read from the test thread.
    std::mutex mutex;
    std::condition_variable changed;
    // Events in arrival order. A repeated open or close for the same id is stored under the name
    // "conn_update".
    std::vector<std::pair<std::string, json::object>> events;
    // Log lines stored as "level message", the form the tests search for.
    std::vector<std::string> lines;

    void install(ProxyEngine &engine)
    {
        // Both callbacks take the lock and notify, so waitFor wakes on every new event or log
        // line.
        engine.setSinks(
            [this](const std::string &name, const std::string &text) {
                const json::object payload = json::parse(text).as_object();
                std::lock_guard lock(mutex);
                // An event counts as an update only if an earlier event of the same name carries
                // the same "id".
                const bool update = (name == "conn_open" || name == "conn_close")
                    && std::any_of(events.begin(), events.end(), [&](const auto &e) {
                           return e.first == name && e.second.at("id") == payload.at("id");
                       });
                events.emplace_back(update ? "conn_update" : name, payload);
                changed.notify_all();
            },
            [this](const std::string &level, const std::string &message) {
                std::lock_guard lock(mutex);
                lines.push_back(level + " " + message);
                changed.notify_all();
            });
    }
    // Waits for the n-th event of that name (1-based) and returns it.
    std::optional<json::object> waitFor(const std::string &name, std::size_t n = 1)
    {
        std::unique_lock lock(mutex);
        std::optional<json::object> found;
        // The whole list is rescanned on every wake-up. After 10 seconds without the n-th match,
        // waitFor returns an empty optional.
        changed.wait_for(lock, std::chrono::seconds(10), [&] {
            std::size_t seen = 0;
            for (const auto &[event, payload] : events)
                if (event == name && ++seen == n) {
                    found = payload;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Counts stored names, so updates stored as "conn_update" are not counted as opens or closes.
    std::size_t count(const std::string &name)
    {
        std::lock_guard lock(mutex);
        return std::size_t(std::count_if(events.begin(), events.end(), [&](const auto &e) { return e.first == name; }));
    }
};

struct Upstream {
    std::shared_ptr<ProxyEngine> engine;
    std::uint16_t httpPort = 0, socksPort = 0;
    // Counts the connections in the upstream's recent list. That list keeps closed connections
    // too, so the count is how many connections this upstream has served.
    std::size_t connections() { return engine->registry().recent().size(); }
};

// Builds a DIRECT-only engine serving HTTP and SOCKS5 on fresh listeners. It is not stopped here;
// cleanup stops both upstreams.
Upstream startUpstream(asio::io_context &io)
{
    Upstream up;
    up.engine = ProxyEngine::create(io.get_executor());
    up.engine->setTable(tableFrom("[Rule]\nFINAL,DIRECT\n"));
    auto http = listen(io);
    auto socks = listen(io);
    up.httpPort = http.local_endpoint().port();
    up.socksPort = socks.local_endpoint().port();
    up.engine->serveHttp(std::move(http));
    up.engine->serveSocks(std::move(socks));
    return up;
}

// init fills in the placeholders. UpSocks points at the second upstream, so Chain goes through one
// core's HTTP listener and then the other core's SOCKS5 listener. Trojan is listed but refused by
// this core.
const char *kProfile = R"([Proxy]
UpHttp = http, 127.0.0.1, {UPHTTP}
UpSocks = socks5, 127.0.0.1, {UPSOCKS}
Trojan = trojan, 127.0.0.1, 9, password=x
[Proxy Group]
Proxy = select, UpHttp, UpSocks, DIRECT
Chain = relay, UpHttp, UpSocks
[Rule]
DOMAIN-KEYWORD,blocked,REJECT
DOMAIN-SUFFIX,localhost,UpSocks
AND,((IP-CIDR,127.0.0.0/8,no-resolve),(DST-PORT,{ECHO})),Chain
DST-PORT,9,Trojan
FINAL,Proxy
)";

} // namespace

// init builds a fresh loop runner, origin, echo server, two upstream engines and the engine under
// test for every test function. cleanup stops the engines before the loop, then drops everything.
class TestProxyEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<Runner> runner;
    // Its port is the destination for ordinary traffic: DIRECT, the upstreams and FINAL all end
    // there.
    std::unique_ptr<Origin> origin;
    // Its port is the {ECHO} in the AND rule, so traffic to it takes the Chain relay.
    std::unique_ptr<Echo> echo;
    Upstream upstream;
    Upstream tail; // UpSocks: a core never reaches its own listener, so a chain's hops are two cores
    std::shared_ptr<ProxyEngine> engine;
    std::unique_ptr<Sink> sinkPtr;
    // Valid only between init and cleanup, while sinkPtr is set.
    Sink &sink() { return *sinkPtr; }
    std::uint16_t httpPort = 0, socksPort = 0;

    // A DIRECT-only engine with the given relay options, serving SOCKS5; stopped on exit.
    struct DirectEngine {
        // Uses the default connect options and the given relay options. Routing everything DIRECT
        // keeps the relay the only thing under test.
        DirectEngine(asio::io_context &io, const RelayOptions &relay)
        {
            EngineOptions options;
            options.relay = relay;
            engine = ProxyEngine::create(io.get_executor(), options);
            engine->setTable(tableFrom("[Rule]\nFINAL,DIRECT\n"));
            auto socks = listen(io);
            port = socks.local_endpoint().port();
            engine->serveSocks(std::move(socks));
        }
        DirectEngine(const DirectEngine &) = delete;
        DirectEngine &operator=(const DirectEngine &) = delete;
        // Stops the engine whenever the object leaves scope, including when a failed QCOMPARE
        // returns early.
        ~DirectEngine() { engine->stop(); }
        std::shared_ptr<ProxyEngine> engine;
        std::uint16_t port = 0;
    };

private Q_SLOTS:
    void init()
    {
        runner = std::make_unique<Runner>();
        origin = std::make_unique<Origin>(runner->io);
        echo = std::make_unique<Echo>(runner->io);
        upstream = startUpstream(runner->io);
        tail = startUpstream(runner->io);
        EngineOptions options;
        // The 3 second connect timeout bounds how long a test can wait on a hop that never
        // answers.
        options.connect.timeout = std::chrono::milliseconds(3000);
        engine = ProxyEngine::create(runner->io.get_executor(), options);
        sinkPtr = std::make_unique<Sink>();
        // The sink is installed before the listeners start, so no event from the first connection
        // can be missed.
        sink().install(*engine);
        std::string text = replaceAll(kProfile, "{UPHTTP}", std::to_string(upstream.httpPort));
        // {UPSOCKS} takes the SOCKS port of tail, not of upstream, which makes the Chain hops two
        // separate cores.
        text = replaceAll(text, "{UPSOCKS}", std::to_string(tail.socksPort));
        text = replaceAll(text, "{ECHO}", std::to_string(echo->port()));
        engine->setTable(tableFrom(text));
        auto http = listen(runner->io);
        auto socks = listen(runner->io);
        httpPort = http.local_endpoint().port();
        socksPort = socks.local_endpoint().port();
        engine->serveHttp(std::move(http));
        engine->serveSocks(std::move(socks));
    }
    void cleanup()
    {
        // Every engine is stopped before the runner stops the loop their sockets run on, and only
        // then are the objects released.
        engine->stop();
        upstream.engine->stop();
        tail.engine->stop();
        runner->stop();
        engine.reset();
        // Assigning an empty Upstream drops the engine pointer and clears both ports.
        upstream = {};
        tail = {};
        origin.reset();
        echo.reset();
        runner.reset();
    }

    void absoluteFormThroughTheSelectedUpstream()
    {
        // This local copy of the port shadows the member, so the member is reached through
        // this->origin.
        const auto origin = this->origin->port();
        const auto url = "http://127.0.0.1:" + std::to_string(origin) + "/hello?x=1";
        // The third argument is the Host header the client sends with the absolute-form request.
        const auto result = proxiedGet(httpPort, url, "127.0.0.1:" + std::to_string(origin));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body, std::string("hello-origin"));
        // The origin saw origin form, without the proxy's own header.
        QCOMPARE(this->origin->lastTarget, std::string("/hello?x=1"));
        QVERIFY(this->origin->lastHeaders.find("Proxy-Connection") == std::string::npos);
        // FINAL leads to Proxy, whose current choice is its first option, UpHttp, so that upstream
        // has handled exactly one connection.
        QCOMPARE(upstream.connections(), std::size_t(1));
        const auto line = "INFO 127.0.0.1:" + std::to_string(origin) + " -> Proxy [FINAL] via UpHttp";
        // Waits for the close event before searching the log lines for the route line.
        QVERIFY(sink().waitFor("conn_close"));
        QVERIFY(std::find(sink().lines.begin(), sink().lines.end(), line) != sink().lines.end());
    }

    void httpUpstreamGetsAbsoluteForm()
    {
        // Its heads vector records each request head it receives, under its mutex.
        RecordingProxy recorder(runner->io);
        auto viaRecorder = ProxyEngine::create(runner->io.get_executor());
        // The node carries its own credentials, so the test can tell them apart from the client's
        // Proxy-Authorization header.
        viaRecorder->setTable(tableFrom("[Proxy]\nRec = http, 127.0.0.1, " + std::to_string(recorder.port())
                                        + ", username=u, password=p\n[Rule]\nFINAL,Rec\n"));
        auto http = listen(runner->io);
        const auto port = http.local_endpoint().port();
        viaRecorder->serveHttp(std::move(http));
        Client c;
        QVERIFY(c.connect(port));
        c.write("GET http://plain.test/x?y HTTP/1.1\r\nHost: plain.test\r\nProxy-Authorization: Basic Y2xpZW50\r\n\r\n");
        QCOMPARE(parseResponse(c.readAll()).body, std::string("ok"));
        Client tunnel;
        QCOMPARE(connectTunnel(tunnel, port, "secure.test:443"), 200);
        std::lock_guard lock(recorder.mutex);
        QCOMPARE(recorder.heads.size(), std::size_t(2));
        // A plain request goes on in absolute form with the node's credentials, not the client's.
        QVERIFY2(recorder.heads[0].rfind("GET http://plain.test/x?y HTTP/1.1\r\n", 0) == 0, recorder.heads[0].c_str());
        // The node's credential header must be present and the client's token, Y2xpZW50, must be
        // absent.
        QVERIFY(recorder.heads[0].find("Proxy-Authorization: Basic dTpw\r\n") != std::string::npos);
        QVERIFY(recorder.heads[0].find("Y2xpZW50") == std::string::npos);
        // A CONNECT is passed on as a CONNECT to the same authority.
        QVERIFY(recorder.heads[1].rfind("CONNECT secure.test:443 HTTP/1.1\r\n", 0) == 0);
        viaRecorder->stop();
        runner->stop(); // the recorder's sockets belong to the runner's loop
    }

    void rulesDecideTheOutbound_data()
    {
        // Picks the listener: the HTTP one with CONNECT, or the SOCKS5 one.
        QTest::addColumn<QString>("via");     // "http" or "socks"
        QTest::addColumn<QString>("target");  // {ORIGIN}, {ECHO} replaced
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("rule");
        QTest::newRow("suffix via socks5 upstream") << "http" << "localhost:{ORIGIN}" << "UpSocks" << "DOMAIN-SUFFIX,localhost";
        QTest::newRow("suffix, socks listener") << "socks" << "localhost:{ORIGIN}" << "UpSocks" << "DOMAIN-SUFFIX,localhost";
        // The AND rule picks Chain, and the outbound reported is UpSocks, the relay's last hop.
        QTest::newRow("and rule to a relay") << "http" << "127.0.0.1:{ECHO}" << "UpSocks" << "AND,((IP-CIDR,127.0.0.0/8,no-resolve),(DST-PORT,{ECHO}))";
        // FINAL leads to Proxy, which resolves to its first option, UpHttp.
        QTest::newRow("final to the selection") << "socks" << "127.0.0.1:{ORIGIN}" << "UpHttp" << "FINAL";
        QTest::newRow("keyword rejects") << "http" << "blocked.test:80" << "REJECT" << "DOMAIN-KEYWORD,blocked";
        QTest::newRow("keyword rejects socks") << "socks" << "blocked.test:80" << "REJECT" << "DOMAIN-KEYWORD,blocked";
        // DST-PORT,9 picks Trojan, which the HTTP listener answers with 502 and an explanation in
        // the body.
        QTest::newRow("unsupported type") << "http" << "127.0.0.1:9" << "Trojan" << "DST-PORT,9";
    }
    void rulesDecideTheOutbound()
    {
        QFETCH(QString, via);
        QFETCH(QString, target);
        QFETCH(QString, outbound);
        QFETCH(QString, rule);
        // Replaces the placeholders with the ports of this run. It is used for both the target and
        // the expected rule text.
        auto fill = [&](QString text) {
            return text.replace(u"{ORIGIN}"_qs, QString::number(origin->port())).replace(u"{ECHO}"_qs, QString::number(echo->port())).toStdString();
        };
        const auto targetText = fill(target);
        // The last colon separates host from port; every host in these rows is a name or an IPv4
        // address.
        const auto colon = targetText.rfind(':');
        const auto host = targetText.substr(0, colon);
        const auto port = std::uint16_t(std::stoi(targetText.substr(colon + 1)));
        Client c;
        std::string body;
        if (via == u"http"_qs) {
            // The response body is captured only for the refused outcomes, where its text is
            // checked.
            const int status = connectTunnel(c, httpPort, targetText, outbound == u"REJECT"_qs || outbound == u"Trojan"_qs ? &body : nullptr);
            if (outbound == u"REJECT"_qs) {
                QCOMPARE(status, 403);
            } else if (outbound == u"Trojan"_qs) {
                QCOMPARE(status, 502);
                QVERIFY2(body.find("proxy type trojan is not supported by this core") != std::string::npos, body.c_str());
            } else {
                QCOMPARE(status, 200);
            }
        } else {
            const int reply = socksConnect(c, socksPort, host, port);
            // The SOCKS5 reply code is 2, "not allowed by ruleset" in RFC 1928, for REJECT, and 0
            // for success.
            QCOMPARE(reply, outbound == u"REJECT"_qs ? 2 : 0);
        }
        // Only outbounds that opened a tunnel are tested for traffic.
        if (status(outbound)) {
            // The tunnel carries bytes both ways.
            if (port == echo->port()) {
                c.write("ping");
                QCOMPARE(c.readExactly(4), std::string("ping"));
            } else {
                c.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
                QCOMPARE(parseResponse(c.readAll()).body, std::string("hello-origin"));
            }
        }
        c.socket.close();
        // Closing the client ends the connection; the close event carries the outbound and rule
        // the engine chose.
        const auto closed = sink().waitFor("conn_close");
        QVERIFY(closed);
        QCOMPARE(QString::fromStdString(std::string(closed->at("outbound").as_string())), outbound);
        QCOMPARE(std::string(closed->at("rule").as_string()), fill(rule));
        // There must be exactly one conn_open. A second open for the same id would have been
        // stored as conn_update instead.
        QCOMPARE(sink().count("conn_open"), std::size_t(1));
    }

    void countersMatchTheBytes()
    {
        constexpr std::size_t kBytes = 300000;
        const std::string payload(kBytes, 'a');
        Client http;
        // Both tunnels go to the echo port, so both match the AND rule and pass through Chain.
        QCOMPARE(connectTunnel(http, httpPort, "127.0.0.1:" + std::to_string(echo->port())), 200);
        http.write(payload);
        QCOMPARE(http.readExactly(kBytes).size(), kBytes);
        Client socks;
        QCOMPARE(socksConnect(socks, socksPort, "127.0.0.1", echo->port()), 0);
        socks.write(payload.substr(0, 1000));
        QCOMPARE(socks.readExactly(1000).size(), std::size_t(1000));

        // While open: the active list and the totals see the bytes already. A chunk is counted
        // once its write completes, which the loop may learn after the peer has read it.
        auto firstActive = [this](const char *key) {
            // Returns 0 until both tunnels are listed. Once both are, entry 0 is the HTTP tunnel,
            // which was opened first.
            const auto active = engine->registry().active();
            return active.size() == 2 ? active[0].at(key).as_uint64() : std::uint64_t(0);
        };
        QTRY_COMPARE(firstActive("up"), std::uint64_t(kBytes));
        QTRY_COMPARE(firstActive("down"), std::uint64_t(kBytes));
        // The totals count both tunnels: 300000 + 1000 = 301000 bytes up.
        QTRY_COMPARE(engine->registry().traffic().at("up").as_uint64(), std::uint64_t(kBytes + 1000));
        const auto active = engine->registry().active();
        QCOMPARE(active.size(), std::size_t(2));
        // The chain lists the policy first, then each hop in order.
        QCOMPARE(active[0].at("chain"), json::array({"Chain", "UpHttp", "UpSocks"})); // the relay and its hops

        // A half-close from the client; the echo server's own end then comes back through the
        // tunnel.
        http.socket.shutdown(tcp::socket::shutdown_send);
        QVERIFY(http.readAll().empty()); // the echo server's end arrives through the tunnel
        http.socket.close();
        socks.socket.close();
        const auto first = sink().waitFor("conn_close", 1);
        QVERIFY(sink().waitFor("conn_close", 2));
        QVERIFY(first);

        // Read after both closes, so active is 0 and the up and down totals are final.
        const auto stats = engine->registry().stats();
        QCOMPARE(stats.at("up").as_uint64(), std::uint64_t(kBytes + 1000));
        QCOMPARE(stats.at("down").as_uint64(), std::uint64_t(kBytes + 1000));
        QCOMPARE(stats.at("active").as_int64(), 0);
        std::uint64_t chainUp = 0, proxyUp = 0;
        for (const auto &p : stats.at("policies").as_array()) {
            if (p.at("name") == "Chain")
                chainUp = p.at("up").as_uint64();
            if (p.at("name") == "Proxy")
                proxyUp = p.at("up").as_uint64();
        }
        // Both tunnels are counted under Chain and none under Proxy, because the AND rule came
        // before FINAL.
        QCOMPARE(chainUp, std::uint64_t(kBytes + 1000)); // both went by the AND rule
        QCOMPARE(proxyUp, std::uint64_t(0));
        bool nodeSeen = false;
        for (const auto &n : stats.at("nodes").as_array())
            nodeSeen = nodeSeen || (n.at("name") == "UpSocks" && n.at("down").as_uint64() == kBytes + 1000);
        QVERIFY(nodeSeen);

        // A tick turns the bytes since the last one into rates, then nothing more arrives.
        const auto second = std::chrono::steady_clock::now();
        // The first tick reports every byte since the counters started as this interval's rate. A
        // second tick one second later, with no new traffic, reports 0, and each tick adds one
        // history entry, two in all.
        const auto tick = engine->registry().tick(1000, second);
        QCOMPARE(tick.up, std::uint64_t(kBytes + 1000));
        QCOMPARE(tick.totalDown, std::uint64_t(kBytes + 1000));
        QCOMPARE(engine->registry().tick(2000, second + std::chrono::seconds(1)).up, std::uint64_t(0));
        QCOMPARE(engine->registry().stats().at("history").as_array().size(), std::size_t(2));
        // Closed connections stay in the recent list.
        QCOMPARE(engine->registry().recent().size(), std::size_t(2));
    }

    void activeListAndClose()
    {
        Client a, b;
        QCOMPARE(connectTunnel(a, httpPort, "127.0.0.1:" + std::to_string(echo->port())), 200);
        QCOMPARE(socksConnect(b, socksPort, "127.0.0.1", echo->port()), 0);
        QVERIFY(sink().waitFor("conn_open", 2));
        auto active = engine->registry().active();
        QCOMPARE(active.size(), std::size_t(2));
        // Entries are ordered by start time, so entry 0 is the HTTP tunnel opened first.
        const auto firstId = active[0].at("id").as_uint64();
        QVERIFY(active[0].at("start_ms").as_uint64() <= active[1].at("start_ms").as_uint64());
        // An id that is not open is refused with false.
        QVERIFY(!engine->registry().close(987654));
        QVERIFY(engine->registry().close(firstId));
        // The close from the registry reaches the client as end of stream with no data.
        QVERIFY(a.readAll().empty()); // the client sees the end
        const auto closed = sink().waitFor("conn_close");
        QVERIFY(closed);
        QCOMPARE(closed->at("id").to_number<std::uint64_t>(), firstId);
        QCOMPARE(engine->registry().active().size(), std::size_t(1));
        // closeAll returns how many connections it closed; one is left after the first close.
        QCOMPARE(engine->registry().closeAll(), std::size_t(1));
        QVERIFY(b.readAll().empty());
        QVERIFY(sink().waitFor("conn_close", 2));
        QCOMPARE(engine->registry().active().size(), std::size_t(0));
        QCOMPARE(engine->registry().recent().size(), std::size_t(2)); // the recent list is kept
    }

    // A connection still waiting for its upstream leaves the active list when closed, not when
    // the route gives up.
    void closeWhileConnecting()
    {
        // This listener accepts but never speaks, so the SOCKS5 handshake with Mute never
        // finishes. The held sockets stay open until the runner stops.
        auto silent = std::make_shared<tcp::acceptor>(listen(runner->io));
        std::vector<std::shared_ptr<tcp::socket>> held;
        silent->async_accept([&held](boost::system::error_code, tcp::socket s) { held.push_back(std::make_shared<tcp::socket>(std::move(s))); });
        EngineOptions options;
        // The 20 second timeout is far longer than the test, so only the close can end the
        // connection.
        options.connect.timeout = std::chrono::milliseconds(20000);
        auto slow = ProxyEngine::create(runner->io.get_executor(), options);
        Sink events;
        events.install(*slow);
        slow->setTable(tableFrom("[Proxy]\nMute = socks5, 127.0.0.1, " + std::to_string(silent->local_endpoint().port())
                                 + "\n[Rule]\nFINAL,Mute\n"));
        auto socks = listen(runner->io);
        const auto port = socks.local_endpoint().port();
        slow->serveSocks(std::move(socks));
        Client c;
        QVERIFY(c.connect(port));
        // A SOCKS5 greeting offering only the no-authentication method, followed by a CONNECT to
        // an IPv4 address.
        c.write(std::string("\x05\x01\x00", 3));
        QCOMPARE(c.readExactly(2), std::string("\x05\x00", 2));
        c.write(std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
        QVERIFY(events.waitFor("conn_open"));
        // A connection still waiting for its upstream is already in the active list and is counted
        // by closeAll.
        QCOMPARE(slow->registry().closeAll(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(slow->registry().active().size(), std::size_t(0), 3000);
        QVERIFY(events.waitFor("conn_close"));
        // The close produces a single close event.
        QCOMPARE(events.count("conn_close"), std::size_t(1));
        slow->detach(); // `events` goes with this function
        slow->stop();
        runner->stop(); // the held sockets belong to the runner's loop
    }

    // Bulk data crosses the relay intact both ways and by every path (the kernel's splice for
    // plain TCP on both ends, on the loop or moved to a thread of its own once past a first
    // stretch; the copying one otherwise), ends with a half-close that waits for the reply, and
    // is counted to the byte.
    void bulkTransferKeepsEveryByte_data()
    {
        QTest::addColumn<bool>("splice");
        QTest::addColumn<quint64>("ownThreadAfter");
        // kOwnThreadAfter lets a direction move to a thread once it has passed its first stretch.
        // A value of 0 keeps the kernel path on the loop.
        QTest::newRow("kernel path, own thread") << true << quint64(RelayOptions::kOwnThreadAfter);
        QTest::newRow("kernel path, on the loop") << true << quint64(0);
        QTest::newRow("copying path") << false << quint64(RelayOptions::kOwnThreadAfter);
    }
    void bulkTransferKeepsEveryByte()
    {
        QFETCH(bool, splice);
        QFETCH(quint64, ownThreadAfter);
        RelayOptions relay;
        relay.allowSplice = splice;
        relay.ownThreadAfter = ownThreadAfter;
        // started() only grows, so the expected number of new threads is checked as a difference.
        const auto threadsBefore = SpliceThread::started();
        const DirectEngine direct(runner->io, relay);
        // 4 MiB plus 123 random bytes. The fixed seed 7 makes every run send the same data.
        std::string payload(4 * 1024 * 1024 + 123, '\0');
        std::mt19937 random(7);
        for (auto &c : payload)
            c = char(random());

        Client c;
        QCOMPARE(socksConnect(c, direct.port, "127.0.0.1", echo->port()), 0);
        // Half, then the rest once 1.5 MiB came back: each direction runs dry past its first
        // stretch at least once, where the move to a thread is tried. Sent whole at once, a
        // direction could take all it is given in one turn of the loop on a loaded machine.
        constexpr std::size_t kFirstHalf = 2 * 1024 * 1024, kBackBeforeTheRest = 3 * 512 * 1024;
        std::atomic<bool> resume { false };
        std::thread writer([&] {
            c.write(payload.substr(0, kFirstHalf));
            // Waits at most 30000 one-millisecond sleeps for the reader to signal, then sends the
            // rest anyway.
            for (int i = 0; i < 30000 && !resume; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            c.write(payload.substr(kFirstHalf));
            boost::system::error_code ignored;
            c.socket.shutdown(tcp::socket::shutdown_send, ignored);
        });
        std::string back = c.readExactly(kBackBeforeTheRest);
        resume = true;
        // readAll returns only after the echo's end, which follows the writer's half-close.
        back += c.readAll(); // the echo's end arrives only after every byte
        writer.join();
        QCOMPARE(back.size(), payload.size());
        QVERIFY(back == payload);

        // The connection leaves the active list after its last byte, so the recent entry read next
        // holds final counts.
        QTRY_COMPARE(direct.engine->registry().active().size(), std::size_t(0));
        const auto recent = direct.engine->registry().recent();
        QCOMPARE(recent.size(), std::size_t(1));
        // Each direction is counted to the byte: 4194427 bytes up and the same down.
        QCOMPARE(recent[0].at("up").as_uint64(), std::uint64_t(payload.size()));
        QCOMPARE(recent[0].at("down").as_uint64(), std::uint64_t(payload.size()));
        QCOMPARE(direct.engine->registry().stats().at("down").as_uint64(), std::uint64_t(payload.size()));
        // Both directions passed the first stretch: each went on on a thread, or neither did.
        QCOMPARE(SpliceThread::started() - threadsBefore, std::uint64_t(splice && ownThreadAfter > 0 ? 2 : 0));
        // Every splice thread has exited once the tunnel is gone.
        QTRY_COMPARE(SpliceThread::running(), std::size_t(0));
    }

    // Closing a tunnel that is stalled mid-transfer (both directions waiting to write) ends it.
    void closeDuringBulkTransfer_data() { bulkTransferKeepsEveryByte_data(); }
    // Two expectations here: a tunnel stalled with both directions waiting to write still ends on
    // closeAll, and any splice threads serving it stop.
    void closeDuringBulkTransfer()
    {
        QFETCH(bool, splice);
        QFETCH(quint64, ownThreadAfter);
        RelayOptions relay;
        relay.allowSplice = splice;
        relay.ownThreadAfter = ownThreadAfter;
        const DirectEngine direct(runner->io, relay);
        Client c;
        QCOMPARE(socksConnect(c, direct.port, "127.0.0.1", echo->port()), 0);
        // Never read: the echo's replies back up until every buffer on the way is full.
        std::thread writer([&] {
            const std::string chunk(1024 * 1024, 'w');
            boost::system::error_code ec;
            while (!ec)
                asio::write(c.socket, asio::buffer(chunk), ec);
        });
        // The destructor runs on every way out of the test, including a failed QCOMPARE returning
        // early. The writer is therefore always joined, and destroying a thread that is still
        // joinable would end the program.
        struct JoinOnExit {
            std::thread &thread;
            Client &client;
            ~JoinOnExit()
            {
                boost::system::error_code ignored;
                client.socket.shutdown(tcp::socket::shutdown_both, ignored); // wakes a blocked write
                thread.join();
            }
        } joinOnExit{writer, c};
        auto up = [&] {
            const auto active = direct.engine->registry().active();
            return active.empty() ? std::uint64_t(0) : active[0].at("up").as_uint64();
        };
        // Up to 100 rounds of 300 ms, about 30 seconds. The tunnel counts as stalled once at least
        // 4 MiB has gone up and the count has not moved during a round.
        bool stalled = false; // the count stops once every buffer on the way is full
        for (int i = 0; i < 100 && !stalled; ++i) {
            const auto before = up();
            QTest::qWait(300);
            stalled = before >= 4 * 1024 * 1024 && up() == before;
        }
        QVERIFY(stalled);

        // The stalled tunnel is the only one, so closeAll ends exactly one connection.
        QCOMPARE(direct.engine->registry().closeAll(), std::size_t(1));
        QTRY_COMPARE(direct.engine->registry().active().size(), std::size_t(0));
        // Data still in flight is read, then end of stream.
        c.readAll(); // what was on its way, then the end
        const auto recent = direct.engine->registry().recent();
        QCOMPARE(recent.size(), std::size_t(1));
        QVERIFY(recent[0].at("up").as_uint64() >= 4 * 1024 * 1024);
        QTRY_COMPARE(SpliceThread::running(), std::size_t(0)); // the close reached the threads
    }

    // A local user may open any number of bulk tunnels: no more than the limit of them get a
    // thread, the others go on on their loops, and every one arrives intact. Each client sends
    // half its payload and holds the rest back: every tunnel is past its first stretch and
    // waiting at once, none can end.
    void bulkThreadsAreBounded()
    {
        // Default relay options, so splice is allowed and a thread is tried after kOwnThreadAfter
        // bytes.
        const DirectEngine direct(runner->io, RelayOptions());
        const std::size_t tunnels = SpliceThread::limit() + 1; // more than the limit with one direction each
        // Twice the stretch, so every tunnel's upstream direction is past its first stretch before
        // any writer sends the second half.
        const std::size_t half = 2 * RelayOptions::kOwnThreadAfter;
        std::string payload(2 * half, '\0');
        std::mt19937 random(11);
        for (auto &c : payload)
            c = char(random());
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<std::thread> writers;
        std::atomic<bool> go {false};
        // Sets the flag and wakes every writer blocked in go.wait(false).
        auto release = [&go] {
            go = true;
            go.notify_all();
        };
        // Releases the writers, shuts the sockets to wake a blocked write, and joins, on every way
        // out, so no thread is left joinable.
        struct JoinOnExit {
            std::vector<std::unique_ptr<Client>> &clients;
            std::vector<std::thread> &threads;
            std::function<void()> release;
            ~JoinOnExit()
            {
                release();
                for (auto &c : clients) {
                    boost::system::error_code ignored;
                    c->socket.shutdown(tcp::socket::shutdown_both, ignored); // wakes a blocked write
                }
                for (auto &t : threads)
                    t.join();
            }
        } joinOnExit{clients, writers, release};
        for (std::size_t i = 0; i < tunnels; ++i) {
            clients.push_back(std::make_unique<Client>());
            QCOMPARE(socksConnect(*clients.back(), direct.port, "127.0.0.1", echo->port()), 0);
            // Sends the first half, waits for release, sends the second half and half-closes.
            // Write errors are left in ec, so a shut socket ends the thread quietly.
            writers.emplace_back([&payload, &go, half, c = clients.back().get()] {
                boost::system::error_code ec;
                asio::write(c->socket, asio::buffer(payload.data(), half), ec);
                go.wait(false);
                asio::write(c->socket, asio::buffer(payload.data() + half, payload.size() - half), ec);
                c->socket.shutdown(tcp::socket::shutdown_send, ec);
            });
        }
        // Waits until every tunnel is listed with exactly the first half counted up, so each is
        // past its stretch and waiting at the same moment.
        QTRY_VERIFY([&] {
            const auto active = direct.engine->registry().active();
            return active.size() == tunnels
                   && std::all_of(active.begin(), active.end(), [&](const auto &c) { return c.at("up").as_uint64() == half; });
        }());
        // With more tunnels waiting than the limit, the running count stops at the limit.
        QTRY_COMPARE(SpliceThread::running(), SpliceThread::limit());
        release();
        // One reader per client, so every tunnel is drained at the same time.
        std::vector<std::string> back(tunnels);
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < tunnels; ++i)
            readers.emplace_back([&back, i, c = clients[i].get()] { back[i] = c->readAll(); });
        for (auto &t : readers)
            t.join();
        for (std::size_t i = 0; i < tunnels; ++i) {
            // Each tunnel returns the whole payload, whether its direction ran on a thread or
            // stayed on the loop.
            QCOMPARE(back[i].size(), payload.size());
            QVERIFY(back[i] == payload);
        }
        // Every splice thread has ended once all tunnels are done.
        QTRY_COMPARE(SpliceThread::running(), std::size_t(0));
    }

    void selectSwitchesNewConnections()
    {
        Client before;
        QCOMPARE(socksConnect(before, socksPort, "127.0.0.1", origin->port()), 0);
        QVERIFY(sink().waitFor("conn_open"));
        // The selection changes while the earlier connection is still open.
        QCOMPARE(engine->withRouter([](Router &r) { return r.select("Proxy", "DIRECT"); }), Router::SelectResult::Ok);
        Client after;
        QCOMPARE(socksConnect(after, socksPort, "127.0.0.1", origin->port()), 0);
        const auto opened = sink().waitFor("conn_open", 2);
        QVERIFY(opened);
        // The new connection's outbound and chain follow the new choice, DIRECT.
        QCOMPARE(opened->at("outbound"), "DIRECT");
        QCOMPARE(opened->at("chain"), json::array({"Proxy", "DIRECT"}));
        // The older connection keeps its exit.
        after.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(parseResponse(after.readAll()).body, std::string("hello-origin"));
        before.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(parseResponse(before.readAll()).body, std::string("hello-origin"));
        // Only the earlier connection went through UpHttp; the later one went DIRECT.
        QCOMPARE(upstream.connections(), std::size_t(1));
    }

    // A connection whose handling throws costs only itself, and the failure is logged.
    void failingConnectionIsContained()
    {
        // The event callback throws on the first conn_open only, so the second connection runs
        // normally.
        std::atomic<int> opens = 0;
        std::vector<std::string> lines;
        std::mutex mutex;
        engine->setSinks(
            [&](const std::string &name, const std::string &) {
                if (name == "conn_open" && opens++ == 0)
                    throw std::runtime_error("sink refused");
            },
            [&](const std::string &level, const std::string &message) {
                std::lock_guard lock(mutex);
                lines.push_back(level + " " + message);
            });
        Client first;
        // The reply code of the first connection is not checked, since its handling fails partway
        // through.
        socksConnect(first, socksPort, "127.0.0.1", origin->port());
        // readAll returns once the engine has closed the failed connection.
        first.readAll(); // the failed connection is closed
        Client second;
        QCOMPARE(socksConnect(second, socksPort, "127.0.0.1", origin->port()), 0);
        second.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(parseResponse(second.readAll()).body, std::string("hello-origin"));
        std::lock_guard lock(mutex);
        // The thrown message appears in the log line, prefixed with the SOCKS5 connection's
        // warning.
        QVERIFY(std::find(lines.begin(), lines.end(), "WARN SOCKS5 connection ended by an error: sink refused") != lines.end());
    }

    void malformedRequestsAreRefused()
    {
        // Origin form is not a proxy request.
        Client c;
        QVERIFY(c.connect(httpPort));
        c.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        // An origin-form request sent to the proxy listener is answered with 400.
        QCOMPARE(parseResponse(c.readAll()).status, 400);
        // SOCKS5 without the no-authentication method.
        Client s;
        QVERIFY(s.connect(socksPort));
        s.write(std::string("\x05\x01\x02", 3));
        // 0xFF means no acceptable method (RFC 1928): the client offered only a method the
        // listener does not accept.
        QCOMPARE(s.readExactly(2), std::string("\x05\xFF", 2));
        // BIND is not supported.
        Client b;
        QVERIFY(b.connect(socksPort));
        b.write(std::string("\x05\x01\x00", 3));
        QCOMPARE(b.readExactly(2), std::string("\x05\x00", 2));
        b.write(std::string("\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
        // Reply 7 is "command not supported" in RFC 1928, returned for BIND.
        QCOMPARE(b.readExactly(2), std::string("\x05\x07", 2));
        // None of these refused requests counts as a connection.
        QCOMPARE(sink().count("conn_open"), std::size_t(0));
    }

    // Rules and resolver must judge the same host: a name is taken whole or refused.
    void socksDomainNamesWithOddBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("reply");
        // Reply 4 is "host unreachable" in RFC 1928. The name is 13 bytes, and its part before the
        // NUL would match the REJECT rule, so the name must be refused whole.
        QTest::newRow("NUL hides the rejected name") << QByteArray("localhost\0.ok", 13) << 4;
        QTest::newRow("control byte") << QByteArray("local\x01host") << 4;
        // An IPv6-literal name is accepted and reaches the origin, as a plain address does.
        QTest::newRow("IPv6 literal as a name") << QByteArray("::ffff:127.0.0.1") << 0;
        QTest::newRow("plain name") << QByteArray("127.0.0.1") << 0;
    }
    void socksDomainNamesWithOddBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, reply);
        auto guarded = ProxyEngine::create(runner->io.get_executor());
        // A localhost suffix is rejected and everything else goes DIRECT, so a name that rules and
        // resolver read differently would show up here.
        guarded->setTable(tableFrom("[Rule]\nDOMAIN-SUFFIX,localhost,REJECT\nFINAL,DIRECT\n"));
        auto socks = listen(runner->io);
        const auto port = socks.local_endpoint().port();
        guarded->serveSocks(std::move(socks));
        Client c;
        // socksConnect returns the reply code from the SOCKS5 reply.
        QCOMPARE(socksConnect(c, port, name.toStdString(), origin->port()), reply);
        if (reply == 0) {
            c.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
            QCOMPARE(parseResponse(c.readAll()).body, std::string("hello-origin"));
        }
        guarded->stop();
    }

    // An absolute-form target names the site; a stale or forged Host must not pick another.
    void absoluteFormHostFollowsTheTarget()
    {
        auto direct = ProxyEngine::create(runner->io.get_executor());
        direct->setTable(tableFrom("[Rule]\nFINAL,DIRECT\n"));
        auto http = listen(runner->io);
        const auto port = http.local_endpoint().port();
        direct->serveHttp(std::move(http));
        const auto authority = "127.0.0.1:" + std::to_string(origin->port());
        // The Host header names a different site than the absolute-form URL.
        const auto result = proxiedGet(port, "http://" + authority + "/hello", "elsewhere.test");
        QCOMPARE(result.body, std::string("hello-origin"));
        // The origin receives a Host header built from the URL's authority.
        QVERIFY2(origin->lastHeaders.find("Host: " + authority + "\r\n") != std::string::npos, origin->lastHeaders.c_str());
        QVERIFY(origin->lastHeaders.find("elsewhere.test") == std::string::npos);
        direct->stop();
    }

    void nodeTestThroughUpstreams_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("error");
        QTest::newRow("direct") << "DIRECT" << true << "DIRECT" << QString();
        QTest::newRow("http upstream") << "UpHttp" << true << "UpHttp" << QString();
        QTest::newRow("socks upstream") << "UpSocks" << true << "UpSocks" << QString();
        // A relay is tested through its hops, and the outbound reported is its last hop, UpSocks.
        QTest::newRow("relay") << "Chain" << true << "UpSocks" << QString();
        // A group is tested through its current choice, UpHttp.
        QTest::newRow("group follows its selection") << "Proxy" << true << "UpHttp" << QString();
        QTest::newRow("unsupported type") << "Trojan" << false << "Trojan" << "proxy type trojan is not supported by this core";
        QTest::newRow("reject") << "REJECT" << false << "REJECT" << "rejected by policy REJECT";
    }
    void nodeTestThroughUpstreams()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(QString, outbound);
        QFETCH(QString, error);
        const auto url = "http://127.0.0.1:" + std::to_string(origin->port()) + "/generate_204";
        // runOn runs the awaitable on the runner's loop and returns its result to this thread.
        const auto result = runOn(runner->io, engine->testNode(name.toStdString(), url));
        QCOMPARE(result.at("ok").as_bool(), ok);
        QCOMPARE(result.at("node"), name.toStdString().c_str());
        QCOMPARE(result.at("outbound"), outbound.toStdString().c_str());
        QCOMPARE(result.at("test_url"), url.c_str());
        if (ok) {
            QVERIFY(result.at("latency_ms").as_int64() >= 0);
            QCOMPARE(result.at("status").as_int64(), 204);
            QVERIFY(result.contains("connect_ms"));
            QVERIFY(!result.contains("error"));
        } else {
            QVERIFY(!result.contains("latency_ms"));
            QCOMPARE(result.at("error"), error.toStdString().c_str());
        }
        // The test result is stored in the router under the tested name, with the same ok state.
        const auto latency = engine->withRouter([&](Router &r) { return r.latency(name.toStdString()); });
        QVERIFY(latency && latency->ok() == ok);
    }

    void tlsUpstreams_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<bool>("ok");
        // Each TLS type is tried without trust in the certificate, which fails, and with
        // verification skipped, which succeeds. A given sni alone does not make the certificate
        // trusted.
        QTest::newRow("https, certificate not trusted") << "https" << "" << false;
        QTest::newRow("https, verification skipped") << "https" << ", skip-cert-verify=true" << true;
        QTest::newRow("socks5-tls, certificate not trusted") << "socks5-tls" << ", sni=localhost" << false;
        QTest::newRow("socks5-tls, verification skipped") << "socks5-tls" << ", skip-cert-verify=true" << true;
    }
    void tlsUpstreams()
    {
        QFETCH(QString, type);
        QFETCH(QString, parameters);
        QFETCH(bool, ok);
        const auto cert = TestSupport::fixturePath(u"dataplane/tls-cert.pem"_qs).toStdString();
        const auto key = TestSupport::fixturePath(u"dataplane/tls-key.pem"_qs).toStdString();
        // The TLS front forwards to the upstream's HTTP listener for https and to its SOCKS5
        // listener for socks5-tls.
        TlsFront front(runner->io, cert, key, type == u"https"_qs ? upstream.httpPort : upstream.socksPort);
        auto tlsEngine = ProxyEngine::create(runner->io.get_executor());
        tlsEngine->setTable(tableFrom("[Proxy]\nT = " + type.toStdString() + ", localhost, " + std::to_string(front.port())
                                      + parameters.toStdString() + "\n[Rule]\nFINAL,T\n"));
        const auto url = "http://127.0.0.1:" + std::to_string(origin->port()) + "/generate_204";
        const auto result = runOn(runner->io, tlsEngine->testNode("T", url));
        QCOMPARE(result.at("ok").as_bool(), ok);
        if (ok) {
            QCOMPARE(result.at("status").as_int64(), 204);
            // With verification skipped, the probe reaches the upstream through the TLS front.
            QCOMPARE(upstream.connections(), std::size_t(1)); // through the TLS front to the upstream
        } else {
            const std::string error(result.at("error").as_string());
            QVERIFY2(error.find("certificate") != std::string::npos, error.c_str());
            // When the certificate is refused, the upstream never sees a connection.
            QCOMPARE(upstream.connections(), std::size_t(0));
        }
        runner->stop(); // the front's sockets belong to the runner's loop
    }

    void processNameRule()
    {
        // This test's own connections come from this executable.
        auto byProcess = ProxyEngine::create(runner->io.get_executor());
        Sink processSink;
        processSink.install(*byProcess);
        // The PROCESS-NAME rule matches this test executable, so its own connection is rejected.
        byProcess->setTable(tableFrom("[Rule]\nPROCESS-NAME,tst_proxyengine,REJECT\nFINAL,DIRECT\n"));
        auto socks = listen(runner->io);
        const auto port = socks.local_endpoint().port();
        byProcess->serveSocks(std::move(socks));
        Client c;
        // Reply 2 means refused by rule.
        QCOMPARE(socksConnect(c, port, "127.0.0.1", origin->port()), 2);
        const auto opened = processSink.waitFor("conn_open");
        QVERIFY(opened);
        // The open event names the program that holds the client socket.
        QCOMPARE(opened->at("process"), "tst_proxyengine");
        QCOMPARE(opened->at("rule"), "PROCESS-NAME,tst_proxyengine");
        QVERIFY(processSink.waitFor("conn_close"));
        byProcess->stop();
        // processSink is a local, so the engine is detached before the function returns.
        byProcess->detach();
    }

    void nodeTestUnknownName()
    {
        try {
            runOn(runner->io, engine->testNode("Nope", ""));
            QFAIL("no exception");
        } catch (const UnknownName &e) {
            // An unknown name throws UnknownName with the policy name quoted in the message.
            QCOMPARE(std::string(e.what()), std::string("unknown policy \"Nope\""));
        }
    }

    void nodeTestTimesOut()
    {
        // A server that accepts and never answers: the probe ends within its bound.
        auto silent = std::make_shared<tcp::acceptor>(listen(runner->io));
        std::vector<std::shared_ptr<tcp::socket>> held;
        silent->async_accept([&held](boost::system::error_code, tcp::socket s) { held.push_back(std::make_shared<tcp::socket>(std::move(s))); });
        EngineOptions options;
        // The 300 ms bound ends the probe against a server that never answers.
        options.probeTimeout = std::chrono::milliseconds(300);
        auto quick = ProxyEngine::create(runner->io.get_executor(), options);
        quick->setTable(tableFrom("[Rule]\nFINAL,DIRECT\n"));
        const auto url = "http://127.0.0.1:" + std::to_string(silent->local_endpoint().port()) + "/";
        const auto result = runOn(runner->io, quick->testNode("DIRECT", url));
        QCOMPARE(result.at("ok").as_bool(), false);
        QCOMPARE(result.at("error"), "test request timed out");
        // The close is posted to the loop that owns the acceptor, and the lambda's copy of the
        // pointer keeps the acceptor alive until then.
        asio::post(runner->io, [silent] { silent->close(); });
    }

    void groupTestStreamsInCompletionOrder()
    {
        EngineOptions options;
        // Results arrive in order of the third value, C 10, E 50, B 100, D 200, A 300. The
        // selection is E, which has the smallest first value, 5; C has no first value and carries
        // an error instead.
        options.probeFixture = ProbeFixture{
            {"A", {40, {}, 300}}, {"B", {10, {}, 100}}, {"C", {std::nullopt, "connect timed out", 10}},
            {"D", {25, {}, 200}}, {"E", {5, {}, 50}},
        };
        // 8 is at least the 5 members, so all probes run together and arrive in completion order.
        options.groupTestParallelism = 8;
        auto fixtureEngine = ProxyEngine::create(runner->io.get_executor(), options);
        fixtureEngine->setTable(tableFrom(
            "[Proxy]\nA = http, h, 1\nB = http, h, 2\nC = http, h, 3\nD = http, h, 4\nE = http, h, 5\n"
            "[Proxy Group]\nAuto = url-test, A, B, C, D, E, url=http://t.test/204\nPick = select, A, B\nEmpty = select\nR = relay, A, B\n"));
        std::vector<json::object> lines;
        std::mutex mutex;
        auto collect = [&](const json::object &line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        // The coroutine lambda captures nothing and takes its inputs as parameters, which are
        // copied into the coroutine frame and stay valid while it is suspended.
        runOn(runner->io, [](std::shared_ptr<ProxyEngine> e, ProxyEngine::LineSink emit) -> asio::awaitable<int> {
            co_await e->testGroup("Auto", emit);
            co_return 0;
        }(fixtureEngine, collect));
        // Five result lines, then one complete line.
        QCOMPARE(lines.size(), std::size_t(6));
        QStringList order;
        for (std::size_t i = 0; i < 5; ++i) {
            QCOMPARE(lines[i].at("kind"), "result");
            QCOMPARE(lines[i].at("test_url"), "http://t.test/204");
            order << QString::fromStdString(std::string(lines[i].at("name").as_string()));
        }
        QCOMPARE(order, (QStringList{u"C"_qs, u"E"_qs, u"B"_qs, u"D"_qs, u"A"_qs}));
        // A failed member is reported with latency -1 and its error text.
        QCOMPARE(lines[0].at("latency_ms").as_int64(), -1);
        QCOMPARE(lines[0].at("error"), "connect timed out");
        const auto &complete = lines[5];
        QCOMPARE(complete.at("kind"), "complete");
        QCOMPARE(complete.at("tested"), "Auto");
        QCOMPARE(complete.at("selected"), "E"); // the fastest
        QCOMPARE(complete.at("results").as_array().size(), std::size_t(5));
        // The complete line lists results in the group's option order, not in completion order.
        QCOMPARE(complete.at("results").as_array()[0].at("name"), "A"); // option order

        // A relay is one result named after the group; an empty group only completes.
        lines.clear();
        runOn(runner->io, [](std::shared_ptr<ProxyEngine> e, ProxyEngine::LineSink emit) -> asio::awaitable<int> {
            co_await e->testGroup("R", emit);
            co_await e->testGroup("Empty", emit);
            co_return 0;
        }(fixtureEngine, collect));
        // R gives one result named after the group plus its complete line. Empty gives only a
        // complete line, so there are three lines in all.
        QCOMPARE(lines.size(), std::size_t(3));
        QCOMPARE(lines[0].at("name"), "R");
        QCOMPARE(lines[0].at("error"), "no test fixture");
        QCOMPARE(lines[1].at("results").as_array().size(), std::size_t(1));
        QCOMPARE(lines[2].at("kind"), "complete");
        // The empty group reports REJECT as its selection.
        QCOMPARE(lines[2].at("selected"), "REJECT"); // what the policies report for it
        QVERIFY(lines[2].at("results").as_array().empty());

        try {
            runOn(runner->io, [](std::shared_ptr<ProxyEngine> e) -> asio::awaitable<int> {
                co_await e->testGroup("Nope", [](const json::object &) {});
                co_return 0;
            }(fixtureEngine));
            QFAIL("no exception");
        } catch (const UnknownName &e) {
            QCOMPARE(std::string(e.what()), std::string("no such group \"Nope\""));
        }
    }

private:
    // True for outbounds that open a usable tunnel; REJECT and Trojan are refused.
    static bool status(const QString &outbound) { return outbound != u"REJECT"_qs && outbound != u"Trojan"_qs; }
};

PALVEX_TEST_GUILESS_MAIN(TestProxyEngine)
#include "tst_proxyengine.moc"
