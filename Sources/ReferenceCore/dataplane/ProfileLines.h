// The data plane's view of the [Proxy], [Rule] and [Proxy Group] lines. The control side parses
// and checks the profile (Profile.h); ProfileBridge turns its definitions into these.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvex::dataplane {

struct ProxyNode {
    std::string name;
    std::string type;   // lower case as written ("http", "socks5-tls", "ss", …)
    std::string server; // brackets of an IPv6 literal removed
    std::uint16_t port = 0;
    std::map<std::string, std::string> parameters; // key lower case, value unquoted
    int line = 0;

    std::string parameter(std::string_view key) const;
    bool flag(std::string_view key) const; // "true" or "1"
    bool operator==(const ProxyNode &) const = default;
};

// The nodes a route passes, in connection order: the policy table's own, held with the table (a
// node's name may be a megabyte; a route copies none).
using RouteHops = std::vector<std::shared_ptr<const ProxyNode>>;


enum class RuleType {
    Domain, DomainSuffix, DomainKeyword, Geosite, IpCidr, IpCidr6, GeoIp, IpAsn, RuleSet, DomainSet,
    DstPort, InPort, SrcIp, Protocol, Network, ProcessName, UrlRegex, And, Or, Not, Final,
};

struct RuleLine {
    RuleType type = RuleType::Final;
    std::string typeText;                 // upper case as named in rule texts (DEST-PORT stays DEST-PORT)
    std::string value;                    // as written
    std::string policy;                   // empty inside logical rules
    std::vector<std::string> options;     // as written ("no-resolve", …)
    std::vector<RuleLine> children;       // AND / OR / NOT
    int line = 0;

    // "DOMAIN-SUFFIX,example.com"; "FINAL" for a final rule.
    std::string text() const;
    bool noResolve() const;
    bool operator==(const RuleLine &) const = default;
};

std::optional<RuleType> ruleTypeFromText(std::string_view text);

enum class GroupType { Select, UrlTest, Fallback, LoadBalance, Smart, Subnet, Ssid, Relay };
std::optional<GroupType> groupTypeFromText(std::string_view lowerText);

struct GroupLine {
    std::string name;
    GroupType type = GroupType::Select;
    std::vector<std::string> members;
    // Every key=value field in order, key as written and value unquoted; for a repeated
    // key the last one counts in parameter().
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> rawParameters; // each "key=value" field exactly as written
    int line = 0;

    std::optional<std::string> parameter(std::string_view key) const; // key case-insensitive
    bool operator==(const GroupLine &) const = default;
};

} // namespace palvex::dataplane
