// The [Proxy], [Rule] and [Proxy Group] lines of a profile, parsed one line at a time.
// Each parser returns the value or the message that follows "line N: " in a check failure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace palvex::dataplane {

struct Failure {
    std::string message;
    bool operator==(const Failure &) const = default;
};

template<class T>
using Parsed = std::variant<T, Failure>;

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

// Types a check accepts; only some of them are forwarded (see Connectors.h).
bool isKnownProxyType(std::string_view lowerType);
Parsed<ProxyNode> parseProxyLine(std::string_view line, int lineNumber = 0);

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
Parsed<RuleLine> parseRuleLine(std::string_view line, int lineNumber = 0);

enum class GroupType { Select, UrlTest, Fallback, LoadBalance, Smart, Subnet, Ssid, Relay };
std::optional<GroupType> groupTypeFromText(std::string_view lowerText);
std::string groupTypeText(GroupType type);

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

Parsed<GroupLine> parseGroupLine(std::string_view line, int lineNumber = 0);

// "name = rest" split at the first '='; nullopt when there is no '=' or the name is empty.
std::optional<std::pair<std::string, std::string>> splitEntry(std::string_view line);

} // namespace palvex::dataplane
