// The active list's reply is sent from a data plane thread, the connection then handed back to
// the control API: a kept-alive connection goes on serving requests after the list, pipelined
// ones included, and the list shows the tunnels open through the core.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include <QTest>

#include <boost/json.hpp>

using namespace loopback;

namespace {

// Reads one HTTP/1.1 reply with a Content-Length body.
HttpResult readReply(Client &c)
{
    timeval tv{10, 0};
    ::setsockopt(c.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = c.readExactly(1);
        if (byte.empty())
            return {};
        head += byte;
    }
    const auto at = head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    return parseResponse(head + c.readExactly(length));
}

std::string get(const std::string &target, const std::string &token, bool close = false)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n"
           + (close ? "Connection: close\r\n" : "") + "\r\n";
}

} // namespace

class TestRefcoreActiveList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keptAliveConnectionServesOnAfterTheList()
    {
        Runner runner;
        Echo echo(runner.io);
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                          "loglevel = warn\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        const std::string token = core.token();
        std::vector<std::unique_ptr<Client>> tunnels;
        for (int i = 0; i < 3; ++i) {
            tunnels.push_back(std::make_unique<Client>());
            QCOMPARE(socksConnect(*tunnels.back(), core.socksPort(), "127.0.0.1", echo.port()), 0);
        }

        Client api;
        QVERIFY(api.connect(core.apiPort()));
        // Two requests in one write: the second arrives with the first and must not be lost
        // when the connection changes hands.
        api.write(get("/v1/connections/active", token) + get("/v1/status", token));
        const HttpResult list = readReply(api);
        QCOMPARE(list.status, 200);
        const auto connections = boost::json::parse(list.body);
        QCOMPARE(connections.as_array().size(), std::size_t(3));
        QCOMPARE(connections.at(0).at("target").as_string(), boost::json::string("127.0.0.1:" + std::to_string(echo.port())));
        const HttpResult status = readReply(api);
        QCOMPARE(status.status, 200);
        QVERIFY(boost::json::parse(status.body).as_object().contains("pid"));

        // Lists and other requests alternate on the same connection.
        for (int round = 0; round < 5; ++round) {
            api.write(get("/v1/connections/active", token));
            QCOMPARE(boost::json::parse(readReply(api).body).as_array().size(), std::size_t(3));
            api.write(get("/v1/traffic", token));
            QCOMPARE(boost::json::parse(readReply(api).body).at("active").to_number<int>(), 3);
        }

        // A list asked with Connection: close ends the connection after the reply.
        api.write(get("/v1/connections/active", token, true));
        const std::string rest = api.readAll();
        QVERIFY(rest.starts_with("HTTP/1.1 200 "));
        QCOMPARE(boost::json::parse(parseResponse(rest).body).as_array().size(), std::size_t(3));

        tunnels.clear();
        QTRY_COMPARE_WITH_TIMEOUT(core.call("GET", "/v1/connections/active").body, std::string("[]"), 10000);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreActiveList)
#include "tst_refcoreactivelist.moc"
