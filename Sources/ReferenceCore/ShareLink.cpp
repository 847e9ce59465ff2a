/*
 * Turns one proxy share link into a line of the profile's proxy syntax. convertLink trims the
 * text, checks the scheme against a fixed list and dispatches on it. vmess decodes base64 JSON, ss
 * takes both the userinfo form and the older all-base64 form, and the other schemes go through
 * splitLink into scheme, userinfo, host, port, decoded query and fragment. Each converter fills a
 * LineBuilder that quotes values and refuses characters a line cannot carry. shareLinkToProxyLine
 * reads the produced line back with the subscription reader and returns it only if it yields the
 * same single node.
 */
#include "ShareLink.h"

#include "Hooks.h"
#include "Subscriptions.h"
#include "Text.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <unistd.h>

namespace refcore {
namespace {

namespace json = boost::json;

// Both alphabets map to the same values: '+' and '-' give 62, '/' and '_' give 63, so standard and
// URL-safe base64 decode alike; -1 marks any other character.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

struct Link {
    std::string scheme; // lower case
    std::string userinfo; // raw, still escaped
    bool hasUserinfo = false;
    std::string host; // brackets removed
    std::optional<std::uint16_t> port;
    // The older ss form reads this raw text as base64.
    std::string beforeQuery; // everything between "://" and "?" or "#", raw
    std::map<std::string, std::string> query; // decoded; keys lower case
    std::optional<std::string> fragment; // decoded
};

// A letter first, then letters, digits, '+', '-' or '.'; an empty scheme fails.
bool validScheme(std::string_view s)
{
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front())))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// "host:port", "[v6]:port" or "host" (port absent).
bool splitHostPort(std::string_view text, Link &link, std::string &reason)
{
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            reason = "unclosed bracket in the server address";
            return false;
        }
        link.host = std::string(text.substr(1, close - 1));
        in6_addr a6;
        if (inet_pton(AF_INET6, link.host.c_str(), &a6) != 1) {
            reason = "invalid IPv6 server address";
            return false;
        }
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                reason = "malformed server address";
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        // Without brackets, a second colon means an IPv6 address that was left bare, and it is
        // refused. With no colon, substr(0, npos) takes the whole text as host and leaves the port
        // unset. Example: "example.com:8388" gives host example.com and port 8388.
        const auto colon = text.rfind(':');
        if (colon != std::string_view::npos && text.find(':') != colon) {
            reason = "an IPv6 server address must be in brackets";
            return false;
        }
        link.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = text.substr(colon + 1);
    }
    if (link.host.empty()) {
        reason = "no server address";
        return false;
    }
    // Spaces, control characters, ',', '"', '=', '/' and '@' would split or confuse a proxy line's
    // fields, so a host holding any of them is refused.
    for (char c : link.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"' || c == '=' || c == '/' || c == '@') {
            reason = "invalid server address";
            return false;
        }
    // An empty port text, as in "host:", leaves the port unset without failing; a given port must
    // lie in 1 to 65535.
    if (!portText.empty()) {
        const auto port = parseU64(portText);
        if (!port || *port < 1 || *port > 65535) {
            reason = "invalid port \"" + std::string(portText) + "\"";
            return false;
        }
        link.port = std::uint16_t(*port);
    }
    return true;
}

bool splitLink(std::string_view text, Link &link, std::string &reason)
{
    const auto sep = text.find("://");
    link.scheme = toLower(text.substr(0, sep));
    std::string_view rest = text.substr(sep + 3);
    // The fragment is cut off before the query, so a '?' inside the name is not read as a query.
    // Query keys are lower-cased, empty keys are dropped, and a repeated key keeps its last value.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        link.fragment = percentDecode(rest.substr(hash + 1));
        if (!link.fragment) {
            reason = "the name after # is not valid percent-encoded UTF-8";
            return false;
        }
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        std::string_view query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            const auto eq = pair.find('=');
            const auto key = percentDecode(pair.substr(0, eq));
            const auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
            if (!key || !value) {
                reason = "malformed query parameter";
                return false;
            }
            if (!key->empty())
                link.query[toLower(*key)] = *value;
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        }
    }
    link.beforeQuery = std::string(rest);
    // The authority ends at the first '/'. The last '@' separates userinfo from host, so an '@'
    // inside a password stays in the userinfo.
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        link.userinfo = std::string(authority.substr(0, at));
        link.hasUserinfo = true;
        authority = authority.substr(at + 1);
    }
    return splitHostPort(authority, link, reason);
}

// Builds "<name> = <type>, <server>, <port>, key=value…"; values that hold a comma or outer
// spaces are quoted; a value that cannot be written in the profile refuses the link.
class LineBuilder {
public:
    LineBuilder(std::string type, std::string server, std::uint16_t port)
        : m_type(std::move(type)), m_server(std::move(server)), m_port(port)
    {
    }
    // Empty values are never stored, so an absent query parameter writes no key at all.
    void add(const std::string &key, const std::string &value)
    {
        if (!value.empty())
            m_params.emplace_back(key, value);
    }
    // An off flag writes nothing; an on flag writes "true".
    void flag(const std::string &key, bool on)
    {
        if (on)
            m_params.emplace_back(key, "true");
    }
    std::optional<std::string> build(const std::string &name, std::string &reason) const
    {
        std::string line = name + " = " + m_type + ", " + m_server + ", " + std::to_string(m_port);
        for (const auto &[key, value] : m_params) {
            for (char c : value)
                if (c == '"' || c == '\r' || c == '\n' || c == '\0') {
                    reason = "the value of " + key + " holds a character a profile line cannot carry";
                    return std::nullopt;
                }
            // A value is quoted when it holds a comma or tab, starts or ends with a space, or
            // starts with a single quote. A double quote, CR, LF or NUL cannot be quoted and
            // refuses the whole line. Example: password a,b is written password="a,b".
            const bool quote = value.find(',') != std::string::npos || value.front() == ' ' || value.back() == ' '
                || value.front() == '\'' || value.find('\t') != std::string::npos;
            line += ", " + key + "=" + (quote ? "\"" + value + "\"" : value);
        }
        return line;
    }

private:
    std::string m_type, m_server;
    std::uint16_t m_port;
    std::vector<std::pair<std::string, std::string>> m_params;
};

// A node name fit for the left of "=": control characters become spaces, "=" becomes "-", and
// leading characters that would make the line a comment or a section are dropped.
std::string cleanName(std::string name)
{
    for (char &c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = ' ';
        else if (c == '=')
            c = '-';
    }
    std::string_view v = trimSpaces(name);
    // Example: "## [HK] 01" loses '#', then '#', then '[', giving "HK] 01". "//" is dropped as two
    // characters, while a single leading '/' stays.
    while (!v.empty() && (v.front() == '#' || v.front() == ';' || v.front() == '[' || v.substr(0, 2) == "//"))
        v = trimSpaces(v.substr(v.front() == '/' ? 2 : 1));
    return std::string(v);
}

std::string serverPort(const std::string &host, std::uint16_t port)
{
    // A host with ':' is taken as IPv6 and bracketed: ("2001:db8::1", 443) gives
    // "[2001:db8::1]:443".
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The name is the decoded fragment, else the fallback (vmess's "ps"), else server:port. Each
// candidate is cleaned first, and one that is empty after cleaning is passed over.
std::string nameFor(const Link &link, std::uint16_t port, const std::string &fallback = {})
{
    if (link.fragment) {
        std::string n = cleanName(*link.fragment);
        if (!n.empty())
            return n;
    }
    if (std::string n = cleanName(fallback); !n.empty())
        return n;
    return serverPort(link.host, port);
}

// The first listed key with a non-empty value wins. Keys must be given in lower case, since
// splitLink lower-cased the query keys.
std::string queryValue(const Link &link, std::initializer_list<const char *> keys)
{
    for (const char *k : keys)
        if (auto it = link.query.find(k); it != link.query.end() && !it->second.empty())
            return it->second;
    return {};
}

// Only "1" or "true", in any case, counts as on; anything else, an absent key included, is off.
bool queryTrue(const Link &link, std::initializer_list<const char *> keys)
{
    const std::string v = toLower(queryValue(link, keys));
    return v == "1" || v == "true";
}

// The transport and TLS parameters trojan, vless and vmess links share.
void addTransport(LineBuilder &b, const std::string &network, const std::string &path, const std::string &host,
                  const std::string &serviceName)
{
    // Only ws and grpc add parameters; any other network, tcp included, adds none. grpc uses the
    // service name when given, else the path.
    const std::string net = toLower(network);
    if (net == "ws") {
        b.flag("ws", true);
        b.add("ws-path", path);
        if (!host.empty())
            b.add("ws-headers", "Host:" + host);
    } else if (net == "grpc") {
        b.flag("grpc", true);
        b.add("grpc-service-name", serviceName.empty() ? path : serviceName);
    }
}

// On a decoding failure the reason is set and nullopt is passed back to the caller.
std::optional<std::string> userPart(const Link &link, std::string &reason)
{
    auto decoded = percentDecode(link.userinfo);
    if (!decoded)
        reason = "the credentials are not valid percent-encoded UTF-8";
    return decoded;
}

std::optional<std::string> convertSs(const Link &parsed, std::string_view text, std::string &reason)
{
    Link link = parsed;
    std::string method, password;
    if (!link.hasUserinfo) {
        // Older form: the whole "method:password@host:port" in base64.
        const auto decoded = decodeBase64Loose(link.beforeQuery);
        if (!decoded) {
            reason = "ss link without credentials";
            return std::nullopt;
        }
        const auto at = decoded->rfind('@');
        if (at == std::string::npos) {
            reason = "ss link without server";
            return std::nullopt;
        }
        Link inner;
        if (!splitHostPort(std::string_view(*decoded).substr(at + 1), inner, reason))
            return std::nullopt;
        link.host = inner.host;
        link.port = inner.port;
        link.userinfo = decoded->substr(0, at);
        const auto colon = link.userinfo.find(':');
        if (colon == std::string::npos) {
            reason = "ss credentials must be method:password";
            return std::nullopt;
        }
        method = link.userinfo.substr(0, colon);
        password = link.userinfo.substr(colon + 1);
    } else {
        auto user = userPart(link, reason);
        if (!user)
            return std::nullopt;
        std::string creds = *user;
        // No colon in the decoded userinfo means the newer form's base64 "method:password"; the
        // raw userinfo is decoded as base64 for it.
        if (creds.find(':') == std::string::npos) {
            auto decoded = decodeBase64Loose(link.userinfo);
            if (!decoded) {
                reason = "ss credentials are neither method:password nor base64";
                return std::nullopt;
            }
            creds = *decoded;
        }
        const auto colon = creds.find(':');
        if (colon == std::string::npos) {
            reason = "ss credentials must be method:password";
            return std::nullopt;
        }
        method = creds.substr(0, colon);
        password = creds.substr(colon + 1);
    }
    (void)text;
    if (!link.port) {
        reason = "ss link without port";
        return std::nullopt;
    }
    if (method.empty() || password.empty()) {
        reason = "ss link without method or password";
        return std::nullopt;
    }
    LineBuilder b("ss", link.host, *link.port);
    // The method is lower-cased; a plugin is written only when the query names one.
    b.add("encrypt-method", toLower(method));
    b.add("password", password);
    b.add("plugin", queryValue(link, { "plugin" }));
    return b.build(nameFor(link, *link.port), reason);
}

std::optional<std::string> convertVmess(const Link &link, std::string_view text, std::string &reason)
{
    // vmess://<base64 of a JSON object>[#name]
    std::string_view body = text.substr(text.find("://") + 3);
    body = body.substr(0, body.find('#'));
    const auto decoded = decodeBase64Loose(body);
    std::error_code ec;
    json::value v;
    if (decoded)
        v = json::parse(*decoded, ec);
    if (!decoded || ec || !v.is_object()) {
        reason = "vmess link does not hold base64 JSON";
        return std::nullopt;
    }
    const auto &o = v.as_object();
    // Strings are taken as they are and integers as decimal text, so a port given as a number or
    // as a string both work. Other JSON types give an empty string, which the checks below treat
    // as absent.
    auto str = [&](const char *key) -> std::string {
        const auto *f = o.if_contains(key);
        if (!f)
            return {};
        if (f->is_string())
            return std::string(f->as_string());
        if (f->is_int64())
            return std::to_string(f->as_int64());
        if (f->is_uint64())
            return std::to_string(f->as_uint64());
        return {};
    };
    Link server;
    const std::string address = str("add");
    // A bare IPv6 "add" is bracketed first, because splitHostPort refuses IPv6 without brackets.
    // The port comes from its own field, so server.port stays unset.
    if (!splitHostPort(address.find(':') != std::string::npos && address.front() != '[' ? "[" + address + "]" : address, server,
                       reason))
        return std::nullopt;
    const auto port = parseU64(str("port"));
    if (!port || *port < 1 || *port > 65535) {
        reason = "vmess link without a valid port";
        return std::nullopt;
    }
    const std::string id = str("id");
    if (id.empty()) {
        reason = "vmess link without id";
        return std::nullopt;
    }
    LineBuilder b("vmess", server.host, std::uint16_t(*port));
    b.add("username", id);
    const std::string scy = str("scy");
    // A cipher of "auto" is left out, the same as no cipher.
    if (!scy.empty() && scy != "auto")
        b.add("encrypt-method", scy);
    const std::string tls = toLower(str("tls"));
    b.flag("tls", tls == "tls" || tls == "true" || tls == "1");
    b.add("sni", str("sni"));
    addTransport(b, str("net"), str("path"), str("host"), {});
    // The name follows the usual order, with "ps" as the fallback. The host is replaced so a
    // nameless link is called by the JSON's server address.
    Link named = link;
    named.host = server.host;
    return b.build(nameFor(named, std::uint16_t(*port), str("ps")), reason);
}

// trojan, anytls and hysteria2 carry a password in the userinfo; vless carries its id, written as
// username.
std::optional<std::string> convertUserLink(const Link &link, const std::string &type, std::string &reason)
{
    if (!link.port) {
        reason = type + " link without port";
        return std::nullopt;
    }
    auto user = userPart(link, reason);
    if (!user)
        return std::nullopt;
    if (user->empty()) {
        reason = type + " link without " + (type == "vless" ? "id" : "password");
        return std::nullopt;
    }
    LineBuilder b(type, link.host, *link.port);
    b.add(type == "vless" ? "username" : "password", *user);
    const std::string security = toLower(queryValue(link, { "security" }));
    if (type == "vless") {
        // Both tls and reality security turn on tls; the reality key and short id are added only
        // when the link gives them.
        b.flag("tls", security == "tls" || security == "reality");
        b.add("reality-public-key", queryValue(link, { "pbk" }));
        b.add("reality-short-id", queryValue(link, { "sid" }));
        b.add("flow", queryValue(link, { "flow" }));
    }
    // sni is read from the first non-empty of the common aliases; any of three insecure spellings
    // set to 1 or true turns on skip-cert-verify.
    b.add("sni", queryValue(link, { "sni", "peer", "servername" }));
    b.flag("skip-cert-verify", queryTrue(link, { "allowinsecure", "insecure", "skip-cert-verify" }));
    if (type == "hysteria2") {
        b.add("obfs", queryValue(link, { "obfs" }));
        b.add("obfs-password", queryValue(link, { "obfs-password" }));
    } else {
        addTransport(b, queryValue(link, { "type" }), queryValue(link, { "path" }), queryValue(link, { "host" }),
                     queryValue(link, { "servicename" }));
    }
    return b.build(nameFor(link, *link.port), reason);
}

std::optional<std::string> convertPlainProxy(const Link &link, const std::string &type, std::string &reason)
{
    // Without a port, https defaults to 443 and http to 80; socks5 needs one written in the link.
    const std::uint16_t port = link.port.value_or(type == "https" ? 443 : type == "http" ? 80 : 0);
    if (port == 0) {
        reason = type + " link without port";
        return std::nullopt;
    }
    LineBuilder b(type, link.host, port);
    if (link.hasUserinfo) {
        std::string creds;
        const auto colon = link.userinfo.find(':');
        // For socks5 userinfo without a colon, base64 is tried, and its result is used only if it
        // holds a colon. Otherwise the raw userinfo is percent-decoded as the user name with an
        // empty password, which add then leaves out.
        if (colon == std::string::npos && type == "socks5") {
            // Some writers put "user:password" in base64 here.
            if (auto decoded = decodeBase64Loose(link.userinfo); decoded && decoded->find(':') != std::string::npos)
                creds = *decoded;
        }
        if (creds.empty()) {
            auto user = percentDecode(std::string_view(link.userinfo).substr(0, colon));
            auto pass = percentDecode(colon == std::string::npos ? std::string_view() : std::string_view(link.userinfo).substr(colon + 1));
            if (!user || !pass) {
                reason = "the credentials are not valid percent-encoded UTF-8";
                return std::nullopt;
            }
            b.add("username", *user);
            b.add("password", *pass);
        } else {
            const auto c = creds.find(':');
            b.add("username", creds.substr(0, c));
            b.add("password", creds.substr(c + 1));
        }
    }
    return b.build(nameFor(link, port), reason);
}

} // namespace

// Skips whitespace and takes missing padding. Any data character after '=' fails. Each 6-bit value
// joins the accumulator, and a byte is output whenever 8 bits are ready. Three characters are 18
// bits: two bytes with 2 bits left over.
std::optional<std::string> decodeBase64Loose(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = base64Value(c);
        if (v < 0 || padding)
            return std::nullopt;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xff));
        }
    }
    // Five characters are 30 bits: three bytes with 6 bits left, which no valid encoding leaves,
    // so the text is refused.
    if (bits >= 6) // one stray character cannot be a whole byte
        return std::nullopt;
    return out;
}

bool looksLikeShareLink(std::string_view text)
{
    // Only the shape of the scheme is checked here, not whether the scheme is one convertLink
    // supports.
    const auto sep = text.find("://");
    return sep != std::string_view::npos && validScheme(text.substr(0, sep));
}

namespace {

std::optional<std::string> convertLink(std::string_view text, std::string &reason)
{
    text = trimSpaces(text);
    // Trailing line ends are stripped, so a line pasted with its newline still counts as one link.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text = trimSpaces(text.substr(0, text.size() - 1));
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) {
        reason = "not a link (no \"://\")";
        return std::nullopt;
    }
    // A text with '=' before "://" is most likely a proxy line whose value holds a URL, and it
    // gets a message saying so.
    if (!validScheme(text.substr(0, sep))) {
        if (text.substr(0, sep).find('=') != std::string_view::npos)
            reason = "this is a proxy line, not a share link; add it as a proxy line instead";
        else
            reason = "malformed link scheme";
        return std::nullopt;
    }
    // Any line break or NUL left after trimming means more than one link, or none.
    for (char c : text)
        if (c == '\n' || c == '\r' || c == '\0') {
            reason = "one link expected";
            return std::nullopt;
        }
    const std::string scheme = toLower(text.substr(0, sep));
    // socks is an alias of socks5 and hy2 of hysteria2; any other scheme is refused by name.
    static const std::array known = { "ss", "socks5", "socks", "http", "https", "trojan", "vmess", "vless", "anytls", "hysteria2", "hy2" };
    if (std::find(known.begin(), known.end(), scheme) == known.end()) {
        reason = "unknown scheme \"" + scheme + "\"";
        return std::nullopt;
    }
    // A vmess body is base64, not an authority, so splitLink is skipped; only the fragment is
    // read, and a fragment that does not decode leaves the name to "ps".
    if (scheme == "vmess") {
        Link link;
        link.scheme = scheme;
        if (const auto hash = text.find('#'); hash != std::string_view::npos)
            link.fragment = percentDecode(text.substr(hash + 1));
        return convertVmess(link, text, reason);
    }
    Link link;
    if (scheme == "ss") {
        // The legacy form's base64 may hold characters that are no valid authority.
        std::string ignored;
        if (!splitLink(text, link, ignored)) {
            // The fallback keeps only the fragment and the text before '?'. The query is not read
            // in that case, so such a link gets no plugin.
            link = Link {};
            link.scheme = scheme;
            std::string_view rest = text.substr(sep + 3);
            if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
                link.fragment = percentDecode(rest.substr(hash + 1));
                rest = rest.substr(0, hash);
            }
            link.beforeQuery = std::string(rest.substr(0, rest.find('?')));
        }
        return convertSs(link, text, reason);
    }
    if (!splitLink(text, link, reason))
        return std::nullopt;
    if (scheme == "socks5" || scheme == "socks")
        return convertPlainProxy(link, "socks5", reason);
    if (scheme == "http" || scheme == "https")
        return convertPlainProxy(link, scheme, reason);
    if (scheme == "hysteria2" || scheme == "hy2")
        return convertUserLink(link, "hysteria2", reason);
    return convertUserLink(link, scheme, reason); // trojan, vless, anytls
}

// A server as a proxy line may name it: a host name, or an IPv4 or IPv6 address.
bool isServerName(std::string_view server)
{
    // A host name may hold letters, digits, '.', '-' and '_', not begin with '.' or '-', and be at
    // most 253 characters. Anything with ':' must parse as IPv6, with or without brackets.
    if (server.empty() || server.size() > 253)
        return false;
    in6_addr v6;
    if (server.size() > 2 && server.front() == '[' && server.back() == ']')
        server = server.substr(1, server.size() - 2);
    if (server.find(':') != std::string_view::npos)
        return ::inet_pton(AF_INET6, std::string(server).c_str(), &v6) == 1;
    for (char c : server)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return server.front() != '.' && server.front() != '-';
}

// The fields a proxy line states itself: "name = type, server, port, …".
struct LineHead {
    std::string name, type, server, port;
};

// Splits at the first " = " and trims the next three comma-separated fields; a line without " = "
// gives all four fields empty.
LineHead headOf(std::string_view line)
{
    LineHead head;
    const auto eq = line.find(" = ");
    if (eq == std::string_view::npos)
        return head;
    head.name = std::string(line.substr(0, eq));
    std::string_view rest = line.substr(eq + 3);
    std::string *fields[] = { &head.type, &head.server, &head.port };
    for (std::string *field : fields) {
        const auto comma = rest.find(',');
        *field = std::string(trimSpaces(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return head;
}

} // namespace

std::optional<std::string> shareLinkToProxyLine(std::string_view text, std::string &reason)
{
    // A link read back from a converted line (its name holds "://") is no link of the user's.
    thread_local int depth = 0;
    // depth is raised only around parseSubscriptionBody below, so a call made from inside it on
    // the same thread is refused instead of recursing.
    if (depth > 0) {
        reason = "a proxy line, not a share link";
        return std::nullopt;
    }
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3); // a byte-order mark from a text file
    auto line = convertLink(text, reason);
    if (!line)
        return line;
    // A name made of an IPv6 server and its port ("[2001:db8::1]:443") would read as a section.
    if (line->starts_with('[')) {
        // Example: "[2001:db8::1]:443 = trojan, …" becomes "2001:db8::1:443 = trojan, …". Brackets
        // that close after " = " belong to no name and are left alone.
        if (const auto close = line->find(']'); close != std::string::npos && close < line->find(" = "))
            *line = line->substr(1, close - 1) + line->substr(close + 1);
    }
    // Only a line that the profile reader takes back as this very node is handed out: a name or
    // server it would read otherwise would become another node, or a comment.
    const LineHead head = headOf(*line);
    if (!isServerName(head.server)) {
        reason = "the server \"" + head.server + "\" is not a host name or an address";
        return std::nullopt;
    }
    ++depth;
    const ParsedBody again = parseSubscriptionBody(*line + "\n");
    --depth;
    // The line counts as the same node only if the reader gives exactly one node and skips
    // nothing. That node must have the same name, the lower-cased type, the same server with or
    // without brackets, and the same port text.
    const bool same = again.nodes.size() == 1 && again.skipped == 0 && again.nodes.front().name == head.name
                      && again.nodes.front().type == toLower(head.type) && (again.nodes.front().server == head.server || "[" + again.nodes.front().server + "]" == head.server)
                      && std::to_string(again.nodes.front().port) == head.port;
    if (!same) {
        reason = "the link's name or server cannot be written as a proxy line";
        return std::nullopt;
    }
    return line;
}

int runConvertCommand(int argc, char **argv)
{
    // Exit status 2 for wrong usage, 1 for a refused link, 0 after printing the line.
    if (argc != 3) {
        std::fputs("usage: palvex convert <link>|-\n", stderr);
        return 2;
    }
    const Hooks hooks = Hooks::fromEnvironment();
    if (const int delay = hooks.delayFor("cli-convert"); delay > 0)
        ::usleep(useconds_t(delay) * 1000);
    std::string input = argv[2];
    // "-" reads all of standard input as the link, which convertLink then trims.
    if (input == "-")
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    std::string reason;
    const auto line = shareLinkToProxyLine(input, reason);
    if (!line) {
        const std::string text = "error: unsupported link: " + reason + "\n";
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    std::fputs((*line + "\n").c_str(), stdout);
    return 0;
}

} // namespace refcore
