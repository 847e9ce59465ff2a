// The public address lookup: `/v1/ip-info` through DIRECT, an HTTP and a SOCKS5 upstream and a
// group, and `palvex ip-info --direct`, against an IP information service on loopback. The
// family is forced by connecting to a literal of that family; the name stays in the Host header.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace loopback;
using namespace Qt::StringLiterals;
namespace json = boost::json;

namespace {

using asio::use_awaitable;

// Copies bytes from `from` to `to` until a read or a write fails; end of stream counts as a read
// failure. It then half-closes `to` for sending, so the far side sees end of stream while the
// other direction may still run. Both sockets are held by shared pointers, so they outlive
// whichever pump ends first.
asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to)
{
    char buf[8192];
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        co_await asio::async_write(*to, asio::buffer(buf, n), asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
    }
    // The error from shutdown is ignored: the peer may already be gone.
    to->shutdown(tcp::socket::shutdown_send, ec);
}

// Connects a new socket to `target` on the client's executor. If the connect fails, the coroutine
// returns and the client socket is destroyed, which closes it. Otherwise bytes flow both ways
// until each side has ended.
asio::awaitable<void> splice(tcp::socket client, const tcp::endpoint &target)
{
    auto a = std::make_shared<tcp::socket>(std::move(client));
    auto b = std::make_shared<tcp::socket>(a->get_executor());
    boost::system::error_code ec;
    co_await b->async_connect(target, asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return;
    // The client-to-target direction runs detached and keeps its own copies of both pointers; this
    // coroutine awaits the target-to-client direction.
    asio::co_spawn(a->get_executor(), pump(a, b), asio::detached);
    co_await pump(b, a);
}

// Records every target it is asked for; only literal targets are connected.
struct Recorder {
    // Guards `targets` between add, called from the serving coroutines, and all, which hands the
    // test a copy.
    std::mutex mutex;
    std::vector<std::string> targets;
    void add(std::string t)
    {
        std::lock_guard lock(mutex);
        targets.push_back(std::move(t));
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return targets;
    }
};

// A CONNECT proxy. It records the request target, which is the second word of the request line,
// and connects only when the host part is an IP literal. A name gets no reply at all and its
// socket is closed. Example: "CONNECT [::1]:8080 HTTP/1.1" gives the target "[::1]:8080", the host
// "::1" once the brackets are stripped, and port 8080.
class HttpTunnel : public Recorder {
public:
    explicit HttpTunnel(asio::io_context &io) : m_acceptor(listen(io))
    {
        acceptEach(m_acceptor, [this](tcp::socket s) { asio::co_spawn(m_acceptor.get_executor(), serve(std::move(s)), asio::detached); });
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::awaitable<void> serve(tcp::socket s)
    {
        asio::streambuf buffer;
        boost::system::error_code ec;
        co_await asio::async_read_until(s, buffer, "\r\n\r\n", asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        const auto sp = head.find(' ');
        // The text between the first and the second space of the request line.
        const std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        add(target);
        // rfind, so the colons inside a bracketed IPv6 literal do not split the host.
        const auto colon = target.rfind(':');
        std::string host = target.substr(0, colon);
        if (host.size() > 1 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        const auto address = asio::ip::make_address(host, ec);
        if (ec)
            co_return;
        // The 200 is sent only once the address has parsed; any failure in writing it throws out
        // of the coroutine.
        co_await asio::async_write(s, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), use_awaitable);
        co_await splice(std::move(s), tcp::endpoint(address, std::uint16_t(std::stoi(target.substr(colon + 1)))));
    }
    tcp::acceptor m_acceptor;
};

// A SOCKS5 server without authentication. It reads the greeting and the method list, accepts "no
// authentication", and then reads the 4-byte request header VER, CMD, RSV, ATYP. b[3] is the
// address type: 1 means 4 bytes of IPv4, 4 means 16 bytes of IPv6, and anything else is read as a
// length-prefixed name.
class Socks5 : public Recorder {
public:
    explicit Socks5(asio::io_context &io) : m_acceptor(listen(io))
    {
        acceptEach(m_acceptor, [this](tcp::socket s) { asio::co_spawn(m_acceptor.get_executor(), serve(std::move(s)), asio::detached); });
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::awaitable<void> serve(tcp::socket s)
    {
        unsigned char b[300];
        co_await asio::async_read(s, asio::buffer(b, 2), use_awaitable);
        // b[1] is the number of methods, at most 255, so it fits the 300-byte buffer.
        co_await asio::async_read(s, asio::buffer(b, b[1]), use_awaitable);
        co_await asio::async_write(s, asio::buffer("\x05\x00", 2), use_awaitable);
        co_await asio::async_read(s, asio::buffer(b, 4), use_awaitable);
        asio::ip::address address;
        std::string text;
        if (b[3] == 1) {
            asio::ip::address_v4::bytes_type a;
            co_await asio::async_read(s, asio::buffer(a), use_awaitable);
            address = asio::ip::address_v4(a);
            text = address.to_string();
        } else if (b[3] == 4) {
            asio::ip::address_v6::bytes_type a;
            co_await asio::async_read(s, asio::buffer(a), use_awaitable);
            address = asio::ip::address_v6(a);
            // Brackets make a recorded IPv6 target read like HttpTunnel's, so the test compares
            // both against one literal.
            text = "[" + address.to_string() + "]";
        } else {
            co_await asio::async_read(s, asio::buffer(b, 1), use_awaitable);
            const std::size_t n = b[0];
            co_await asio::async_read(s, asio::buffer(b, n), use_awaitable);
            text = std::string(reinterpret_cast<char *>(b), n);
        }
        unsigned char port[2];
        co_await asio::async_read(s, asio::buffer(port), use_awaitable);
        // The port arrives high byte first: bytes 0x1F, 0x90 give 31*256+144 = 8080.
        add(text + ":" + std::to_string(port[0] * 256 + port[1]));
        if (address.is_unspecified())
            co_return; // names are not what this test expects
        // Success reply, 10 bytes: version, success, reserved, IPv4 type, and a bound address and
        // port of all zeros.
        co_await asio::async_write(s, asio::buffer("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), use_awaitable);
        co_await splice(std::move(s), tcp::endpoint(address, std::uint16_t(port[0] * 256 + port[1])));
    }
    tcp::acceptor m_acceptor;
};

// Answers with the caller's address (or a fixed one when lying), in the asked language.
class IpService : public Recorder {
public:
    explicit IpService(asio::io_context &io) : m_v6(io), m_v4(io)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            boost::system::error_code ec;
            m_v6 = tcp::acceptor(io, tcp::endpoint(asio::ip::make_address("::1"), 0));
            tcp::acceptor v4(io);
            v4.open(tcp::v4());
            // The bind takes an error code, so a taken port means a retry rather than an
            // exception.
            v4.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_v6.local_endpoint().port()), ec);
            if (ec)
                continue;
            v4.listen();
            m_v4 = std::move(v4);
            break;
        }
        for (tcp::acceptor *a : { &m_v4, &m_v6 })
            acceptEach(*a, [this, a](tcp::socket s) { asio::co_spawn(a->get_executor(), serve(std::move(s)), asio::detached); });
    }
    // Reads the IPv4 acceptor; once a bind has succeeded, it shares its port with the IPv6 one.
    std::uint16_t port() const { return m_v4.local_endpoint().port(); }
    std::atomic<bool> lie { false };

private:
    asio::awaitable<void> serve(tcp::socket s)
    {
        boost::beast::flat_buffer buffer;
        http::request<http::empty_body> req;
        boost::system::error_code ec;
        co_await http::async_read(s, buffer, req, asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        // Recorded as "Host target", for example "localhost:40000 /json?lang=zh-CN".
        add(std::string(req[http::field::host]) + " " + std::string(req.target()));
        // The peer address of this very connection. A request that arrived over IPv6 therefore
        // reports ::1, which shows which family the core used, whichever upstream carried it.
        const std::string ip = lie ? "1.2.3.4" : s.remote_endpoint().address().to_string();
        const bool zh = std::string(req.target()).find("lang=zh-CN") != std::string::npos;
        // 11 is HTTP/1.1.
        http::response<http::string_body> res { http::status::ok, 11 };
        res.body() = json::serialize(json::object { { "status", "success" }, { "query", ip }, { "country", zh ? "测试国" : "Testland" },
                                                    { "countryCode", "TL" }, { "regionName", "North" }, { "city", "Loop" }, { "isp", "Lo" } });
        res.prepare_payload();
        co_await http::async_write(s, res, asio::redirect_error(use_awaitable, ec));
    }
    tcp::acceptor m_v6, m_v4;
};

// %1 is the HTTP upstream's port and %2 the SOCKS5 one. G lists S first. None is a select group
// without members, and all traffic goes FINAL to DIRECT.
const QByteArray kProfile = "[General]\napi-listen = 127.0.0.1:@API@\n[Proxy]\nH = http, 127.0.0.1, %1\nS = socks5, 127.0.0.1, %2\n"
                            "[Proxy Group]\nG = select, S, H\nNone = select\n[Rule]\nFINAL,DIRECT\n";

} // namespace

class TestRefcoreIpInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void throughPolicies_data()
    {
        // The family the core is asked for, 4 or 6; the service URL uses a name for 4 and a
        // literal for 6.
        QTest::addColumn<int>("family");
        QTest::newRow("IPv4 by name") << 4;
        QTest::newRow("IPv6 literal") << 6;
    }

    void throughPolicies()
    {
        QFETCH(int, family);
        Runner runner;
        IpService service(runner.io);
        HttpTunnel tunnel(runner.io);
        Socks5 socks(runner.io);
        const std::string port = std::to_string(service.port());
        // This machine's hosts file names only 127.0.0.1 "localhost": the IPv6 row uses the literal.
        const std::string serviceHost = family == 4 ? "localhost" : "::1";
        const std::string literal = family == 4 ? "127.0.0.1:" + port : "[::1]:" + port;
        CoreHarness::Core core;
        core.writeProfile(QString::fromLatin1(kProfile).arg(tunnel.port()).arg(socks.port()).toUtf8());
        // For family 6 the URL carries the bracketed literal, since only the IPv4 loopback has a
        // name here.
        core.setEnv(u"PALVEX_IPINFO_URL"_s, QString::fromStdString("http://" + (family == 4 ? serviceHost : "[::1]") + ":" + port + "/json"));
        QVERIFY(core.start());

        const std::string f = std::to_string(family);
        for (const std::string policy : { "DIRECT", "H", "S", "G" }) {
            // Each policy is asked in zh-CN, so the translated country proves the lang parameter
            // reached the service.
            const auto reply = core.call("GET", "/v1/ip-info?policy=" + policy + "&family=" + f + "&lang=zh-CN");
            QVERIFY2(reply.status == 200, (policy + ": " + reply.body).c_str());
            const json::object info = reply.json().as_object();
            // The address the service saw is the loopback of the requested family, so the core
            // connected to the upstream over that family.
            QCOMPARE(std::string(info.at("ip").as_string()), family == 4 ? std::string("127.0.0.1") : std::string("::1"));
            QCOMPARE(std::string(info.at("policy").as_string()), policy);
            QCOMPARE(std::string(info.at("provider").as_string()), serviceHost);
            QCOMPARE(std::string(info.at("country").as_string()), std::string("测试国"));
            QCOMPARE(std::string(info.at("country_code").as_string()), std::string("TL"));
            QCOMPARE(std::string(info.at("region").as_string()), std::string("North"));
        }
        // The upstreams were asked for the literal, never the name; G went through its leaf S.
        QCOMPARE(tunnel.all(), std::vector<std::string> { literal });
        // S is asked twice: once for S itself and once for G. DIRECT goes straight to the service,
        // so the service sees four requests in all.
        QCOMPARE(socks.all(), (std::vector<std::string> { literal, literal }));
        const auto asked = service.all();
        QCOMPARE(asked.size(), std::size_t(4));
        // The Host header keeps the name for IPv4 and the bracketed literal for IPv6.
        const std::string hostHeader = (family == 4 ? serviceHost : "[::1]") + ":" + port;
        for (const auto &a : asked)
            QCOMPARE(a, hostHeader + " /json?lang=zh-CN");

        // The other family of a name that has none, and a service that answers the wrong family.
        if (family == 4) {
            // localhost has no IPv6 address here, so family 6 through DIRECT fails with 502 and an
            // error naming IPv6.
            const auto none = core.call("GET", "/v1/ip-info?policy=DIRECT&family=6&lang=en");
            QCOMPARE(none.status, 502);
            QVERIFY2(none.body.find("IPv6") != std::string::npos, none.body.c_str());
        }
        service.lie = true;
        const auto wrong = core.call("GET", "/v1/ip-info?policy=DIRECT&family=" + f + "&lang=en");
        QCOMPARE(wrong.status, family == 4 ? 200 : 502);
        if (family == 6)
            QVERIFY2(wrong.body.find("not an IPv6 address") != std::string::npos, wrong.body.c_str());
        // An unknown policy gives 404; the member-less group None gives 502.
        QCOMPARE(core.call("GET", "/v1/ip-info?policy=Nope&family=4&lang=en").status, 404);
        const auto rejected = core.call("GET", "/v1/ip-info?policy=None&family=4&lang=en");
        QCOMPARE(rejected.status, 502);
    }

    void serviceDown()
    {
        // A port held bound but never listening refuses every connection, and neither the core's
        // own listeners nor anyone else can take it meanwhile (a port merely found free could be).
        const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(held >= 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 lets the system choose; getsockname then reads back the port it chose.
        QVERIFY(::bind(held, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::getsockname(held, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        // Declared before `core`, so the port stays held until the core has been destroyed.
        const auto closeHeld = qScopeGuard([held] { ::close(held); });
        CoreHarness::Core core;
        // The upstream ports are 9; only DIRECT is used here.
        core.writeProfile(QString::fromLatin1(kProfile).arg(9).arg(9).toUtf8());
        core.setEnv(u"PALVEX_IPINFO_URL"_s, u"http://127.0.0.1:%1/json"_s.arg(ntohs(address.sin_port)));
        QVERIFY(core.start());
        const auto reply = core.call("GET", "/v1/ip-info?policy=DIRECT&family=4&lang=en");
        QCOMPARE(reply.status, 502);
        QVERIFY2(reply.body.find("refused") != std::string::npos, reply.body.c_str());
    }

    // Runs the core binary's ip-info command directly, with the service URL in its environment,
    // and returns the exit code with stdout and stderr joined.
    void directCommand()
    {
        Runner runner;
        IpService service(runner.io);
        auto run = [](const QString &url, const QStringList &args) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"PALVEX_IPINFO_URL"_s, url);
            p.setProcessEnvironment(env);
            p.start(TestSupport::referenceCorePath(), QStringList { u"ip-info"_s } + args);
            p.closeWriteChannel();
            p.waitForFinished(30000);
            // A successful run is parsed as JSON from the joined output, so nothing but the JSON
            // may be written on either stream.
            return std::make_pair(p.exitCode(), QByteArray(p.readAllStandardOutput() + p.readAllStandardError()));
        };
        const QString v6 = u"http://[::1]:%1/json"_s.arg(service.port());
        const auto [code, out] = run(v6, { u"--direct"_s, u"--family"_s, u"6"_s, u"--lang"_s, u"en"_s });
        QCOMPARE(code, 0);
        const json::object info = json::parse(out.toStdString()).as_object();
        QCOMPARE(std::string(info.at("policy").as_string()), std::string("DIRECT"));
        QCOMPARE(std::string(info.at("ip").as_string()), std::string("::1"));
        QCOMPARE(std::string(info.at("country").as_string()), std::string("Testland"));

        service.lie = true;
        const auto [wrongCode, wrongOut] = run(v6, { u"--direct"_s, u"--family"_s, u"6"_s, u"--lang"_s, u"en"_s });
        // An answer of the wrong family makes the command exit with 1 and print the reason.
        QCOMPARE(wrongCode, 1);
        QVERIFY2(wrongOut.contains("not an IPv6 address"), wrongOut.constData());
        // Nothing listens on a port found free, so the lookup fails: exit code 1 and some message.
        const auto [downCode, downOut] = run(u"http://127.0.0.1:%1/"_s.arg(TestSupport::freeLoopbackPort()),
                                             { u"--direct"_s, u"--family"_s, u"4"_s, u"--lang"_s, u"zh-CN"_s });
        QCOMPARE(downCode, 1);
        QVERIFY(!downOut.trimmed().isEmpty());
        // Without --direct, the command exits with 2 even when a family is given.
        QCOMPARE(run(v6, { u"--family"_s, u"4"_s }).first, 2);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreIpInfo)
#include "tst_refcoreipinfo.moc"
