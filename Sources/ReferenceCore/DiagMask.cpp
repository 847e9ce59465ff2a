#include "DiagMask.h"
#include "DiagMaskLines.h"

#include "Profile.h"
#include "Text.h"

#include <algorithm>
#include <array>

#include <arpa/inet.h>

namespace refcore {
namespace diagmask {

constexpr auto npos = std::string_view::npos;

bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

template <class Array> bool listed(const Array &a, std::string_view s)
{
    return std::find(a.begin(), a.end(), s) != a.end();
}

// Node parameters that are flags, numbers or fixed words. A value the list does not name may be a
// password, an id, a path or a service name that opens the server: it goes.
constexpr std::array kPlainNodeParameters = {
    "server", "port", "type", "encrypt-method", "cipher", "udp-relay", "tfo", "tls", "sni", "skip-cert-verify", "ws",
    "interface", "ip-version", "grpc", "flow", "obfs",
};

// [General] settings a reader needs; their URLs are masked all the same.
constexpr std::array kPlainGeneralKeys = {
    "api-listen", "http-listen", "socks5-listen", "enhanced-mode", "enhanced-backend", "ipv6", "tun-mtu",
    "fake-ip-range", "dns-server", "tun-included-routes", "tun-excluded-routes", "loglevel", "geoip-db",
};

// Parts of key names that mark a credential in free text ("password=", "access_token=", "X-Api-Key=").
constexpr std::array kCredentialWords = {
    "pass", "token", "secret", "key", "psk", "uuid", "auth", "cookie", "credential", "user", "short-id", "signature",
};

// Fixed words of a rewrite line (its direction, action and redirect code): they carry no secret.
constexpr std::array kRewriteWords = {
    "http-request", "http-response", "header-add", "header-del", "header-replace", "header-replace-regex", "reject",
    "reject-200", "reject-img", "reject-dict", "reject-array", "reject-tinygif", "reject-drop", "reject-no-drop",
    "301", "302", "303", "307", "308",
};

bool validScheme(std::string_view s)
{
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front())))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; });
}

// A DNS name of two labels or more, or "localhost": letters, digits, hyphens and non-ASCII bytes,
// at most 63 bytes a label. Base64 (the credentials a legacy link carries where a host would be)
// has no dot and may hold "_", "+", "/" or "=": it never passes.
bool plainHostName(std::string_view h)
{
    if (iequals(h, "localhost"))
        return true;
    if (!h.empty() && h.back() == '.')
        h.remove_suffix(1);
    if (h.size() > 253)
        return false;
    int labels = 0;
    while (true) {
        const auto dot = h.find('.');
        const std::string_view label = h.substr(0, dot);
        if (label.empty() || label.size() > 63)
            return false;
        for (char c : label)
            if (!isAsciiAlnum(c) && c != '-' && static_cast<unsigned char>(c) < 0x80)
                return false;
        ++labels;
        if (dot == npos)
            break;
        h.remove_prefix(dot + 1);
    }
    return labels >= 2;
}

// The inside of "[…]": an IPv6 address, with a zone ("%25eth0") or without.
bool plainIpv6(std::string_view a)
{
    const auto percent = a.find('%');
    if (percent != npos) {
        const std::string_view zone = a.substr(percent + 1);
        if (zone.empty()
            || !std::all_of(zone.begin(), zone.end(), [](char c) { return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; }))
            return false;
        a = a.substr(0, percent);
    }
    if (a.empty() || a.size() > 45)
        return false;
    in6_addr address {};
    return ::inet_pton(AF_INET6, std::string(a).c_str(), &address) == 1;
}

// "host", "host:port", "[v6]", "[v6]:port", or nothing (file:///…).
bool plainAuthority(std::string_view a)
{
    if (a.empty())
        return true;
    std::string_view port;
    if (a.front() == '[') {
        const auto close = a.find(']');
        if (close == npos || !plainIpv6(a.substr(1, close - 1)))
            return false;
        a.remove_prefix(close + 1);
        if (!a.empty() && a.front() != ':')
            return false;
        port = a.empty() ? a : a.substr(1);
    } else {
        const auto colon = a.find(':');
        if (!plainHostName(a.substr(0, colon)))
            return false;
        port = colon == npos ? std::string_view() : a.substr(colon + 1);
    }
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit))
        return false;
    return port.empty() || parseU64(port).value_or(0) <= 65535;
}

// "***" for each run of bytes between double quotes, the quotes kept: a masked line splits into
// the same fields as the original when it is read again.
void appendMaskedRuns(std::string &out, std::string_view v)
{
    std::size_t start = 0;
    while (true) {
        const auto quote = v.find('"', start);
        if ((quote == npos ? v.size() : quote) > start)
            out += kMask;
        if (quote == npos)
            break;
        out += '"';
        start = quote + 1;
    }
}

// What follows "://" in a URL whose extent is known.
void appendMaskedUrlRest(std::string &out, std::string_view rest)
{
    // The last "@" ends the user information, wherever the first "/", "?" or "#" is: a password
    // may hold them unencoded. An "@" that was the path's leaves only that much less to show.
    const auto at = rest.rfind('@');
    const std::size_t hostStart = at == npos ? 0 : at + 1;
    const std::size_t hostEnd = std::min(rest.find_first_of("/?#", hostStart), rest.size());
    const std::string_view authority = rest.substr(hostStart, hostEnd - hostStart);
    if (!plainAuthority(authority)) {
        appendMaskedRuns(out, rest);
        return;
    }
    if (at != npos) {
        appendMaskedRuns(out, rest.substr(0, at));
        out += '@';
    }
    out.append(authority);
    std::string_view tail = rest.substr(hostEnd);
    // The path, the query and the fragment, each whole: providers put the token anywhere in them.
    const std::size_t pathEnd = std::min(tail.find_first_of("?#"), tail.size());
    if (pathEnd > 0) {
        out += '/';
        appendMaskedRuns(out, tail.substr(1, pathEnd - 1));
    }
    tail.remove_prefix(pathEnd);
    if (!tail.empty() && tail.front() == '?') {
        const std::size_t queryEnd = std::min(tail.find('#'), tail.size());
        out += '?';
        appendMaskedRuns(out, tail.substr(1, queryEnd - 1));
        tail.remove_prefix(queryEnd);
    }
    if (!tail.empty()) {
        out += '#';
        appendMaskedRuns(out, tail.substr(1));
    }
}

// In free text a ",", ")" or "]" ends a URL or a value only before white space, the end or more
// punctuation ("(see https://a.example/x), then…"): a password holding one is not cut in two,
// which would show its second half.
bool closesInText(std::string_view s, std::size_t i)
{
    if (i + 1 == s.size())
        return true;
    const char next = s[i + 1];
    return static_cast<unsigned char>(next) <= 0x20 || next == ',' || next == ')' || next == ']' || next == '.'
        || next == ';' || next == ':';
}

// Where a URL that starts at `from` (after "://") ends in a line. In a profile line an unquoted
// comma and a parenthesis end it, as the profile reader splits there.
std::size_t urlEnd(std::string_view s, std::size_t from, bool fields, bool quoted)
{
    int brackets = 0;
    std::size_t i = from;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`')
            break;
        if (c == '[') {
            ++brackets;
        } else if (c == ']') { // "[RULE-SET,https://…]" in a connection line; "[::1]" stays inside
            if (brackets == 0 && (fields || closesInText(s, i)))
                break;
            brackets = std::max(brackets - 1, 0);
        } else if (c == ')') {
            if (fields || closesInText(s, i))
                break;
        } else if (c == ',') {
            if (fields ? !quoted : closesInText(s, i))
                break;
        }
    }
    // "…/direct.list: timed out" in a log line: the colon is the sentence's.
    while (i > from && s[i - 1] == ':')
        --i;
    return i;
}

bool isKeyChar(char c)
{
    return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.';
}

// Whether the word right before the "=" at `eq` names a credential.
bool credentialKeyBefore(std::string_view s, std::size_t eq)
{
    std::size_t k = eq;
    while (k > 0 && isKeyChar(s[k - 1]))
        --k;
    if (k == eq)
        return false;
    const std::string key = toLower(s.substr(k, eq - k));
    return std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                       [&](const char *word) { return key.find(word) != std::string::npos; });
}

// The end of a free-text value starting at `from`: a quoted one at its closing quote or the
// line's end, else at white space, a quote, or a closing mark before white space.
std::size_t valueEnd(std::string_view s, std::size_t from)
{
    if (from < s.size() && (s[from] == '"' || s[from] == '\'')) {
        std::size_t close = from + 1;
        while (close < s.size() && s[close] != s[from] && s[close] != '\n' && s[close] != '\r')
            ++close;
        return close < s.size() && s[close] == s[from] ? close + 1 : close;
    }
    std::size_t i = from;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'')
            break;
        if ((c == ',' || c == ')' || c == ']') && closesInText(s, i))
            break;
    }
    return i;
}

void appendMaskedBetween(std::string &out, std::string_view v, std::size_t lead, std::size_t trail)
{
    out.append(v.substr(0, lead));
    const std::string_view inner = v.substr(lead, trail - lead);
    if (inner.size() >= 2 && inner.front() == '\'' && inner.back() == '\'') {
        out += '\'';
        if (inner.size() > 2)
            out += kMask;
        out += '\'';
    } else {
        appendMaskedRuns(out, inner);
    }
    out.append(v.substr(trail));
}

// A value replaced by "***": the white space around it and its quotes stay.
void appendMaskedValue(std::string &out, std::string_view v)
{
    std::size_t lead = 0;
    while (lead < v.size() && isSpace(v[lead]))
        ++lead;
    std::size_t trail = v.size();
    while (trail > lead && isSpace(v[trail - 1]))
        --trail;
    appendMaskedBetween(out, v, lead, trail);
}

// Text with every URL masked and, with `credentials`, the values of credential-named keys.
struct Scan {
    bool fields = true; // a profile line: an unquoted comma ends a URL
    bool credentials = true;
};
constexpr Scan kProfileScan { true, true };
constexpr Scan kFreeTextScan { false, true };

void appendScanned(std::string &out, std::string_view s, Scan scan)
{
    bool quoted = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // The scheme is already written: it stays, and "://" without one is a URL all the same.
        if (c == ':' && s.compare(i, 3, "://") == 0) {
            const std::size_t end = urlEnd(s, i + 3, scan.fields, quoted);
            out += "://";
            appendMaskedUrlRest(out, s.substr(i + 3, end - i - 3));
            i = end;
            continue;
        }
        if (c == '=' && scan.credentials && credentialKeyBefore(s, i)) {
            const std::size_t end = valueEnd(s, i + 1);
            out += '=';
            appendMaskedValue(out, s.substr(i + 1, end - i - 1));
            i = end;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        out += c;
        ++i;
    }
}

// Splits `v` into white space and quotes around, and what they hold.
struct Wrapped {
    std::string_view before, inner, after;
};
Wrapped unwrap(std::string_view v)
{
    std::size_t lead = 0;
    while (lead < v.size() && isSpace(v[lead]))
        ++lead;
    std::size_t trail = v.size();
    while (trail > lead && isSpace(v[trail - 1]))
        --trail;
    if (trail - lead >= 2 && (v[lead] == '"' || v[lead] == '\'') && v[trail - 1] == v[lead])
        ++lead, --trail;
    return { v.substr(0, lead), v.substr(lead, trail - lead), v.substr(trail) };
}

// A value that is one URL as a whole (a subscription, a test URL): masked as one, spaces and
// commas inside included. A value that is no readable URL goes whole.
void appendUrlValue(std::string &out, std::string_view v)
{
    const Wrapped w = unwrap(v);
    out.append(w.before);
    const auto sep = w.inner.find("://");
    if (sep != npos && validScheme(w.inner.substr(0, sep))) {
        out.append(w.inner.substr(0, sep + 3));
        appendMaskedUrlRest(out, w.inner.substr(sep + 3));
    } else {
        appendMaskedRuns(out, w.inner);
    }
    out.append(w.after);
}

// "Host:a.example|Authorization:Bearer …": the names stay, every value goes.
void appendMaskedHeaders(std::string &out, std::string_view v)
{
    const Wrapped w = unwrap(v);
    out.append(w.before);
    std::string_view rest = w.inner;
    while (true) {
        const auto bar = rest.find('|');
        const std::string_view header = rest.substr(0, bar);
        if (const auto colon = header.find(':'); colon != npos) {
            out.append(header.substr(0, colon + 1));
            appendMaskedValue(out, header.substr(colon + 1));
        } else {
            appendMaskedValue(out, header);
        }
        if (bar == npos)
            break;
        out += '|';
        rest.remove_prefix(bar + 1);
    }
    out.append(w.after);
}

Section sectionNamed(std::string_view name)
{
    // Only a name the header's own mask leaves as it is: the masked copy reads as the same section.
    const std::string lower = toLower(name);
    const bool plain = name.find('=') == npos && name.find("://") == npos;
    if (plain && (lower.find("rewrite") != npos || lower == "map local" || lower == "map-local"))
        return Section::Patterns;
    if (name == "General")
        return Section::General;
    if (name == "Proxy")
        return Section::Proxy;
    if (name == "Proxy Group")
        return Section::Group;
    if (name == "Rule")
        return Section::Rule;
    if (name == "Subscription")
        return Section::Subscription;
    return Section::Other;
}

// "key = value" of [General] and of the sections the core does not read (DNS, host, script,
// WireGuard sections an import brings): only the settings a reader needs keep their value.
void appendSetting(std::string &out, std::string_view line, bool general)
{
    const auto eq = line.find('=');
    if (eq == npos) {
        appendScanned(out, line, kProfileScan);
        return;
    }
    appendScanned(out, line.substr(0, eq), kProfileScan);
    out += '=';
    const std::string_view value = line.substr(eq + 1);
    const std::string key = toLower(trimSpaces(line.substr(0, eq)));
    if (!general || !listed(kPlainGeneralKeys, key)) {
        appendMaskedValue(out, value);
    } else if (key == "geoip-db" && value.find("://") != npos) {
        appendUrlValue(out, value);
    } else if (key == "dns-server") { // a list: each server on its own, as the resolver reads it
        std::size_t start = 0;
        while (true) {
            const auto comma = value.find(',', start);
            const std::string_view server = value.substr(start, comma == npos ? npos : comma - start);
            if (server.find("://") != npos)
                appendUrlValue(out, server);
            else
                appendScanned(out, server, kProfileScan);
            if (comma == npos)
                break;
            out += ',';
            start = comma + 1;
        }
    } else {
        appendScanned(out, value, kProfileScan);
    }
}

// "<pattern> <field> …" of a carried section ("^https?://api\.example header-add Authorization
// \"Bearer …\"", "http-response <pattern> <regex> <replacement>"): the direction before the
// pattern stays, the pattern is read as a URL, and after it every field goes but fixed words and
// the key of a "key=value" field. The pattern ends at the first white space, quotes or not, so a
// stray quote cannot carry the rest of the line into it; later fields honour quotes.
void appendPatternLine(std::string &out, std::string_view line)
{
    bool patternSeen = false;
    std::size_t i = 0;
    while (i < line.size()) {
        if (isSpace(line[i])) {
            out += line[i++];
            continue;
        }
        std::size_t end = i;
        bool quoted = false;
        while (end < line.size() && (quoted || !isSpace(line[end]))) {
            if (patternSeen && line[end] == '"')
                quoted = !quoted;
            ++end;
        }
        const std::string_view field = line.substr(i, end - i);
        i = end;
        if (listed(kRewriteWords, field) && (patternSeen || field.starts_with("http-"))) {
            out.append(field);
            continue;
        }
        if (!patternSeen) {
            patternSeen = true;
            appendScanned(out, field, kProfileScan);
            continue;
        }
        // A key is a word with a value after it: "Tok==" or "=Tok" is a value, not a key.
        const auto eq = field.find('=');
        if (eq != npos && eq > 0 && eq + 1 < field.size() && field[eq + 1] != '='
            && std::all_of(field.begin(), field.begin() + std::ptrdiff_t(eq), isKeyChar)) {
            out.append(field.substr(0, eq + 1));
            appendMaskedValue(out, field.substr(eq + 1));
        } else {
            appendMaskedValue(out, field);
        }
    }
}

// Whether a line of a carried section is "key = value" (a WireGuard key, a host mapping, a named
// script) rather than a pattern line: the text before its first "=" is one word, or names of
// several words before a "=" that stands alone and no pattern's marks. Either reading masks all
// after the key or the pattern, so a doubtful line only shows less.
bool settingLine(std::string_view line)
{
    const auto eq = line.find('=');
    if (eq == npos)
        return false;
    const std::string_view key = trimSpaces(line.substr(0, eq));
    if (key.find_first_of("\"'") != npos)
        return false;
    if (key.find_first_of(" \t") == npos)
        return true;
    const bool alone = eq > 0 && isSpace(line[eq - 1]) && (eq + 1 == line.size() || isSpace(line[eq + 1]));
    return alone && key.find("://") == npos && key.find_first_of("^\\") == npos;
}

// Where a commented-out node or group line's "=" stands: its name plain words (no URL, no
// quote), so masking leaves the reading as it was; npos when it is no such line.
std::size_t namedLineEquals(std::string_view line)
{
    const auto eq = line.find('=');
    if (eq == npos || line.substr(0, eq).find("://") != npos || line.substr(0, eq).find_first_of("\"'") != npos)
        return npos;
    return eq;
}

// A commented-out node wherever it stands: "<name> = <type>, <server>, <port>[, …]".
bool nodeLine(std::string_view line)
{
    const auto eq = namedLineEquals(line);
    if (eq == npos)
        return false;
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    std::size_t start = eq + 1;
    bool quoted = false;
    for (std::size_t i = start; i <= line.size() && count < fields.size(); ++i) {
        if (i < line.size() && line[i] == '"')
            quoted = !quoted;
        if (i < line.size() && (line[i] != ',' || quoted))
            continue;
        const std::string_view field = trimSpaces(line.substr(start, i - start));
        start = i + 1;
        if (field.empty())
            continue;
        if (field.find('=') != npos)
            return false;
        fields[count++] = field;
    }
    if (count < fields.size())
        return false;
    const bool typeWord = std::all_of(fields[0].begin(), fields[0].end(), [](char c) { return isAsciiAlnum(c) || c == '-' || c == '_'; });
    const bool port = fields[2].size() <= 5 && std::all_of(fields[2].begin(), fields[2].end(), isDigit);
    return typeWord && port;
}

// A group kept in a comment: "<name> = <group type>, …".
bool groupLine(std::string_view line)
{
    const auto eq = namedLineEquals(line);
    if (eq == npos)
        return false;
    const std::string_view rest = line.substr(eq + 1);
    return isGroupType(toLower(trimSpaces(rest.substr(0, rest.find(',')))));
}

enum class Decision { Keep, Url, Headers, Mask };

Decision decide(Section section, std::string_view groupType, const std::string &key)
{
    switch (section) {
    case Section::Proxy:
        if (listed(kPlainNodeParameters, key))
            return Decision::Keep;
        if (key.ends_with("headers") && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == npos)
            return Decision::Headers;
        return Decision::Mask;
    case Section::Group:
        if (key == "url" || key == "policy-path")
            return Decision::Url;
        // A subnet group's other parameters are network conditions naming a policy.
        if (isGroupSettingKey(key) || groupType == "subnet" || groupType == "ssid")
            return Decision::Keep;
        return Decision::Mask;
    case Section::Subscription:
        if (key == "policy-path")
            return Decision::Url;
        if (key == "update-interval" || key == "policy-regex-filter" || key == "user-agent" || key == "import-groups")
            return Decision::Keep;
        return Decision::Mask;
    default:
        return Decision::Mask;
    }
}

// "<name> = <field>, <field>, …" of [Proxy], [Proxy Group] and [Subscription], split as the
// profile reader splits: at commas outside double quotes, empty fields not counted.
void appendDefinition(std::string &out, std::string_view line, Section section)
{
    const auto eq = line.find('=');
    if (eq == npos) {
        appendScanned(out, line, kProfileScan);
        return;
    }
    appendScanned(out, line.substr(0, eq), kProfileScan);
    out += '=';
    const std::string_view rest = line.substr(eq + 1);
    std::string groupType;
    int position = 0;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] == '"')
            quoted = !quoted;
        if (i < rest.size() && (rest[i] != ',' || quoted))
            continue;
        const std::string_view field = rest.substr(start, i - start);
        if (i < rest.size())
            start = i + 1;
        const std::string_view trimmed = trimSpaces(field);
        const auto fieldEq = field.find('=');
        if (trimmed.empty()) {
            out.append(field);
        } else if (fieldEq == npos) {
            if (position == 0)
                groupType = toLower(trimmed);
            // The type, server and port of a node and a group's members stay; any other bare
            // field (a positional password of some node types, a stray URL) does not.
            if ((section == Section::Proxy && position <= 2) || section == Section::Group)
                appendScanned(out, field, kProfileScan);
            else if (field.find("://") != npos)
                appendUrlValue(out, field);
            else
                appendMaskedValue(out, field);
            ++position;
        } else {
            appendScanned(out, field.substr(0, fieldEq), kProfileScan);
            out += '=';
            const std::string_view value = field.substr(fieldEq + 1);
            switch (decide(section, groupType, toLower(trimSpaces(field.substr(0, fieldEq))))) {
            case Decision::Keep:
                appendScanned(out, value, kProfileScan);
                break;
            case Decision::Url:
                appendUrlValue(out, value);
                break;
            case Decision::Headers:
                appendMaskedHeaders(out, value);
                break;
            case Decision::Mask:
                appendMaskedValue(out, value);
                break;
            }
            ++position;
        }
        if (i < rest.size())
            out += ',';
    }
}

void appendEntry(std::string &out, std::string_view line, Section section)
{
    switch (section) {
    case Section::Rule:
        appendScanned(out, line, kProfileScan);
        break;
    case Section::Proxy:
    case Section::Group:
    case Section::Subscription:
        appendDefinition(out, line, section);
        break;
    case Section::General:
    case Section::None:
        appendSetting(out, line, section == Section::General);
        break;
    case Section::Other:
        if (settingLine(line))
            appendSetting(out, line, false);
        else
            appendPatternLine(out, line);
        break;
    case Section::Patterns:
        appendPatternLine(out, line);
        break;
    }
}

} // namespace diagmask

using namespace diagmask;

std::string maskUrl(std::string_view url)
{
    const auto sep = url.find("://");
    if (sep == npos || (sep > 0 && !validScheme(url.substr(0, sep))))
        return std::string(url.empty() ? std::string_view() : kMask);
    std::string out(url.substr(0, sep + 3));
    appendMaskedUrlRest(out, url.substr(sep + 3));
    return out;
}

std::string maskText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendScanned(out, text, kFreeTextScan);
    return out;
}

std::string maskProfile(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    Section section = Section::None;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == npos ? npos : end - start);
        // The CR of a CR LF line end belongs to no value: it stays when the last value goes.
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr)
            line.remove_suffix(1);
        if (start == 0 && line.starts_with("\xEF\xBB\xBF")) { // a byte-order mark before the first header
            out += line.substr(0, 3);
            line.remove_prefix(3);
        }
        const std::string_view t = trimSpaces(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            section = sectionNamed(trimSpaces(t.substr(1, t.size() - 2)));
            // Only inside the brackets, so the masked line still reads as this header.
            const std::size_t open = std::size_t(t.data() - line.data());
            out.append(line.substr(0, open + 1));
            appendScanned(out, t.substr(1, t.size() - 2), kProfileScan);
            out.append(line.substr(open + t.size() - 1));
        } else {
            std::size_t body = std::min(line.find_first_not_of(" \t"), line.size());
            const std::string_view rest = line.substr(body);
            bool comment = true;
            if (rest.starts_with("//"))
                body += 2;
            else if (rest.starts_with('#') || rest.starts_with(';'))
                body += 1;
            else
                comment = false;
            out.append(line.substr(0, body));
            const std::string_view entry = line.substr(body);
            if (comment)
                appendComment(out, entry);
            else
                appendEntry(out, entry, section);
        }
        if (cr)
            out += '\r';
        if (end == npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

} // namespace refcore
