/*
 * Parses addresses, CIDRs, port ranges and connection targets, and matches targets against an
 * ordered rule list. The RuleMatcher constructor loads each referenced rule set or domain set once
 * through the loader and records one warning per unsupported type or missing set. It also notes
 * the first rule that needs the process name. evaluate answers Yes, No or NeedLookup, where
 * NeedLookup means an IP-based rule cannot decide until the host name is resolved. match stops at
 * the first Yes or NeedLookup and reports that index, so the caller can resolve and call again
 * from there with the address filled in. matchWithoutLookup never asks for resolution.
 */
#include "Rules.h"

#include "LineText.h"
#include "Text.h"

#include <algorithm>

namespace palvex::dataplane {
namespace ip = boost::asio::ip;

namespace {

std::optional<ip::address> parseAddress(std::string_view text)
{
    boost::system::error_code ec;
    auto address = ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

bool domainSuffix(const std::string &host, std::string_view suffix)
{
    if (suffix.empty())
        return false;
    if (host == suffix)
        return true;
    // A suffix matches only at a label boundary: "a.example.com" matches "example.com", but
    // "badexample.com" does not.
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0
           && host[host.size() - suffix.size() - 1] == '.';
}

std::string normalizeDomain(std::string_view text)
{
    // Example: " Example.COM.. " becomes "example.com".
    auto lower = asciiLower(trimSpaces(text));
    while (!lower.empty() && lower.back() == '.')
        lower.pop_back();
    return lower;
}

} // namespace

bool Cidr::contains(const ip::address &address) const
{
    // Addresses of different families never match, whatever the prefix.
    if (address.is_v4() != network.is_v4())
        return false;
    // Compares the first `prefix` bits a byte at a time, so host bits set in `network` do not
    // matter. Example: prefix 20 compares bytes 0 and 1 fully and byte 2 under mask 0xF0. A prefix
    // of 0 matches any address of the same family.
    auto compare = [this](const unsigned char *a, const unsigned char *b) {
        unsigned bits = prefix;
        for (std::size_t i = 0; bits > 0; ++i) {
            const unsigned take = std::min(bits, 8u);
            const unsigned char mask = static_cast<unsigned char>(0xFFu << (8 - take));
            if ((a[i] & mask) != (b[i] & mask))
                return false;
            bits -= take;
        }
        return true;
    };
    if (address.is_v4()) {
        const auto a = address.to_v4().to_bytes();
        const auto b = network.to_v4().to_bytes();
        return compare(a.data(), b.data());
    }
    const auto a = address.to_v6().to_bytes();
    const auto b = network.to_v6().to_bytes();
    return compare(a.data(), b.data());
}

std::optional<Cidr> parseCidr(std::string_view text)
{
    text = trimSpaces(text);
    const auto slash = text.find('/');
    boost::system::error_code ec;
    const auto address = ip::make_address(std::string(text.substr(0, slash)), ec);
    if (ec)
        return std::nullopt;
    const unsigned maxPrefix = address.is_v4() ? 32 : 128;
    unsigned prefix = maxPrefix;
    if (slash != std::string_view::npos) {
        const auto parsed = parseUnsigned(text.substr(slash + 1), maxPrefix);
        if (!parsed)
            return std::nullopt;
        prefix = unsigned(*parsed);
    }
    return Cidr{address, prefix};
}

std::optional<PortRange> parsePortRange(std::string_view text)
{
    text = trimSpaces(text);
    const auto dash = text.find('-');
    // "443" gives 443-443, and "1000-2000" gives that range. A range whose high end is below its
    // low end is refused.
    const auto low = parseUnsigned(text.substr(0, dash), 65535);
    if (!low)
        return std::nullopt;
    if (dash == std::string_view::npos)
        return PortRange{std::uint16_t(*low), std::uint16_t(*low)};
    const auto high = parseUnsigned(text.substr(dash + 1), 65535);
    if (!high || *high < *low)
        return std::nullopt;
    return PortRange{std::uint16_t(*low), std::uint16_t(*high)};
}

std::optional<Target> Target::parse(std::string_view text, std::uint16_t defaultPort)
{
    text = trimSpaces(text);
    Target target;
    target.port = defaultPort;
    std::string_view host = text;
    // A bracketed host may be followed only by ":port", as in "[::1]:8080". Anything else after
    // ']' refuses the text.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            const auto port = parseUnsigned(rest.substr(1), 65535);
            if (!port)
                return std::nullopt;
            target.port = std::uint16_t(*port);
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        const auto port = parseUnsigned(text.substr(colon + 1), 65535);
        if (!port)
            return std::nullopt;
        host = text.substr(0, colon);
        target.port = std::uint16_t(*port);
    }
    target.host = normalizeDomain(host);
    if (target.host.empty())
        return std::nullopt;
    target.literal = parseAddress(target.host);
    // A literal address is rewritten in its canonical form, so different spellings of one address
    // compare equal.
    if (target.literal)
        target.host = target.literal->to_string();
    return target;
}

bool isHostName(std::string_view name)
{
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    // The trailing root dot is ignored. The name must be 1 to 253 characters in labels of 1 to 63
    // letters, digits, hyphens or underscores, so "a..b" or ".a" is refused.
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++label > 63)
            return false;
    }
    return label > 0;
}

bool Target::addressable() const
{
    return literal.has_value() || isHostName(host);
}

std::string Target::text() const
{
    // A colon in the host can only come from an IPv6 literal, which needs brackets before the
    // port.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

RuleMatcher::RuleMatcher(std::vector<RuleLine> rules, const RuleSetLoader &loader, GeoIpSource geoip)
    : m_rules(std::move(rules))
    , m_geoip(std::move(geoip))
{
    m_texts.reserve(m_rules.size());
    for (const RuleLine &rule : m_rules)
        m_texts.emplace_back(refcore::toValidUtf8(rule.text())).validUtf8(); // known from now on
    std::set<std::string> warned;
    auto warnOnce = [&](const std::string &key, const std::string &text) {
        if (warned.insert(key).second)
            m_warnings.push_back(text);
    };
    // Walks every rule and its children, so a set named only inside an AND/OR/NOT is loaded too.
    // Warnings are keyed so each rule type or missing set is reported once.
    std::function<void(const RuleLine &)> visit = [&](const RuleLine &rule) {
        switch (rule.type) {
        case RuleType::GeoIp:
            if (!m_geoip.country)
                warnOnce("GEOIP", m_geoip.problem.empty() ? "no GeoIP database; GEOIP rules never match" : m_geoip.problem);
            break;
        case RuleType::Geosite:
        case RuleType::IpAsn:
        case RuleType::Protocol:
        case RuleType::UrlRegex:
            warnOnce(rule.typeText, "rule type " + rule.typeText + " is not evaluated by this core; such rules never match");
            break;
        case RuleType::RuleSet:
        case RuleType::DomainSet: {
            // A set is loaded once per name. A missing set is not stored, so a later reference
            // asks the loader again but does not warn again.
            if (m_sets.count(rule.value))
                break;
            const auto text = loader ? loader(rule.value) : std::nullopt;
            if (!text) {
                warnOnce("set:" + rule.value, "rule set " + rule.value + " is not available; its rule never matches");
                break;
            }
            RuleSet set;
            std::string_view rest = *text;
            while (!rest.empty()) {
                const auto end = rest.find('\n');
                auto line = trimSpaces(rest.substr(0, end));
                // Lines are split on '\n' with a trailing '\r' removed. Blank lines and lines
                // starting with '#', ';' or "//" are skipped.
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                if (!line.empty() && line.back() == '\r')
                    line = trimSpaces(line.substr(0, line.size() - 1));
                if (line.empty() || line.front() == '#' || line.front() == ';' || line.starts_with("//"))
                    continue;
                if (rule.type == RuleType::DomainSet) {
                    // A leading dot makes a suffix entry, which also matches the bare domain
                    // because domainSuffix accepts an exact match.
                    if (line.front() == '.')
                        set.suffixes.push_back(normalizeDomain(line.substr(1)));
                    else
                        set.exact.insert(normalizeDomain(line));
                    continue;
                }
                // A rule-set line is a rule without a policy.
                const auto fields = splitOutsideParens(line);
                const auto type = ruleTypeFromText(fields[0]);
                // Unknown types, FINAL and lines without a value are skipped.
                if (!type || *type == RuleType::Final || fields.size() < 2)
                    continue;
                RuleLine sub;
                sub.type = *type;
                sub.typeText = asciiUpper(fields[0]);
                sub.value = fields[1];
                sub.options.assign(fields.begin() + 2, fields.end());
                if (sub.type == RuleType::And || sub.type == RuleType::Or || sub.type == RuleType::Not
                    || sub.type == RuleType::RuleSet || sub.type == RuleType::DomainSet)
                    continue; // nested sets and logic inside sets are not supported
                set.rules.push_back(std::move(sub));
            }
            m_sets.emplace(rule.value, std::move(set));
            break;
        }
        default:
            break;
        }
        for (const auto &child : rule.children)
            visit(child);
    };
    for (const auto &rule : m_rules)
        visit(rule);
    // Finds the first top-level rule that consults the process name, directly, through a loaded
    // rule set or through nested children. It is -1 when none does.
    std::function<bool(const RuleLine &)> asksProgram = [&](const RuleLine &rule) {
        if (rule.type == RuleType::ProcessName)
            return true;
        if (rule.type == RuleType::RuleSet)
            if (const auto set = m_sets.find(rule.value); set != m_sets.end())
                for (const auto &sub : set->second.rules)
                    if (sub.type == RuleType::ProcessName)
                        return true;
        return std::any_of(rule.children.begin(), rule.children.end(), asksProgram);
    };
    const auto first = std::find_if(m_rules.begin(), m_rules.end(), asksProgram);
    m_firstProgramRule = first == m_rules.end() ? -1 : int(first - m_rules.begin());
}

RuleMatcher::Tri RuleMatcher::evaluate(const RuleLine &rule, const MatchInput &input, bool allowLookup) const
{
    const auto &host = input.target.host;
    const bool isName = !input.target.literal.has_value();
    auto yes = [](bool b) { return b ? Tri::Yes : Tri::No; };
    // An IP rule tests the literal target, then an address already resolved. Otherwise it asks for
    // a lookup only when lookups are allowed, none has been done and the rule has no no-resolve
    // option.
    auto ipRule = [&](auto &&test) -> Tri {
        if (input.target.literal)
            return yes(test(*input.target.literal));
        if (input.resolved)
            return yes(test(*input.resolved));
        if (allowLookup && !input.lookedUp && !rule.noResolve())
            return Tri::NeedLookup;
        return Tri::No;
    };
    switch (rule.type) {
    case RuleType::Domain:
        // Domain rules match only named targets, never literal addresses.
        return yes(isName && host == normalizeDomain(rule.value));
    case RuleType::DomainSuffix:
        return yes(isName && domainSuffix(host, normalizeDomain(rule.value)));
    case RuleType::DomainKeyword: {
        const auto keyword = normalizeDomain(rule.value);
        return yes(isName && !keyword.empty() && host.find(keyword) != std::string::npos);
    }
    case RuleType::IpCidr:
    case RuleType::IpCidr6: {
        const auto cidr = parseCidr(rule.value);
        return cidr ? ipRule([&](const ip::address &a) { return cidr->contains(a); }) : Tri::No;
    }
    case RuleType::SrcIp: {
        const auto cidr = parseCidr(rule.value);
        return yes(cidr && input.source && cidr->contains(*input.source));
    }
    case RuleType::DstPort: {
        const auto range = parsePortRange(rule.value);
        return yes(range && input.target.port >= range->low && input.target.port <= range->high);
    }
    case RuleType::InPort: {
        const auto range = parsePortRange(rule.value);
        return yes(range && input.inPort >= range->low && input.inPort <= range->high);
    }
    case RuleType::Network:
        return yes(equalsIgnoreCase(rule.value, input.network));
    case RuleType::ProcessName:
        return yes(!input.process.empty() && input.process == rule.value);
    case RuleType::RuleSet: {
        const auto it = m_sets.find(rule.value);
        if (it == m_sets.end())
            return Tri::No;
        bool needLookup = false;
        for (const auto &sub : it->second.rules) {
            // A no-resolve option on the RULE-SET rule turns off lookups for all its sub-rules. A
            // later Yes still wins over an earlier NeedLookup.
            const auto result = evaluate(sub, input, allowLookup && !rule.noResolve());
            if (result == Tri::Yes)
                return Tri::Yes;
            needLookup = needLookup || result == Tri::NeedLookup;
        }
        return needLookup ? Tri::NeedLookup : Tri::No;
    }
    case RuleType::DomainSet: {
        const auto it = m_sets.find(rule.value);
        if (it == m_sets.end() || !isName)
            return Tri::No;
        if (it->second.exact.count(host))
            return Tri::Yes;
        return yes(std::any_of(it->second.suffixes.begin(), it->second.suffixes.end(),
                               [&](const std::string &s) { return domainSuffix(host, s); }));
    }
    case RuleType::And: {
        bool needLookup = false;
        for (const auto &child : rule.children) {
            // Any No decides the AND even if another child needed a lookup. Otherwise an undecided
            // child leaves the whole AND undecided.
            const auto result = evaluate(child, input, allowLookup);
            if (result == Tri::No)
                return Tri::No;
            needLookup = needLookup || result == Tri::NeedLookup;
        }
        return needLookup ? Tri::NeedLookup : Tri::Yes;
    }
    case RuleType::Or: {
        bool needLookup = false;
        for (const auto &child : rule.children) {
            const auto result = evaluate(child, input, allowLookup);
            if (result == Tri::Yes)
                return Tri::Yes;
            needLookup = needLookup || result == Tri::NeedLookup;
        }
        return needLookup ? Tri::NeedLookup : Tri::No;
    }
    case RuleType::Not: {
        const auto result = evaluate(rule.children.at(0), input, allowLookup);
        // An undecided child stays undecided, since negating an unknown answer would decide it
        // wrongly either way.
        return result == Tri::NeedLookup ? result : yes(result == Tri::No);
    }
    case RuleType::Final:
        return Tri::Yes;
    case RuleType::GeoIp: {
        if (!m_geoip.country)
            return Tri::No;
        return ipRule([&](const ip::address &a) {
            const auto country = m_geoip.country(a);
            return country && equalsIgnoreCase(*country, rule.value);
        });
    }
    case RuleType::Geosite:
    case RuleType::IpAsn:
    case RuleType::Protocol:
    case RuleType::UrlRegex:
        return Tri::No;
    }
    return Tri::No;
}

RuleMatcher::Outcome RuleMatcher::match(const MatchInput &input, std::size_t from) const
{
    // Stops at a NeedLookup rule rather than skipping it, so a later rule cannot win before that
    // one has seen the resolved address. The caller passes that index back as `from`.
    for (std::size_t i = from; i < m_rules.size(); ++i) {
        const auto result = evaluate(m_rules[i], input, true);
        if (result == Tri::Yes)
            return {int(i), false};
        if (result == Tri::NeedLookup)
            return {int(i), true};
    }
    return {};
}

int RuleMatcher::matchWithoutLookup(const MatchInput &input) const
{
    // With lookups disallowed, IP rules on unresolved names answer No and are passed over. -1
    // means no rule matched.
    for (std::size_t i = 0; i < m_rules.size(); ++i)
        if (evaluate(m_rules[i], input, false) == Tri::Yes)
            return int(i);
    return -1;
}

} // namespace palvex::dataplane
