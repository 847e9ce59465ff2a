/*
 * Turns a parsed profile into the routing input a policy table is built from, then builds that
 * table. Proxies, groups and rules are copied field by field, rules recursively with their
 * sub-rules; groups whose type text is not recognised are left out. tableFromProfile adds the
 * nodes and groups of loaded subscriptions, a loader for rule-set files, and a GeoIP database only
 * when some rule needs one. A failed build hands back its line errors and a null table.
 */
#include "ProfileBridge.h"

#include "Profile.h"
#include "Download.h"
#include "Subscriptions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace palvex::dataplane {
namespace {

// The name is passed separately because subscription nodes are named by their reference rather
// than by the definition's own name.
ProxyNode nodeFrom(const refcore::ProxyDef &def, const std::string &name)
{
    ProxyNode node;
    node.name = name;
    node.type = def.type;
    node.server = def.server;
    node.port = def.port;
    for (const auto &[key, value] : def.params)
        node.parameters[key] = value;
    node.line = def.line;
    return node;
}

std::optional<GroupLine> groupFrom(const refcore::GroupDef &def)
{
    // An unrecognised group type yields nullopt, so the caller drops the group.
    const auto type = groupTypeFromText(def.type);
    if (!type)
        return std::nullopt;
    GroupLine group;
    group.name = def.name;
    group.type = *type;
    group.members = def.members;
    group.fields = def.params;
    group.rawParameters = def.rawParams;
    group.line = def.line;
    return group;
}

RuleLine ruleFrom(const refcore::RuleDef &def)
{
    RuleLine rule;
    rule.type = ruleTypeFromText(def.type).value_or(RuleType::Geosite); // unknown types never match
    rule.typeText = def.type;
    rule.value = def.value;
    rule.policy = def.policy;
    rule.options = def.options;
    rule.line = def.line;
    // Sub-rules are converted by recursion, so a nested rule keeps its full depth.
    for (const auto &sub : def.subRules)
        rule.children.push_back(ruleFrom(sub));
    return rule;
}


bool usesGeoIp(const refcore::RuleDef &rule)
{
    if (rule.type == "GEOIP")
        return true;
    // A GEOIP anywhere inside a compound rule, at any depth, counts.
    return std::any_of(rule.subRules.begin(), rule.subRules.end(), [](const refcore::RuleDef &r) { return usesGeoIp(r); });
}

} // namespace

// Local rule sets: a file:// URL or a path, relative ones against the profile's directory.
RuleSetLoader localRuleSets(const std::string &profilePath)
{
    const auto base = std::filesystem::path(profilePath).parent_path();
    // The lambda captures the directory by value, so the loader stays usable after profilePath is
    // gone.
    return [base](const std::string &source) -> std::optional<std::string> {
        std::string path = source;
        if (path.rfind("file://", 0) == 0)
            path = path.substr(7);
        else if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) {
            // The control side fetches remote sets into the cache; until one arrives the set
            // is empty (its failure is reported there, once).
            std::ifstream cached(refcore::ruleSetCachePath(source), std::ios::binary);
            std::ostringstream text;
            // A cache file that is not there gives an empty string rather than nullopt, so the set
            // loads as empty instead of failing.
            if (cached)
                text << cached.rdbuf();
            return text.str();
        } else if (path.find("://") != std::string::npos)
            return std::nullopt;
        std::filesystem::path p(path);
        // For example, profile /etc/p/main.conf with source "sets/x" reads /etc/p/sets/x.
        if (p.is_relative())
            p = base / p;
        std::ifstream in(p, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
}

RoutingInput routingInputFrom(const refcore::Profile &profile)
{
    RoutingInput input;
    for (const auto &def : profile.proxies) {
        ProxyNode node;
        node.name = def.name;
        node.type = def.type;
        node.server = def.server;
        node.port = def.port;
        for (const auto &[key, value] : def.params)
            node.parameters[key] = value;
        node.line = def.line;
        input.proxies.push_back(std::move(node));
    }
    for (const auto &def : profile.groups) {
        const auto type = groupTypeFromText(def.type);
        if (!type)
            continue;
        GroupLine group;
        group.name = def.name;
        group.type = *type;
        group.members = def.members;
        group.fields = def.params;
        group.rawParameters = def.rawParams;
        group.line = def.line;
        input.groups.push_back(std::move(group));
    }
    for (const auto &def : profile.rules)
        input.rules.push_back(ruleFrom(def));
    for (const auto &sub : profile.subscriptions)
        input.subscriptions.insert(sub.name);
    return input;
}

std::shared_ptr<const PolicyTable> tableFromProfile(const refcore::Profile &profile, const std::string &profilePath,
                                                    std::vector<LineError> *errors, const refcore::SubscriptionSet *subscriptions)
{
    auto input = routingInputFrom(profile);
    if (subscriptions) {
        for (const auto &sub : subscriptions->list) {
            // operator[] creates an entry for every subscription, even one without nodes.
            auto &nodes = input.sourceNodes[sub.def.name];
            for (const auto &n : sub.nodes)
                nodes.push_back({n.reference, n.name, nodeFrom(n.def, n.reference)});
            for (const auto &g : sub.groups)
                if (!profile.findGroup(g.name))
                    if (auto line = groupFrom(g))
                        input.importedGroups.push_back(std::move(*line));
        }
    }
    input.ruleSets = localRuleSets(profilePath);
    // The GeoIP database is opened only when some rule uses GEOIP.
    if (std::any_of(profile.rules.begin(), profile.rules.end(), [](const refcore::RuleDef &r) { return usesGeoIp(r); })) {
        const auto setting = profile.general.values.find("geoip-db");
        // With no geoip-db setting, an empty path is passed along with the profile's directory.
        input.geoip = openGeoIp(setting == profile.general.values.end() ? std::string() : setting->second,
                                std::filesystem::path(profilePath).parent_path().string());
    }
    auto built = PolicyTable::build(std::move(input));
    // build returns either the line errors or the table.
    if (auto *failures = std::get_if<std::vector<LineError>>(&built)) {
        // The errors are copied only when the caller asked for them, but a null table is returned
        // either way.
        if (errors)
            *errors = *failures;
        return nullptr;
    }
    return std::get<std::shared_ptr<const PolicyTable>>(built);
}

} // namespace palvex::dataplane
