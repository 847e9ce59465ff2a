// SOCKS5 UDP ASSOCIATE through the core: datagrams to a loopback echo go DIRECT (IPv4 and IPv6)
// or through a socks5 upstream (a second core), REJECT drops them, a sender other than the client
// is ignored, and every (association, target) is a `udp` session in the connection list that
// ends with the association's TCP connection.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QTest>

#include <boost/json.hpp>

using namespace loopback;
using udp = asio::ip::udp;

namespace {

// Answers every datagram with "echo:" and the datagram.
class UdpEcho {
public:
    UdpEcho(asio::io_context &io, const char *host) : m_socket(io, udp::endpoint(asio::ip::make_address(host), 0)) { receive(); }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }

private:
    void receive()
    {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_peer, [this](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            const std::string reply = "echo:" + std::string(m_buffer.data(), n);
            m_socket.send_to(asio::buffer(reply), m_peer, 0, ec);
            receive();
        });
    }
    udp::socket m_socket;
    udp::endpoint m_peer;
    std::array<char, 2048> m_buffer{};
};

// One datagram, or "" when none comes within the socket's receive time-out (asio's own receive
// would wait on regardless).
std::string receiveWithin(udp::socket &socket)
{
    std::array<char, 4096> buffer;
    const ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), 0);
    return n < 0 ? std::string() : std::string(buffer.data(), std::size_t(n));
}

// A SOCKS5 association: the TCP connection, the relay the core named, and our UDP socket.
struct Association {
    Client control;
    asio::io_context io;
    udp::socket socket{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    udp::endpoint relay;

    bool open(std::uint16_t socksPort, bool announce = true)
    {
        if (!control.connect(socksPort))
            return false;
        control.write(std::string("\x05\x01\x00", 3));
        if (control.readExactly(2) != std::string("\x05\x00", 2))
            return false;
        const auto own = socket.local_endpoint();
        std::string request("\x05\x03\x00\x01\x7f\x00\x00\x01", 8);
        const std::uint16_t port = announce ? own.port() : 0;
        request += char(port >> 8);
        request += char(port & 0xFF);
        control.write(request);
        const auto reply = control.readExactly(10);
        if (reply.size() != 10 || reply[1] != 0 || reply[3] != 1)
            return false;
        asio::ip::address_v4::bytes_type bytes;
        std::copy(reply.begin() + 4, reply.begin() + 8, bytes.begin());
        relay = udp::endpoint(asio::ip::address_v4(bytes), std::uint16_t(static_cast<unsigned char>(reply[8]) << 8 | static_cast<unsigned char>(reply[9])));
        timeval tv{1, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return true;
    }
    static std::string header(const asio::ip::address &address, std::uint16_t port)
    {
        std::string out{char(0), char(0), char(0)};
        if (address.is_v4()) {
            out += char(1);
            const auto b = address.to_v4().to_bytes();
            out.append(reinterpret_cast<const char *>(b.data()), b.size());
        } else {
            out += char(4);
            const auto b = address.to_v6().to_bytes();
            out.append(reinterpret_cast<const char *>(b.data()), b.size());
        }
        out += char(port >> 8);
        out += char(port & 0xFF);
        return out;
    }
    // Sends `payload` to `target` through the relay; returns the answer's header and payload, or "".
    std::string exchange(const asio::ip::address &target, std::uint16_t port, const std::string &payload)
    {
        const std::string datagram = header(target, port) + payload;
        socket.send_to(asio::buffer(datagram), relay);
        return receiveWithin(socket);
    }
};

} // namespace

class TestRefcoreUdp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void associations()
    {
        Runner runner;
        UdpEcho echo4(runner.io, "127.0.0.1");
        UdpEcho echo6(runner.io, "::1");
        UdpEcho viaUpstream(runner.io, "127.0.0.3");
        UdpEcho rejected(runner.io, "127.0.0.4");

        CoreHarness::Core upstream;
        upstream.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(upstream.start());
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                          "[Proxy]\nUp = socks5, 127.0.0.1, " + QByteArray::number(upstream.socksPort()) + "\n"
                          "Web = http, 127.0.0.1, " + QByteArray::number(upstream.httpPort() ? upstream.httpPort() : 9) + "\n"
                          "[Rule]\nIP-CIDR,127.0.0.3/32,Up,no-resolve\nIP-CIDR,127.0.0.4/32,REJECT,no-resolve\n"
                          "IP-CIDR,127.0.0.5/32,Web,no-resolve\nFINAL,DIRECT\n");
        QVERIFY(core.start());

        Association a;
        QVERIFY(a.open(core.socksPort()));
        const auto v4 = asio::ip::make_address("127.0.0.1");
        const auto v6 = asio::ip::make_address("::1");
        // DIRECT, both families; the answer carries the target's own header.
        QCOMPARE(a.exchange(v4, echo4.port(), "one"), Association::header(v4, echo4.port()) + "echo:one");
        QCOMPARE(a.exchange(v6, echo6.port(), "two"), Association::header(v6, echo6.port()) + "echo:two");
        // Through the socks5 upstream, which sees and relays the datagram itself.
        const auto three = asio::ip::make_address("127.0.0.3");
        const std::string throughUpstream = a.exchange(three, viaUpstream.port(), "three");
        QCOMPARE(throughUpstream, Association::header(three, viaUpstream.port()) + "echo:three");
        // REJECT and a proxy type without UDP: nothing comes back.
        QCOMPARE(a.exchange(asio::ip::make_address("127.0.0.4"), rejected.port(), "four"), std::string());
        QCOMPARE(a.exchange(asio::ip::make_address("127.0.0.5"), rejected.port(), "five"), std::string());
        QTRY_VERIFY(core.stdoutText().contains("WARN] proxy type http does not carry UDP"));

        // A sender other than the client gets nothing through.
        udp::socket stranger(a.io, udp::endpoint(v4, 0));
        timeval tv{1, 0};
        ::setsockopt(stranger.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string datagram = Association::header(v4, echo4.port()) + "stranger";
        stranger.send_to(asio::buffer(datagram), a.relay);
        QCOMPARE(receiveWithin(stranger), std::string()); // dropped

        // Each target is one udp session, with its counters.
        auto udpSessions = [&core] {
            std::vector<boost::json::object> out;
            const auto list = core.call("GET", "/v1/connections/active").json();
            for (const auto &c : list.as_array())
                if (c.at("network") == "udp")
                    out.push_back(c.as_object());
            return out;
        };
        const auto sessions = udpSessions();
        QCOMPARE(sessions.size(), std::size_t(5));
        bool sawDirect = false, sawUp = false;
        for (const auto &s : sessions) {
            if (s.at("target").as_string() == "127.0.0.1:" + std::to_string(echo4.port())) {
                sawDirect = true;
                QCOMPARE(s.at("outbound"), "DIRECT");
                QCOMPARE(s.at("up").to_number<std::uint64_t>(), std::uint64_t(3));
                QCOMPARE(s.at("down").to_number<std::uint64_t>(), std::uint64_t(8));
            }
            if (s.at("target").as_string() == "127.0.0.3:" + std::to_string(viaUpstream.port())) {
                sawUp = true;
                QCOMPARE(s.at("outbound"), "Up");
            }
        }
        QVERIFY(sawDirect && sawUp);
        QVERIFY(core.stdoutText().contains(QByteArray("INFO] UDP [::1]:" + QByteArray::number(echo6.port()) + " -> DIRECT")));

        // The association ends with its TCP connection, and its sessions with it.
        a.control.socket.close();
        QTRY_VERIFY(udpSessions().empty());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreUdp)
#include "tst_refcoreudp.moc"
