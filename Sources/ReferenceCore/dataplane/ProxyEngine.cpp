// The engine itself: listeners, admission, routing decisions, and each connection from route to
// relay. The listeners' handshakes and the latency tests live in files of their own.
#include "EngineInternals.h"

#include "LineText.h"
#include "LookupPool.h"
#include "ProcessIndex.h"
#include "ProcessLookup.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <limits>
#include <unistd.h>

namespace palvex::dataplane {
namespace json = boost::json;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string endpointText(const tcp::endpoint &endpoint)
{
    const auto address = endpoint.address();
    if (address.is_v6() && !address.to_v6().is_v4_mapped())
        return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    const auto v4 = address.is_v6() ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()) : address.to_v4();
    return v4.to_string() + ":" + std::to_string(endpoint.port());
}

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
    // A held conn_close goes on a timer of the engine's: no loop waits for it.
    engine->m_registry.setLater(
        [weak = std::weak_ptr<ProxyEngine>(engine)](std::chrono::milliseconds after, std::function<void()> then) {
            const auto self = weak.lock();
            if (!self)
                return;
            auto timer = std::make_shared<asio::steady_timer>(self->m_executor, after);
            timer->async_wait([timer, weak, then = std::move(then)](const boost::system::error_code &) {
                if (const auto alive = weak.lock())
                    then();
            });
        },
        engine->m_options.closeWaitsForName);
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

void ProxyEngine::setSinks(EventSink events, LogSink log, ConnectionLineSink lines)
{
    m_events = events;
    m_log = log;
    if (!lines && log)
        lines = [log](std::string message) { log("INFO", message); };
    m_registry.setSinks(std::move(events), std::move(lines));
}

void ProxyEngine::setTable(std::shared_ptr<const PolicyTable> table)
{
    if (table && m_log)
        for (const auto &warning : table->rules().warnings())
            if (m_loggedWarnings.insert(warning).second)
                m_log("WARN", warning);
    {
        std::lock_guard lock(m_routerMutex);
        m_router.setTable(std::move(table));
    }
    watchGroupHealth();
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
    openSocketDiagnostics();
    auto shared = std::make_shared<tcp::acceptor>(std::move(acceptor));
    {
        std::lock_guard lock(m_listenerMutex);
        m_acceptors.push_back(shared);
    }
    asio::co_spawn(shared->get_executor(), acceptLoop(shared, false), asio::detached);
}

void ProxyEngine::serveSocks(tcp::acceptor acceptor)
{
    openSocketDiagnostics();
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

std::optional<ProxyEngine::Slot> ProxyEngine::admitCaptured(IoThreads::Lease place)
{
    if (!admit())
        return std::nullopt;
    return Slot(m_openConnections, std::move(place));
}

void ProxyEngine::serveCaptured(std::unique_ptr<Stream> client, Target target, tcp::endpoint source, tcp::endpoint destination,
                                Slot slot)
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
                   [slot = std::make_shared<Slot>(std::move(slot)),
                    contain = containFailure("captured connection")](std::exception_ptr failure) { contain(failure); });
}

asio::awaitable<void> ProxyEngine::acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, bool socks)
{
    auto self = shared_from_this();
    // A listener on a loopback address serves its owner: every local user can reach it.
    boost::system::error_code bound;
    const bool ownerOnly = acceptor->local_endpoint(bound).address().is_loopback() && !bound;
    if (ownerOnly && !tcpSocketDiagnosticsAvailable()) {
        std::lock_guard lock(m_warnedMutex);
        if (!std::exchange(m_uncheckedPeersWarned, true) && m_log)
            m_log("WARN", "the kernel names no owner of local connections (sock_diag); loopback listeners serve every local user");
    }
    for (;;) {
        // On a loop of its own when the engine has loops (every wake-up of a transfer is then
        // handled by the thread that saw it), else on a strand of the engine's executor. The
        // place is taken before the accept: the socket is made on it.
        auto place = m_options.connectionLoops ? m_options.connectionLoops->lease() : IoThreads::Lease();
        const auto executor = place ? place.executor() : asio::any_io_executor(asio::make_strand(m_executor));
        tcp::socket socket(executor);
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
        // The client's socket on this machine: its user here, its program later. One netlink
        // round trip, so refusing a flood from another user stays cheap.
        std::optional<PeerSocket> peer;
        {
            boost::system::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            const auto local = socket.local_endpoint(ignored);
            if (!ignored)
                peer = tcpPeerSocket(remote, local);
        }
        if ((ownerOnly && !admitPeer(peer)) || !admit()) {
            socket.close(ec);
            continue;
        }
        Slot slot(m_openConnections, std::move(place));
        slot.peer = peer;
        // Its program is looked up during the handshake: a short-lived client may be gone by
        // the time its route is decided.
        if (peer && peer->inode != 0 && !ProcessIndex::shared().known(peer->inode))
            slot.early = askName(*peer);
        // Replies and handshakes are small writes: Nagle would hold them for the peer's ACK.
        socket.set_option(tcp::no_delay(true), ec);
        if (socks)
            asio::co_spawn(executor, handleSocks(std::move(socket), std::move(slot)), containFailure("SOCKS5 connection"));
        else
            asio::co_spawn(executor, handleHttp(std::move(socket), std::move(slot)), containFailure("HTTP proxy connection"));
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

bool ProxyEngine::admitPeer(const std::optional<PeerSocket> &peer)
{
    static const std::uint32_t ownUid = ::geteuid();
    // A kernel without socket diagnostics leaves no way to tell users apart (said at start).
    if (!tcpSocketDiagnosticsAvailable())
        return true;
    // No answer (the question failed twice), or no full socket (the client has gone, or a socket
    // in TIME-WAIT, which names uid 0): its user is unknown, so it is refused like another user's.
    std::optional<std::uint32_t> uid;
    if (peer && peer->inode != 0)
        uid = peer->uid;
    if (uid && mayUseOwnersListener(*uid, ownUid))
        return true;
    const std::uint32_t key = uid.value_or(std::numeric_limits<std::uint32_t>::max());
    const std::uint64_t now = nowMs();
    bool warn = false;
    {
        std::lock_guard lock(m_warnedMutex);
        if (m_refusedUsersWarnedMs.size() > 4096)
            m_refusedUsersWarnedMs.clear();
        auto &last = m_refusedUsersWarnedMs[key];
        if (last == 0 || now >= last + 60000) {
            last = now;
            warn = true;
        }
    }
    if (warn && m_log)
        m_log("WARN", uid ? "refused a proxy connection from uid " + std::to_string(*uid) + ": this core's listeners serve only its user"
                          : std::string("refused a proxy connection whose user is unknown: this core's listeners serve only its user"));
    return false;
}

void ProxyEngine::logFailure(const std::string &target, const std::string &policy, const std::string &outbound, const std::string &reason)
{
    if (!m_log)
        return;
    const std::uint64_t now = nowMs();
    {
        std::lock_guard lock(m_warnedMutex);
        if (m_failedTargetsWarnedMs.size() > 4096)
            m_failedTargetsWarnedMs.clear();
        auto &last = m_failedTargetsWarnedMs[target];
        if (last != 0 && now < last + 60000)
            return;
        last = now;
    }
    m_log("WARN", "connection to " + target + " failed (policy " + policy + ", via " + outbound + "): " + reason);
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

bool ProxyEngine::routeAsksProgram(const MatchInput &input)
{
    std::shared_ptr<const PolicyTable> table;
    {
        std::lock_guard lock(m_routerMutex);
        if (m_router.mode() != Mode::Rule)
            return false;
        table = m_router.table();
    }
    const int first = table ? table->rules().firstProgramRule() : -1;
    if (first < 0)
        return false;
    // Without the program: a rule before the first PROCESS-NAME one decides alone.
    const auto outcome = table->rules().match(input);
    return outcome.index < 0 || outcome.needsLookup || first <= outcome.index;
}

asio::awaitable<void> ProxyEngine::nameProgram(MatchInput &input, const PeerSocket &peer)
{
    if (auto name = ProcessIndex::shared().known(peer.inode))
        input.process = std::move(*name);
    else if (routeAsksProgram(input))
        input.process = co_await processName(peer, m_options.programWait);
}

void ProxyEngine::nameWhenFound(const PeerSocket &peer, std::shared_ptr<Connection> connection)
{
    m_registry.expectProcess(connection);
    ProcessIndex::shared().request(peer, [weak = weak_from_this(), connection = std::move(connection)](const std::string &name) {
        if (const auto self = weak.lock())
            self->m_registry.setProcess(connection, name); // "" too: a close held for it goes
    });
}

struct ProxyEngine::EarlyName {
    std::mutex mutex;
    std::optional<std::string> answer;                    // came before a connection was registered
    std::vector<std::shared_ptr<Connection>> connections; // registered before the answer came
    std::function<void()> wake;                           // a refusal waiting for the answer
};

std::shared_ptr<ProxyEngine::EarlyName> ProxyEngine::askName(const PeerSocket &peer)
{
    auto early = std::make_shared<EarlyName>();
    ProcessIndex::shared().request(peer, [weak = weak_from_this(), early](const std::string &name) {
        std::vector<std::shared_ptr<Connection>> connections;
        std::function<void()> wake;
        {
            std::lock_guard lock(early->mutex);
            early->answer = name;
            connections.swap(early->connections);
            wake.swap(early->wake);
        }
        if (const auto self = weak.lock())
            for (const auto &connection : connections)
                self->m_registry.setProcess(connection, name);
        if (wake)
            wake();
    });
    return early;
}

asio::awaitable<void> ProxyEngine::awaitName(std::shared_ptr<EarlyName> early, std::chrono::milliseconds bound)
{
    if (!early)
        co_return;
    {
        std::lock_guard lock(early->mutex);
        if (early->answer)
            co_return; // named already: no timer
    }
    const auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, bound);
    bool answered = false;
    {
        std::lock_guard lock(early->mutex);
        answered = early->answer.has_value();
        // Cancelled on the waiter's own executor: the timer is not safe across threads.
        if (!answered)
            early->wake = [executor, weak = std::weak_ptr<asio::steady_timer>(timer)] {
                asio::post(executor, [weak] {
                    if (const auto t = weak.lock())
                        t->cancel();
                });
            };
    }
    if (answered)
        co_return;
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(early->mutex);
    early->wake = nullptr;
}

std::shared_ptr<Connection> ProxyEngine::openNamed(ConnectionInfo info, std::function<void()> closer,
                                                   const std::shared_ptr<EarlyName> &early)
{
    if (!early)
        return m_registry.open(std::move(info), std::move(closer));
    std::optional<std::string> answer;
    {
        std::lock_guard lock(early->mutex);
        answer = early->answer;
    }
    if (answer) {
        info.process = std::move(*answer);
        return m_registry.open(std::move(info), std::move(closer));
    }
    auto connection = m_registry.open(std::move(info), std::move(closer), true);
    {
        std::lock_guard lock(early->mutex);
        answer = early->answer; // came meanwhile
        if (!answer)
            early->connections.push_back(connection);
    }
    if (answer)
        m_registry.setProcess(connection, std::move(*answer));
    return connection;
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
    m_registry.setEventsWanted({});
    m_registry.setLinesWanted({});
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
    co_return json::object{{"target", text}, {"rule", decision.rule.str()}, {"policy", decision.policy.str()}, {"outbound", decision.resolution.outbound.str()}};
}

asio::awaitable<void> ProxyEngine::forward(std::unique_ptr<Stream> client, Target target, tcp::endpoint source, tcp::endpoint local,
                                      std::string firstBytes, std::shared_ptr<Reply> reply, std::string absoluteHead)
{
    auto self = shared_from_this();
    MatchInput input;
    input.target = target;
    input.source = source.address();
    input.inPort = local.port();
    // Every local client is named by its program (the records' sections per application): at
    // once when a scan has seen its socket, else found on the lookup pool. The route waits for
    // it only when a PROCESS-NAME rule must decide; the records get it when it is found.
    std::optional<PeerSocket> peer = reply->peer;
    if (!peer && reply->lookUpProcess)
        peer = tcpPeerSocket(source, local);
    std::shared_ptr<EarlyName> early = reply->early;
    if (peer && peer->inode != 0) {
        co_await nameProgram(input, *peer);
        if (input.process.empty() && !early)
            early = askName(*peer); // asked before the route: its lookup may take a while
    }
    auto decision = co_await decide(input);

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
    const auto connection = openNamed(info, [executor, weak = std::weak_ptr<Handles>(handles)] {
        asio::dispatch(executor, [weak] {
            if (auto h = weak.lock())
                h->closeAll();
        });
    }, early);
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

    // A refused client often ends as soon as it reads the refusal: its program is read while it
    // still waits for it (a short bound, also when names come slowly). A served one never waits.
    if (decision.resolution.reject) {
        co_await awaitName(early, m_options.refusalWaitsForName);
        try {
            co_await send(Reply::Outcome::Rejected, nullptr);
        } catch (...) {
        }
        co_return;
    }
    // Named, not a lambda inside the co_await: GCC 12 destroys such a temporary twice, and the
    // handles would lose a reference they still hold.
    std::function<bool()> closed = [handles] { return handles->closed; };
    // The route moves on: its hops (nodes, whose names may be megabytes) are not kept for the
    // connection's whole life.
    auto opened = co_await openUpstream(decision.policy, std::move(decision.resolution), target, std::move(firstBytes), std::move(absoluteHead),
                                        connection, std::move(closed));
    std::unique_ptr<Stream> upstream = std::move(opened.stream);
    const std::optional<ConnectError> failure = std::move(opened.failure);
    firstBytes = std::move(opened.firstBytes);
    info.chain = std::move(opened.route.chain);
    info.outbound = std::move(opened.route.outbound);
    opened.route = {};
    if (failure || handles->closed) {
        if (failure)
            logFailure(info.target, info.policy, info.outbound, failure->what());
        co_await awaitName(early, m_options.refusalWaitsForName);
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
    const auto end = co_await relayTunnel(*client, *upstream, connection->up, connection->down, m_options.relay);
    if (end != TunnelEnd::Finished && m_log) {
        // A silent tunnel can be anyone's doing: one line a minute is enough to tell.
        auto &warned = end == TunnelEnd::Silence ? m_idleTunnelsWarnedMs : m_silentTunnelsWarnedMs;
        const std::uint64_t now = nowMs();
        std::uint64_t last = warned.load(std::memory_order_relaxed);
        if ((last == 0 || now >= last + 60000) && warned.compare_exchange_strong(last, now)) {
            if (end == TunnelEnd::Silence)
                m_log("WARN", "tunnel to " + info.target + " closed: silent both ways for "
                                  + std::to_string(m_options.relay.silentClose.count() / 1000) + " s");
            else
                m_log("WARN", "half-closed tunnel to " + info.target + " closed: no reply for "
                                  + std::to_string(m_options.relay.halfCloseIdle.count() / 1000) + " s after the client finished sending");
        }
    }
}

} // namespace palvex::dataplane
