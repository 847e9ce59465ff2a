// The data plane behind the running core's control side: the proxy engine, fed with the
// profile, selections, mode and global exit the control side keeps.
#include "DataPlane.h"
#include "Engine.h"

#include "ProfileBridge.h"
#include "ProxyEngine.h"

#include <boost/json/serialize.hpp>

#include <filesystem>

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

class ProxyDataPlane final : public DataPlane {
public:
    explicit ProxyDataPlane(Engine &engine) : m_engine(engine)
    {
        dp::EngineOptions options;
        options.defaultTestUrl = engine.defaultTestUrl();
        if (const auto ipv6 = engine.profile().general.values.find("ipv6"); ipv6 != engine.profile().general.values.end())
            options.connect.ipv6 = ipv6->second == "true" || ipv6->second == "1";
        options.maxConnections = connectionsThatFit();
        m_proxy = dp::ProxyEngine::create(engine.io().get_executor(), options);
        m_proxy->setSinks(
            [&engine](const std::string &name, const json::object &payload) { engine.events().publish(name, payload); },
            [&engine](const std::string &level, const std::string &message) {
                if (level == "WARN")
                    engine.log().warn(message);
                else if (level == "DEBUG")
                    engine.log().debug(message);
                else if (level == "ERROR")
                    engine.log().error(message);
                else
                    engine.log().info(message);
            });
        m_proxy->withRouter([&engine](dp::Router &router) {
            dp::Router::External external;
            external.current = [&engine](const dp::GroupLine &group) -> std::optional<std::string> {
                const GroupDef *def = engine.findGroup(group.name);
                if (!def)
                    return std::nullopt;
                return engine.selected(*def);
            };
            external.mode = [&engine] {
                switch (engine.mode()) {
                case Mode::Direct: return dp::Mode::Direct;
                case Mode::Global: return dp::Mode::Global;
                case Mode::Rule: return dp::Mode::Rule;
                }
                return dp::Mode::Rule;
            };
            external.globalExit = [&engine] { return engine.globalSelected(); };
            router.setExternal(std::move(external));
            return 0;
        });
        profileChanged();
    }

    ~ProxyDataPlane() override
    {
        m_proxy->stop();
        m_proxy->detach();
    }

    void start(std::optional<boost::asio::ip::tcp::acceptor> http, std::optional<boost::asio::ip::tcp::acceptor> socks5) override
    {
        if (http)
            m_proxy->serveHttp(std::move(*http));
        if (socks5)
            m_proxy->serveSocks(std::move(*socks5));
    }

    void stop() override { m_proxy->stop(); }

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
        // dns-server: comma-separated addresses for the resolver (port 53).
        std::vector<boost::asio::ip::udp::endpoint> servers;
        if (const auto it = m_engine.profile().general.values.find("dns-server"); it != m_engine.profile().general.values.end()) {
            std::string_view rest = it->second;
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                std::string item(rest.substr(0, comma));
                item.erase(0, item.find_first_not_of(" \t"));
                item.erase(item.find_last_not_of(" \t") + 1);
                boost::system::error_code ec;
                const auto address = boost::asio::ip::make_address(item, ec);
                if (!ec)
                    servers.emplace_back(address, 53);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        m_proxy->dns().setNameServers(std::move(servers));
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
        const auto o = m_proxy->registry().tick(dp::nowMs());
        TrafficSample sample;
        sample.up = o.at("up").to_number<std::uint64_t>();
        sample.down = o.at("down").to_number<std::uint64_t>();
        sample.policies = namedBytes(o.at("policies").as_array(), "policy");
        sample.totals = totalsFrom(o, "total_up", "total_down");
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

    bool close(std::uint64_t id) override { return m_proxy->registry().close(id); }
    void closeAll() override { m_proxy->registry().closeAll(); }

    std::vector<DnsEntry> dns() override
    {
        std::vector<DnsEntry> out;
        const auto entries = m_proxy->dns().entries(); // the loop must not run over a destroyed temporary
        for (const auto &value : entries.at("entries").as_array())
            out.push_back(DnsEntry::fromJson(value));
        return out;
    }
    std::int64_t flushDns() override { return m_proxy->dns().flush(); }

    std::optional<std::string> ownChoice(const std::string &group) override
    {
        // Only for groups the router decides itself: for the others it asks the engine back.
        return m_proxy->withRouter([&group](dp::Router &router) -> std::optional<std::string> {
            const auto *line = router.table() ? router.table()->group(group) : nullptr;
            if (!line || line->type != dp::GroupType::LoadBalance)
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
    Engine &m_engine;
    std::shared_ptr<dp::ProxyEngine> m_proxy;
};

} // namespace

std::unique_ptr<DataPlane> makeDataPlane(Engine &engine)
{
    return std::make_unique<ProxyDataPlane>(engine);
}

} // namespace refcore
