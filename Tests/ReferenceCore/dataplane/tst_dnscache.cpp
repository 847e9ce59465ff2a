// The resolver cache: answers from the configured name server with their record lifetimes,
// counting down, flushed on request; literals never cached.
#include "LoopbackKit.h"

#include "dataplane/DnsCache.h"

#include <QTest>

using namespace palvex::dataplane;
using namespace loopback;
namespace json = boost::json;

namespace {

// A name server whose A answer does not fit a UDP reply: over UDP it answers truncated, over TCP
// (same port) with `count` addresses 10.9.x.y, far more than the resolver's first buffer holds.
class LargeAnswerNameServer {
public:
    LargeAnswerNameServer(asio::io_context &io, int count) : m_udp(io), m_tcp(io), m_count(count)
    {
        // The UDP port the system picks may be taken for TCP (another test's connection): pick again.
        const auto loopback = asio::ip::make_address("127.0.0.1");
        for (int attempt = 0; attempt < 100 && !m_tcp.is_open(); ++attempt) {
            if (m_udp.is_open())
                m_udp.close();
            m_udp.open(asio::ip::udp::v4());
            m_udp.bind(asio::ip::udp::endpoint(loopback, 0));
            boost::system::error_code ec;
            m_tcp.open(tcp::v4());
            m_tcp.bind(tcp::endpoint(loopback, m_udp.local_endpoint().port()), ec);
            if (!ec)
                m_tcp.listen(asio::socket_base::max_listen_connections, ec);
            if (ec)
                m_tcp.close();
        }
        receive();
        accept();
    }
    asio::ip::udp::endpoint endpoint() const { return m_udp.local_endpoint(); }
    std::atomic<int> tcpQuestions{0};

private:
    static int questionType(const std::string &query)
    {
        std::size_t at = 12;
        while (at < query.size() && query[at] != 0)
            at += std::size_t(static_cast<unsigned char>(query[at])) + 1;
        return at + 2 < query.size() ? static_cast<unsigned char>(query[at + 2]) : 0;
    }
    static std::string header(std::string query, bool truncated, int answers)
    {
        query[2] = char(truncated ? 0x83 : 0x81); // response, truncated or not, recursion desired
        query[3] = char(0x80);
        query[6] = char(answers >> 8);
        query[7] = char(answers & 0xff);
        return query;
    }
    void receive()
    {
        m_udp.async_receive_from(asio::buffer(m_buffer), m_peer, [this](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            const std::string query(m_buffer.data(), n);
            m_udp.send_to(asio::buffer(header(query, questionType(query) == 1, 0)), m_peer);
            receive();
        });
    }
    void accept()
    {
        m_tcp.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            ++tcpQuestions;
            unsigned char size[2];
            asio::read(socket, asio::buffer(size), ec);
            std::string query(std::size_t(size[0] << 8 | size[1]), '\0');
            asio::read(socket, asio::buffer(query), ec);
            const bool addresses = !ec && questionType(query) == 1;
            std::string reply = header(query, false, addresses ? m_count : 0);
            for (int i = 0; addresses && i < m_count; ++i) {
                reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x78\x00\x04\x0A\x09", 14);
                reply += char(i >> 8);
                reply += char(i & 0xff);
            }
            const std::string framed = std::string { char(reply.size() >> 8), char(reply.size() & 0xff) } + reply;
            if (!ec)
                asio::write(socket, asio::buffer(framed), ec);
            accept();
        });
    }
    asio::ip::udp::socket m_udp;
    tcp::acceptor m_tcp;
    int m_count;
    asio::ip::udp::endpoint m_peer;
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

    // 300 addresses take about 4.8 kB: the whole answer is read, never past the first buffer.
    void answerLargerThanTheFirstBuffer()
    {
        Runner runner;
        LargeAnswerNameServer server(runner.io, 300);
        DnsCache cache;
        cache.setNameServers({server.endpoint()});
        cache.setSystemFallback(false);
        const auto addresses = runOn(runner.io, cache.lookup("many.example.test", false));
        QVERIFY(server.tcpQuestions >= 1);
        QCOMPARE(addresses.size(), std::size_t(300));
        QCOMPARE(addresses.front().to_string(), std::string("10.9.0.0"));
        QCOMPARE(addresses.back().to_string(), std::string("10.9.1.43"));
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

PALVEX_TEST_GUILESS_MAIN(TestDnsCache)
#include "tst_dnscache.moc"
