/*
 * Builds the immutable policy table from parsed routing input, collecting each problem as a line
 * error instead of stopping at the first. Proxies, then subscription nodes, then groups are
 * indexed by name. Each group's options are its members plus the matching nodes of its sources.
 * Unknown references, relay limits, cycles and route lengths are then checked. Only an error-free
 * input gets its rules compiled and its name records built; an input with errors returns just the
 * errors, sorted by line.
 */
#include "PolicyTable.h"

#include "LineText.h"
#include "Profile.h"
#include "Regex.h"

#include <algorithm>
#include <functional>

namespace palvex::dataplane {
namespace {

// A static empty list, so options() can return a reference for a group that has no options.
const std::vector<std::string> kNoOptions;

} // namespace

std::variant<std::shared_ptr<const PolicyTable>, std::vector<LineError>> PolicyTable::build(RoutingInput input)
{
    auto table = std::make_shared<PolicyTable>();
    std::vector<LineError> errors;
    std::set<std::string, std::less<>> names;
    auto claim = [&](const std::string &name, int line) {
        if (!names.insert(name).second)
            errors.push_back({line, "duplicate name \"" + name + "\""});
    };

    for (auto &node : input.proxies) {
        claim(node.name, node.line);
        table->m_proxyIndex.emplace(node.name, table->m_proxies.size());
        table->m_proxies.push_back(std::move(node));
    }
    // Subscription nodes are indexed by reference without claiming a name; the first entry for a
    // reference wins, silently.
    for (const auto &[source, nodes] : input.sourceNodes)
        for (const auto &node : nodes)
            if (table->m_proxyIndex.emplace(node.reference, table->m_proxies.size()).second)
                table->m_proxies.push_back(node.node);
    for (const auto &name : input.subscriptions)
        if (!std::any_of(input.groups.begin(), input.groups.end(), [&](const GroupLine &g) { return g.name == name; }))
            claim(name, 0);
    // Imported groups follow the profile's own. A duplicate is reported but still stored, and the
    // index keeps the first one.
    for (auto *list : {&input.groups, &input.importedGroups}) {
        for (auto &group : *list) {
            claim(group.name, group.line);
            table->m_groupIndex.emplace(group.name, table->m_groups.size());
            table->m_groups.push_back(group);
        }
    }

    // DIRECT, REJECT, a proxy, a group, or a node reference into a declared subscription.
    auto known = [&](const std::string &policy) {
        if (policy == "DIRECT" || policy == "REJECT" || table->m_proxyIndex.count(policy) || table->m_groupIndex.count(policy))
            return true;
        // A reference into a declared subscription stays valid while its list is not fetched yet.
        const auto reference = refcore::parseNodeReference(policy);
        return reference && input.subscriptions.count(reference->subscription) > 0;
    };

    for (const auto &group : table->m_groups) {
        auto &options = table->m_options[group.name];
        options = group.members;
        // An invalid node-filter leaves `filter` empty, so all of the source's nodes are added;
        // the error is reported anyway.
        std::optional<Regex> filter;
        if (const auto pattern = group.parameter("node-filter")) {
            std::string why;
            filter = Regex::compile(*pattern, &why);
            if (!filter)
                errors.push_back({group.line, "invalid regular expression in node-filter of \"" + group.name + "\": " + why});
        }
        if (const auto pattern = group.parameter("policy-regex-filter")) {
            std::string why;
            if (!Regex::compile(*pattern, &why))
                errors.push_back({group.line, "invalid regular expression in policy-regex-filter of \"" + group.name + "\": " + why});
        }
        std::vector<std::string> sources;
        // `use` is split at '|', with pieces trimmed and empty ones skipped, so "a | |b" names a
        // and b. An unknown source is reported and then simply finds no nodes.
        if (const auto use = group.parameter("use")) {
            std::string_view rest = *use;
            while (true) {
                const auto bar = rest.find('|');
                const auto source = std::string(trimSpaces(rest.substr(0, bar)));
                if (!source.empty()) {
                    if (!input.subscriptions.count(source))
                        errors.push_back({group.line, "unknown subscription \"" + source + "\" in group \"" + group.name + "\""});
                    sources.push_back(source);
                }
                if (bar == std::string_view::npos)
                    break;
                rest = rest.substr(bar + 1);
            }
        }
        // A policy-path group's nodes are stored under the group's own name.
        if (group.parameter("policy-path"))
            sources.push_back(group.name);
        std::set<std::string> listed(options.begin(), options.end()); // copies: `options` reallocates
        for (const auto &source : sources) {
            const auto it = input.sourceNodes.find(source);
            if (it == input.sourceNodes.end())
                continue;
            for (const auto &node : it->second)
                if ((!filter || filter->search(node.name)) && listed.insert(node.reference).second)
                    options.push_back(node.reference);
        }
        // Only declared members are checked; nodes added from sources are not.
        for (const auto &member : group.members)
            if (!known(member))
                errors.push_back({group.line, "unknown policy \"" + member + "\" in group \"" + group.name + "\""});
        if (group.type == GroupType::Relay) {
            if (group.members.size() > 16)
                errors.push_back({group.line, "relay group \"" + group.name + "\" has more than 16 members"});
            std::set<std::string> seen;
            for (const auto &member : group.members)
                if (!seen.insert(member).second)
                    errors.push_back({group.line, "relay group \"" + group.name + "\" repeats member \"" + member + "\""});
            if (group.parameter("use") || group.parameter("policy-path"))
                errors.push_back({group.line, "relay group \"" + group.name + "\" cannot take use or policy-path"});
        }
        if (group.type == GroupType::Subnet || group.type == GroupType::Ssid) {
            // Settings are read by the same list as the check's; every other key is a condition.
            for (const auto &[key, value] : group.fields)
                if (!refcore::isGroupSettingKey(asciiLower(key)) && !known(value))
                    errors.push_back({group.line, "unknown policy \"" + value + "\" in group \"" + group.name + "\""});
        }
        if (const auto fallbackPolicy = group.parameter("default"); fallbackPolicy && !known(*fallbackPolicy))
            errors.push_back({group.line, "unknown policy \"" + *fallbackPolicy + "\" in group \"" + group.name + "\""});
    }

    // A group may not reach itself through its members.
    std::map<std::string, int> state; // 1 visiting, 2 done
    std::set<std::string> reported;
    // A depth-first walk: reaching a group that is still being visited is a cycle, reported once
    // per group. Names missing from `state` read as 0, meaning unvisited.
    std::function<void(const GroupLine &)> visit = [&](const GroupLine &group) {
        state[group.name] = 1;
        // Subscription references among the options are not groups and are skipped.
        for (const auto &member : table->m_options[group.name]) {
            const auto it = table->m_groupIndex.find(member);
            if (it == table->m_groupIndex.end())
                continue;
            const auto &next = table->m_groups[it->second];
            if (state[next.name] == 1) {
                if (reported.insert(next.name).second)
                    errors.push_back({next.line, "group \"" + next.name + "\" contains itself"});
            } else if (state[next.name] == 0) {
                visit(next);
            }
        }
        state[group.name] = 2;
    };
    for (const auto &group : table->m_groups)
        if (state[group.name] == 0)
            visit(group);

    // Relays of relays multiply their hops: measure each group's longest route once (memoised)
    // and refuse a table whose routes are longer than a connection may take.
    if (reported.empty()) {
        std::map<std::string, std::size_t, std::less<>> memo;
        std::function<std::size_t(const GroupLine &, std::size_t)> length = [&](const GroupLine &group, std::size_t depth) {
            if (const auto it = memo.find(group.name); it != memo.end())
                return it->second;
            // A guard against runaway depth, in addition to the cycle check.
            if (depth > refcore::kMaxRouteLength)
                return refcore::kMaxRouteLength + 1;
            std::size_t total = 1;
            auto parts = table->m_options[group.name];
            if (const auto fallbackPolicy = group.parameter("default"))
                parts.push_back(*fallbackPolicy);
            if (group.type == GroupType::Subnet || group.type == GroupType::Ssid)
                for (const auto &[key, value] : group.fields)
                    if (!refcore::isGroupSettingKey(asciiLower(key)))
                        parts.push_back(value);
            for (const auto &member : parts) {
                const auto it = table->m_groupIndex.find(member);
                const std::size_t part = it == table->m_groupIndex.end() ? 1 : length(table->m_groups[it->second], depth + 1);
                total = group.type == GroupType::Relay ? total + part : std::max(total, part + 1);
                total = std::min(total, refcore::kMaxRouteLength + 1);
            }
            memo.emplace(group.name, total);
            return total;
        };
        for (const auto &group : table->m_groups)
            if (length(group, 0) > refcore::kMaxRouteLength)
                errors.push_back({group.line, "group \"" + group.name + "\" routes a connection through more than "
                                                  + std::to_string(refcore::kMaxRouteLength) + " policies"});
    }

    for (const auto &rule : input.rules)
        if (!known(rule.policy))
            errors.push_back({rule.line, "unknown policy \"" + rule.policy + "\""});

    if (!errors.empty()) {
        // A stable sort keeps the order of discovery among errors on the same line.
        std::stable_sort(errors.begin(), errors.end(), [](const LineError &a, const LineError &b) { return a.line < b.line; });
        return errors;
    }
    table->m_rules = RuleMatcher(std::move(input.rules), input.ruleSets, std::move(input.geoip));
    // The first record for a name wins. Proxies come first, and a duplicate name was already an
    // error.
    auto add = [&table](const std::string &name) {
        if (table->m_names.find(std::string_view(name)) == table->m_names.end())
            table->m_names.insert(Named{name, table->proxy(name), table->group(name)});
    };
    for (const auto &node : table->m_proxies)
        add(node.name);
    for (const auto &group : table->m_groups)
        add(group.name);
    // Checked here, once per name, so no connection's record checks a name again.
    for (const auto &named : table->m_names)
        named.name.validUtf8();
    // Index-aligned with rules(), so a rule's policy name is built once here.
    for (const auto &rule : table->m_rules.rules())
        table->m_rulePolicies.push_back(table->name(rule.policy));
    return std::shared_ptr<const PolicyTable>(std::move(table));
}

// DIRECT and REJECT share static texts. A name not in the table gets a fresh text each call.
SharedText PolicyTable::name(std::string_view policy) const
{
    static const SharedText direct("DIRECT"), reject("REJECT");
    if (policy == "DIRECT")
        return direct;
    if (policy == "REJECT")
        return reject;
    if (const auto *found = named(policy))
        return found->name;
    return SharedText(std::string(policy));
}

const PolicyTable::Named *PolicyTable::named(std::string_view policy) const
{
    const auto it = m_names.find(policy);
    return it == m_names.end() ? nullptr : &*it;
}

const ProxyNode *PolicyTable::proxy(std::string_view name) const
{
    const auto it = m_proxyIndex.find(name);
    return it == m_proxyIndex.end() ? nullptr : &m_proxies[it->second];
}

const GroupLine *PolicyTable::group(std::string_view name) const
{
    const auto it = m_groupIndex.find(name);
    return it == m_groupIndex.end() ? nullptr : &m_groups[it->second];
}

// Unlike the build's check, a reference into an unfetched subscription is not known here.
bool PolicyTable::knows(std::string_view policy) const
{
    return policy == "DIRECT" || policy == "REJECT" || proxy(policy) || group(policy);
}

const std::vector<std::string> &PolicyTable::options(std::string_view group) const
{
    const auto it = m_options.find(group);
    return it == m_options.end() ? kNoOptions : it->second;
}

// The first Final rule's policy, or empty when there is none.
std::string PolicyTable::finalPolicy() const
{
    for (const auto &rule : m_rules.rules())
        if (rule.type == RuleType::Final)
            return rule.policy;
    return {};
}

} // namespace palvex::dataplane
