// The reference core's control API, in process over loopback: the input is what a client sends
// ("@TOKEN@" stands for the bearer token, so requests get past the check), then it ends its side.
// The engine runs on the neutral data plane (nothing leaves the machine); its profiles, their side
// files and the diagnostics archive live in a private temporary folder: a profile switch's
// absolute path is taken inside it (the profile root hook), so /v1/profile?path=/other.conf,
// percent escapes and all, reads and writes only there.
//
// Properties: no crash or undefined behaviour; every reply is bounded. Streams (events, group
// tests) stay open on purpose, so the client stops reading after a short wait.
#include "FuzzCheck.h"
#include "LoopbackClient.h"

#include "Api.h"
#include "DataPlane.h"
#include "Engine.h"
#include "Hooks.h"
#include "Log.h"
#include "Profile.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>


namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const std::string kToken = "fuzz-token";
const char *kProfile = "[General]\napi-listen = 127.0.0.1:6170\n[Proxy]\nHK = http, 192.0.2.1, 8080\n"
                       "[Proxy Group]\nProxy = select, HK, REJECT\nAuto = url-test, HK, url=http://192.0.2.9/\n"
                       "Net = subnet, default=Proxy, timeout=5\n[Rule]\nDOMAIN-SUFFIX,example.com,Proxy\nFINAL,Net\n";
const char *kOtherProfile = "[General]\napi-listen = 127.0.0.1:6170\n[Proxy]\nJP = socks5, 192.0.2.2, 1080\n"
                            "[Proxy Group]\nProxy = select, JP, DIRECT\n[Rule]\nIP-CIDR,192.0.2.0/24,DIRECT\nFINAL,Proxy\n";

struct Server {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    refcore::Logger log;
    refcore::Hooks hooks;
    std::string dir;
    std::unique_ptr<refcore::Engine> engine;
    std::unique_ptr<refcore::ApiServer> api;
    std::uint16_t port = 0;
    std::thread thread;

    Server()
    {
        char pattern[] = "/tmp/palvex-fuzz-api-XXXXXX";
        dir = ::mkdtemp(pattern);
        static std::string removed;
        removed = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        const std::string profilePath = dir + "/profile.conf";
        std::ofstream(profilePath) << kProfile;
        std::ofstream(dir + "/other.conf") << kOtherProfile;
        std::ofstream(dir + "/restart.conf") << "[General]\napi-listen = 127.0.0.1:6171\n[Rule]\nFINAL,DIRECT\n";
        std::ofstream(dir + "/broken.conf") << "[Rule]\nDOMAIN,example.com,Nowhere\nFINAL\n";
        hooks.diagReplyPath = dir + "/diag.zip"; // the archive never goes where a request says
        hooks.profileRoot = dir;                 // nor a profile switch
        log.setLevel(refcore::LogLevel::Error);
        log.openFile(""); // keep no lines in memory for a file
        engine = std::make_unique<refcore::Engine>(io, log, hooks);
        std::vector<refcore::ProfileError> errors;
        engine->applyProfile(refcore::parseProfile(kProfile, errors), profilePath, false);
        FUZZ_CHECK(errors.empty());
        engine->setDataPlane(refcore::makeNeutralDataPlane(*engine));
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        port = acceptor.local_endpoint().port();
        refcore::ApiTimeouts timeouts;
        timeouts.requestRead = std::chrono::seconds(2);
        timeouts.replyWrite = std::chrono::seconds(2);
        api = std::make_unique<refcore::ApiServer>(*engine, std::move(acceptor), kToken, dir + "/core.log", timeouts);
        api->start();
        thread = std::thread([this] { io.run(); });
    }
};

// Kept for the life of the process: the fuzzer exits with the server still running.
Server &server()
{
    static Server *instance = new Server;
    return *instance;
}

std::string withToken(std::string text)
{
    for (auto at = text.find("@TOKEN@"); at != std::string::npos; at = text.find("@TOKEN@", at + kToken.size()))
        text.replace(at, 7, kToken);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string request = withToken(std::string(reinterpret_cast<const char *>(data), size));
    Server &s = server();
    const int fd = fuzzclient::connectLoopback(s.port);
    fuzzclient::sendAndEnd(fd, request.data(), request.size(), std::chrono::seconds(2));
    static const bool show = std::getenv("PALVEX_FUZZ_SHOW_REPLY") != nullptr; // for writing seeds
    const auto received = fuzzclient::receiveUntilEnd(fd, std::chrono::milliseconds(300), 4 * 1024 * 1024, show);
    FUZZ_CHECK(received.bytes <= 4 * 1024 * 1024);
    fuzzclient::closeNow(fd);
    return 0;
}
