// The downloader (subscriptions, remote rule sets, import sources) against a server that answers
// every request with the input: status line, headers, chunked or sized bodies, redirects (each
// one comes back to the same server) and `subscription-userinfo`. Every fetch goes through the
// download proxy setting to a loopback listener of this process, so nothing leaves the machine.
//
// Properties: no crash or undefined behaviour; the download ends by its deadline; a body taken
// stays in its limit; a success has no error text and a failure has one; header names read lower
// case, and the usage header reads without throwing.
#include "FuzzCheck.h"
#include "LoopbackClient.h"

#include "Download.h"
#include "Subscriptions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

namespace asio = boost::asio;

namespace {

constexpr std::size_t kLimit = 4096;
constexpr auto kDeadline = std::chrono::milliseconds(1500);

// Answers each connection with the current reply: reads the request's head (briefly), sends the
// reply and closes. Connections come one at a time (a download follows redirects in turn).
struct ReplyServer {
    int listener = -1;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::string reply;
    std::thread thread;

    ReplyServer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(listener >= 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        FUZZ_CHECK(::listen(listener, 16) == 0);
        socklen_t length = sizeof address;
        FUZZ_CHECK(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }

    void setReply(std::string text)
    {
        std::lock_guard lock(mutex);
        reply = std::move(text);
    }

    void serve()
    {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue; // EINTR from libFuzzer's timers
            std::string head;
            char buffer[4096];
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384
                   && fuzzclient::waitFor(fd, POLLIN, until)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0)
                    break;
                head.append(buffer, std::size_t(n));
            }
            std::string text;
            {
                std::lock_guard lock(mutex);
                text = reply;
            }
            fuzzclient::sendAndEnd(fd, text.data(), text.size(), std::chrono::milliseconds(500));
            // The client closes first once it has read what it takes: a reset now could cut it off.
            fuzzclient::receiveUntilEnd(fd, std::chrono::milliseconds(500), 1 << 20);
            fuzzclient::closeNow(fd);
        }
    }
};

// Kept for the life of the process.
ReplyServer &server()
{
    static ReplyServer *instance = new ReplyServer;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ReplyServer &s = server();
    s.setReply(std::string(reinterpret_cast<const char *>(data), size));

    refcore::DownloadRequest request;
    request.url = "http://subscriptions.example/list?token=1";
    request.proxy = "127.0.0.1:" + std::to_string(s.port);
    request.maxBytes = kLimit;
    const auto started = std::chrono::steady_clock::now();
    request.deadline = started + kDeadline;

    // One context for the process: its resolver's thread is started once, not per input.
    static asio::io_context *io = new asio::io_context;
    io->restart();
    auto result = asio::co_spawn(*io, refcore::download(request), asio::use_future);
    io->run();
    const refcore::DownloadResult r = result.get();
    const auto took = std::chrono::steady_clock::now() - started;

    // A redirect starts a fresh fetch against the same deadline: the whole download ends by it.
    // The slack is for a loaded machine (two seconds were once exceeded by scheduling alone).
    FUZZ_CHECK(took < kDeadline + std::chrono::seconds(5));
    FUZZ_CHECK(r.ok == r.error.empty());
    if (r.ok) {
        FUZZ_CHECK(r.body.size() <= kLimit);
        for (const auto &[name, value] : r.headers)
            for (const char c : name)
                FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
        if (const auto it = r.headers.find("subscription-userinfo"); it != r.headers.end())
            (void)refcore::parseUsage(it->second);
    } else {
        FUZZ_CHECK(r.body.empty());
    }
    return 0;
}
