// The reference core's proxy listeners, in process over loopback: the input is what a client
// sends to the HTTP proxy (first byte even) or the SOCKS5 listener (odd), then it ends its side.
// Every rule rejects, so nothing leaves the machine.
//
// Properties: no crash or undefined behaviour; the reply is bounded; once the client has ended
// its side the listener closes the connection within its handshake time-out.
#include "FuzzCheck.h"
#include "LoopbackClient.h"

#include "Profile.h"
#include "dataplane/ProfileBridge.h"
#include "dataplane/ProxyEngine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <thread>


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
    const int fd = fuzzclient::connectLoopback(data[0] % 2 == 0 ? l.httpPort : l.socksPort);
    // Generous against the handshake time-out: a connection still open past it is a finding.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kHandshake) * 3;
    fuzzclient::sendAndEnd(fd, reinterpret_cast<const char *>(data) + 1, size - 1, wait);
    const auto received = fuzzclient::receiveUntilEnd(fd, wait, 64 * 1024);
    FUZZ_CHECK(received.bytes <= 64 * 1024);
    FUZZ_CHECK(received.ended);
    fuzzclient::closeNow(fd);
    return 0;
}
