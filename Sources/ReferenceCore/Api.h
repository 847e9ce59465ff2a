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
#include <list>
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
    // A long reply (a connection list, the statistics) holds one of a few places while it is
    // written: its reader must take at least longReplyShare bytes in every longReplyWindow, or
    // the reply ends and its place goes to the next. A reader that reads at all passes this with
    // ease (6.4 KB/s); one that stops, or takes a byte now and then, is let go within the window
    // instead of holding the place for a minute per chunk.
    std::chrono::milliseconds longReplyWindow = std::chrono::seconds(10);
    std::size_t longReplyShare = 64 * 1024;
    // From the accept to the end of the first request that carries the token: a local user
    // without it cannot keep a connection for longer.
    std::chrono::milliseconds authenticate = std::chrono::seconds(10);
    // Connections held at once. When full, a new one takes the place of the oldest that has not
    // authenticated, so a flood of idle ones never locks the owner out.
    std::size_t maxConnections = 256;
    // Connections without the token that may read a request head past the base bound at once
    // (one naming a long name of the profile). A further one takes the place of the oldest, as
    // above: a peer without the token makes the core hold at most this many long heads.
    std::size_t longHeadsWithoutToken = 2;
    // After refusing a request as too large, how long the rest of it is read and dropped, so
    // that closing does not reset the connection and lose the reply on its way.
    std::chrono::milliseconds drainRefused = std::chrono::seconds(2);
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

    std::size_t connectionCount() const { return m_connections.size(); }
    std::size_t longHeadCount() const { return m_longHeads.size(); }

private:
    // One open connection, oldest first in `m_connections`.
    struct Connection {
        boost::beast::tcp_stream *stream = nullptr; // set once its session runs
        bool authenticated = false;
        bool closed = false; // made room for a newer one
        std::list<std::shared_ptr<Connection>>::iterator where;
    };
    // Makes room for one more connection (closing the oldest unauthenticated one when full) and
    // lists it; null when every place is held by an authenticated connection.
    std::shared_ptr<Connection> admit(bool authenticated);
    void forget(const std::shared_ptr<Connection> &connection);
    // Forgets a connection and closes its socket, ending whatever its session waits for.
    void evict(const std::shared_ptr<Connection> &connection);
    // Lets a connection without the token read a long request head, closing the oldest such
    // reader when every place is held; `leaveLongHeadPlace` gives the place back.
    void takeLongHeadPlace(const std::shared_ptr<Connection> &connection);
    void leaveLongHeadPlace(const std::shared_ptr<Connection> &connection);

    boost::asio::awaitable<void> acceptLoop();
    // `buffer` holds what the client sent beyond the last request it was handed over with.
    // `connection` is listed already (by `admit`).
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket, std::shared_ptr<Connection> connection,
                                         boost::beast::flat_buffer buffer = {});
    // Answers a request too large to read (431 for its head, 413 for its body), then reads and
    // drops what the client still sends, for a while, before the connection closes.
    enum class TooLarge { Target, Fields, Body };
    boost::asio::awaitable<void> refuseTooLarge(boost::beast::tcp_stream &stream, unsigned version, TooLarge part,
                                                std::size_t bound);
    // Writes GET /v1/connections, /v1/connections/active or /v1/stats into a chunked body, record
    // by record. True when the connection may serve its next request.
    enum class LongReply { Recent, Active, Stats };
    boost::asio::awaitable<bool> sendLongReply(boost::beast::tcp_stream &stream, unsigned version, bool keepAlive,
                                               LongReply which);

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
    // Long replies (connection lists, statistics) being written, and the timers of those waiting
    // for a place (first in line first): each holds a chunk and one record's names, a reply of
    // megabyte names a few MB.
    static constexpr std::size_t kListsAtOnce = 4;
    std::size_t m_listWriters = 0;
    std::vector<boost::asio::steady_timer *> m_listWaiters;
    std::list<std::shared_ptr<Connection>> m_connections;
    std::list<std::shared_ptr<Connection>> m_longHeads; // unauthenticated, reading a long head; oldest first
    bool m_fullWarned = false; // one warning per burst of connections past the limit
    std::shared_ptr<bool> m_alive;
};

} // namespace refcore
