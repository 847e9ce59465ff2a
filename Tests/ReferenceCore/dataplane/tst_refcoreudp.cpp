// SOCKS5 UDP ASSOCIATE through the core: datagrams to a loopback echo go DIRECT (IPv4 and IPv6)
// or through a socks5 upstream (a second core), REJECT drops them, a sender other than the client
// is ignored (another user's socket always, even when it sends first, or when it rebinds the
// owner's port), and every (association, target) is a `udp` session in the connection list that
// ends with the association's TCP connection.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QTest>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

using namespace loopback;
using namespace Qt::StringLiterals;
using udp = asio::ip::udp;

namespace {

// Answers every datagram with "echo:" and the datagram.
class UdpEcho {
public:
    UdpEcho(asio::io_context &io, const char *host) : m_socket(io, udp::endpoint(asio::ip::make_address(host), 0)) { receive(); }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }
    bool received(const std::string &payload)
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_received.begin(), m_received.end(), payload) != m_received.end();
    }

private:
    void receive()
    {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_peer, [this](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            const std::string reply = "echo:" + std::string(m_buffer.data(), n);
            {
                std::lock_guard lock(m_mutex);
                m_received.emplace_back(m_buffer.data(), n);
            }
            m_socket.send_to(asio::buffer(reply), m_peer, 0, ec);
            receive();
        });
    }
    udp::socket m_socket;
    udp::endpoint m_peer;
    std::array<char, 2048> m_buffer{};
    std::mutex m_mutex;
    std::vector<std::string> m_received;
};

constexpr uid_t kOtherUid = 65534; // nobody

// A child process running as another user that sends one datagram from a fresh loopback socket
// (bound to `port`, if given) and holds that socket until it is released.
class SenderAs {
public:
    SenderAs(uid_t uid, const std::string &datagram, const udp::endpoint &relay, std::uint16_t port = 0)
    {
        int sent[2], release[2];
        if (::pipe(sent) != 0 || ::pipe(release) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(sent[0]);
            ::close(release[1]);
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(2);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from {};
            from.sin_family = AF_INET;
            from.sin_port = htons(port);
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (port != 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)
                ::_exit(3);
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(relay.port());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const char done = fd >= 0 && ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
                                             == ssize_t(datagram.size()) ? 'y' : 'n';
            (void)::write(sent[1], &done, 1);
            char wait;
            (void)::read(release[0], &wait, 1);
            ::_exit(0);
        }
        ::close(sent[1]);
        ::close(release[0]);
        m_release = release[1];
        char done = 0;
        m_sent = m_child > 0 && ::read(sent[0], &done, 1) == 1 && done == 'y';
        ::close(sent[0]);
    }
    ~SenderAs()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    bool sent() const { return m_sent; }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_sent = false;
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

    // An association serves only its own user's sockets: another user's datagram is dropped and
    // counted, never adopted, even when it reaches the relay before the owner's first one (the
    // owner announced no port, as most clients do), and the owner's are relayed. A second socket
    // of the owner is served too, unless the client announced its port.
    void anotherUsersDatagramsAreDropped_data()
    {
        QTest::addColumn<bool>("announce");
        QTest::addColumn<bool>("otherUser"); // else the owner's second socket
        QTest::addColumn<bool>("relayed");
        QTest::newRow("another user, no port announced") << false << true << false;
        QTest::newRow("another user, port announced") << true << true << false;
        QTest::newRow("owner's second socket, no port announced") << false << false << true;
        QTest::newRow("owner's second socket, port announced") << true << false << false;
    }
    void anotherUsersDatagramsAreDropped()
    {
        QFETCH(bool, announce);
        QFETCH(bool, otherUser);
        QFETCH(bool, relayed);
        if (otherUser && ::geteuid() != 0)
            QSKIP("needs root to act as another user");
        Runner runner;
        UdpEcho echo(runner.io, "127.0.0.1");
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        Association a;
        QVERIFY(a.open(core.socksPort(), announce));
        const auto v4 = asio::ip::make_address("127.0.0.1");
        const std::string header = Association::header(v4, echo.port());

        // The other sender's datagram reaches the relay first.
        udp::socket second(a.io, udp::endpoint(v4, 0));
        timeval tv{1, 0};
        ::setsockopt(second.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::optional<SenderAs> other;
        if (otherUser) {
            other.emplace(kOtherUid, header + "other", a.relay);
            QVERIFY(other->sent());
        } else {
            second.send_to(asio::buffer(header + "other"), a.relay);
        }
        // The owner's is relayed; the relay took the other one before it.
        QCOMPARE(a.exchange(v4, echo.port(), "owner"), header + "echo:owner");
        QCOMPARE(echo.received("other"), relayed);
        if (relayed) // its replies go to the socket that sent it
            QCOMPARE(receiveWithin(second), header + "echo:other");
        QCOMPARE(a.exchange(v4, echo.port(), "again"), header + "echo:again");

        other.reset(); // the child holds copies of this process's sockets, the association's too
        a.control.socket.close();
        if (!relayed)
            QTRY_VERIFY(core.stdoutText().contains("ended; 1 datagrams from other senders were dropped"));
        if (otherUser && !announce)
            QVERIFY(core.stdoutText().contains("WARN] dropped a datagram from uid 65534 to the SOCKS5 UDP association of uid 0"));
    }

    // The verdict belongs to the socket judged, not to its port: the owner's sender socket is
    // closed while the association stays, and its port is bound again and sent from at once, with
    // the core as it runs (no shortened re-check). Another user's socket there is dropped; the
    // owner's own new socket is served, its replies reaching it.
    void reboundPortIsJudgedAnew_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("relayed");
        QTest::newRow("another user sends from the port at once") << true << false;
        QTest::newRow("the owner sends from the port again at once") << false << true;
    }
    void reboundPortIsJudgedAnew()
    {
        QFETCH(bool, otherUser);
        QFETCH(bool, relayed);
        if (otherUser && ::geteuid() != 0)
            QSKIP("needs root to act as another user");
        Runner runner;
        UdpEcho echo(runner.io, "127.0.0.1");
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        Association a;
        QVERIFY(a.open(core.socksPort(), false));
        const auto v4 = asio::ip::make_address("127.0.0.1");
        const std::string header = Association::header(v4, echo.port());
        timeval tv{1, 0};

        // The owner's second socket is judged and served, then closed.
        std::uint16_t port = 0;
        {
            udp::socket first(a.io, udp::endpoint(v4, 0));
            ::setsockopt(first.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            port = first.local_endpoint().port();
            first.send_to(asio::buffer(header + "first"), a.relay);
            QCOMPARE(receiveWithin(first), header + "echo:first");
        }
        std::optional<SenderAs> other;
        std::optional<udp::socket> again;
        if (otherUser) {
            other.emplace(kOtherUid, header + "reused", a.relay, port);
            QVERIFY(other->sent());
        } else {
            again.emplace(a.io, udp::endpoint(v4, port));
            ::setsockopt(again->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            again->send_to(asio::buffer(header + "reused"), a.relay);
            QCOMPARE(receiveWithin(*again), header + "echo:reused");
        }
        // The association's own socket is served after it (the relay took the other one first).
        QCOMPARE(a.exchange(v4, echo.port(), "owner"), header + "echo:owner");
        QCOMPARE(echo.received("reused"), relayed);

        other.reset();
        a.control.socket.close();
        if (otherUser)
            QTRY_VERIFY(core.stdoutText().contains("WARN] dropped a datagram from uid 65534 to the SOCKS5 UDP association of uid 0"));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreUdp)
#include "tst_refcoreudp.moc"
