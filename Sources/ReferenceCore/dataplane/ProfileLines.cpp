#include "ProfileLines.h"

#include "LineText.h"
#include "Rules.h"

#include <algorithm>
#include <array>

namespace palvex::dataplane {
namespace {

Failure fail(std::string message) { return Failure{std::move(message)}; }

struct RuleTypeName {
    std::string_view text;
    RuleType type;
};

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

bool isLogical(RuleType type) { return type == RuleType::And || type == RuleType::Or || type == RuleType::Not; }

// Checks the value of the types whose value has a syntax of its own.
std::optional<Failure> checkRuleValue(const RuleLine &rule)
{
    switch (rule.type) {
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
    case RuleType::SrcIp:
        if (!parseCidr(rule.value))
            return fail(rule.typeText + " value \"" + rule.value + "\" is not an address range");
        break;
    case RuleType::DstPort:
    case RuleType::InPort:
        if (!parsePortRange(rule.value))
            return fail(rule.typeText + " value \"" + rule.value + "\" is not a port or port range");
        break;
    default:
        break;
    }
    return std::nullopt;
}

// "(TYPE,value[,option…])" inside a logical rule.
Parsed<RuleLine> parseSubRule(std::string_view text, int depth);

std::variant<std::vector<RuleLine>, Failure> parseChildren(std::string_view value, int depth)
{
    value = trimSpaces(value);
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
        return fail("logical rule needs sub-rules in parentheses: " + std::string(value));
    std::vector<RuleLine> children;
    for (const auto &part : splitOutsideParens(value.substr(1, value.size() - 2))) {
        auto child = parseSubRule(part, depth + 1);
        if (auto *failure = std::get_if<Failure>(&child))
            return *failure;
        children.push_back(std::get<RuleLine>(std::move(child)));
    }
    return children;
}

Parsed<RuleLine> finishRule(RuleLine rule, int depth)
{
    if (isLogical(rule.type)) {
        if (depth > 16)
            return fail("logical rules nested too deeply");
        auto children = parseChildren(rule.value, depth);
        if (auto *failure = std::get_if<Failure>(&children))
            return *failure;
        rule.children = std::get<std::vector<RuleLine>>(std::move(children));
        if (rule.children.empty() || (rule.type == RuleType::Not && rule.children.size() != 1))
            return fail(rule.typeText + " rule needs " + (rule.type == RuleType::Not ? "exactly one sub-rule" : "sub-rules"));
    } else if (auto failure = checkRuleValue(rule)) {
        return *failure;
    }
    return rule;
}

Parsed<RuleLine> parseSubRule(std::string_view text, int depth)
{
    text = trimSpaces(text);
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        return fail("sub-rule must be in parentheses: " + std::string(text));
    const auto fields = splitOutsideParens(text.substr(1, text.size() - 2));
    const auto type = ruleTypeFromText(fields.at(0));
    if (!type || *type == RuleType::Final)
        return fail("unknown rule type \"" + fields.at(0) + "\"");
    if (fields.size() < 2 || fields[1].empty())
        return fail("sub-rule " + fields[0] + " has no value");
    RuleLine rule;
    rule.type = *type;
    rule.typeText = asciiUpper(fields[0]);
    rule.value = fields[1];
    rule.options.assign(fields.begin() + 2, fields.end());
    return finishRule(std::move(rule), depth);
}

} // namespace

std::string ProxyNode::parameter(std::string_view key) const
{
    const auto it = parameters.find(asciiLower(key));
    return it == parameters.end() ? std::string() : it->second;
}

bool ProxyNode::flag(std::string_view key) const
{
    const auto value = asciiLower(parameter(key));
    return value == "true" || value == "1";
}

bool isKnownProxyType(std::string_view type)
{
    static constexpr std::array<std::string_view, 19> known{
        "direct", "reject", "http", "https", "socks5", "socks5-tls", "ss", "trojan", "vmess", "vless",
        "anytls", "hysteria2", "hy2", "tuic", "http2", "trust-tunnel", "trusttunnel", "masque", "snell",
    };
    return std::find(known.begin(), known.end(), type) != known.end();
}

std::optional<std::pair<std::string, std::string>> splitEntry(std::string_view line)
{
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const auto name = trimSpaces(line.substr(0, eq));
    if (name.empty())
        return std::nullopt;
    return std::pair{std::string(name), std::string(trimSpaces(line.substr(eq + 1)))};
}

Parsed<ProxyNode> parseProxyLine(std::string_view line, int lineNumber)
{
    const auto entry = splitEntry(line);
    if (!entry)
        return fail("malformed proxy line, expected \"<name> = <type>, <server>, <port>\"");
    ProxyNode node;
    node.name = entry->first;
    node.line = lineNumber;
    if (node.name == "DIRECT" || node.name == "REJECT")
        return fail("proxy name \"" + node.name + "\" is reserved");
    std::vector<std::string> positional;
    for (const auto &field : splitOutsideQuotes(entry->second)) {
        const auto eq = field.find('=');
        if (eq != std::string::npos && !positional.empty()) {
            const auto key = asciiLower(trimSpaces(std::string_view(field).substr(0, eq)));
            if (key.empty())
                return fail("malformed proxy parameter \"" + field + "\"");
            node.parameters[key] = unquote(trimSpaces(std::string_view(field).substr(eq + 1)));
        } else {
            positional.push_back(field);
        }
    }
    if (positional.empty())
        return fail("proxy \"" + node.name + "\" has no type");
    node.type = asciiLower(positional[0]);
    if (!isKnownProxyType(node.type))
        return fail("unknown proxy type \"" + positional[0] + "\"");
    if (node.type == "direct" || node.type == "reject") {
        if (positional.size() > 1)
            return fail("proxy type " + node.type + " takes no server");
        return node;
    }
    if (positional.size() != 3)
        return fail("proxy \"" + node.name + "\" needs a server and a port");
    std::string_view server = positional[1];
    if (server.size() >= 2 && server.front() == '[' && server.back() == ']')
        server = server.substr(1, server.size() - 2);
    if (server.empty() || server.find_first_of(" \t\"") != std::string_view::npos)
        return fail("proxy \"" + node.name + "\" has an invalid server \"" + positional[1] + "\"");
    node.server = std::string(server);
    const auto port = parseUnsigned(positional[2], 65535);
    if (!port || *port == 0)
        return fail("proxy \"" + node.name + "\" has an invalid port \"" + positional[2] + "\"");
    node.port = std::uint16_t(*port);
    return node;
}

std::optional<RuleType> ruleTypeFromText(std::string_view text)
{
    const auto upper = asciiUpper(text);
    for (const auto &entry : kRuleTypes)
        if (entry.text == upper)
            return entry.type;
    return std::nullopt;
}

std::string RuleLine::text() const
{
    return type == RuleType::Final ? std::string("FINAL") : typeText + "," + value;
}

bool RuleLine::noResolve() const
{
    return std::any_of(options.begin(), options.end(), [](const std::string &o) { return equalsIgnoreCase(o, "no-resolve"); });
}

Parsed<RuleLine> parseRuleLine(std::string_view line, int lineNumber)
{
    const auto fields = splitOutsideParens(trimSpaces(line));
    const auto type = ruleTypeFromText(fields.at(0));
    if (!type)
        return fail("unknown rule type \"" + fields.at(0) + "\"");
    RuleLine rule;
    rule.type = *type;
    rule.typeText = asciiUpper(fields[0]);
    rule.line = lineNumber;
    if (*type == RuleType::Final) {
        if (fields.size() < 2 || fields[1].empty())
            return fail("FINAL rule has no policy");
        rule.policy = fields[1];
        rule.options.assign(fields.begin() + 2, fields.end());
        return rule;
    }
    if (fields.size() < 3 || fields[1].empty() || fields[2].empty())
        return fail(rule.typeText + " rule needs a value and a policy");
    rule.value = fields[1];
    rule.policy = fields[2];
    rule.options.assign(fields.begin() + 3, fields.end());
    return finishRule(std::move(rule), 0);
}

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

std::string groupTypeText(GroupType type)
{
    switch (type) {
    case GroupType::Select: return "select";
    case GroupType::UrlTest: return "url-test";
    case GroupType::Fallback: return "fallback";
    case GroupType::LoadBalance: return "load-balance";
    case GroupType::Smart: return "smart";
    case GroupType::Subnet: return "subnet";
    case GroupType::Ssid: return "ssid";
    case GroupType::Relay: return "relay";
    }
    return "select";
}

std::optional<std::string> GroupLine::parameter(std::string_view key) const
{
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (equalsIgnoreCase(it->first, key))
            return it->second;
    return std::nullopt;
}

Parsed<GroupLine> parseGroupLine(std::string_view line, int lineNumber)
{
    const auto entry = splitEntry(line);
    if (!entry)
        return fail("malformed group line, expected \"<name> = <type>, <member>…\"");
    GroupLine group;
    group.name = entry->first;
    group.line = lineNumber;
    if (group.name == "DIRECT" || group.name == "REJECT")
        return fail("group name \"" + group.name + "\" is reserved");
    const auto fields = splitOutsideQuotes(entry->second);
    if (fields.empty())
        return fail("group \"" + group.name + "\" has no type");
    const auto type = groupTypeFromText(asciiLower(fields[0]));
    if (!type)
        return fail("unknown group type \"" + fields[0] + "\"");
    group.type = *type;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const auto &field = fields[i];
        const auto eq = field.find('=');
        if (eq == std::string::npos) {
            group.members.push_back(field);
            continue;
        }
        const auto key = trimSpaces(std::string_view(field).substr(0, eq));
        if (key.empty())
            return fail("malformed group parameter \"" + field + "\"");
        group.fields.emplace_back(std::string(key), unquote(trimSpaces(std::string_view(field).substr(eq + 1))));
        group.rawParameters.push_back(field);
    }
    return group;
}

} // namespace palvex::dataplane
