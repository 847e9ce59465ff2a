// The control API: HTTP/1.1 on api-listen, bearer token on every endpoint, JSON replies, the
// event stream and streamed group tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace refcore {

class Engine;

struct ProbeFixture {
    std::optional<std::int64_t> latencyMs;
    std::string error;
    int delayMs = 0;
};

// How long a connection may take over its part: a client that sends nothing, sends a request
// byte by byte or never reads its reply would otherwise hold its socket for good.
struct ApiTimeouts {
    // Waiting for the next request on a kept-alive connection plus reading it whole.
    std::chrono::milliseconds requestRead = std::chrono::seconds(120);
    std::chrono::milliseconds replyWrite = std::chrono::seconds(60);
};

class ApiServer {
public:
    ApiServer(Engine &engine, boost::asio::ip::tcp::acceptor acceptor, std::string token, std::string logPath,
              ApiTimeouts timeouts = {});
    ~ApiServer();

    void start();
    void stop();

    struct Request;
    struct Reply;

private:
    boost::asio::awaitable<void> acceptLoop();
    // `buffer` holds what the client sent beyond the last request it was handed over with.
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer = {});
    // Writes and sends the active list from the data plane, then serves the connection on.
    boost::asio::awaitable<void> sendActiveList(boost::beast::tcp_stream stream, boost::beast::flat_buffer buffer,
                                                unsigned version, bool keepAlive);
    std::string takeListBuffer();
    void keepListBuffer(std::string buffer);
    void scheduleListBufferTrim();

    Engine &m_engine;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::string m_token;
    std::string m_logPath;
    ApiTimeouts m_timeouts;
    std::map<std::string, ProbeFixture> m_probeFixtures;
    bool m_hasProbeFixtures = false;
    std::optional<boost::json::value> m_ipInfoFixture;
    std::optional<boost::json::value> m_sseScript;
    std::optional<boost::json::value> m_subscriptionInfo;
    // Reply buffers of the active list, kept while lists are asked for: a fresh buffer of a few
    // megabytes costs a page fault per page, many times what writing the list costs.
    std::vector<std::string> m_listBuffers;
    std::chrono::steady_clock::time_point m_lastListBuffer;
    boost::asio::steady_timer m_listBufferTrim;
    bool m_listBufferTrimArmed = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace refcore
