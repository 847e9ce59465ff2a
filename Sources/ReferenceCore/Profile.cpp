/*
 * Parses an INI-style profile into a Profile of general settings, proxies, groups, subscriptions
 * and rules, collecting problems as line-numbered ProfileErrors rather than stopping at the first.
 * Parser::run splits the text into lines and makes one pass that fills the sections while
 * deferring rule lines. It then turns legacy subscription groups into subscriptions, checks names,
 * group references, cycles and route lengths, and only then parses rules, so groups and rules may
 * name policies defined further down. loadProfileFile reads a regular file, checks its encoding
 * and hands the text to parseProfile. It returns the profile only when no error was reported.
 */
#include "Profile.h"

#include "Text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace refcore {

namespace {

// Upper-case rule keywords accepted by rule(). The type is upper-cased before lookup, so case in
// the profile does not matter.
constexpr std::array kRuleTypes = {
    "DOMAIN", "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "GEOSITE", "IP-CIDR", "IP-CIDR6", "GEOIP", "IP-ASN",
    "RULE-SET", "DOMAIN-SET", "DST-PORT", "DEST-PORT", "IN-PORT", "SRC-IP", "PROTOCOL", "NETWORK",
    "PROCESS-NAME", "URL-REGEX", "AND", "OR", "NOT", "FINAL",
};

// Lower-case group types; group() lowers the written type before looking it up.
constexpr std::array kGroupTypes = {
    "select", "url-test", "fallback", "load-balance", "smart", "subnet", "ssid", "relay",
};

// Every type the add-node sheet can write, plus the built-in outbounds.
constexpr std::array kProxyTypes = {
    "direct", "reject", "http", "https", "socks5", "socks5-tls", "ss", "trojan", "vmess", "vless",
    "anytls", "hysteria2", "hy2",
};

// Group parameters that are not network conditions.
constexpr std::array kGroupKeys = {
    "default", "url", "interval", "tolerance", "policy-priority", "policy-path", "use", "node-filter",
    "import-groups", "update-interval", "policy-regex-filter", "user-agent", "timeout", "lazy",
    "hidden", "strategy", "evaluate-before-use",
};

// Linear search that compares each const char* entry with s through string_view equality, so
// contents are compared, not pointers.
template <class Array> bool contains(const Array &a, std::string_view s)
{
    return std::find(a.begin(), a.end(), s) != a.end();
}

// Wraps without escaping, so an embedded quote shows as written.
std::string quoted(std::string_view s)
{
    return "\"" + std::string(s) + "\"";
}

// Keeps the last match rather than the first, so a key written twice takes its later value.
// Returns null when the key is absent.
const std::string *findParam(const Params &params, std::string_view key)
{
    const std::string *found = nullptr;
    for (const auto &[k, v] : params)
        if (k == key)
            found = &v;
    return found;
}

// Only "true" or "1", in any case and after trimming, count as true. Anything else, "yes"
// included, is false.
bool parseBool(std::string_view v)
{
    const std::string l = toLower(trimSpaces(v));
    return l == "true" || l == "1";
}

bool isComment(std::string_view t)
{
    // Expects already-trimmed text. Blank lines count as comments, which also keeps callers from
    // reading front() of an empty view.
    return t.empty() || t.front() == '#' || t.front() == ';' || t.substr(0, 2) == "//";
}

// "a|b|c" -> {"a","b","c"}, trimmed, empties dropped.
std::vector<std::string> splitBars(std::string_view s)
{
    std::vector<std::string> out;
    for (const std::string &f : splitOutsideQuotes(s, '|'))
        if (!f.empty())
            out.push_back(f);
    return out;
}

} // namespace

bool isGroupSettingKey(std::string_view lowerKey)
{
    // Expects a key that the caller has already lower-cased.
    return contains(kGroupKeys, lowerKey);
}

bool isGroupType(std::string_view lowerType)
{
    return contains(kGroupTypes, lowerType);
}

// Accepts "port", "host:port" or "[v6]:port" and fills host, port and a canonical text form.
std::optional<Listener> parseListener(std::string_view value)
{
    value = trimSpaces(value);
    Listener l;
    std::string_view portText;
    // The port follows the last colon, so the colons inside a bracketed IPv6 host stay in the host
    // part.
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) {
        l.host = "127.0.0.1";
        portText = value;
    } else {
        std::string_view host = value.substr(0, colon);
        portText = value.substr(colon + 1);
        if (host.empty())
            return std::nullopt;
        if (host.front() == '[') {
            // "[]" has size 2 and is rejected. The brackets must enclose the whole host.
            if (host.size() < 3 || host.back() != ']')
                return std::nullopt;
            host = host.substr(1, host.size() - 2);
            // The address is only validated here; the stored host is the text between the
            // brackets.
            in6_addr a6;
            if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1)
                return std::nullopt;
        } else if (host.find(':') != std::string_view::npos || host.find(']') != std::string_view::npos
                   || host.find(' ') != std::string_view::npos) {
            return std::nullopt; // IPv6 must be bracketed
        }
        // Unbracketed hosts are kept as written and not resolved, so a name such as localhost
        // passes.
        l.host = std::string(host);
    }
    const auto port = parseU64(portText);
    // Zero and anything above 65535 are rejected before the narrowing cast below.
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    l.port = std::uint16_t(*port);
    l.text = (l.host.find(':') != std::string::npos ? "[" + l.host + "]" : l.host) + ":" + std::to_string(l.port);
    return l;
}

// Copies only those listed keys that the profile sets, so an unset key is absent from asWritten
// rather than empty. Also copies the parsed enhanced-mode flag.
RestartSettings General::restartSettings() const
{
    static constexpr std::array keys = {
        "api-listen", "http-listen", "socks5-listen", "tun-mtu", "fake-ip-range", "dns-server",
        "tun-included-routes", "tun-excluded-routes",
    };
    RestartSettings out;
    for (const char *k : keys)
        if (auto it = values.find(k); it != values.end())
            out.asWritten[k] = it->second;
    out.enhancedMode = enhancedMode;
    // networkExtension keeps its default unless enhanced-backend is set. Any value other than
    // "network-extension" then makes it false.
    if (auto it = values.find("enhanced-backend"); it != values.end())
        out.networkExtension = it->second == "network-extension";
    return out;
}

const std::string *ProxyDef::param(std::string_view key) const { return findParam(params, key); }
const std::string *GroupDef::param(std::string_view key) const { return findParam(params, key); }

// Lists members in order, then default, then, for subnet and ssid groups, the value of every
// parameter that is not a known group setting, since those map network conditions to policies.
// Duplicates are kept.
std::vector<std::string> GroupDef::referencedPolicies() const
{
    std::vector<std::string> out = members;
    if (const std::string *d = param("default"))
        out.push_back(*d);
    if (type == "subnet" || type == "ssid") {
        for (const auto &[k, v] : params)
            if (!contains(kGroupKeys, k))
                out.push_back(v);
    }
    return out;
}

// Returns the first proxy of that name. Duplicates are reported by checkNames, and lookups only
// ever see the first.
const ProxyDef *Profile::findProxy(std::string_view name) const
{
    for (const auto &p : proxies)
        if (p.name == name)
            return &p;
    return nullptr;
}

const GroupDef *Profile::findGroup(std::string_view name) const
{
    for (const auto &g : groups)
        if (g.name == name)
            return &g;
    return nullptr;
}

// A legacy subscription group and the subscription made from it share a name, but they sit in
// separate lists.
const SubscriptionDef *Profile::findSubscription(std::string_view name) const
{
    for (const auto &s : subscriptions)
        if (s.name == name)
            return &s;
    return nullptr;
}

// DIRECT and REJECT are always known. A node reference counts as known when its subscription
// exists; its node part is not looked up.
bool Profile::isKnownPolicy(std::string_view name) const
{
    if (name == "DIRECT" || name == "REJECT" || findProxy(name) || findGroup(name))
        return true;
    if (const auto ref = parseNodeReference(name))
        return findSubscription(ref->subscription) != nullptr;
    return false;
}

// Splits "@sub/node" at the first slash and percent-decodes each side. A node part starting with
// "group/" keeps that prefix and decodes only the rest, so "@a/group/b%2Fc" gives subscription "a"
// and node "group/b/c".
std::optional<NodeReference> parseNodeReference(std::string_view text)
{
    // Needs '@' plus at least one more character.
    if (text.size() < 2 || text.front() != '@')
        return std::nullopt;
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto sub = percentDecode(text.substr(1, slash - 1));
    // A failed decode or an empty subscription name rejects the whole reference.
    if (!sub || sub->empty())
        return std::nullopt;
    std::string_view rest = text.substr(slash + 1);
    std::string node;
    if (rest.substr(0, 6) == "group/") {
        auto g = percentDecode(rest.substr(6));
        if (!g)
            return std::nullopt;
        node = "group/" + *g;
    } else {
        auto n = percentDecode(rest);
        if (!n)
            return std::nullopt;
        node = *n;
    }
    return NodeReference { *sub, node };
}

std::string makeNodeReference(std::string_view subscription, std::string_view node)
{
    return "@" + encodeReferencePart(subscription) + "/" + encodeReferencePart(node);
}

// Compiles with the same flags as NodeFilter::compile, so a pattern accepted here also compiles
// there. The compiled code is freed at once.
std::optional<std::string> regexError(std::string_view pattern)
{
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    if (re) {
        pcre2_code_free(re);
        return std::nullopt;
    }
    // The message is limited to the 256-unit buffer. The offset counts code units, which are bytes
    // here, from the start of the pattern.
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return std::string(reinterpret_cast<const char *>(buf)) + " at offset " + std::to_string(offset);
}

namespace {

// Single-use. run fills m_profile and moves it out; errors are appended to the caller's vector,
// which run then sorts.
class Parser {
public:
    Parser(std::vector<ProfileError> &errors)
        : m_errors(errors)
    {
    }

    Profile run(std::string_view text)
    {
        m_profile.text = std::string(text);
        // These are views into the caller's text, as are those in m_ruleLines. Both are used only
        // inside run, while that text is alive.
        std::vector<std::pair<int, std::string_view>> lines;
        int number = 0;
        std::size_t start = 0;
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            // Strips the carriage return of CRLF line endings.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.emplace_back(++number, line);
            start = end + 1;
        }
        std::string section;
        // The first pass collects names, so references may point forward.
        for (auto [n, raw] : lines) {
            const std::string_view t = trimSpaces(raw);
            if (isComment(t))
                continue;
            // t is non-empty here because isComment treats empty as a comment. Section names are
            // case-sensitive, and lines before any header or under an unknown section are ignored.
            if (t.front() == '[' && t.back() == ']') {
                section = std::string(trimSpaces(t.substr(1, t.size() - 2)));
                continue;
            }
            if (section == "General")
                general(n, t);
            else if (section == "Proxy")
                proxy(n, t);
            else if (section == "Proxy Group")
                group(n, t);
            else if (section == "Rule")
                m_ruleLines.emplace_back(n, t);
            else if (section == "Subscription")
                subscription(n, t);
        }
        // Legacy subscription groups are subscriptions too, after the [Subscription] lines.
        for (const auto &g : m_profile.groups) {
            if (!g.isLegacySubscription())
                continue;
            SubscriptionDef s;
            s.name = g.name;
            // The dereference is unchecked, so this relies on isLegacySubscription holding only
            // for groups that carry policy-path.
            s.url = *g.param("policy-path");
            s.legacyGroup = true;
            s.importGroups = g.param("import-groups") && parseBool(*g.param("import-groups"));
            if (const std::string *r = g.param("policy-regex-filter"))
                s.regexFilter = *r;
            // An unparsable interval falls back to 86400 here, while checkGroup reports it as an
            // error for groups with policy-path.
            if (const std::string *u = g.param("update-interval"))
                s.updateInterval = parseU64(*u).value_or(86400);
            s.line = g.line;
            m_profile.subscriptions.push_back(s);
        }
        // Runs after legacy subscriptions exist so that later lookups see them. Those are not
        // claimed again, because their group already holds the name.
        checkNames();
        for (const auto &g : m_profile.groups)
            checkGroup(g);
        // Route lengths are measured only when no cycle was found, since their recursion assumes
        // an acyclic graph.
        if (!checkCycles())
            checkRouteLengths();
        // Rules are parsed last so their policies are checked against every proxy, group and
        // subscription.
        for (auto [n, t] : m_ruleLines) {
            if (auto r = rule(n, t, 0))
                m_profile.rules.push_back(std::move(*r));
        }
        // stable_sort keeps the report order within a line and puts errors from later checks back
        // into line order. It also sorts any errors the caller already had in the vector.
        std::stable_sort(m_errors.begin(), m_errors.end(),
                         [](const ProfileError &a, const ProfileError &b) { return a.line < b.line; });
        return std::move(m_profile);
    }

private:
    void error(int line, std::string message) { m_errors.push_back({ line, std::move(message) }); }

    // Every key=value is stored in values, including unknown or invalid ones. A listener that
    // fails to parse still overwrites its slot with nullopt after the error.
    void general(int n, std::string_view t)
    {
        const auto eq = t.find('=');
        if (eq == std::string_view::npos) {
            error(n, "expected \"key = value\" in [General]");
            return;
        }
        // Keys are case-insensitive; values keep their case.
        const std::string key = toLower(trimSpaces(t.substr(0, eq)));
        const std::string value(trimSpaces(t.substr(eq + 1)));
        General &g = m_profile.general;
        g.values[key] = value;
        if (key == "api-listen" || key == "http-listen" || key == "socks5-listen") {
            auto l = parseListener(value);
            if (!l)
                error(n, "invalid listener value " + quoted(value) + " for " + key);
            auto &slot = key == "api-listen" ? g.api : key == "http-listen" ? g.http : g.socks5;
            slot = l;
        } else if (key == "enhanced-mode") {
            // Exact match: only "true" or "1" as written turn it on, and any other value, "TRUE"
            // included, turns it off.
            g.enhancedMode = value == "true" || value == "1";
        } else if (key == "loglevel") {
            const std::string l = toLower(value);
            // An unrecognised level leaves loglevel untouched and records a warning, not an error,
            // so the profile still loads.
            if (l == "debug" || l == "info" || l == "warn" || l == "error")
                g.loglevel = l;
            else
                g.warnings.push_back("loglevel " + quoted(value) + " is not debug, info, warn or error; using info");
        } else {
            static constexpr std::array known = {
                "enhanced-backend", "ipv6", "tun-mtu", "fake-ip-range", "dns-server",
                "tun-included-routes", "tun-excluded-routes", "geoip-db",
            };
            if (!contains(known, key))
                // No "line N" here: the application reads that as a profile error.
                g.warnings.push_back("unknown [General] key " + quoted(key) + " ignored");
        }
    }

    // Splits at the first '=', so a name cannot contain '=' but the rest may. Without '=' both
    // parts are empty, which callers treat as malformed.
    static std::pair<std::string, std::string> nameAndRest(std::string_view t)
    {
        const auto eq = t.find('=');
        if (eq == std::string_view::npos)
            return {};
        return { std::string(trimSpaces(t.substr(0, eq))), std::string(trimSpaces(t.substr(eq + 1))) };
    }

    void proxy(int n, std::string_view t)
    {
        auto [name, rest] = nameAndRest(t);
        if (name.empty() || rest.empty()) {
            error(n, "malformed proxy line: expected \"<name> = <type>, <server>, <port>\"");
            return;
        }
        std::vector<std::string> fields;
        // Empty fields, such as those left by a trailing comma, are dropped before the type is
        // read.
        for (auto &f : splitOutsideQuotes(rest, ','))
            if (!f.empty())
                fields.push_back(std::move(f));
        if (fields.empty()) {
            error(n, "malformed proxy line: expected \"<name> = <type>, <server>, <port>\"");
            return;
        }
        ProxyDef p;
        p.name = name;
        p.line = n;
        // The type is case-insensitive; an unknown one drops the whole proxy line.
        p.type = toLower(fields[0]);
        if (!contains(kProxyTypes, p.type)) {
            error(n, "unknown proxy type " + quoted(fields[0]));
            return;
        }
        std::vector<std::string> positional;
        // Fields with '=' become parameters, in written order and with lower-cased keys; the rest
        // are positional. For "ss, host, 443, password=x" the positional fields are host and 443.
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const auto eq = fields[i].find('=');
            if (eq != std::string::npos)
                p.params.emplace_back(toLower(trimSpaces(std::string_view(fields[i]).substr(0, eq))),
                                      unquote(trimSpaces(std::string_view(fields[i]).substr(eq + 1)), true));
            else
                positional.push_back(fields[i]);
        }
        // Built-in types take no server or port, and any positional fields they have are ignored.
        const bool builtin = p.type == "direct" || p.type == "reject";
        if (!builtin) {
            if (positional.size() != 2) {
                error(n, "malformed proxy line: expected server and port for " + quoted(name));
                return;
            }
            p.server = positional[0];
            // A bracketed IPv6 server is stored without brackets, while "[]" (size 2) is kept as
            // is.
            if (p.server.size() > 2 && p.server.front() == '[' && p.server.back() == ']')
                p.server = p.server.substr(1, p.server.size() - 2);
            const auto port = parseU64(positional[1]);
            if (!port || *port < 1 || *port > 65535) {
                error(n, "invalid proxy parameter: port " + quoted(positional[1]));
                return;
            }
            p.port = std::uint16_t(*port);
        }
        m_profile.proxies.push_back(std::move(p));
    }

    void group(int n, std::string_view t)
    {
        auto [name, rest] = nameAndRest(t);
        if (name.empty() || rest.empty()) {
            error(n, "malformed group line: expected \"<name> = <type>, …\"");
            return;
        }
        const auto fields = splitOutsideQuotes(rest, ',');
        GroupDef g;
        g.name = name;
        g.line = n;
        // The group type is case-insensitive; an unknown one drops the whole group.
        g.type = toLower(fields.at(0));
        if (!contains(kGroupTypes, g.type)) {
            error(n, "unknown group type " + quoted(fields[0]));
            return;
        }
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const std::string &f = fields[i];
            if (f.empty())
                continue;
            const auto eq = f.find('=');
            // Bare fields are members, kept in order. They are not deduplicated here; only relay
            // groups are checked for repeats later.
            if (eq == std::string::npos) {
                g.members.push_back(f);
                continue;
            }
            std::string key(trimSpaces(std::string_view(f).substr(0, eq)));
            // Only recognised setting keys are lower-cased. Other keys, the conditions of subnet
            // and ssid groups, keep their case.
            if (contains(kGroupKeys, toLower(key)))
                key = toLower(key);
            g.params.emplace_back(key, unquote(trimSpaces(std::string_view(f).substr(eq + 1))));
            // rawParams keeps each parameter field exactly as written, alongside the split form in
            // params.
            g.rawParams.push_back(f);
        }
        m_profile.groups.push_back(std::move(g));
    }

    // Unknown keys and fields without '=' are ignored silently. A repeated key takes its later
    // value.
    void subscription(int n, std::string_view t)
    {
        auto [name, rest] = nameAndRest(t);
        if (name.empty()) {
            error(n, "malformed subscription line");
            return;
        }
        SubscriptionDef s;
        s.name = name;
        s.line = n;
        bool hasPath = false;
        for (const std::string &f : splitOutsideQuotes(rest, ',')) {
            const auto eq = f.find('=');
            if (f.empty() || eq == std::string::npos)
                continue;
            const std::string key = toLower(trimSpaces(std::string_view(f).substr(0, eq)));
            const std::string value = unquote(trimSpaces(std::string_view(f).substr(eq + 1)));
            if (key == "policy-path")
                s.url = value, hasPath = true;
            else if (key == "update-interval")
                s.updateInterval = parseU64(value).value_or(86400);
            else if (key == "policy-regex-filter")
                s.regexFilter = value;
            else if (key == "user-agent")
                s.userAgent = value;
            else if (key == "import-groups")
                s.importGroups = parseBool(value);
        }
        // A missing or empty policy-path drops the subscription after reporting it.
        if (!hasPath || s.url.empty()) {
            error(n, "subscription " + quoted(name) + " has no policy-path");
            return;
        }
        // An invalid filter is reported, but the subscription is still added so that references to
        // it resolve.
        if (!s.regexFilter.empty())
            if (auto e = regexError(s.regexFilter))
                error(n, "invalid regular expression in policy-regex-filter: " + *e);
        m_profile.subscriptions.push_back(std::move(s));
    }

    // DIRECT and REJECT are claimed first, so no proxy, group or subscription may reuse them. The
    // order of claims decides the reported line: a group named like an earlier proxy is flagged at
    // the group's line.
    void checkNames()
    {
        std::set<std::string> seen { "DIRECT", "REJECT" };
        auto claim = [&](const std::string &name, int line) {
            if (!seen.insert(name).second)
                error(line, "duplicate policy name " + quoted(name));
        };
        for (const auto &p : m_profile.proxies)
            claim(p.name, p.line);
        for (const auto &g : m_profile.groups)
            claim(g.name, g.line);
        for (const auto &s : m_profile.subscriptions)
            if (!s.legacyGroup)
                claim(s.name, s.line);
    }

    void checkPolicy(int line, const std::string &name)
    {
        if (!m_profile.isKnownPolicy(name))
            error(line, "unknown policy " + quoted(name));
    }

    // Reports every problem of one group at the group's own line instead of stopping at the first.
    void checkGroup(const GroupDef &g)
    {
        for (const std::string &m : g.referencedPolicies())
            checkPolicy(g.line, m);
        // use lists subscription names separated by '|', e.g. "a|b".
        if (const std::string *use = g.param("use")) {
            for (const std::string &s : splitBars(*use))
                if (!m_profile.findSubscription(s))
                    error(g.line, "unknown subscription " + quoted(s));
        }
        for (const char *key : { "node-filter", "policy-regex-filter" })
            if (const std::string *re = g.param(key))
                if (auto e = regexError(*re))
                    error(g.line, std::string("invalid regular expression in ") + key + ": " + *e);
        if (g.type == "relay") {
            // Sixteen members is allowed; seventeen is an error.
            if (g.members.size() > 16)
                error(g.line, "relay group " + quoted(g.name) + " has more than 16 members");
            std::set<std::string> seen;
            for (const std::string &m : g.members)
                if (!seen.insert(m).second)
                    error(g.line, "relay group " + quoted(g.name) + " repeats member " + quoted(m));
            if (g.param("use") || g.param("policy-path"))
                error(g.line, "relay group " + quoted(g.name) + " cannot take use or policy-path");
        }
        // update-interval is validated only for groups that fetch from policy-path.
        if (g.param("policy-path"))
            if (const std::string *r = g.param("update-interval"); r && !parseU64(*r))
                error(g.line, "invalid update-interval " + quoted(*r));
    }

    // True when some group reaches itself.
    bool checkCycles()
    {
        bool found = false;
        // A group may not reach itself through its members.
        std::map<std::string, int> state; // 1 visiting, 2 done
        // Depth-first search with marks. Meeting a group still marked 1 means the path has come
        // back to a group on the current path.
        std::function<bool(const GroupDef &)> visit = [&](const GroupDef &g) {
            int &s = state[g.name];
            if (s == 1)
                return true;
            if (s == 2)
                return false;
            s = 1;
            for (const std::string &m : g.referencedPolicies())
                if (const GroupDef *child = m_profile.findGroup(m); child && visit(*child))
                    return true;
            state[g.name] = 2;
            return false;
        };
        for (const auto &g : m_profile.groups) {
            // The marks are reset for each starting group, so each group that can reach a cycle is
            // reported at its own line, and shared subgroups are revisited.
            state.clear();
            if (visit(g)) {
                error(g.line, "group " + quoted(g.name) + " contains itself");
                found = true;
            }
        }
        return found;
    }

    // The most policies a connection through each group can pass: a relay group adds up its
    // members' routes, any other group takes its longest option. Memoised, so relays of relays
    // cost one visit per group; groups are known to be acyclic here.
    void checkRouteLengths()
    {
        std::map<std::string, std::size_t, std::less<>> memo;
        // Past the limit the exact length no longer matters, which also bounds the recursion.
        std::function<std::size_t(const GroupDef &, std::size_t)> length = [&](const GroupDef &g, std::size_t depth) {
            if (const auto it = memo.find(g.name); it != memo.end())
                return it->second;
            // The group itself counts as one hop.
            std::size_t total = 1;
            // Past this depth the result is already over the limit, so it returns limit+1 without
            // memoising it.
            if (depth > kMaxRouteLength)
                return kMaxRouteLength + 1;
            for (const std::string &m : g.referencedPolicies()) {
                const GroupDef *child = m_profile.findGroup(m);
                // A member that is not a group, such as a proxy, DIRECT or a node reference,
                // counts as one hop.
                const std::size_t part = child ? length(*child, depth + 1) : 1;
                // A relay over proxies A and B gives 1+1+1 = 3. A select group over that relay
                // gives max(1, 3+1) = 4.
                total = g.type == "relay" ? total + part : std::max(total, part + 1);
                // Capping at limit+1 keeps sums bounded while still marking the group as over the
                // limit.
                total = std::min(total, kMaxRouteLength + 1);
            }
            memo.emplace(g.name, total);
            return total;
        };
        for (const auto &g : m_profile.groups)
            if (length(g, 0) > kMaxRouteLength)
                error(g.line, "group " + quoted(g.name) + " routes a connection through more than "
                                  + std::to_string(kMaxRouteLength) + " policies");
    }

    // `depth` 0 is a whole rule line, deeper ones are the parts of a logical rule.
    std::optional<RuleDef> rule(int n, std::string_view t, int depth)
    {
        const bool nested = depth > 0;
        // Commas inside parentheses stay in one field, so "AND,((DOMAIN,a),(DST-PORT,443)),P"
        // yields the type, the parenthesised value and the policy.
        const auto fields = splitOutsideParens(t);
        RuleDef r;
        r.line = n;
        r.type = toUpper(fields.at(0));
        if (!contains(kRuleTypes, r.type)) {
            error(n, "unknown rule type " + quoted(fields[0]));
            return std::nullopt;
        }
        std::size_t next;
        // FINAL has no value, so its policy is field 1. Every other type needs a value, which puts
        // the policy in field 2.
        if (r.type == "FINAL") {
            next = 1;
        } else {
            if (fields.size() < 2 || fields[1].empty()) {
                error(n, "rule " + r.type + " needs a value");
                return std::nullopt;
            }
            r.value = fields[1];
            next = 2;
        }
        // Only a whole line carries a policy and options. Nested parts are conditions only, and
        // any extra fields they carry are ignored.
        if (!nested) {
            if (fields.size() <= next || fields[next].empty()) {
                error(n, "rule " + r.text() + " names no policy");
                return std::nullopt;
            }
            r.policy = fields[next];
            checkPolicy(n, r.policy);
            // The options are all the fields after the policy.
            r.options.assign(fields.begin() + std::ptrdiff_t(next) + 1, fields.end());
        }
        if (r.type == "AND" || r.type == "OR" || r.type == "NOT") {
            std::string_view v = r.value;
            if (v.size() < 2 || v.front() != '(' || v.back() != ')') {
                error(n, "logical rule needs a parenthesised list of rules");
                return std::nullopt;
            }
            // Checked before the parts are split, so a deep line costs one split per level allowed.
            if (depth >= kMaxRuleNesting) {
                error(n, "logical rules nest more than " + std::to_string(kMaxRuleNesting) + " levels deep");
                return std::nullopt;
            }
            // Each part must itself be parenthesised, and its inner text is parsed as a rule one
            // level deeper. The value "((DOMAIN,a),(DST-PORT,443))" gives the parts "(DOMAIN,a)"
            // and "(DST-PORT,443)".
            for (const std::string &sub : splitOutsideParens(v.substr(1, v.size() - 2))) {
                std::string_view s = sub;
                if (s.size() < 2 || s.front() != '(' || s.back() != ')') {
                    error(n, "logical rule needs a parenthesised list of rules");
                    return std::nullopt;
                }
                auto child = rule(n, trimSpaces(s.substr(1, s.size() - 2)), depth + 1);
                // A bad part fails the whole logical rule; its own error has already been
                // reported.
                if (!child)
                    return std::nullopt;
                r.subRules.push_back(std::move(*child));
            }
            // AND and OR need at least one part, and NOT exactly one.
            if (r.subRules.empty() || (r.type == "NOT" && r.subRules.size() != 1)) {
                error(n, "logical rule " + r.type + " has a wrong number of rules");
                return std::nullopt;
            }
        }
        return r;
    }

    // Refers to the caller's vector, which must outlive the Parser.
    std::vector<ProfileError> &m_errors;
    Profile m_profile;
    std::vector<std::pair<int, std::string_view>> m_ruleLines;
};

} // namespace

// Errors are appended to errors, and the returned profile is filled even when some were reported.
Profile parseProfile(std::string_view text, std::vector<ProfileError> &errors)
{
    Parser parser(errors);
    return parser.run(text);
}

LoadedProfile loadProfileFile(const std::string &path)
{
    LoadedProfile out;
    // One open, then questions to what was opened: a path swapped after a check cannot win. A
    // pipe or a device would block the core or never end; the API reads paths it is handed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file gets its own message. For other failures the system error text is
        // lower-cased and prefixed with the path.
        out.error = errno == ENOENT ? "config file not found: " + path : path + ": " + toLower(std::strerror(errno));
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // If fstat itself failed, st stays zero-filled, so the message reads "not a regular file".
        out.error = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
        return out;
    }
    std::string text;
    char buffer[65536];
    // Reads to end of file and retries on EINTR. errno is saved before close can change it.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            out.error = path + ": " + toLower(std::strerror(code));
            return out;
        }
        if (n == 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    // Validity is checked before the byte order mark is removed; the mark is itself valid UTF-8.
    if (!isValidUtf8(text)) {
        out.error = path + ": invalid UTF-8";
        return out;
    }
    // Removes a leading UTF-8 byte order mark so the first line parses as written.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    Profile p = parseProfile(text, out.errors);
    // Any error fails the load and leaves profile unset. out.error is the lowest-numbered error
    // after the parser's sort, and out.errors keeps them all.
    if (!out.errors.empty()) {
        out.error = out.errors.front().text();
        return out;
    }
    out.profile = std::move(p);
    return out;
}

} // namespace refcore
