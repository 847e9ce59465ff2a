// The data plane used when the proxy engine is not built in: the listeners stay bound and close
// what they accept, counters stay zero, fixture connections of the test hook are served.
#include "DataPlane.h"

#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>

#include <arpa/inet.h>

namespace refcore {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The host part of a target: without ":port", without brackets and trailing dots, lower case.
std::string targetHost(std::string_view target)
{
    // "[2001:db8::1]:443" gives "2001:db8::1" and "Example.COM.:80" gives "example.com". A bare
    // "::1", having several colons, is kept whole, as is a host whose text after its single colon
    // is not all digits.
    std::string_view host = target;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        host = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        const auto port = host.substr(colon + 1);
        if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            host = host.substr(0, colon);
    }
    // Trailing dots are removed so "example.com." matches an "example.com" rule.
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return toLower(host);
}

// Returns false for anything that is not a dotted IPv4 address, so IP-CIDR never matches names or
// IPv6 hosts.
bool ipv4InCidr(const std::string &host, std::string_view cidr)
{
    in_addr addr {}, net {};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1)
        return false;
    const auto slash = cidr.find('/');
    const std::string base(cidr.substr(0, slash));
    // Without a slash the value is a single address (/32). A prefix above 32 or one that is not a
    // number fails.
    int bits = 32;
    if (slash != std::string_view::npos) {
        const auto b = parseU64(cidr.substr(slash + 1));
        if (!b || *b > 32)
            return false;
        bits = int(*b);
    }
    if (inet_pton(AF_INET, base.c_str(), &net) != 1)
        return false;
    // bits 0 is handled apart because shifting a 32-bit value by 32 is undefined. /24 gives
    // 0xFFFFFF00, comparing the first three octets.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (ntohl(addr.s_addr) & mask) == (ntohl(net.s_addr) & mask);
}

class NeutralDataPlane final : public DataPlane {
public:
    explicit NeutralDataPlane(Engine &engine)
        : m_engine(engine)
    {
    }

    void start(std::optional<tcp::acceptor> http, std::optional<tcp::acceptor> socks5) override
    {
        // Each given acceptor is moved to the heap so its address stays fixed for the reference
        // captured by acceptAndClose.
        for (auto *a : { &http, &socks5 })
            if (*a) {
                m_acceptors.push_back(std::make_unique<tcp::acceptor>(std::move(**a)));
                acceptAndClose(*m_acceptors.back());
            }
    }

    void stop() override
    {
        for (auto &a : m_acceptors) {
            boost::system::error_code ec;
            // Closing makes the pending accept complete with operation_aborted, which ends its
            // loop.
            a->close(ec);
        }
        // Connections are dropped here without connClose events, unlike in close and closeAll.
        m_active.clear();
    }

    void preload(const Fixture &fixture) override
    {
        // Keyed by id, so of two fixture connections with the same id the last one is kept.
        for (const auto &c : fixture.active)
            m_active[c.id] = c;
        m_recent = fixture.recent;
        m_dns = fixture.dns;
        m_totals.up = fixture.traffic.up;
        m_totals.down = fixture.traffic.down;
    }

    TrafficTotals totals() override
    {
        TrafficTotals t = m_totals;
        // active is the current number of fixture connections still open, not a preloaded count.
        t.active = std::int64_t(m_active.size());
        return t;
    }

    TrafficSample tick() override
    {
        TrafficSample s;
        s.totals = totals();
        return s;
    }

    TrafficStats stats() override
    {
        TrafficStats s;
        s.totals = totals();
        return s;
    }

    std::vector<ActiveConnection> active() override
    {
        std::vector<ActiveConnection> out;
        for (const auto &[id, c] : m_active)
            out.push_back(c);
        // Oldest first; equal start times are ordered by id.
        std::stable_sort(out.begin(), out.end(), [](const ActiveConnection &a, const ActiveConnection &b) {
            return a.startMs != b.startMs ? a.startMs < b.startMs : a.id < b.id;
        });
        return out;
    }

    std::vector<ConnectionRecord> recent() override { return m_recent; }

    bool close(std::uint64_t id) override
    {
        auto it = m_active.find(id);
        if (it == m_active.end())
            return false;
        // Copied before the erase, so the event still gets the connection's fields.
        const ActiveConnection c = it->second;
        m_active.erase(it);
        m_engine.events().connClose(c);
        return true;
    }

    void closeAll() override
    {
        // Taken in start order, so the close events fire in that order.
        auto all = active();
        m_active.clear();
        for (const auto &c : all)
            m_engine.events().connClose(c);
    }

    std::vector<DnsEntry> dns() override { return m_dns; }

    std::int64_t flushDns() override
    {
        const auto n = std::int64_t(m_dns.size());
        m_dns.clear();
        return n;
    }

    RouteDecision route(std::string_view target) override
    {
        // The five rule types every client can preview; the proxy engine evaluates the rest.
        const std::string host = targetHost(target);
        for (const RuleDef &r : m_engine.profile().rules) {
            const std::string value = toLower(r.value);
            bool match = false;
            // Rules are tried in profile order and the first match wins. FINAL matches anything,
            // so rules after it are never reached here.
            if (r.type == "FINAL")
                match = true;
            else if (r.type == "DOMAIN")
                match = host == value;
            else if (r.type == "DOMAIN-SUFFIX")
                match = host == value || (host.size() > value.size() && host.ends_with("." + value));
            else if (r.type == "DOMAIN-KEYWORD")
                match = !value.empty() && host.find(value) != std::string::npos;
            else if (r.type == "IP-CIDR")
                match = ipv4InCidr(host, r.value);
            if (match)
                return { r.text(), r.policy, m_engine.resolveLeaf(r.policy) };
        }
        // With no match and no FINAL rule, the defaults report FINAL with DIRECT as the policy and
        // outbound.
        return {};
    }

    asio::awaitable<ProbeOutcome> probe(std::string policy, std::string url) override
    {
        ProbeOutcome o;
        o.outbound = m_engine.resolveLeaf(policy);
        o.testUrl = url;
        o.error = "latency tests need the proxy engine, which this core was built without";
        co_return o;
    }

    asio::awaitable<IpLookup> ipInfo(std::string, int, std::string) override
    {
        co_return IpLookup { std::nullopt, "IP lookup needs the proxy engine, which this core was built without" };
    }

private:
    void acceptAndClose(tcp::acceptor &a)
    {
        a.async_accept([this, &a](boost::system::error_code ec, tcp::socket s) {
            // Stops once the acceptor is closed; any other result closes the socket and waits for
            // the next connection.
            if (ec == asio::error::operation_aborted || !a.is_open())
                return;
            boost::system::error_code ignored;
            s.close(ignored);
            acceptAndClose(a);
        });
    }

    Engine &m_engine;
    std::vector<std::unique_ptr<tcp::acceptor>> m_acceptors;
    std::map<std::uint64_t, ActiveConnection> m_active;
    std::vector<ConnectionRecord> m_recent;
    std::vector<DnsEntry> m_dns;
    TrafficTotals m_totals;
};

} // namespace

std::unique_ptr<DataPlane> makeNeutralDataPlane(Engine &engine)
{
    return std::make_unique<NeutralDataPlane>(engine);
}

} // namespace refcore
