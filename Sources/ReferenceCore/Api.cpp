#include "Api.h"

#include "ApiEndpoints.h"
#include "ApiStreams.h"
#include "Diag.h"
#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>

namespace refcore {

using namespace api;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr auto kAcceptRetryDelay = 100ms;

namespace {

std::optional<json::value> readJsonFile(const std::optional<std::string> &path, Logger &log, const char *hook)
{
    if (!path)
        return std::nullopt;
    const auto text = readWholeFile(*path);
    std::error_code ec;
    json::value v;
    if (text)
        v = json::parse(*text, ec);
    if (!text || ec) {
        log.warn(std::string("test hook ") + hook + ": cannot read " + *path);
        return std::nullopt;
    }
    return v;
}

} // namespace

ApiServer::ApiServer(Engine &engine, tcp::acceptor acceptor, std::string token, std::string logPath, ApiTimeouts timeouts)
    : m_engine(engine)
    , m_acceptor(std::move(acceptor))
    , m_token(std::move(token))
    , m_logPath(std::move(logPath))
    , m_timeouts(timeouts)
    , m_listBufferTrim(m_acceptor.get_executor())
    , m_alive(std::make_shared<bool>(true))
{
    const Hooks &h = engine.hooks();
    Logger &log = engine.log();
    if (auto probes = readJsonFile(h.probeFile, log, "PALVEX_TEST_PROBE"); probes && probes->is_object()) {
        m_hasProbeFixtures = true;
        for (const auto &[name, entry] : probes->as_object()) {
            if (!entry.is_object())
                continue;
            ProbeFixture f;
            const auto &o = entry.as_object();
            if (auto *l = o.if_contains("latency_ms"); l && l->is_int64())
                f.latencyMs = l->get_int64();
            if (auto *e = o.if_contains("error"); e && e->is_string())
                f.error = std::string(e->as_string());
            if (auto *d = o.if_contains("delay_ms"); d && d->is_int64())
                f.delayMs = int(d->get_int64());
            if (!f.latencyMs && f.error.empty())
                f.error = "no test fixture";
            m_probeFixtures[std::string(name)] = f;
        }
    }
    m_ipInfoFixture = readJsonFile(h.ipInfoFile, log, "PALVEX_TEST_IPINFO");
    m_sseScript = readJsonFile(h.sseScriptFile, log, "PALVEX_TEST_SSE_SCRIPT");
    m_subscriptionInfo = readJsonFile(h.subscriptionInfoFile, log, "PALVEX_TEST_SUBSCRIPTION_INFO");
}

ApiServer::~ApiServer()
{
    *m_alive = false;
}

void ApiServer::start()
{
    asio::co_spawn(m_acceptor.get_executor(), acceptLoop(), [this, alive = m_alive](std::exception_ptr error) {
        if (!error || !*alive)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            m_engine.log().error(std::string("control API stopped accepting: ") + e.what());
        }
    });
}

void ApiServer::stop()
{
    boost::system::error_code ec;
    m_acceptor.close(ec);
}

asio::awaitable<void> ApiServer::acceptLoop()
{
    auto alive = m_alive;
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (!*alive || !m_acceptor.is_open())
            co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted)
                co_return;
            // EMFILE and the like: keep serving the others, and give them time to free a
            // descriptor; the pending connection would fail again at once and spin the loop.
            asio::steady_timer pause(m_acceptor.get_executor(), kAcceptRetryDelay);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!*alive || !m_acceptor.is_open())
                co_return;
            continue;
        }
        auto connection = admit(false);
        if (!connection) {
            socket.close(ec);
            continue;
        }
        asio::co_spawn(m_acceptor.get_executor(), session(std::move(socket), std::move(connection)), asio::detached);
    }
}

std::shared_ptr<ApiServer::Connection> ApiServer::admit(bool authenticated)
{
    const std::size_t limit = std::max<std::size_t>(m_timeouts.maxConnections, 1);
    if (m_connections.size() < limit * 3 / 4)
        m_fullWarned = false; // the burst is over
    if (m_connections.size() >= limit) {
        if (!m_fullWarned) {
            m_fullWarned = true;
            m_engine.log().warn("too many control API connections (" + std::to_string(limit)
                                + "): the oldest ones without a valid token are closed to make room");
        }
        auto oldest = std::find_if(m_connections.begin(), m_connections.end(), [](const auto &c) { return !c->authenticated; });
        if (oldest == m_connections.end() && !authenticated)
            return nullptr;
        if (oldest != m_connections.end()) {
            const auto evicted = *oldest;
            forget(evicted);
            evicted->closed = true;
            if (evicted->stream) {
                boost::system::error_code ignored;
                evicted->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                evicted->stream->close();
            }
        }
    }
    auto connection = std::make_shared<Connection>();
    connection->authenticated = authenticated;
    connection->where = m_connections.insert(m_connections.end(), connection);
    return connection;
}

void ApiServer::forget(const std::shared_ptr<Connection> &connection)
{
    if (connection->closed)
        return;
    m_connections.erase(connection->where);
    connection->closed = true;
}

asio::awaitable<void> ApiServer::session(tcp::socket socket, std::shared_ptr<Connection> connection, beast::flat_buffer buffer)
{
    auto alive = m_alive;
    if (connection->closed)
        co_return; // replaced before it was served
    beast::tcp_stream stream(std::move(socket));
    struct Forget {
        ApiServer &server;
        const std::shared_ptr<Connection> &connection;
        const std::shared_ptr<bool> &alive;
        ~Forget()
        {
            connection->stream = nullptr;
            if (*alive)
                server.forget(connection);
        }
    } forget { *this, connection, alive };
    connection->stream = &stream;
    const auto authenticateBy = std::chrono::steady_clock::now() + m_timeouts.authenticate;
    const Handler h { m_engine, m_token, m_logPath, m_probeFixtures, m_hasProbeFixtures, m_ipInfoFixture, m_sseScript, m_subscriptionInfo };
    Engine &engine = m_engine;
    try {
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(kBodyLimit);
            boost::system::error_code ec;
            if (connection->authenticated) {
                stream.expires_after(m_timeouts.requestRead);
            } else {
                const auto now = std::chrono::steady_clock::now();
                if (now >= authenticateBy)
                    co_return;
                stream.expires_at(std::min(authenticateBy, now + m_timeouts.requestRead));
            }
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !*alive)
                co_return;
            stream.expires_never(); // a slow endpoint (a group test, an update) takes what it needs
            http::request<http::string_body> req = parser.release();
            const unsigned version = req.version();
            const bool keepAlive = req.keep_alive();

            Request r;
            r.method = req.method();
            Reply reply;
            bool handled = false;
            bool exitAfter = false;
            std::string_view auth = req[http::field::authorization];
            const bool authorised = auth.starts_with("Bearer ") && tokensEqual(auth.substr(7), m_token);
            if (authorised)
                connection->authenticated = true;
            std::vector<std::string> segments;
            if (!authorised) {
                reply = errorReply(http::status::unauthorized, "invalid API token");
            } else if (!parseTarget(req.target(), segments, r.query)) {
                reply = errorReply(http::status::bad_request, "malformed percent escape or invalid UTF-8 in the request");
            } else if (segments.size() < 2 || segments[0] != "v1") {
                reply = errorReply(http::status::not_found, "no such endpoint");
            } else {
                r.path.assign(segments.begin() + 1, segments.end());
                bool methodOk = false;
                r.key = endpointKey(r.path, r.method, methodOk);
                if (r.key.empty()) {
                    reply = errorReply(http::status::not_found, "no such endpoint");
                } else if (!methodOk) {
                    reply = errorReply(http::status::method_not_allowed, "method not allowed");
                } else {
                    const Hooks &hooks = engine.hooks();
                    co_await sleepMs(hooks.delayFor(r.key));
                    if (!*alive)
                        co_return;
                    if (auto it = hooks.httpStatus.find(r.key); it != hooks.httpStatus.end()) {
                        reply = errorReply(http::status(it->second), "test hook " + std::to_string(it->second));
                    } else if (r.key == "events") {
                        handled = true;
                        co_await serveEvents(stream, version, h, engine, alive);
                    } else if (r.key == "group-test") {
                        const std::string accept(req[http::field::accept]);
                        r.wantsNdjson = accept.find("application/x-ndjson") != std::string::npos;
                        auto s = r.query.find("stream");
                        const bool streamed = r.wantsNdjson && s != r.query.end() && s->second == "1" && hooks.groupTest != "plain";
                        std::optional<Reply> plain = co_await serveGroupTest(stream, version, h, engine, r, streamed);
                        if (plain)
                            reply = std::move(*plain);
                        else
                            handled = true;
                    } else if (r.key == "node-test") {
                        reply = co_await h.nodeTest(r);
                    } else if (r.key == "ip-info") {
                        reply = co_await h.ipInfo(r);
                    } else if (r.key == "active" && engine.dataPlane().listExecutor()) {
                        // A send of megabytes would hold the engine's loop, and every status
                        // request behind it.
                        connection->stream = nullptr; // the socket leaves this session
                        co_await sendActiveList(std::move(stream), std::move(buffer), version, keepAlive);
                        co_return;
                    } else if (r.key == "active") {
                        // (not inside a braced initialiser: GCC 12 miscompiles co_await there)
                        std::string text = co_await engine.dataPlane().activeText({});
                        reply.status = http::status::ok;
                        reply.body = std::move(text);
                    } else if (r.key == "subscriptions-update") {
                        co_await engine.refresher().updateAll();
                        reply = noContent();
                    } else {
                        reply = h.simple(r);
                        exitAfter = r.key == "shutdown";
                    }
                }
            }
            if (handled)
                co_return; // streams end the connection
            if (!*alive)
                co_return;
            http::response<http::string_body> res { reply.status, version };
            if (reply.status != http::status::no_content) {
                res.set(http::field::content_type, reply.contentType);
                res.body() = std::move(reply.body);
            }
            res.keep_alive(keepAlive && !exitAfter);
            res.prepare_payload();
            stream.expires_after(m_timeouts.replyWrite);
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            if (exitAfter && *alive && engine.requestExit) {
                engine.log().info("shutdown requested through the control API");
                engine.requestExit(0);
                co_return;
            }
            if (ec || !keepAlive)
                co_return;
        }
    } catch (const std::exception &e) {
        if (*alive)
            engine.log().debug(std::string("control API connection ended: ") + e.what());
    }
}

} // namespace refcore
