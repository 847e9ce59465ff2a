// Fallback groups in the running `palvex`: the first option that works carries the connections
// (the one whose first member refuses goes on through the second, and the group reports it), a
// target that fails blames no option, a connection that goes on is told again on the event
// stream, and the group's health checks bring a failed option back.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QFile>
#include <QTest>

#include <boost/json.hpp>

#include <atomic>
#include <thread>

using namespace loopback;
using namespace Qt::StringLiterals;
using CoreHarness::selectedOf;

namespace {

const QByteArray kListeners = "[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                              "socks5-listen = 127.0.0.1:@SOCKS@\n";

std::uint16_t closedPort()
{
    Runner r;
    auto a = listen(r.io);
    const auto port = a.local_endpoint().port();
    a.close();
    return port;
}

int warnLinesContaining(CoreHarness::Core &core, const QByteArray &text)
{
    QFile f(core.logDir() + u"/core.log"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        n += line.contains(" WARN] ") && line.contains(text);
    return n;
}

// The records of `list` whose target is `target`.
std::vector<boost::json::object> recordsFor(const boost::json::value &list, const std::string &target)
{
    std::vector<boost::json::object> out;
    if (list.is_array())
        for (const auto &v : list.as_array())
            if (v.is_object() && v.as_object().contains("target")
                && v.as_object().at("target").as_string() == target)
                out.push_back(v.as_object());
    return out;
}

// An HTTP proxy at a given port that answers every CONNECT, then every request behind it with
// 204: enough for a latency test through it.
class AnsweringProxy {
public:
    AnsweringProxy(asio::io_context &io, std::uint16_t port)
        : m_acceptor(io)
    {
        const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        m_acceptor.open(at.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(at);
        m_acceptor.listen();
        acceptEach(m_acceptor,
            [](tcp::socket socket) { serve(std::make_shared<tcp::socket>(std::move(socket)), true); });
    }

private:
    static void serve(std::shared_ptr<tcp::socket> s, bool connect)
    {
        auto buffer = std::make_shared<asio::streambuf>();
        asio::async_read_until(
            *s, *buffer, "\r\n\r\n", [s, buffer, connect](boost::system::error_code ec, std::size_t) {
                if (ec)
                    return;
                auto reply = std::make_shared<std::string>(connect
                        ? "HTTP/1.1 200 Connection established\r\n\r\n"
                        : "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                asio::async_write(
                    *s, asio::buffer(*reply), [s, reply, connect](boost::system::error_code ec, std::size_t) {
                        if (!ec && connect)
                            serve(s, false);
                    });
            });
    }
    tcp::acceptor m_acceptor;
};

} // namespace

class TestRefcoreFallback : public QObject {
    Q_OBJECT

    std::unique_ptr<Runner> runner;

private Q_SLOTS:
    void init() { runner = std::make_unique<Runner>(); }
    void cleanup()
    {
        runner->stop();
        runner.reset();
    }

    // `Fallback = fallback, Dead, Up2, DIRECT` with Dead refusing: the first request already goes
    // on through Up2 (a second core's SOCKS5 listener), the next ones go there straight, the
    // group reports Up2 and the records name it. A target that refuses through Up2 is the
    // target's failure: Up2 stays.
    void firstOptionThatWorksCarriesTheConnections()
    {
        Origin origin(runner->io);
        CoreHarness::Core up2;
        up2.writeProfile(kListeners + "[Rule]\nFINAL,DIRECT\n");
        QVERIFY(up2.start());
        const auto dead = closedPort();
        CoreHarness::Core core;
        core.writeProfile(kListeners + "[Proxy]\nDead = socks5, 127.0.0.1, " + QByteArray::number(dead)
            + "\nUp2 = socks5, 127.0.0.1, " + QByteArray::number(up2.socksPort())
            + "\n[Proxy Group]\nFallback = fallback, Dead, Up2, DIRECT\n[Rule]\nFINAL,Fallback\n");
        QVERIFY(core.start());
        QCOMPARE(selectedOf(core, "Fallback"), std::string("Dead")); // nothing is known to fail yet

        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        const std::string url = "http://" + target + "/hello";
        for (int i = 0; i < 2; ++i) {
            const auto got = proxiedGet(core.httpPort(), url, target);
            QCOMPARE(got.status, 200);
            QCOMPARE(got.body, std::string("hello-origin"));
        }
        Client tunnel;
        QCOMPARE(socksConnect(tunnel, core.socksPort(), "127.0.0.1", origin.port()), 0);
        tunnel.write("GET /hello HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        QCOMPARE(parseResponse(tunnel.readAll()).body, std::string("hello-origin"));
        tunnel.socket.close();
        QCOMPARE(origin.requests.load(), 3);
        QCOMPARE(selectedOf(core, "Fallback"), std::string("Up2"));
        QCOMPARE(recordsFor(up2.call("GET", "/v1/connections").json(), target).size(), std::size_t(3));
        const auto records = recordsFor(core.call("GET", "/v1/connections").json(), target);
        QCOMPARE(records.size(), std::size_t(3));
        for (const auto &record : records)
            QCOMPARE(std::string(record.at("outbound").as_string()), std::string("Up2"));
        // An open tunnel's active record names the hops it takes.
        Client held;
        QCOMPARE(connectTunnel(held, core.httpPort(), target), 200);
        // (The requests before may still be closing.)
        const auto activeList = [&] { return recordsFor(core.call("GET", "/v1/connections/active").json(), target); };
        QTRY_COMPARE(activeList().size(), std::size_t(1));
        const auto active = activeList();
        QCOMPARE(std::string(active.front().at("outbound").as_string()), std::string("Up2"));
        QCOMPARE(boost::json::serialize(active.front().at("chain")), std::string(R"(["Fallback","Up2"])"));
        QTRY_COMPARE(warnLinesContaining(core,
                         "policy Fallback: Dead failed (127.0.0.1:" + QByteArray::number(dead)
                             + ": connection refused); trying Up2"),
            1);

        // Up2 reaches the target, which refuses: no option is to blame.
        const auto refusing = closedPort();
        Client refused;
        QCOMPARE(connectTunnel(refused, core.httpPort(), "127.0.0.1:" + std::to_string(refusing)), 502);
        QCOMPARE(selectedOf(core, "Fallback"), std::string("Up2"));
        QCOMPARE(
            recordsFor(up2.call("GET", "/v1/connections").json(), "127.0.0.1:" + std::to_string(refusing))
                .size(),
            std::size_t(1));
    }

    // A connection that goes on through the next option is told again on the event stream: the
    // whole record under the same id, as a conn_open naming the option that carries it, so a
    // reader's active list never keeps the failed one.
    void rerouteIsSentAsAnUpdate()
    {
        Origin origin(runner->io);
        CoreHarness::Core up2;
        up2.writeProfile(kListeners + "[Rule]\nFINAL,DIRECT\n");
        QVERIFY(up2.start());
        const auto dead = closedPort();
        CoreHarness::Core core;
        core.writeProfile(kListeners + "[Proxy]\nDead = socks5, 127.0.0.1, " + QByteArray::number(dead)
            + "\nUp2 = socks5, 127.0.0.1, " + QByteArray::number(up2.socksPort())
            + "\n[Proxy Group]\nFallback = fallback, Dead, Up2, DIRECT\n[Rule]\nFINAL,Fallback\n");
        // Programs stay unnamed: a late name would send the record again too.
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_PROCESS_NAME_GATE"_s, core.home().path() + u"/never"_s);
        QVERIFY(core.start());

        std::atomic<bool> streaming {false};
        std::string stream;
        std::thread events([&] {
            CoreHarness::HttpRequest r;
            r.target = "/v1/events";
            r.token = core.token();
            stream = CoreHarness::readStream(core.apiPort(), r, std::chrono::seconds(20), [&](const std::string &body) {
                if (body.find("event stream client connected") != std::string::npos)
                    streaming = true;
                return body.find("\"outbound\":\"Up2\"") != std::string::npos;
            }).body;
        });
        QTRY_VERIFY(streaming.load());
        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        Client held;
        QCOMPARE(connectTunnel(held, core.httpPort(), target), 200);
        events.join();

        std::vector<std::pair<std::string, boost::json::object>> told;
        for (auto at = stream.find("event: conn_"); at != std::string::npos; at = stream.find("event: conn_", at + 1)) {
            const auto nameEnd = stream.find('\n', at);
            const auto start = stream.find("data: ", nameEnd) + 6;
            const auto value = boost::json::parse(stream.substr(start, stream.find('\n', start) - start));
            if (value.as_object().at("target").as_string() == target)
                told.emplace_back(stream.substr(at + 7, nameEnd - at - 7), value.as_object());
        }
        QCOMPARE(told.size(), std::size_t(2));
        QCOMPARE(told[0].first, std::string("conn_open"));
        QCOMPARE(told[1].first, std::string("conn_open"));
        QCOMPARE(told[1].second.at("id"), told[0].second.at("id"));
        QCOMPARE(std::string(told[0].second.at("outbound").as_string()), std::string("Dead"));
        QCOMPARE(std::string(told[1].second.at("outbound").as_string()), std::string("Up2"));
        QCOMPARE(boost::json::serialize(told[1].second.at("chain")), std::string(R"(["Fallback","Up2"])"));
        QVERIFY(!told[1].second.contains("process"));
    }

    // With `interval=1`, the group's own checks on its `url` find a failed first option without
    // any connection, and take it back once it answers.
    void healthChecksFollowTheFirstOption()
    {
        Origin origin(runner->io);
        const auto port = closedPort();
        CoreHarness::Core core;
        core.writeProfile(kListeners + "[Proxy]\nFirst = http, 127.0.0.1, " + QByteArray::number(port)
            + "\n[Proxy Group]\nFallback = fallback, First, DIRECT, url=http://127.0.0.1:"
            + QByteArray::number(origin.port()) + "/generate_204, interval=1\n[Rule]\nFINAL,Fallback\n");
        QVERIFY(core.start());
        QCOMPARE(selectedOf(core, "Fallback"), std::string("First"));
        QTRY_COMPARE(selectedOf(core, "Fallback"), std::string("DIRECT"));
        const auto policies = core.call("GET", "/v1/policies").json();
        QVERIFY2(boost::json::serialize(policies).find("\"selected\":\"DIRECT\"") != std::string::npos,
            boost::json::serialize(policies).c_str());

        AnsweringProxy first(runner->io, port);
        QTRY_COMPARE(selectedOf(core, "Fallback"), std::string("First"));
        // Connections follow: this one goes through First.
        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        Client tunnel;
        QCOMPARE(connectTunnel(tunnel, core.httpPort(), target), 200);
        const auto records = recordsFor(core.call("GET", "/v1/connections/active").json(), target);
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(std::string(records.front().at("outbound").as_string()), std::string("First"));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreFallback)
#include "tst_refcorefallback.moc"
