// Rule evaluation: the first rule that matches a connection decides its policy.
#pragma once

#include "GeoIp.h"
#include "ProfileLines.h"
#include "SharedText.h"

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace palvex::dataplane {

struct Cidr {
    boost::asio::ip::address network;
    unsigned prefix = 0;
    bool contains(const boost::asio::ip::address &address) const;
};
std::optional<Cidr> parseCidr(std::string_view text); // "10.0.0.0/8", "fc00::/7", a bare address

struct PortRange {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
};
std::optional<PortRange> parsePortRange(std::string_view text); // "443" or "8000-8080"

// A target as the rules see it.
struct Target {
    std::string host; // lower case, no brackets, no trailing dots
    std::uint16_t port = 0;
    std::optional<boost::asio::ip::address> literal; // host is an IP literal

    // "host:port", "[v6]:port", "v4", "[v6]", "host"; nullopt for an empty host or a bad port.
    static std::optional<Target> parse(std::string_view text, std::uint16_t defaultPort = 0);
    std::string text() const; // "host:port" with IPv6 in brackets
    // An IP literal or a DNS host name (dot-separated labels of ASCII letters, digits, '-' and
    // '_'): what a client may ask a listener for. Anything else would reach the rules, the
    // resolver and the connection line as a different text each.
    bool addressable() const;
};

bool isHostName(std::string_view name);

struct MatchInput {
    Target target;
    std::optional<boost::asio::ip::address> resolved; // the target's address, once looked up
    bool lookedUp = false;                              // a lookup was done (successful or not)
    std::optional<boost::asio::ip::address> source;
    std::uint16_t inPort = 0;
    std::string network = "tcp";
    std::string process;
};

// Text of a RULE-SET / DOMAIN-SET source, or nullopt when it is not available.
using RuleSetLoader = std::function<std::optional<std::string>(const std::string &source)>;

class RuleMatcher {
public:
    RuleMatcher() = default;
    RuleMatcher(std::vector<RuleLine> rules, const RuleSetLoader &loader = {}, GeoIpSource geoip = {});

    struct Outcome {
        int index = -1;      // matched rule, -1 for none
        bool needsLookup = false; // an IP rule without no-resolve was reached for a host name
    };
    // Evaluates from rule `from` on; stops at the first match or at the first rule that needs
    // the target's address while it has not been looked up.
    Outcome match(const MatchInput &input, std::size_t from = 0) const;
    // Evaluates ignoring the need for a lookup (IP rules simply miss on unresolved names).
    int matchWithoutLookup(const MatchInput &input) const;

    const std::vector<RuleLine> &rules() const { return m_rules; }
    // The first rule that asks for the client's program (PROCESS-NAME, also inside a logic rule
    // or a rule set); -1 when none does.
    int firstProgramRule() const { return m_firstProgramRule; }
    // Rule `index`'s text (valid UTF-8), shared by every connection it decides.
    const SharedText &ruleText(std::size_t index) const { return m_texts[index]; }
    // One text per rule type the core cannot evaluate, and per rule set it could not load.
    const std::vector<std::string> &warnings() const { return m_warnings; }

private:
    enum class Tri { No, Yes, NeedLookup };
    Tri evaluate(const RuleLine &rule, const MatchInput &input, bool allowLookup) const;

    struct RuleSet {
        std::vector<RuleLine> rules;
        std::set<std::string> exact;
        std::vector<std::string> suffixes; // ".example.com"
    };
    std::vector<RuleLine> m_rules;
    std::vector<SharedText> m_texts; // one per rule
    std::map<std::string, RuleSet> m_sets;
    std::vector<std::string> m_warnings;
    GeoIpSource m_geoip;
    int m_firstProgramRule = -1;
};

} // namespace palvex::dataplane
