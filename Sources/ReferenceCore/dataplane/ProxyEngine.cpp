#include "ProxyEngine.h"

#include "LineText.h"
#include "LookupPool.h"
#include "ProcessLookup.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <sstream>

namespace palvex::dataplane {
namespace http = boost::beast::http;
namespace json = boost::json;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;

std::string endpointText(const tcp::endpoint &endpoint)
{
    const auto address = endpoint.address();
    if (address.is_v6() && !address.to_v6().is_v4_mapped())
        return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    const auto v4 = address.is_v6() ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()) : address.to_v4();
    return v4.to_string() + ":" + std::to_string(endpoint.port());
}

std::uint64_t millisSince(std::chrono::steady_clock::time_point start)
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Closes the given streams when the timer fires; disarmed on destruction.
class Watchdog {
public:
    Watchdog(asio::any_io_executor executor, std::chrono::milliseconds timeout) : m_timer(std::make_shared<asio::steady_timer>(executor, timeout))
    {
        m_timer->async_wait([state = m_state](boost::system::error_code ec) {
            if (ec)
                return;
            state->fired = true;
            if (state->onFire)
                state->onFire();
        });
    }
    ~Watchdog()
    {
        m_state->onFire = nullptr;
        m_timer->cancel();
    }
    // Armed after the timer already fired (the guarded step outran it): act at once, or the step
    // would have no bound at all.
    void onFire(std::function<void()> f)
    {
        if (m_state->fired) {
            f();
            return;
        }
        m_state->onFire = std::move(f);
    }
    bool fired() const { return m_state->fired; }

private:
    struct State {
        bool fired = false;
        std::function<void()> onFire;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_ptr<asio::steady_timer> m_timer;
};

std::string statusText(int status, const std::string &reason, const std::string &body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// How a listener answers its client once the route is known.
struct ProxyEngine::Reply {
    enum class Outcome { Connected, Rejected, Failed };
    std::function<std::string(Outcome, const ConnectError *)> bytes; // empty text = nothing to send
    bool lookUpProcess = false; // also without PROCESS-NAME rules (captured connections)
};

std::optional<ProbeFixture> readProbeFixture(const std::string &text, std::string *error)
{
    boost::system::error_code ec;
    const auto value = json::parse(text, ec);
    if (ec || !value.is_object()) {
        if (error)
            *error = "probe fixture is not a JSON object";
        return std::nullopt;
    }
    ProbeFixture fixture;
    for (const auto &[name, entry] : value.as_object()) {
        if (!entry.is_object())
            continue;
        const auto &o = entry.as_object();
        ProbeFixtureEntry e;
        if (const auto *latency = o.if_contains("latency_ms"); latency && latency->is_int64())
            e.latencyMs = latency->as_int64();
        else if (latency && latency->is_uint64())
            e.latencyMs = std::int64_t(std::min<std::uint64_t>(latency->as_uint64(), INT64_MAX));
        if (const auto *message = o.if_contains("error"); message && message->is_string())
            e.error = std::string(message->as_string());
        if (const auto *delay = o.if_contains("delay_ms"); delay && delay->is_int64() && delay->as_int64() > 0)
            e.delayMs = std::uint64_t(delay->as_int64());
        fixture.emplace(std::string(name), std::move(e));
    }
    return fixture;
}

namespace {

// Connections resolve through the profile's name servers when it names any (the answers the
// IP rules saw), else through the system's resolver.
asio::awaitable<std::optional<std::vector<asio::ip::address>>> resolveWithProfileServers(std::weak_ptr<ProxyEngine> weak,
                                                                                        std::string host, bool ipv6,
                                                                                        LookupPool::Deadline deadline)
{
    const auto engine = weak.lock();
    if (!engine || !engine->dns().hasNameServers())
        co_return std::nullopt;
    co_return co_await engine->dns().lookup(std::move(host), ipv6, deadline);
}

} // namespace

std::shared_ptr<ProxyEngine> ProxyEngine::create(asio::any_io_executor executor, EngineOptions options)
{
    auto engine = std::shared_ptr<ProxyEngine>(new ProxyEngine(std::move(executor), std::move(options)));
    if (!engine->m_options.connect.resolve)
        engine->m_options.connect.resolve = [weak = std::weak_ptr<ProxyEngine>(engine)](std::string host, bool ipv6,
                                                                                       LookupPool::Deadline deadline) {
            return resolveWithProfileServers(weak, std::move(host), ipv6, deadline);
        };
    if (!engine->m_options.connect.ownListener)
        engine->m_options.connect.ownListener = [weak = std::weak_ptr<ProxyEngine>(engine)](const tcp::endpoint &endpoint) {
            auto self = weak.lock();
            return self ? self->ownListenerAt(endpoint) : std::nullopt;
        };
    return engine;
}

ProxyEngine::ProxyEngine(asio::any_io_executor executor, EngineOptions options)
    : m_executor(std::move(executor)), m_options(std::move(options))
{
}

ProxyEngine::~ProxyEngine() = default;

void ProxyEngine::setSinks(EventSink events, LogSink log)
{
    m_events = events;
    m_log = log;
    m_registry.setSinks(std::move(events), [log](const std::string &message) {
        if (log)
            log("INFO", message);
    });
}

void ProxyEngine::setTable(std::shared_ptr<const PolicyTable> table)
{
    if (table && m_log)
        for (const auto &warning : table->rules().warnings())
            if (m_loggedWarnings.insert(warning).second)
                m_log("WARN", warning);
    std::lock_guard lock(m_routerMutex);
    m_router.setTable(std::move(table));
}

std::optional<std::string> ProxyEngine::ownListenerAt(const tcp::endpoint &endpoint)
{
    std::vector<tcp::endpoint> bound;
    {
        std::lock_guard lock(m_listenerMutex);
        for (const auto &a : m_acceptors) {
            boost::system::error_code ec;
            const auto local = a->local_endpoint(ec);
            if (!ec && local.port() == endpoint.port())
                bound.push_back(local);
        }
    }
    auto plain = [](const asio::ip::address &a) {
        return a.is_v6() && a.to_v6().is_v4_mapped() ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6())) : a;
    };
    for (const auto &local : bound) {
        const bool wildcard = local.address().is_unspecified();
        // A wildcard bind takes this port on every local address (an IPv6 one on IPv4 ones too).
        if ((wildcard && isLocalAddress(endpoint.address())) || plain(local.address()) == plain(endpoint.address())) {
            const std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
            return host + ":" + std::to_string(local.port());
        }
    }
    return std::nullopt;
}

void ProxyEngine::serveHttp(tcp::acceptor acceptor)
{
    auto shared = std::make_shared<tcp::acceptor>(std::move(acceptor));
    {
        std::lock_guard lock(m_listenerMutex);
        m_acceptors.push_back(shared);
    }
    asio::co_spawn(shared->get_executor(), acceptLoop(shared, false), asio::detached);
}

void ProxyEngine::serveSocks(tcp::acceptor acceptor)
{
    auto shared = std::make_shared<tcp::acceptor>(std::move(acceptor));
    {
        std::lock_guard lock(m_listenerMutex);
        m_acceptors.push_back(shared);
    }
    asio::co_spawn(shared->get_executor(), acceptLoop(shared, true), asio::detached);
}

void ProxyEngine::stop()
{
    std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
    {
        std::lock_guard lock(m_listenerMutex);
        m_stopped = true;
        acceptors.swap(m_acceptors);
    }
    for (const auto &acceptor : acceptors)
        asio::dispatch(acceptor->get_executor(), [acceptor] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
    m_registry.closeAll();
}

void ProxyEngine::serveCaptured(std::unique_ptr<Stream> client, Target target, tcp::endpoint source, tcp::endpoint destination)
{
    auto reply = std::make_shared<Reply>();
    // The program sees its connection reset when the route refuses or fails.
    reply->bytes = [stream = client.get()](Reply::Outcome outcome, const ConnectError *) {
        if (outcome != Reply::Outcome::Connected)
            stream->close();
        return std::string();
    };
    reply->lookUpProcess = true;
    auto executor = client->executor();
    asio::co_spawn(executor, forward(std::move(client), std::move(target), source, destination, std::string(), reply),
                   containFailure("captured connection"));
}

asio::awaitable<void> ProxyEngine::acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, bool socks)
{
    auto self = shared_from_this();
    for (;;) {
        auto strand = asio::make_strand(m_executor);
        tcp::socket socket(strand);
        boost::system::error_code ec;
        co_await acceptor->async_accept(socket, asio::redirect_error(use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open())
                co_return;
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
                // Out of file descriptors: pause briefly instead of spinning.
                asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
                co_await pause.async_wait(use_awaitable);
            }
            continue;
        }
        if (!admit()) {
            socket.close(ec);
            continue;
        }
        Slot slot(m_openConnections);
        // Replies and handshakes are small writes: Nagle would hold them for the peer's ACK.
        socket.set_option(tcp::no_delay(true), ec);
        if (socks)
            asio::co_spawn(strand, handleSocks(std::move(socket), std::move(slot)), containFailure("SOCKS5 connection"));
        else
            asio::co_spawn(strand, handleHttp(std::move(socket), std::move(slot)), containFailure("HTTP proxy connection"));
    }
}

std::size_t connectionBudget(std::size_t descriptorLimit, std::size_t inUse)
{
    // A small limit keeps half of what is left for the reserve.
    const std::size_t left = descriptorLimit > inUse ? descriptorLimit - inUse : 0;
    const std::size_t reserve = std::min(kReservedDescriptors, left / 2);
    return std::max<std::size_t>((left - reserve) / 2, 1);
}

bool ProxyEngine::admit()
{
    const auto limit = m_options.maxConnections;
    if (limit == 0 || m_openConnections.load(std::memory_order_relaxed) < limit) {
        if (const auto refused = m_refusedConnections.exchange(0); refused > 0 && m_log)
            m_log("INFO", "accepting proxy connections again; " + std::to_string(refused) + " were refused");
        return true;
    }
    // One warning per burst: a flood of connections must not flood the log too.
    if (m_refusedConnections.fetch_add(1) == 0 && m_log)
        m_log("WARN", "too many proxy connections: " + std::to_string(limit)
                          + " are open, as many as the descriptor limit allows; refusing new ones");
    return false;
}

// A connection that fails by an exception costs only itself; `detached` would drop the failure
// without a word, so it is logged here.
std::function<void(std::exception_ptr)> ProxyEngine::containFailure(const char *what)
{
    return [weak = weak_from_this(), what](std::exception_ptr failure) {
        if (!failure)
            return;
        std::string message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            message = error.what();
        } catch (...) {
            message = "unknown failure";
        }
        if (const auto self = weak.lock(); self && self->m_log)
            self->m_log("WARN", std::string(what) + " ended by an error: " + message);
    };
}

asio::awaitable<void> ProxyEngine::handleHttp(tcp::socket socket, [[maybe_unused]] Slot slot)
{
    auto self = shared_from_this();
    boost::system::error_code ec;
    const auto source = socket.remote_endpoint(ec);
    const auto local = socket.local_endpoint(ec);
    boost::beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    {
        Watchdog watchdog(co_await asio::this_coro::executor, m_options.handshakeTimeout);
        watchdog.onFire([&socket] {
            boost::system::error_code ignored;
            socket.close(ignored);
        });
        co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(use_awaitable, ec));
    }
    auto client = makeTcpStream(std::move(socket));
    if (ec) {
        if (ec == http::error::header_limit || ec == http::error::bad_target || ec == http::error::bad_method
            || ec == http::error::bad_version || ec == http::error::bad_field || ec == http::error::bad_value) {
            const auto text = statusText(400, "Bad Request", "malformed proxy request\n");
            try {
                co_await client->writeAll(asio::buffer(text));
            } catch (...) {
            }
        }
        co_return;
    }
    auto request = parser.release();
    const auto data = buffer.data();
    std::string ahead(static_cast<const char *>(data.data()), data.size());

    auto failureReply = [](Reply::Outcome outcome, const ConnectError *error) -> std::string {
        if (outcome == Reply::Outcome::Rejected)
            return statusText(403, "Forbidden", "rejected by rule\n");
        return statusText(error && error->kind() == ConnectError::Kind::TimedOut ? 504 : 502,
                          error && error->kind() == ConnectError::Kind::TimedOut ? "Gateway Timeout" : "Bad Gateway",
                          std::string(error ? error->what() : "connection failed") + "\n");
    };

    if (request.method() == http::verb::connect) {
        const auto target = Target::parse(std::string(request.target()), 443);
        if (!target || target->port == 0 || !target->addressable()) {
            const auto text = statusText(400, "Bad Request", "invalid CONNECT target\n");
            co_await client->writeAll(asio::buffer(text));
            co_return;
        }
        auto reply = std::make_shared<Reply>();
        reply->bytes = [failureReply](Reply::Outcome outcome, const ConnectError *error) -> std::string {
            if (outcome == Reply::Outcome::Connected)
                return "HTTP/1.1 200 Connection established\r\n\r\n";
            return failureReply(outcome, error);
        };
        co_await forward(std::move(client), *target, source, local, std::move(ahead), reply);
        co_return;
    }

    // Absolute-form request: forwarded in origin form, one request per connection.
    const auto url = boost::urls::parse_absolute_uri(std::string_view(request.target().data(), request.target().size()));
    if (!url || asciiLower(url->scheme()) != "http" || url->encoded_host().empty()) {
        const auto text = statusText(400, "Bad Request", "this is a proxy: send absolute-form http:// requests or CONNECT\n");
        co_await client->writeAll(asio::buffer(text));
        co_return;
    }
    std::string hostText(url->encoded_host().data(), url->encoded_host().size());
    if (url->host_type() == boost::urls::host_type::ipv6)
        hostText = "[" + std::string(url->host_ipv6_address().to_string()) + "]";
    std::uint16_t port = 80;
    if (url->has_port()) {
        const auto parsed = parseUnsigned(std::string(url->port()), 65535);
        if (!parsed || *parsed == 0) {
            const auto text = statusText(400, "Bad Request", "invalid port\n");
            co_await client->writeAll(asio::buffer(text));
            co_return;
        }
        port = std::uint16_t(*parsed);
    }
    const auto target = Target::parse(hostText + ":" + std::to_string(port));
    if (!target || !target->addressable()) {
        const auto text = statusText(400, "Bad Request", "invalid host\n");
        co_await client->writeAll(asio::buffer(text));
        co_return;
    }
    std::string originForm(url->encoded_path().data(), url->encoded_path().size());
    if (originForm.empty())
        originForm = "/";
    if (url->has_query())
        originForm += "?" + std::string(url->encoded_query().data(), url->encoded_query().size());
    request.erase("Proxy-Connection");
    request.erase(http::field::proxy_authorization); // the client's credentials are for this proxy
    request.set(http::field::connection, "close");
    // The target decided the route; a different Host would reach another site on that server.
    request.set(http::field::host, port == 80 ? hostText : hostText + ":" + std::to_string(port));
    std::ostringstream absoluteHead;
    absoluteHead << request.base();
    request.target(originForm);
    std::ostringstream head;
    head << request.base();
    auto reply = std::make_shared<Reply>();
    reply->bytes = [failureReply](Reply::Outcome outcome, const ConnectError *error) -> std::string {
        return outcome == Reply::Outcome::Connected ? std::string() : failureReply(outcome, error);
    };
    co_await forward(std::move(client), *target, source, local, head.str() + ahead, reply, absoluteHead.str());
}

asio::awaitable<void> ProxyEngine::handleSocks(tcp::socket socket, [[maybe_unused]] Slot slot)
{
    auto self = shared_from_this();
    boost::system::error_code ec;
    const auto source = socket.remote_endpoint(ec);
    const auto local = socket.local_endpoint(ec);
    std::optional<Target> target;
    std::optional<asio::ip::udp::endpoint> udpRequest; // set for UDP ASSOCIATE (port 0 = not announced)
    bool failed = false;
    bool badName = false;
    {
        Watchdog watchdog(co_await asio::this_coro::executor, m_options.handshakeTimeout);
        watchdog.onFire([&socket] {
            boost::system::error_code ignored;
            socket.close(ignored);
        });
        try {
            unsigned char greeting[2];
            co_await asio::async_read(socket, asio::buffer(greeting), use_awaitable);
            if (greeting[0] != 5)
                co_return;
            std::string methods(greeting[1], '\0');
            co_await asio::async_read(socket, asio::buffer(methods), use_awaitable);
            if (methods.find('\0') == std::string::npos) {
                const unsigned char refuse[2] = {5, 0xFF};
                co_await asio::async_write(socket, asio::buffer(refuse), use_awaitable);
                co_return;
            }
            const unsigned char accept[2] = {5, 0};
            co_await asio::async_write(socket, asio::buffer(accept), use_awaitable);
            unsigned char head[4];
            co_await asio::async_read(socket, asio::buffer(head), use_awaitable);
            std::string host;
            if (head[3] == 1) {
                asio::ip::address_v4::bytes_type bytes;
                co_await asio::async_read(socket, asio::buffer(bytes), use_awaitable);
                host = asio::ip::address_v4(bytes).to_string();
            } else if (head[3] == 4) {
                asio::ip::address_v6::bytes_type bytes;
                co_await asio::async_read(socket, asio::buffer(bytes), use_awaitable);
                host = "[" + asio::ip::address_v6(bytes).to_string() + "]";
            } else if (head[3] == 3) {
                unsigned char length = 0;
                co_await asio::async_read(socket, asio::buffer(&length, 1), use_awaitable);
                host.assign(length, '\0');
                co_await asio::async_read(socket, asio::buffer(host), use_awaitable);
                // Only a host name or an IP literal: the rules read the name as bytes, the
                // resolver as a C string (a NUL would let the two see different hosts), and a
                // space or a colon would make the connection line say something else. An IPv6
                // literal sent as a name needs brackets to keep its colons apart from the port.
                boost::system::error_code literal;
                if (asio::ip::make_address_v6(host, literal); !literal) {
                    host = "[" + host + "]";
                } else if (!isHostName(host)) {
                    badName = true;
                }
            } else {
                failed = true;
            }
            unsigned char portBytes[2];
            if (!failed)
                co_await asio::async_read(socket, asio::buffer(portBytes), use_awaitable);
            const unsigned char addressNotSupported[10] = {5, 8, 0, 1, 0, 0, 0, 0, 0, 0};
            const unsigned char commandNotSupported[10] = {5, 7, 0, 1, 0, 0, 0, 0, 0, 0};
            const unsigned char hostUnreachable[10] = {5, 4, 0, 1, 0, 0, 0, 0, 0, 0};
            if (failed) {
                co_await asio::async_write(socket, asio::buffer(addressNotSupported), use_awaitable);
                co_return;
            }
            if (badName) {
                if (m_log)
                    m_log("DEBUG", "SOCKS5 request for " + refcore::jsonQuote(host) + " refused: not a host name");
                co_await asio::async_write(socket, asio::buffer(hostUnreachable), use_awaitable);
                co_return;
            }
            const std::uint16_t port = std::uint16_t(portBytes[0] << 8 | portBytes[1]);
            if (head[0] == 5 && head[1] == 3) { // UDP ASSOCIATE: the address the client will send from
                std::optional<asio::ip::udp::endpoint> announced;
                if (const auto t = Target::parse(host + ":" + std::to_string(port)); t && t->literal)
                    announced = asio::ip::udp::endpoint(*t->literal, port);
                udpRequest = announced ? announced : std::optional<asio::ip::udp::endpoint>(asio::ip::udp::endpoint());
            } else if (head[0] != 5 || head[1] != 1) { // CONNECT or UDP ASSOCIATE only
                co_await asio::async_write(socket, asio::buffer(commandNotSupported), use_awaitable);
                co_return;
            }
            if (!udpRequest)
                target = Target::parse(host + ":" + std::to_string(port));
            if (!udpRequest && (!target || port == 0)) {
                co_await asio::async_write(socket, asio::buffer(addressNotSupported), use_awaitable);
                co_return;
            }
        } catch (const boost::system::system_error &) {
            co_return;
        }
    }
    if (udpRequest) {
        const auto announced = udpRequest->port() != 0 ? udpRequest : std::nullopt;
        co_await serveUdpAssociate(std::move(socket), source, local, announced);
        co_return;
    }
    auto reply = std::make_shared<Reply>();
    reply->bytes = [](Reply::Outcome outcome, const ConnectError *error) -> std::string {
        unsigned char code = 0;
        if (outcome == Reply::Outcome::Rejected) {
            code = 2;
        } else if (outcome == Reply::Outcome::Failed) {
            code = 1;
            if (error && error->kind() == ConnectError::Kind::Refused)
                code = 5;
            else if (error && error->kind() == ConnectError::Kind::Unreachable)
                code = 4;
            else if (error && error->kind() == ConnectError::Kind::TimedOut)
                code = 6;
            else if (error && error->kind() == ConnectError::Kind::Rejected)
                code = 2;
        }
        return std::string{char(5), char(code), char(0), char(1), 0, 0, 0, 0, 0, 0};
    };
    co_await forward(makeTcpStream(std::move(socket)), *target, source, local, std::string(), reply);
}

asio::awaitable<Decision> ProxyEngine::decide(MatchInput input, bool ruleModeOnly)
{
    Mode mode;
    std::shared_ptr<const PolicyTable> table;
    {
        std::lock_guard lock(m_routerMutex);
        mode = m_router.mode();
        table = m_router.table();
    }
    int index = -1;
    if (table && (ruleModeOnly || mode == Mode::Rule)) {
        auto outcome = table->rules().match(input);
        if (outcome.needsLookup) {
            try {
                const auto addresses = co_await m_dns.lookup(input.target.host, m_options.connect.ipv6);
                input.resolved = addresses.front();
            } catch (const boost::system::system_error &) {
            } catch (const ConnectError &) { // the lookup timed out: IP rules see no address
            }
            input.lookedUp = true;
            outcome = table->rules().match(input, std::size_t(outcome.index));
        }
        index = outcome.index;
    }
    std::lock_guard lock(m_routerMutex);
    if (ruleModeOnly || mode == Mode::Rule) {
        // The table may have been swapped during the lookup: a stale index names no rule.
        if (m_router.table() != table)
            index = m_router.table() ? m_router.table()->rules().matchWithoutLookup(input) : -1;
        // A route question (rule mode only) is a preview: it must not take a connection's turn.
        co_return m_router.decide(index, ruleModeOnly ? Router::Use::Preview : Router::Use::Connection);
    }
    co_return m_router.decideForMode(index);
}

Decision ProxyEngine::routeNow(const std::string &text)
{
    MatchInput input;
    if (const auto target = Target::parse(text))
        input.target = *target;
    if (!input.target.literal) {
        input.resolved = m_dns.cached(input.target.host);
        input.lookedUp = true;
    }
    std::lock_guard lock(m_routerMutex);
    const auto &table = m_router.table();
    const int index = table ? table->rules().matchWithoutLookup(input) : -1;
    return m_router.decide(index, Router::Use::Preview);
}

void ProxyEngine::detach()
{
    m_registry.setSinks({}, {});
    m_events = nullptr;
    m_log = nullptr;
    std::lock_guard lock(m_routerMutex);
    m_router.setExternal({});
}

asio::awaitable<json::object> ProxyEngine::route(std::string text)
{
    const auto target = Target::parse(text);
    MatchInput input;
    if (target)
        input.target = *target;
    const auto decision = co_await decide(input, true);
    co_return json::object{{"target", text}, {"rule", decision.rule}, {"policy", decision.policy}, {"outbound", decision.resolution.outbound}};
}

asio::awaitable<void> ProxyEngine::forward(std::unique_ptr<Stream> client, Target target, tcp::endpoint source, tcp::endpoint local,
                                      std::string firstBytes, std::shared_ptr<Reply> reply, std::string absoluteHead)
{
    auto self = shared_from_this();
    MatchInput input;
    input.target = target;
    input.source = source.address();
    input.inPort = local.port();
    bool needProcess = false;
    {
        std::lock_guard lock(m_routerMutex);
        needProcess = m_router.table() && m_router.table()->rules().usesProcessNames();
    }
    // Scanning the process table costs; only PROCESS-NAME rules need it.
    if (needProcess || reply->lookUpProcess)
        input.process = processOwningConnection(source, local);
    const auto decision = co_await decide(input);

    ConnectionInfo info;
    info.target = target.text();
    info.src = endpointText(source);
    info.rule = decision.rule;
    info.policy = decision.policy;
    info.chain = decision.resolution.chain;
    info.outbound = decision.resolution.outbound;
    info.process = input.process;

    // Streams live in this frame; a close request from another thread runs on this strand.
    struct Handles {
        Stream *client = nullptr;
        Stream *upstream = nullptr;
        bool closed = false;
        std::function<void()> finishEarly;
        void closeAll()
        {
            closed = true;
            if (client)
                client->close();
            if (upstream)
                upstream->close();
            // A route still being opened runs on to its time-out; the connection is over now.
            else if (finishEarly)
                finishEarly();
        }
    };
    auto handles = std::make_shared<Handles>();
    handles->client = client.get();
    auto executor = co_await asio::this_coro::executor;
    const auto connection = m_registry.open(info, [executor, weak = std::weak_ptr<Handles>(handles)] {
        asio::dispatch(executor, [weak] {
            if (auto h = weak.lock())
                h->closeAll();
        });
    });
    struct FinishOnExit {
        Registry &registry;
        std::shared_ptr<Connection> connection;
        std::shared_ptr<Handles> handles;
        ~FinishOnExit()
        {
            handles->client = handles->upstream = nullptr;
            registry.finish(connection);
        }
    } finishOnExit{m_registry, connection, handles};
    handles->finishEarly = [&registry = m_registry, connection] { registry.finish(connection); };

    auto send = [&](Reply::Outcome outcome, const ConnectError *error) -> asio::awaitable<void> {
        const auto bytes = reply->bytes(outcome, error);
        if (!bytes.empty())
            co_await client->writeAll(asio::buffer(bytes));
    };

    if (decision.resolution.reject) {
        try {
            co_await send(Reply::Outcome::Rejected, nullptr);
        } catch (...) {
        }
        co_return;
    }
    std::unique_ptr<Stream> upstream;
    std::optional<ConnectError> failure;
    try {
        auto options = m_options.connect;
        const auto &hops = decision.resolution.hops;
        if (!absoluteHead.empty() && !hops.empty() && (hops.back().type == "http" || hops.back().type == "https")) {
            // The last hop gets the request itself, in absolute form, with its own credentials.
            options.stopAtHttpProxy = true;
            const auto auth = basicProxyAuthorization(hops.back());
            if (!auth.empty())
                absoluteHead.insert(absoluteHead.find("\r\n") + 2, "Proxy-Authorization: " + auth + "\r\n");
            firstBytes = absoluteHead + firstBytes.substr(firstBytes.find("\r\n\r\n") + 4);
        }
        upstream = co_await openRoute(hops, target, options);
    } catch (const ConnectError &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = ConnectError(ConnectError::Kind::Other, error.what());
    }
    if (failure || handles->closed) {
        // A route back into this core is a profile mistake the user must see.
        if (failure && m_log)
            m_log(failure->kind() == ConnectError::Kind::Loop ? "WARN" : "DEBUG",
                  info.target + " via " + info.outbound + " failed: " + failure->what());
        try {
            co_await send(Reply::Outcome::Failed, failure ? &*failure : nullptr);
        } catch (...) {
        }
        co_return;
    }
    handles->upstream = upstream.get();
    try {
        co_await send(Reply::Outcome::Connected, nullptr);
        if (!firstBytes.empty()) {
            co_await upstream->writeAll(asio::buffer(firstBytes));
            connection->up.fetch_add(firstBytes.size(), std::memory_order_relaxed);
            firstBytes.clear();
            firstBytes.shrink_to_fit();
        }
    } catch (...) {
        co_return;
    }
    co_await (relay(*client, *upstream, connection->up, m_options.relay) && relay(*upstream, *client, connection->down, m_options.relay));
}

std::string ProxyEngine::testUrlFor(const std::string &name)
{
    std::lock_guard lock(m_routerMutex);
    if (const auto &table = m_router.table()) {
        if (const auto *group = table->group(name); group && group->parameter("url"))
            return *group->parameter("url");
        for (const auto &group : table->groups()) {
            const auto &options = table->options(group.name);
            if (group.parameter("url") && std::find(options.begin(), options.end(), name) != options.end())
                return *group.parameter("url");
        }
    }
    return m_options.defaultTestUrl;
}

asio::awaitable<ProxyEngine::Probe> ProxyEngine::probe(std::string name, std::string url)
{
    Probe result;
    Resolution resolution;
    {
        std::lock_guard lock(m_routerMutex);
        resolution = m_router.resolve(name, Router::Use::Preview);
    }
    result.outbound = resolution.outbound;
    auto executor = co_await asio::this_coro::executor;

    if (m_options.probeFixture) {
        const auto it = m_options.probeFixture->find(name);
        if (it == m_options.probeFixture->end()) {
            result.error = "no test fixture";
            co_return result;
        }
        if (it->second.delayMs > 0) {
            asio::steady_timer wait(executor, std::chrono::milliseconds(it->second.delayMs));
            co_await wait.async_wait(use_awaitable);
        }
        if (it->second.latencyMs && *it->second.latencyMs >= 0) {
            result.ok = true;
            result.latencyMs = *it->second.latencyMs;
        } else {
            result.error = it->second.error.empty() ? "test failed" : it->second.error;
        }
        co_return result;
    }

    const auto parsed = boost::urls::parse_absolute_uri(url);
    const std::string scheme = parsed ? asciiLower(parsed->scheme()) : std::string();
    if (!parsed || (scheme != "http" && scheme != "https") || parsed->encoded_host().empty()) {
        result.error = "invalid test URL " + url;
        co_return result;
    }
    if (resolution.reject) {
        result.error = "rejected by policy " + name;
        co_return result;
    }
    std::string host(parsed->encoded_host().data(), parsed->encoded_host().size());
    if (parsed->host_type() == boost::urls::host_type::ipv6)
        host = std::string(parsed->host_ipv6_address().to_string());
    std::uint16_t port = scheme == "https" ? 443 : 80;
    if (parsed->has_port()) {
        const auto p = parseUnsigned(std::string(parsed->port()), 65535);
        if (!p || *p == 0) {
            result.error = "invalid test URL " + url;
            co_return result;
        }
        port = std::uint16_t(*p);
    }
    Target target;
    target.host = host;
    target.port = port;

    const auto started = std::chrono::steady_clock::now();
    auto options = m_options.connect;
    options.timeout = m_options.probeTimeout;
    Watchdog watchdog(executor, m_options.probeTimeout);
    std::unique_ptr<Stream> stream;
    try {
        RouteTiming timing;
        stream = co_await openRoute(resolution.hops, target, options, &timing);
        result.connectMs = std::uint64_t(timing.connect.count());
        Stream *base = stream.get();
        watchdog.onFire([base] { base->close(); });
        if (scheme == "https") {
            stream = co_await makeTlsClientStream(std::move(stream), host, true);
        }
        std::string path(parsed->encoded_path().data(), parsed->encoded_path().size());
        if (path.empty())
            path = "/";
        if (parsed->has_query())
            path += "?" + std::string(parsed->encoded_query().data(), parsed->encoded_query().size());
        http::request<http::empty_body> request{http::verb::get, path, 11};
        const bool v6 = host.find(':') != std::string::npos;
        const std::string hostHeader = (v6 ? "[" + host + "]" : host)
                                       + (port == (scheme == "https" ? 443 : 80) ? std::string() : ":" + std::to_string(port));
        request.set(http::field::host, hostHeader);
        request.set(http::field::user_agent, "palvex");
        request.set(http::field::connection, "close");
        StreamRef ref(stream.get());
        co_await http::async_write(ref, request, use_awaitable);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        co_await http::async_read_header(ref, buffer, parser, use_awaitable);
        result.status = int(parser.get().result_int());
        result.latencyMs = std::int64_t(millisSince(started));
        result.ok = true;
    } catch (const ConnectError &error) {
        result.error = error.what();
    } catch (const boost::system::system_error &error) {
        if (watchdog.fired())
            result.error = "test request timed out";
        else if (error.code() == asio::error::eof || error.code() == http::error::end_of_stream)
            result.error = "unexpected eof";
        else if (error.code() == asio::error::connection_reset)
            result.error = "connection reset";
        else
            result.error = error.code().message();
    } catch (const std::exception &error) {
        result.error = error.what();
    }
    if (stream)
        stream->close();
    co_return result;
}

asio::awaitable<IpInfoAnswer> ProxyEngine::ipInfo(std::string name, int family, std::string lang, std::string serviceUrl)
{
    auto self = shared_from_this();
    Resolution resolution;
    {
        std::lock_guard lock(m_routerMutex);
        resolution = m_router.resolve(name, Router::Use::Preview);
    }
    if (resolution.reject)
        co_return IpInfoAnswer { std::nullopt, "rejected by policy " + name };
    IpInfoQuery query;
    query.hops = resolution.hops;
    query.policy = name;
    query.family = family;
    query.lang = std::move(lang);
    query.serviceUrl = std::move(serviceUrl);
    query.options = m_options.connect;
    query.timeout = std::min(m_options.probeTimeout, kIpInfoTimeout);
    co_return co_await lookupPublicAddress(std::move(query));
}

asio::awaitable<json::object> ProxyEngine::testNode(std::string name, std::string url)
{
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_routerMutex);
        const auto &table = m_router.table();
        if (!table || !table->knows(name))
            throw UnknownName("unknown policy \"" + name + "\"");
    }
    if (url.empty())
        url = testUrlFor(name);
    const auto result = co_await probe(name, url);
    {
        std::lock_guard lock(m_routerMutex);
        m_router.recordLatency(name, result.ok ? Latency{result.latencyMs, {}} : Latency{-1, result.error});
    }
    json::object out;
    out["node"] = name;
    if (!result.outbound.empty())
        out["outbound"] = result.outbound;
    out["ok"] = result.ok;
    if (result.connectMs)
        out["connect_ms"] = *result.connectMs;
    if (result.ok)
        out["latency_ms"] = result.latencyMs;
    if (result.status)
        out["status"] = std::int64_t(*result.status);
    if (!result.ok)
        out["error"] = result.error.empty() ? std::string("test failed") : result.error;
    out["test_url"] = url;
    co_return out;
}

asio::awaitable<void> ProxyEngine::testGroup(std::string groupName, LineSink emit, bool emitComplete)
{
    auto self = shared_from_this();
    std::vector<std::string> names;
    std::string groupUrl;
    {
        std::lock_guard lock(m_routerMutex);
        const auto &table = m_router.table();
        const auto *group = table ? table->group(groupName) : nullptr;
        if (!group)
            throw UnknownName("no such group \"" + groupName + "\"");
        if (group->type == GroupType::Relay)
            names = {groupName}; // a chain is measured as a whole
        else
            names = table->options(groupName);
        groupUrl = group->parameter("url").value_or(m_options.defaultTestUrl);
    }

    struct Shared {
        std::vector<std::string> names;
        std::vector<std::optional<Latency>> results;
        std::size_t next = 0;
        std::size_t running = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->names = names;
    shared->results.resize(names.size());
    auto executor = co_await asio::this_coro::executor;
    auto done = std::make_shared<asio::steady_timer>(executor);

    auto worker = [](std::shared_ptr<ProxyEngine> engine, std::shared_ptr<Shared> shared, std::shared_ptr<asio::steady_timer> done,
                     std::string url, LineSink emit) -> asio::awaitable<void> {
        while (shared->next < shared->names.size()) {
            const auto index = shared->next++;
            const auto name = shared->names[index];
            Probe result;
            try {
                result = co_await engine->probe(name, url);
            } catch (const std::exception &error) {
                result.error = error.what();
            }
            Latency latency = result.ok ? Latency{result.latencyMs, {}} : Latency{-1, result.error.empty() ? "test failed" : result.error};
            shared->results[index] = latency;
            {
                std::lock_guard lock(engine->m_routerMutex);
                engine->m_router.recordLatency(name, latency);
            }
            json::object line{{"kind", "result"}, {"name", name}, {"latency_ms", latency.ms}};
            if (!latency.ok())
                line["error"] = latency.error;
            line["test_url"] = url;
            emit(line);
        }
        if (--shared->running == 0)
            done->cancel();
    };

    const auto parallel = std::max<std::size_t>(std::min(m_options.groupTestParallelism, names.size()), 1);
    if (!names.empty()) {
        shared->running = parallel;
        for (std::size_t i = 0; i < parallel; ++i)
            asio::co_spawn(executor, worker(self, shared, done, groupUrl, emit), asio::detached);
        // A worker may finish before this wait starts (a probe that never suspends).
        while (shared->running > 0) {
            done->expires_after(std::chrono::hours(1));
            boost::system::error_code ec;
            co_await done->async_wait(asio::redirect_error(use_awaitable, ec));
        }
    }
    if (!emitComplete)
        co_return;
    json::array results;
    std::string selected;
    {
        std::lock_guard lock(m_routerMutex);
        m_router.reevaluate(groupName);
        selected = m_router.selected(groupName);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto &latency = shared->results[i];
        json::object option{{"name", names[i]}};
        if (latency) {
            option["latency_ms"] = latency->ms;
            if (!latency->ok())
                option["error"] = latency->error;
        }
        results.push_back(std::move(option));
    }
    emit(json::object{{"kind", "complete"}, {"tested", groupName}, {"selected", selected}, {"results", std::move(results)}, {"test_url", groupUrl}});
}

} // namespace palvex::dataplane
