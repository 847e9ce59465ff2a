// The reference core's proxy listeners, in process over loopback: the input is what a client
// sends to the HTTP proxy (first byte even) or the SOCKS5 listener (odd), then it ends its side.
// Every rule rejects, so nothing leaves the machine.
//
// Properties: no crash or undefined behaviour; the reply is bounded; once the client has ended
// its side the listener closes the connection within its handshake time-out.
#include "FuzzCheck.h"

#include "Profile.h"
#include "dataplane/ProfileBridge.h"
#include "dataplane/ProxyEngine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace dp = palvex::dataplane;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kHandshake = std::chrono::seconds(2);

struct Listeners {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::shared_ptr<dp::ProxyEngine> engine;
    std::uint16_t httpPort = 0;
    std::uint16_t socksPort = 0;
    std::thread thread;

    Listeners()
    {
        dp::EngineOptions options;
        options.handshakeTimeout = kHandshake;
        engine = dp::ProxyEngine::create(io.get_executor(), options);
        engine->setSinks([](auto &&...) {}, [](const std::string &, const std::string &) {});
        std::vector<refcore::ProfileError> errors;
        const auto profile = refcore::parseProfile(
            "[Proxy Group]\nG = select, REJECT\n[Rule]\nDOMAIN-SUFFIX,example.com,G\nFINAL,REJECT\n", errors);
        engine->setTable(dp::tableFromProfile(profile, "/nonexistent/profile.conf"));
        tcp::acceptor http(io, {asio::ip::address_v4::loopback(), 0});
        tcp::acceptor socks(io, {asio::ip::address_v4::loopback(), 0});
        httpPort = http.local_endpoint().port();
        socksPort = socks.local_endpoint().port();
        engine->serveHttp(std::move(http));
        engine->serveSocks(std::move(socks));
        thread = std::thread([this] { io.run(); });
    }
};

// Kept for the life of the process: the fuzzer exits with its listeners still open.
Listeners &listeners()
{
    static Listeners *instance = new Listeners;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    Listeners &l = listeners();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(data[0] % 2 == 0 ? l.httpPort : l.socksPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    // Generous against the handshake time-out: a reply still open past it is a finding.
    const timeval wait { std::chrono::duration_cast<std::chrono::seconds>(kHandshake).count() * 3, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    for (std::size_t sent = 1; sent < size;) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the listener already closed: what it read was enough to refuse
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::size_t received = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            break;
        FUZZ_CHECK(n > 0); // a time-out: the connection outlived the handshake bound
        received += std::size_t(n);
        FUZZ_CHECK(received <= 64 * 1024);
    }
    // Closed with a reset: this side ended first, and a time-wait socket per input would run out
    // of local ports within minutes.
    const linger reset { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return 0;
}
