/*
 * Turns rule-type and group-type words into their enums and answers lookups on parsed proxy, rule
 * and group lines. Key and flag lookups ignore case, and the last of a repeated group field
 * counts.
 */
#include "ProfileLines.h"

#include "LineText.h"

#include <algorithm>
#include <array>

namespace palvex::dataplane {
namespace {

struct RuleTypeName {
    std::string_view text;
    RuleType type;
};

// Entries must be upper case, since lookup compares against upper-cased input. DST-PORT and
// DEST-PORT both give DstPort, so 21 types take 22 entries.
constexpr std::array<RuleTypeName, 22> kRuleTypes{{
    {"DOMAIN", RuleType::Domain},           {"DOMAIN-SUFFIX", RuleType::DomainSuffix},
    {"DOMAIN-KEYWORD", RuleType::DomainKeyword}, {"GEOSITE", RuleType::Geosite},
    {"IP-CIDR", RuleType::IpCidr},          {"IP-CIDR6", RuleType::IpCidr6},
    {"GEOIP", RuleType::GeoIp},             {"IP-ASN", RuleType::IpAsn},
    {"RULE-SET", RuleType::RuleSet},        {"DOMAIN-SET", RuleType::DomainSet},
    {"DST-PORT", RuleType::DstPort},        {"DEST-PORT", RuleType::DstPort},
    {"IN-PORT", RuleType::InPort},          {"SRC-IP", RuleType::SrcIp},
    {"PROTOCOL", RuleType::Protocol},       {"NETWORK", RuleType::Network},
    {"PROCESS-NAME", RuleType::ProcessName}, {"URL-REGEX", RuleType::UrlRegex},
    {"AND", RuleType::And},                 {"OR", RuleType::Or},
    {"NOT", RuleType::Not},                 {"FINAL", RuleType::Final},
}};

} // namespace

std::string ProxyNode::parameter(std::string_view key) const
{
    // The key is lowered to match the map's lower-case keys. A missing key and an empty value both
    // give "".
    const auto it = parameters.find(asciiLower(key));
    return it == parameters.end() ? std::string() : it->second;
}

bool ProxyNode::flag(std::string_view key) const
{
    // A missing key reads as false: "TRUE" or "1" gives true, while "yes" gives false.
    const auto value = asciiLower(parameter(key));
    return value == "true" || value == "1";
}

std::optional<RuleType> ruleTypeFromText(std::string_view text)
{
    const auto upper = asciiUpper(text);
    // A linear scan, so "dest-port" becomes DEST-PORT and matches RuleType::DstPort.
    for (const auto &entry : kRuleTypes)
        if (entry.text == upper)
            return entry.type;
    return std::nullopt;
}

std::string RuleLine::text() const
{
    // A final rule ignores typeText and value.
    return type == RuleType::Final ? std::string("FINAL") : typeText + "," + value;
}

bool RuleLine::noResolve() const
{
    return std::any_of(options.begin(), options.end(), [](const std::string &o) { return equalsIgnoreCase(o, "no-resolve"); });
}

// Comparison is exact, so the caller must lower the text first: "Select" gives nullopt.
std::optional<GroupType> groupTypeFromText(std::string_view lower)
{
    if (lower == "select") return GroupType::Select;
    if (lower == "url-test") return GroupType::UrlTest;
    if (lower == "fallback") return GroupType::Fallback;
    if (lower == "load-balance") return GroupType::LoadBalance;
    if (lower == "smart") return GroupType::Smart;
    if (lower == "subnet") return GroupType::Subnet;
    if (lower == "ssid") return GroupType::Ssid;
    if (lower == "relay") return GroupType::Relay;
    return std::nullopt;
}

std::optional<std::string> GroupLine::parameter(std::string_view key) const
{
    // Scanning backwards makes the last repeated key win: with interval=300 and then Interval=600,
    // the result is "600".
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (equalsIgnoreCase(it->first, key))
            return it->second;
    return std::nullopt;
}

} // namespace palvex::dataplane
