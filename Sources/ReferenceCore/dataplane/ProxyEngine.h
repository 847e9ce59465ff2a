// The data plane of a running core: listeners, routing of each connection, the connection
// registry, latency tests and the per-second traffic ticker.
#pragma once

#include "Connectors.h"
#include "IpInfo.h"
#include "DnsCache.h"
#include "IoThreads.h"
#include "PolicyTable.h"
#include "ProcessLookup.h"
#include "Registry.h"
#include "Relay.h"
#include "Router.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <utility>

namespace palvex::dataplane {

inline constexpr const char *kDefaultTestUrl = "http://www.example.com/generate_204";

// One answer of the probe test table: a latency or an error, after a delay.
struct ProbeFixtureEntry {
    std::optional<std::int64_t> latencyMs;
    std::string error;
    std::uint64_t delayMs = 0;
};
using ProbeFixture = std::map<std::string, ProbeFixtureEntry>;
// Reads {"<name>":{"latency_ms":n,"delay_ms":n}} / {"<name>":{"error":"…","delay_ms":n}}.
std::optional<ProbeFixture> readProbeFixture(const std::string &jsonText, std::string *error = nullptr);

// A name the core does not know, for node tests (404 "unknown policy") and group tests (404 "no such group").
class UnknownName : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How many proxy connections fit in `descriptorLimit` with `inUse` descriptors taken: each holds
// two (the client's and the upstream's), and a reserve stays free for the control API, the event
// streams, latency tests, lookups and files.
inline constexpr std::size_t kReservedDescriptors = 128;
std::size_t connectionBudget(std::size_t descriptorLimit, std::size_t inUse);

struct EngineOptions {
    static constexpr std::chrono::milliseconds kProbeTimeout{10000};
    static constexpr std::chrono::milliseconds kHandshakeTimeout{30000};
    static constexpr std::size_t kGroupTestParallelism = 8;

    ConnectOptions connect;
    RelayOptions relay;
    std::chrono::milliseconds probeTimeout = kProbeTimeout;
    std::chrono::milliseconds handshakeTimeout = kHandshakeTimeout; // client's request or SOCKS greeting
    std::size_t groupTestParallelism = kGroupTestParallelism;
    static constexpr std::chrono::milliseconds kUdpIdleTimeout{60000};
    std::chrono::milliseconds udpIdleTimeout = kUdpIdleTimeout; // a UDP session without datagrams ends
    // How long a route waits for the client's program when a PROCESS-NAME rule must decide it;
    // past it the route is decided without (the record still gets the name once found).
    static constexpr std::chrono::milliseconds kProgramWait{3000};
    std::chrono::milliseconds programWait = kProgramWait;
    // How long a closed connection's conn_close waits for a name still being looked up.
    std::chrono::milliseconds closeWaitsForName = Registry::kCloseWaitsForName;
    // How long a refusal waits for the client's program still being looked up (a short-lived
    // client ends as soon as it reads the refusal).
    static constexpr std::chrono::milliseconds kRefusalWaitsForName{50};
    std::chrono::milliseconds refusalWaitsForName = kRefusalWaitsForName;
    std::string defaultTestUrl = kDefaultTestUrl;
    std::optional<ProbeFixture> probeFixture;
    // Proxy connections held at once, accepted or captured (from accept to close); 0 = no bound.
    // Those beyond it are closed (captured ones reset) as they arrive.
    std::size_t maxConnections = 0;
    // Loops that run accepted connections, one loop each for its whole life; they must outlive
    // the engine's connections. Unset: each connection runs on a strand of the engine's executor.
    IoThreads *connectionLoops = nullptr;
    // Fallback groups' options are tested on each group's url and interval (a running core; a
    // one-off command's loop must be left to end).
    bool checkGroupHealth = false;
};

class ProxyEngine : public std::enable_shared_from_this<ProxyEngine> {
public:
    using EventSink = Registry::EventSink;
    using LogSink = std::function<void(const std::string &level, const std::string &message)>;
    // A connection line's message, valid UTF-8 already (its names were checked with the profile).
    using ConnectionLineSink = Registry::LogSink;
    using LineSink = std::function<void(const boost::json::object &line)>;

    static std::shared_ptr<ProxyEngine> create(asio::any_io_executor executor, EngineOptions options = {});
    ~ProxyEngine();

    // Events (conn_open, conn_close, traffic) and log lines (connection lines at INFO, rule warnings at WARN).
    // Connection lines go to `lines`, else to `log` at INFO.
    void setSinks(EventSink events, LogSink log, ConnectionLineSink lines = {});
    // Whether the connection events are read now (from any thread): unread, none is built.
    void setEventsWanted(std::function<bool()> wanted) { m_registry.setEventsWanted(std::move(wanted)); }
    void setLinesWanted(std::function<bool()> wanted) { m_registry.setLinesWanted(std::move(wanted)); }
    // Installs a new table (reload keeps selections whose group and option still exist).
    void setTable(std::shared_ptr<const PolicyTable> table);

    // Router state under the engine's lock.
    template<class F>
    auto withRouter(F &&f)
    {
        std::lock_guard lock(m_routerMutex);
        return f(m_router);
    }

    Registry &registry() { return m_registry; }
    DnsCache &dns() { return m_dns; }

    struct EarlyName;
    // A proxy connection's place in maxConnections, accepted or captured, held for its whole life.
    class Slot {
    public:
        Slot(std::atomic<std::size_t> &open, IoThreads::Lease place) : m_open(&open), m_place(std::move(place))
        {
            m_open->fetch_add(1, std::memory_order_relaxed);
        }
        Slot(Slot &&other) noexcept
            : peer(std::move(other.peer)), early(std::move(other.early)), m_open(std::exchange(other.m_open, nullptr)),
              m_place(std::move(other.m_place))
        {
        }
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;
        Slot &operator=(Slot &&) = delete;
        ~Slot()
        {
            if (m_open)
                m_open->fetch_sub(1, std::memory_order_relaxed);
        }

        std::optional<PeerSocket> peer; // the client's socket on this machine, when found
        std::shared_ptr<EarlyName> early; // its program, looked up from the accept on

    private:
        std::atomic<std::size_t> *m_open;
        IoThreads::Lease m_place; // the loop it runs on, when the engine has loops
    };
    // Takes over bound listeners. Connections run on the engine's loops (see EngineOptions).
    void serveHttp(tcp::acceptor acceptor);
    void serveSocks(tcp::acceptor acceptor);
    // A connection the TUN device captured: `client` is the program's side, `target` where it
    // was going (by name when it went to a fake address). Routed like a SOCKS5 request; the
    // owning process is always looked up. Runs on the client stream's executor, which should be
    // the slot's place's when the engine has loops (see captureLoop); the slot is held until it ends.
    void serveCaptured(std::unique_ptr<Stream> client, Target target, tcp::endpoint source, tcp::endpoint destination, Slot slot);
    // A captured connection's place in maxConnections, holding `place`; none when the engine
    // holds all it may (the caller resets the connection), counted and logged like a refused
    // accept.
    std::optional<Slot> admitCaptured(IoThreads::Lease place);
    // A loop for a captured connection's whole life, as accepted connections get; empty when the
    // engine has no loops.
    IoThreads::Lease captureLoop() { return m_options.connectionLoops ? m_options.connectionLoops->lease() : IoThreads::Lease(); }
    const EngineOptions &options() const { return m_options; }
    // This core's listener at `endpoint` ("127.0.0.1:6252"), if one is bound there.
    std::optional<std::string> ownListenerAt(const tcp::endpoint &endpoint);
    // Closes the listeners and closes every connection.
    void stop();

    // Rule-mode decision for a target ("host", "host:port", "[v6]:port"); looks the name up
    // when an IP rule needs it. Returns {"target","rule","policy","outbound"}.
    asio::awaitable<boost::json::object> route(std::string target);
    // The mode's decision for a connection; with `ruleModeOnly`, the answer to a route question:
    // the rules' decision, taking no load-balance turn.
    asio::awaitable<Decision> decide(MatchInput input, bool ruleModeOnly = false);

    // NodeTestResult for any policy name; throws UnknownName. `url` empty = the default.
    asio::awaitable<boost::json::object> testNode(std::string name, std::string url);
    // Streams one `result` line per option (completion order), then `complete`. Throws UnknownName.
    // With `emitComplete` false the stream ends without `complete` (a test hook).
    asio::awaitable<void> testGroup(std::string group, LineSink emit, bool emitComplete = true);
    // The test URL used for `name` when none is given.
    std::string testUrlFor(const std::string &name);

    struct Probe {
        bool ok = false;
        std::optional<std::uint64_t> connectMs;
        std::int64_t latencyMs = -1;
        std::optional<int> status;
        std::string error;
        std::string outbound;
    };
    // One measurement through `name`, bounded by the probe time-out; records nothing.
    asio::awaitable<Probe> probe(std::string name, std::string url);
    // The public address seen through `name` (a group followed to its leaf) over `family`.
    asio::awaitable<IpInfoAnswer> ipInfo(std::string name, int family, std::string lang, std::string serviceUrl);
    // The rule-mode decision without waiting: IP rules use only addresses already cached.
    Decision routeNow(const std::string &target);
    // Drops the sinks and the router's external state (the host is going away).
    void detach();
    // Whether a route for `input` must wait for the client's program: a PROCESS-NAME rule may
    // decide it (rule mode, none of the rules before it matches).
    bool routeAsksProgram(const MatchInput &input);
    // Sets `input.process` to the program holding `peer` when a scan has already seen it, else
    // waits for the lookup only when the route asks for it; empty means it comes later.
    asio::awaitable<void> nameProgram(MatchInput &input, const PeerSocket &peer);
    // Fills in the program holding `peer` in `connection`'s records once it is found.
    void nameWhenFound(const PeerSocket &peer, std::shared_ptr<Connection> connection);
    // A lookup of the program holding `peer`, begun before its connection is registered (at the
    // accept): a short-lived client must be read while it still runs, not after its handshake
    // and route.
    std::shared_ptr<EarlyName> askName(const PeerSocket &peer);
    // Registers a connection whose name `early` looks up (may be null): named at once when the
    // answer has come, else filled in when it comes (every request of a kept-alive client).
    std::shared_ptr<Connection> openNamed(ConnectionInfo info, std::function<void()> closer, const std::shared_ptr<EarlyName> &early);
    // Waits until `early` (may be null) has its answer, for at most `bound`.
    asio::awaitable<void> awaitName(std::shared_ptr<EarlyName> early, std::chrono::milliseconds bound);

private:
    ProxyEngine(asio::any_io_executor executor, EngineOptions options);
    asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, bool socks);
    // Whether a connection just accepted may stay; logs the start and end of a burst of refusals.
    bool admit();
    // Whether the client's user may use a loopback listener (its owner or root); a refusal is
    // logged once a minute per user.
    bool admitPeer(const std::optional<PeerSocket> &peer);
    // One WARN line for a connection that could not be opened, at most one a minute per target.
    void logFailure(const std::string &target, const std::string &policy, const std::string &outbound, const std::string &reason);
    asio::awaitable<void> handleHttp(tcp::socket socket, Slot slot);
    asio::awaitable<void> handleSocks(tcp::socket socket, Slot slot);
    struct Reply;
    struct UdpSession;
    // SOCKS5 UDP ASSOCIATE on `control`, until it closes; `announced` is the client's stated address.
    asio::awaitable<void> serveUdpAssociate(tcp::socket control, tcp::endpoint source, tcp::endpoint local,
                                            std::optional<asio::ip::udp::endpoint> announced, std::optional<PeerSocket> peer);
    asio::awaitable<void> forward(std::unique_ptr<Stream> client, Target target, tcp::endpoint source, tcp::endpoint local,
                                  std::string firstBytes, std::shared_ptr<Reply> reply, std::string absoluteHead = {});
    std::function<void(std::exception_ptr)> containFailure(const char *what);

    // Fallback groups (Fallback.cpp). The upstream of a connection: where the route fails at a
    // fallback group's option, the group takes its next option and the route is tried again.
    struct Upstream {
        std::unique_ptr<Stream> stream; // null on failure
        std::optional<ConnectError> failure;
        Resolution route;      // the route taken (or last tried)
        std::string firstBytes; // what the upstream gets first (an absolute-form head for an HTTP proxy as last hop)
    };
    asio::awaitable<Upstream> openUpstream(SharedText policy, Resolution route, Target target, std::string firstBytes,
                                           std::string absoluteHead, std::shared_ptr<Connection> connection,
                                           std::function<bool()> closed);
    // Starts the health checks of the fallback groups, if the table has any and they do not run.
    void watchGroupHealth();
    static asio::awaitable<void> checkGroupHealth(std::weak_ptr<ProxyEngine> weak);

    asio::any_io_executor m_executor;
    EngineOptions m_options;
    std::mutex m_routerMutex;
    Router m_router;
    Registry m_registry;
    DnsCache m_dns;
    LogSink m_log;
    std::set<std::string> m_loggedWarnings; // a table rebuilt after a refresh repeats none
    EventSink m_events;
    std::mutex m_listenerMutex;
    std::vector<std::shared_ptr<tcp::acceptor>> m_acceptors;
    bool m_stopped = false;
    std::atomic<std::size_t> m_openConnections{0};
    std::atomic<std::uint64_t> m_refusedConnections{0}; // in the current burst
    std::atomic<std::uint64_t> m_silentTunnelsWarnedMs{0}; // one warning a minute for half-closed tunnels
    std::atomic<std::uint64_t> m_idleTunnelsWarnedMs{0};   // and one for tunnels silent both ways
    std::mutex m_warnedMutex;
    std::map<std::uint32_t, std::uint64_t> m_refusedUsersWarnedMs; // uid → last warning
    std::map<std::string, std::uint64_t> m_failedTargetsWarnedMs;  // target → last warning
    bool m_uncheckedPeersWarned = false;
    std::mutex m_healthMutex;
    bool m_healthWatched = false; // a check of fallback groups' health runs
    std::map<std::string, std::chrono::steady_clock::time_point> m_healthDue; // fallback group → its next check
};

} // namespace palvex::dataplane
