// A small rtnetlink client: links, addresses, routes and policy rules, spoken directly over a
// NETLINK_ROUTE socket (the core never runs `ip`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palvex::tun {

// An IPv4 or IPv6 prefix.
struct Prefix {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};
    int length = 0;

    // "198.18.0.0/15", "fd00::/8", or a bare address (a host prefix). nullopt when malformed.
    static std::optional<Prefix> parse(const std::string &text);
    std::size_t size() const { return family == 2 /* AF_INET */ ? 4 : 16; }
    std::string text() const;
    bool contains(const std::uint8_t *address, int addressFamily) const;
    bool operator==(const Prefix &) const = default;
};

// One policy rule as the kernel lists it.
struct RuleInfo {
    int family = 0;
    std::uint32_t priority = 0;
    std::uint32_t table = 0;
    std::optional<std::uint32_t> fwmark;
    std::vector<std::uint8_t> message; // the whole message, to delete it as it is
};

// One route of a table as the kernel lists it.
struct RouteInfo {
    int family = 0;
    std::uint32_t table = 0;
    int type = 0;
    std::vector<std::uint8_t> message;
};

class Netlink {
public:
    // Throws std::system_error when the socket cannot be opened.
    Netlink();
    ~Netlink();
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;

    // Each returns 0 or a negative errno.
    int setLinkUp(int index, int mtu);
    int deleteLink(int index);
    int addAddress(int index, const Prefix &address);
    // A unicast route through `index`, or with index 0 a `throw` route (lookup goes on with the
    // next rule), in `table`.
    int addRoute(std::uint32_t table, const Prefix &destination, int index);
    // With `invert`, the rule applies to packets without that mark.
    int addRule(int family, std::uint32_t priority, std::uint32_t table, std::optional<std::uint32_t> fwmark, bool invert = false);

    std::vector<RuleInfo> rules(int family);
    std::vector<RouteInfo> routes(int family);
    int remove(const RuleInfo &rule);
    int remove(const RouteInfo &route);

private:
    int request(std::vector<std::uint8_t> message);
    std::vector<std::vector<std::uint8_t>> dump(std::uint16_t type, int family);
    int m_fd = -1;
    std::uint32_t m_sequence = 1;
};

} // namespace palvex::tun
