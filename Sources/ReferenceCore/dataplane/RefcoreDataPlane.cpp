// The data plane behind the running core's control side: the proxy engine, fed with the
// profile, selections, mode and global exit the control side keeps.
#include "BufferCache.h"
#include "DataPlane.h"
#include "Engine.h"

#include "ProcessIndex.h"
#include "ProfileBridge.h"
#include "ProxyEngine.h"
#include "Text.h"
#include "SocketMark.h"
#include "tun/Capture.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>

namespace refcore {
namespace {

namespace dp = palvex::dataplane;
namespace json = boost::json;

std::vector<NamedBytes> namedBytes(const json::array &list, std::string_view key)
{
    std::vector<NamedBytes> out;
    for (const auto &value : list) {
        const auto &o = value.as_object();
        out.push_back({std::string(o.at(key).as_string()), o.at("up").to_number<std::uint64_t>(), o.at("down").to_number<std::uint64_t>()});
    }
    return out;
}

TrafficTotals totalsFrom(const json::object &o, std::string_view up = "up", std::string_view down = "down")
{
    return {o.at(up).to_number<std::uint64_t>(), o.at(down).to_number<std::uint64_t>(), o.at("active").to_number<std::int64_t>()};
}

// Proxy connections must leave descriptors for the control API: the budget follows the limit
// the process runs under and what it holds already (listeners, files).
std::size_t connectionsThatFit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    std::error_code ec;
    std::size_t inUse = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++inUse;
    return dp::connectionBudget(std::size_t(limit.rlim_cur), inUse);
}

// Proxy connections run on their own threads, one per core up to 8 (PALVEX_THREADS overrides):
// the control API and the event streams never wait behind a transfer, nor a transfer behind them.
std::size_t dataPlaneThreads()
{
    if (const char *text = std::getenv("PALVEX_THREADS"); text && *text)
        if (const auto n = parseU64(text); n && *n >= 1)
            return std::size_t(std::min<std::uint64_t>(*n, 256));
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// What the router asks the control side, copied whenever it changes: connections on other
// threads read the copy, never the engine's own state.
struct RoutingView {
    // Groups whose option the control side keeps: shared, as a connection's route passes it on.
    std::map<std::string, dp::SharedText, std::less<>> selected;
    // The same by the group's line in the table the view was made from (held, so no line of a
    // later table can take an address of its lines): a connection's route finds its group's
    // option without comparing the group's name, which may be a megabyte.
    std::shared_ptr<const dp::PolicyTable> table;
    std::map<const dp::GroupLine *, dp::SharedText> selectedByLine;
    dp::Mode mode = dp::Mode::Rule;
    std::string globalExit;
};

dp::Mode planeMode(Mode mode)
{
    switch (mode) {
    case Mode::Direct: return dp::Mode::Direct;
    case Mode::Global: return dp::Mode::Global;
    case Mode::Rule: return dp::Mode::Rule;
    }
    return dp::Mode::Rule;
}

class ProxyDataPlane final : public DataPlane {
public:
    explicit ProxyDataPlane(Engine &engine) : m_engine(engine), m_pool(dataPlaneThreads())
    {
        dp::EngineOptions options;
        options.defaultTestUrl = engine.defaultTestUrl();
        if (const auto ipv6 = engine.profile().general.values.find("ipv6"); ipv6 != engine.profile().general.values.end())
            options.connect.ipv6 = ipv6->second == "true" || ipv6->second == "1";
        options.maxConnections = connectionsThatFit();
        options.connectionLoops = &m_connectionLoops;
        options.checkGroupHealth = true;
        if (const auto &idle = engine.hooks().halfCloseIdleMs; idle && *idle > 0)
            options.relay.halfCloseIdle = std::chrono::milliseconds(*idle);
        if (const auto &silent = engine.hooks().silentTunnelMs; silent && *silent > 0)
            options.relay.silentClose = std::chrono::milliseconds(*silent);
        if (const auto &wait = engine.hooks().closeNameWaitMs; wait && *wait >= 0)
            options.closeWaitsForName = std::chrono::milliseconds(*wait);
        if (const auto &wait = engine.hooks().refusalNameWaitMs; wait && *wait >= 0)
            options.refusalWaitsForName = std::chrono::milliseconds(*wait);
        m_proxy = dp::ProxyEngine::create(m_pool.get_executor(), options);
        // Events and log lines come from the connections' threads: the engine takes them on its own.
        auto io = engine.io().get_executor();
        m_proxy->setSinks(
            [&engine, io](const std::string &name, std::string payload) {
                boost::asio::post(io, [&engine, name, payload = std::move(payload)]() mutable {
                    engine.events().publishJson(name, std::move(payload));
                });
            },
            [&engine, io](const std::string &level, const std::string &message) {
                boost::asio::post(io, [&engine, level, message] {
                    if (level == "WARN")
                        engine.log().warn(message);
                    else if (level == "DEBUG")
                        engine.log().debug(message);
                    else if (level == "ERROR")
                        engine.log().error(message);
                    else
                        engine.log().info(message);
                });
            },
            [&engine, io](std::string line) {
                boost::asio::post(io, [&engine, line = std::move(line)] { engine.log().logValid(refcore::LogLevel::Info, line); });
            });
        m_proxy->setEventsWanted([&engine] { return engine.events().followed(); });
        // A line at a level the log does not write is not made: it carries the names whole.
        m_proxy->setLinesWanted([&engine] { return engine.log().writes(refcore::LogLevel::Info); });
        routingChanged();
        m_proxy->withRouter([this](dp::Router &router) {
            dp::Router::External external;
            external.current = [this](const dp::GroupLine &group) -> std::optional<dp::SharedText> {
                const auto view = routing();
                if (const auto line = view->selectedByLine.find(&group); line != view->selectedByLine.end())
                    return line->second;
                const auto it = view->selected.find(group.name); // a table the view was not made from
                if (it == view->selected.end())
                    return std::nullopt;
                return it->second;
            };
            external.mode = [this] { return routing()->mode; };
            external.globalExit = [this] { return routing()->globalExit; };
            router.setExternal(std::move(external));
            return 0;
        });
        profileChanged();
    }

    ~ProxyDataPlane() override
    {
        if (m_capture)
            m_capture->stop();
        m_proxy->stop();
        m_proxy->detach();
        m_connectionLoops.stop();
        m_pool.stop();
        m_pool.join();
    }

    void start(std::optional<boost::asio::ip::tcp::acceptor> http, std::optional<boost::asio::ip::tcp::acceptor> socks5) override
    {
        // The listeners were bound on the engine's loop; they accept on the data plane's threads.
        auto moved = [this](boost::asio::ip::tcp::acceptor &bound) {
            const auto protocol = bound.local_endpoint().protocol();
            return boost::asio::ip::tcp::acceptor(boost::asio::make_strand(m_pool), protocol, bound.release());
        };
        // Test hooks: failed questions to the kernel about peers, names held back.
        if (const auto &failing = m_engine.hooks().sockDiagFailSends; failing && *failing > 0)
            dp::failSocketDiagnosticsSends(*failing);
        if (const auto &gate = m_engine.hooks().processNameGate; gate && !gate->empty())
            dp::ProcessIndex::shared().holdUntil(*gate);
        if (const auto &delay = m_engine.hooks().processNameDelayMs; delay && *delay > 0)
            dp::ProcessIndex::shared().holdFor(std::chrono::milliseconds(*delay));
        if (http)
            m_proxy->serveHttp(moved(*http));
        if (socks5)
            m_proxy->serveSocks(moved(*socks5));
    }

    void routingChanged() override
    {
        auto view = std::make_shared<RoutingView>();
        // The table's own copies of the options: a connection's route then finds each by its copy
        // without reading it (an option may be a megabyte). Taken before the view's lock, which
        // the router's look-ups take inside their own.
        const auto table = m_proxy->withRouter([](dp::Router &router) { return router.table(); });
        for (const GroupDef *group : m_engine.orderedGroups())
            if (group->type != "load-balance" && group->type != "fallback" && group->type != "relay") { // the router's own choices
                const std::string option = m_engine.selected(*group);
                const dp::SharedText shared = table ? table->name(option) : dp::SharedText(option);
                view->selected.emplace(group->name, shared);
                if (const dp::GroupLine *line = table ? table->group(group->name) : nullptr)
                    view->selectedByLine.emplace(line, shared);
            }
        view->table = table;
        view->mode = planeMode(m_engine.mode());
        view->globalExit = m_engine.globalSelected();
        std::lock_guard lock(m_routingMutex);
        m_routing = std::move(view);
    }

    void stop() override
    {
        if (m_capture)
            m_capture->stop(); // rules and routes go first: the machine's traffic flows again
        m_proxy->stop();
    }

    std::optional<std::string> refusal(const refcore::Profile &profile, const std::string &path) override
    {
        std::vector<dp::LineError> errors;
        if (dp::tableFromProfile(profile, path, &errors))
            return std::nullopt;
        if (errors.empty())
            return std::string("routing table refused the profile");
        std::string message = errors.front().text();
        for (std::size_t i = 1; i < errors.size(); ++i)
            message += "\n" + errors[i].text();
        return message;
    }

    void profileChanged() override
    {
        std::vector<dp::LineError> errors;
        auto table = dp::tableFromProfile(m_engine.profile(), m_engine.profilePath(), &errors, &m_engine.subscriptions());
        if (!table) {
            m_engine.log().error("routing table not applied: " + (errors.empty() ? std::string("unknown problem") : errors.front().text()));
            return;
        }
        m_proxy->setTable(std::move(table));
        // dns-server: comma-separated addresses for the resolver: port 53 unless one is given
        // ("192.0.2.1:5353", "[2001:db8::1]:5353").
        std::vector<boost::asio::ip::udp::endpoint> servers;
        if (const auto it = m_engine.profile().general.values.find("dns-server"); it != m_engine.profile().general.values.end()) {
            std::string_view rest = it->second;
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                std::string item(rest.substr(0, comma));
                item.erase(0, item.find_first_not_of(" \t"));
                item.erase(item.find_last_not_of(" \t") + 1);
                boost::system::error_code ec;
                std::uint16_t port = 53;
                auto address = boost::asio::ip::make_address(item, ec);
                if (ec) {
                    const auto colon = item.rfind(':');
                    std::optional<std::uint64_t> portValue;
                    if (colon != std::string::npos)
                        portValue = parseU64(std::string_view(item).substr(colon + 1));
                    std::string host = colon == std::string::npos ? item : item.substr(0, colon);
                    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                        host = host.substr(1, host.size() - 2);
                    if (portValue && *portValue > 0 && *portValue <= 65535) {
                        ec = {};
                        address = boost::asio::ip::make_address(host, ec);
                        port = std::uint16_t(*portValue);
                    }
                }
                if (!ec)
                    servers.emplace_back(address, port);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        // Enhanced mode: the resolver's queries must carry the mark, so the core asks the
        // system's name servers itself, and never falls back to the system's resolver.
        const bool capturing = m_capture && m_capture->up();
        if (servers.empty() && capturing)
            servers = dp::systemNameServers();
        m_proxy->dns().setSystemFallback(!capturing);
        m_proxy->dns().setNameServers(std::move(servers));
        routingChanged();
    }

    void preload(const Fixture &fixture) override
    {
        json::array active, recent, dns;
        for (const auto &c : fixture.active)
            active.push_back(c.toJson());
        for (const auto &c : fixture.recent)
            recent.push_back(c.toJson());
        for (const auto &e : fixture.dns)
            dns.push_back(e.toJson());
        m_proxy->registry().addFixture(active, recent, fixture.traffic.up, fixture.traffic.down);
        m_proxy->dns().addFixture(dns);
    }

    TrafficTotals totals() override { return totalsFrom(m_proxy->registry().traffic()); }

    TrafficSample tick() override
    {
        if (const auto &step = m_engine.hooks().wallClockStepMs; step && *step > 0)
            dp::stepWallClock(std::uint64_t(*step));
        auto o = m_proxy->registry().tick(dp::nowMs(), std::chrono::steady_clock::now(), m_engine.events().followed());
        trimAfterBurst(std::size_t(o.active), m_proxy->registry().openedCount());
        dp::BufferCache::trim();
        TrafficSample sample;
        sample.up = o.up;
        sample.down = o.down;
        sample.policiesJson = std::move(o.policiesJson);
        sample.totals = {o.totalUp, o.totalDown, o.active};
        return sample;
    }

    TrafficStats stats() override
    {
        const auto o = m_proxy->registry().stats();
        TrafficStats stats;
        stats.totals = totalsFrom(o);
        stats.policies = namedBytes(o.at("policies").as_array(), "name");
        stats.nodes = namedBytes(o.at("nodes").as_array(), "name");
        for (const auto &value : o.at("history").as_array()) {
            const auto &p = value.as_object();
            stats.history.push_back({p.at("time_ms").to_number<std::uint64_t>(), p.at("up").to_number<std::uint64_t>(),
                                     p.at("down").to_number<std::uint64_t>(), namedBytes(p.at("policies").as_array(), "policy")});
        }
        return stats;
    }

    std::shared_ptr<const ListRecords> statsRecords() override
    {
        class Parts final : public ListRecords {
        public:
            explicit Parts(dp::StatsView view) : m_view(std::move(view)) {}
            std::size_t size() const override { return m_view.parts(); }
            bool append(std::string &out, std::size_t i) const override
            {
                m_view.appendPart(out, i);
                return true;
            }

        private:
            dp::StatsView m_view; // shares the names with the registry
        };
        return std::make_shared<Parts>(m_proxy->registry().statsView());
    }

    std::vector<ActiveConnection> active() override
    {
        std::vector<ActiveConnection> out;
        for (const auto &value : m_proxy->registry().active())
            out.push_back(ActiveConnection::fromJson(value));
        return out;
    }

    std::vector<ConnectionRecord> recent() override
    {
        std::vector<ConnectionRecord> out;
        for (const auto &value : m_proxy->registry().recent())
            out.push_back(ConnectionRecord::fromJson(value));
        return out;
    }

    std::shared_ptr<const ListRecords> recentRecords() override
    {
        class Records final : public ListRecords {
        public:
            Records(std::shared_ptr<dp::ProxyEngine> proxy) : m_proxy(std::move(proxy)), m_view(m_proxy->registry().recentView()) {}
            std::size_t size() const override { return m_view.fixture.size() + m_view.connections.size(); }
            bool append(std::string &out, std::size_t i) const override
            {
                if (i < m_view.fixture.size())
                    out += toValidUtf8(boost::json::serialize(ConnectionRecord::fromJson(m_view.fixture[i]).toJson()));
                else
                    m_proxy->registry().appendRecentText(out, *m_view.connections[i - m_view.fixture.size()]);
                return true;
            }

        private:
            std::shared_ptr<dp::ProxyEngine> m_proxy; // held while the records are written
            dp::Registry::RecentView m_view;
        };
        return std::make_shared<Records>(m_proxy);
    }

    std::shared_ptr<const ListRecords> activeRecords() override
    {
        class Records final : public ListRecords {
        public:
            Records(std::shared_ptr<dp::ProxyEngine> proxy) : m_proxy(std::move(proxy)), m_view(m_proxy->registry().activeView()) {}
            std::size_t size() const override { return m_view.size(); }
            bool append(std::string &out, std::size_t i) const override { return m_proxy->registry().appendActiveText(out, m_view[i]); }

        private:
            std::shared_ptr<dp::ProxyEngine> m_proxy; // held while the records are written
            std::vector<dp::ConnectionTable::Handle> m_view;
        };
        return std::make_shared<Records>(m_proxy);
    }

    bool close(std::uint64_t id) override { return m_proxy->registry().close(id); }
    void closeAll() override { m_proxy->registry().closeAll(); }

    std::vector<DnsEntry> dns() override
    {
        std::vector<DnsEntry> out;
        const auto entries = m_proxy->dns().entries(); // the loop must not run over a destroyed temporary
        for (const auto &value : entries.at("entries").as_array())
            out.push_back(DnsEntry::fromJson(value));
        // The device's own answers: names and the fake addresses they were given.
        if (m_capture)
            for (const auto &value : m_capture->dnsEntries())
                out.push_back(DnsEntry::fromJson(value));
        return out;
    }
    std::int64_t flushDns() override { return m_proxy->dns().flush() + (m_capture ? m_capture->flushDns() : 0); }

    std::optional<std::string> startCapture() override
    {
        const auto settings = palvex::tun::CaptureSettings::fromGeneral(m_engine.profile().general.values);
        for (const auto &warning : settings.warnings)
            m_engine.log().warn(warning);
        auto io = m_engine.io().get_executor();
        m_capture = std::make_unique<palvex::tun::Capture>(m_proxy, m_pool.get_executor(), [this, io](const std::string &message) {
            boost::asio::post(io, [this, message] { m_engine.log().warn(message); });
        });
        if (auto failure = m_capture->start(settings)) {
            m_capture.reset();
            return failure;
        }
        profileChanged(); // the resolver now asks its name servers over marked sockets only
        return std::nullopt;
    }

    bool captureUp() const override { return m_capture && m_capture->up(); }

    std::optional<std::string> ownChoice(const std::string &group) override
    {
        // Only for groups the router decides itself: for the others it asks the engine back.
        return m_proxy->withRouter([&group](dp::Router &router) -> std::optional<std::string> {
            const auto *line = router.table() ? router.table()->group(group) : nullptr;
            if (!line || (line->type != dp::GroupType::LoadBalance && line->type != dp::GroupType::Fallback))
                return std::nullopt;
            return router.selected(group);
        });
    }

    RouteDecision route(std::string_view target) override
    {
        const auto decision = m_proxy->routeNow(std::string(target));
        return {decision.rule, decision.policy, decision.resolution.outbound};
    }

    boost::asio::awaitable<ProbeOutcome> probe(std::string policy, std::string url) override
    {
        auto proxy = m_proxy;
        const auto result = co_await proxy->probe(policy, url);
        // What a test finds is what a fallback group chooses by: a failed option is passed over,
        // one that answers again is taken back.
        proxy->withRouter([&](dp::Router &router) {
            router.recordLatency(policy, result.ok ? dp::Latency {result.latencyMs, {}}
                                                   : dp::Latency {-1, result.error.empty() ? std::string("test failed") : result.error});
            return 0;
        });
        ProbeOutcome outcome;
        if (result.ok)
            outcome.latencyMs = result.latencyMs;
        outcome.connectMs = result.connectMs;
        if (result.status)
            outcome.httpStatus = *result.status;
        outcome.error = result.ok ? std::string() : (result.error.empty() ? std::string("test failed") : result.error);
        outcome.outbound = result.outbound;
        outcome.testUrl = url;
        co_return outcome;
    }

    boost::asio::awaitable<IpLookup> ipInfo(std::string policy, int family, std::string lang) override
    {
        auto proxy = m_proxy;
        auto answer = co_await proxy->ipInfo(policy, family, lang, dp::ipInfoServiceUrl());
        if (!answer.info)
            co_return IpLookup{std::nullopt, answer.error};
        co_return IpLookup{boost::json::value(std::move(*answer.info)), {}};
    }

private:
    std::shared_ptr<const RoutingView> routing() const
    {
        std::lock_guard lock(m_routingMutex);
        return m_routing;
    }

    // After a burst of connections has closed, the heap they used goes back to the system:
    // freed per-connection memory otherwise stays with the process (fragmented arenas). A burst
    // is many open at once, or many one after another (each with its own texts and events).
    void trimAfterBurst(std::size_t open, std::uint64_t opened)
    {
        constexpr std::size_t kBurst = 256;
        m_peakOpen = std::max(m_peakOpen, open);
        const bool manyAtOnce = m_peakOpen >= open + kBurst && open <= m_peakOpen / 2;
        const bool manyInTurn = opened >= m_openedAtTrim + kBurst && open < kBurst / 4;
        if (manyAtOnce || manyInTurn) {
            ::malloc_trim(0);
            m_peakOpen = open;
            m_openedAtTrim = opened;
        }
    }

    Engine &m_engine;
    // Listeners, list replies and captured connections.
    boost::asio::thread_pool m_pool;
    // Proxy connections, each on one loop. Destroyed before the pool: what their handlers still
    // hold (the engine, its listeners) may belong to the pool.
    dp::IoThreads m_connectionLoops{dataPlaneThreads()};
    std::shared_ptr<dp::ProxyEngine> m_proxy;
    mutable std::mutex m_routingMutex;
    std::shared_ptr<const RoutingView> m_routing = std::make_shared<RoutingView>();
    std::size_t m_peakOpen = 0;
    std::uint64_t m_openedAtTrim = 0;
    // Last: destroyed after the pool's threads, whose handlers may still reach the stack.
    std::unique_ptr<palvex::tun::Capture> m_capture;
};

} // namespace

std::unique_ptr<DataPlane> makeDataPlane(Engine &engine)
{
    return std::make_unique<ProxyDataPlane>(engine);
}

} // namespace refcore
