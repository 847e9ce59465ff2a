// The profile as the core reads it: [General], [Proxy], [Proxy Group], [Rule], [Subscription].
//
// Parsing never stops at the first problem: every problem is collected with its 1-based line
// number (LF ends a line, CR LF counts once), so `check`-style messages list all of them in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refcore {

struct Listener {
    std::string host; // as written, brackets removed; "127.0.0.1" for a bare port
    std::uint16_t port = 0;
    std::string text; // "<host>:<port>", IPv6 in brackets: the form used in messages

    bool operator==(const Listener &) const = default;
};
std::optional<Listener> parseListener(std::string_view value);

// What a running core cannot take without a restart, compared as the application compares it:
// enhanced mode and its backend by meaning (no line means off, as "false" and "0" do), the
// listeners and tun keys as written. Were the core stricter, a switch the application sends to
// the running core would be refused for a line that changes nothing.
struct RestartSettings {
    std::map<std::string, std::string> asWritten; // the listener and tun keys present
    bool enhancedMode = false;
    bool networkExtension = false; // enhanced-backend is exactly "network-extension"

    bool operator==(const RestartSettings &) const = default;
};

struct General {
    std::map<std::string, std::string> values; // lower-case key -> value, the last occurrence
    std::optional<Listener> api, http, socks5;
    bool enhancedMode = false; // "true" or "1" exactly, as the application starts it
    std::string loglevel = "info";
    std::vector<std::string> warnings; // unknown keys and ignored values, one WARN line each at run

    RestartSettings restartSettings() const;
};

using Params = std::vector<std::pair<std::string, std::string>>; // (lower-case key, unquoted value)

struct ProxyDef {
    std::string name;
    std::string type; // lower case
    std::string server;
    std::uint16_t port = 0;
    Params params;
    int line = 0;

    const std::string *param(std::string_view key) const;
};

struct GroupDef {
    std::string name;
    std::string type; // lower case
    std::vector<std::string> members; // as written
    Params params; // last occurrence wins through param()
    std::vector<std::string> rawParams; // every key=value field as written
    int line = 0;

    const std::string *param(std::string_view key) const;
    bool isLegacySubscription() const { return param("policy-path") != nullptr; }
    // Every policy this group can send to: members, `default` and network-condition outlets.
    std::vector<std::string> referencedPolicies() const;
};

struct RuleDef {
    std::string type; // upper case; DEST-PORT kept as written in upper case
    std::string value; // as written (for logical rules the parenthesised list)
    std::string policy;
    std::vector<std::string> options;
    std::vector<RuleDef> subRules; // AND / OR / NOT
    int line = 0;

    // The rule's name wherever the core reports it: "DOMAIN-SUFFIX,example.com" or "FINAL".
    std::string text() const { return type == "FINAL" ? type : type + "," + value; }
};

struct SubscriptionDef {
    std::string name;
    std::string url; // policy-path, unquoted
    std::uint64_t updateInterval = 86400;
    std::string regexFilter;
    std::string userAgent;
    bool importGroups = true;
    bool legacyGroup = false; // declared by a [Proxy Group] line with policy-path
    int line = 0;
};

struct ProfileError {
    int line = 0; // 0: not tied to a line
    std::string message;

    std::string text() const { return line > 0 ? "line " + std::to_string(line) + ": " + message : message; }
};

struct Profile {
    General general;
    std::vector<ProxyDef> proxies;
    std::vector<GroupDef> groups; // profile order, legacy subscription groups included
    std::vector<RuleDef> rules;
    std::vector<SubscriptionDef> subscriptions; // [Subscription] lines, then legacy groups
    std::string text; // the profile text as read

    const ProxyDef *findProxy(std::string_view name) const;
    const GroupDef *findGroup(std::string_view name) const;
    const SubscriptionDef *findSubscription(std::string_view name) const;
    // DIRECT, REJECT, a proxy, a group or a reference into a declared subscription.
    bool isKnownPolicy(std::string_view name) const;
};

// Parses and validates; problems are appended to `errors` in line order.
Profile parseProfile(std::string_view text, std::vector<ProfileError> &errors);

// Reads and parses a profile file. On failure `error` holds the whole message without "error: "
// ("config file not found: <path>", "<path>: invalid UTF-8", "line 3: unknown policy \"HK\"").
struct LoadedProfile {
    std::optional<Profile> profile;
    std::vector<ProfileError> errors; // every problem, for multi-line output
    std::string error; // the first problem
};
LoadedProfile loadProfileFile(const std::string &path);

// A subscription node reference "@<enc sub>/<enc node>": the decoded parts, or nullopt.
struct NodeReference {
    std::string subscription;
    std::string node; // for an imported group: "group/<name>" stays undecoded apart from parts
    bool operator==(const NodeReference &) const = default;
};
std::optional<NodeReference> parseNodeReference(std::string_view text);
std::string makeNodeReference(std::string_view subscription, std::string_view node);

// Group parameters that are settings rather than network conditions ("default", "timeout", …): the
// one list the check and the data plane read a subnet group's conditions by.
bool isGroupSettingKey(std::string_view lowerKey);
// Whether a group's first field names a kind of group ("select", "url-test", …).
bool isGroupType(std::string_view lowerType);

// The most policies one connection's route may pass. Relay groups of relay groups multiply their
// hops, so a route is measured as a whole and a longer one is refused at load.
constexpr std::size_t kMaxRouteLength = 256;
// How deep logical rules (AND, OR, NOT) may nest.
constexpr int kMaxRuleNesting = 32;

// Compiles a filter with the same engine and flags as the application; nullopt = valid.
std::optional<std::string> regexError(std::string_view pattern);

} // namespace refcore
