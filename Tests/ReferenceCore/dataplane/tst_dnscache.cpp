// The resolver cache: answers from the configured name server with their record lifetimes,
// counting down, flushed on request; literals never cached.
#include "LoopbackKit.h"

#include "dataplane/DnsCache.h"

#include <QTest>

using namespace palvex::dataplane;
using namespace loopback;
namespace json = boost::json;
using udp = asio::ip::udp;

namespace {

// Answers every A question with 10.1.2.3 (TTL 120) and AAAA questions with no records.
class FakeNameServer {
public:
    explicit FakeNameServer(asio::io_context &io) : m_socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) { receive(); }
    udp::endpoint endpoint() const { return m_socket.local_endpoint(); }
    std::atomic<int> questions{0};

private:
    void receive()
    {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_peer, [this](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            ++questions;
            std::string reply(m_buffer.data(), n);
            std::size_t at = 12;
            while (at < reply.size() && reply[at] != 0)
                at += std::size_t(static_cast<unsigned char>(reply[at])) + 1;
            const int type = at + 2 < reply.size() ? static_cast<unsigned char>(reply[at + 2]) : 0;
            reply[2] = char(0x81); // response, recursion desired
            reply[3] = char(0x80); // recursion available, no error
            reply[6] = 0;
            reply[7] = type == 1 ? 1 : 0;
            if (type == 1)
                reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x78\x00\x04\x0A\x01\x02\x03", 16);
            m_socket.send_to(asio::buffer(reply), m_peer);
            receive();
        });
    }
    udp::socket m_socket;
    udp::endpoint m_peer;
    std::array<char, 512> m_buffer{};
};

} // namespace

class TestDnsCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersKeepTheirLifetime()
    {
        Runner runner;
        FakeNameServer server(runner.io);
        DnsCache cache;
        cache.setNameServers({server.endpoint()});
        const auto addresses = runOn(runner.io, cache.lookup("svc.example.test", true));
        QCOMPARE(addresses.size(), std::size_t(1));
        QCOMPARE(addresses[0].to_string(), std::string("10.1.2.3"));
        const int asked = server.questions;
        QCOMPARE(asked, 2); // A and AAAA

        const auto entries = cache.entries().at("entries").as_array();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].at("name"), "svc.example.test");
        QCOMPARE(entries[0].at("type"), "A");
        const auto ttl = entries[0].at("ttl").as_int64();
        QVERIFY2(ttl <= 120 && ttl >= 118, std::to_string(ttl).c_str());
        QCOMPARE(entries[0].at("answers"), json::array({"10.1.2.3"}));

        // A second lookup is served from the cache.
        runOn(runner.io, cache.lookup("svc.example.test", true));
        QCOMPARE(server.questions.load(), asked);
        QCOMPARE(cache.cached("svc.example.test")->to_string(), std::string("10.1.2.3"));

        QCOMPARE(cache.flush(), std::int64_t(1));
        QVERIFY(cache.entries().at("entries").as_array().empty());
        runner.stop();
    }

    void literalsAndHostsFile()
    {
        Runner runner;
        DnsCache cache;
        QCOMPARE(runOn(runner.io, cache.lookup("192.0.2.7", true)).front().to_string(), std::string("192.0.2.7"));
        QVERIFY(cache.entries().at("entries").as_array().empty());
        // A name the hosts file knows resolves through the system resolver, kept for the fallback time.
        const auto local = runOn(runner.io, cache.lookup("localhost", false));
        QVERIFY(!local.empty());
        QVERIFY(local.front().is_loopback());
        const auto entries = cache.entries().at("entries").as_array();
        QVERIFY(!entries.empty());
        QVERIFY(entries[0].at("ttl").as_int64() <= DnsCache::kTtl.count());
        runner.stop();
    }
};

QTEST_GUILESS_MAIN(TestDnsCache)
#include "tst_dnscache.moc"
