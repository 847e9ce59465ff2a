// Name lookups run on a small pool, each under its route's deadline: with the profile's name
// server silent, probes of names hang only until their deadline, and once every lookup thread is
// held, further lookups fail at once with "dns lookup timed out". Probes that need no name server
// (an address, a name of the hosts file) are not held up at all.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QTest>

#include <boost/json/serialize.hpp>

#include <atomic>
#include <thread>

using namespace loopback;

class TestRefcoreLookupPool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silentNameServer()
    {
        Runner runner;
        Origin origin(runner.io);
        // Takes the name server's queries and never answers.
        asio::ip::udp::socket silent(runner.io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const auto closedPort = [&] {
            tcp::acceptor a(runner.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
            return a.local_endpoint().port();
        }();
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                          "dns-server = 127.0.0.1:" + QByteArray::number(silent.local_endpoint().port()) + "\n"
                          "[Proxy]\nStuck = socks5, stuck.example.test, 1080\n"
                          "Literal = socks5, 127.0.0.1, " + QByteArray::number(closedPort) + "\n"
                          "[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        const std::string token = core.token();
        const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/generate_204";
        auto probe = [&](const std::string &node, const std::string &testUrl) {
            CoreHarness::HttpRequest r;
            r.method = "POST";
            r.target = "/v1/nodes/" + node + "/test?url=" + testUrl;
            r.token = token;
            return CoreHarness::call(core.apiPort(), r, std::chrono::seconds(20)).json();
        };

        // Four lookups of a name hold every thread of the pool.
        std::atomic<int> stuckDone{0};
        std::vector<boost::json::value> stuck(4);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < stuck.size(); ++i)
            threads.emplace_back([&, i] {
                stuck[i] = probe("Stuck", url);
                ++stuckDone;
            });
        QTest::qWait(500); // their requests reach the core first

        // A fifth name lookup does not queue behind them.
        const auto overflow = probe("Stuck", url);
        QVERIFY(overflow.is_object());
        QCOMPARE(overflow.at("ok"), false);
        QCOMPARE(overflow.at("error"), "dns lookup timed out");
        // An address and a name of the hosts file need no lookup thread.
        const auto literal = probe("Literal", url);
        QCOMPARE(literal.at("ok"), false);
        QVERIFY2(std::string(literal.at("error").as_string()).find("refused") != std::string::npos,
                 boost::json::serialize(literal).c_str());
        const auto local = probe("DIRECT", "http://localhost:" + std::to_string(origin.port()) + "/generate_204");
        QCOMPARE(local.at("ok"), true);
        QCOMPARE(stuckDone.load(), 0); // all of this while the stuck lookups still hang

        // The stuck probes end by their own deadline, each with a failure.
        for (auto &t : threads)
            t.join();
        for (const auto &result : stuck) {
            QVERIFY2(result.is_object(), "a stuck probe got no reply within the client's 20 s");
            QCOMPARE(result.at("ok"), false);
            QVERIFY(!result.at("error").as_string().empty());
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreLookupPool)
#include "tst_refcorelookuppool.moc"
