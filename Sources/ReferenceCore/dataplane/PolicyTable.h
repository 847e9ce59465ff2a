// The routing part of a profile: proxies, groups and rules, checked against each other.
#pragma once

#include "ProfileLines.h"
#include "Rules.h"
#include "SharedText.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace palvex::dataplane {

struct LineError {
    int line = 0; // 0 when the problem has no line
    std::string message;
    std::string text() const { return line > 0 ? "line " + std::to_string(line) + ": " + message : message; }
    bool operator==(const LineError &) const = default;
};

// Nodes a subscription holds now, each by reference ("@Sub/HK%2001") and plain name.
struct SourceNode {
    std::string reference;
    std::string name;
    ProxyNode node; // node.name is the reference
};

struct RoutingInput {
    std::vector<ProxyNode> proxies;
    std::vector<GroupLine> groups;
    std::vector<RuleLine> rules;
    std::set<std::string> subscriptions;                  // names declared by [Subscription] lines
    std::map<std::string, std::vector<SourceNode>> sourceNodes; // subscription name -> its nodes
    std::vector<GroupLine> importedGroups;                 // "@Sub/group/Auto" groups
    RuleSetLoader ruleSets;
    GeoIpSource geoip;
};

class PolicyTable {
public:
    // Checks every cross-reference; errors are in line order.
    static std::variant<std::shared_ptr<const PolicyTable>, std::vector<LineError>> build(RoutingInput input);

    const ProxyNode *proxy(std::string_view name) const;
    const GroupLine *group(std::string_view name) const;
    bool knows(std::string_view policy) const; // DIRECT, REJECT, a proxy, a group or a node reference
    // The group's options: members, then the nodes of its sources that pass its node filter.
    const std::vector<std::string> &options(std::string_view group) const;
    // Groups in profile order (own groups and chains, then imported groups).
    const std::vector<GroupLine> &groups() const { return m_groups; }
    const std::vector<ProxyNode> &proxies() const { return m_proxies; }
    const RuleMatcher &rules() const { return m_rules; }
    // The table's one copy of a policy's name (a node, a group, a node reference, DIRECT, REJECT),
    // shared by every connection record that names it: a name may be megabytes long. A name the
    // table does not know comes as a copy of its own.
    SharedText name(std::string_view policy) const;
    // A node or group by the table's one copy of its name, with what it is (a name that is both
    // is a node first): one look-up for a connection's route. Null for DIRECT, REJECT and names
    // the table does not know.
    struct Named {
        SharedText name;
        const ProxyNode *node = nullptr;
        const GroupLine *group = nullptr;
    };
    const Named *named(std::string_view policy) const;
    // The policy of rule `index` (of rules()), found once when the table was built: a connection's
    // decision names it without looking up (and reading) a name that may be a megabyte.
    const SharedText &rulePolicy(std::size_t index) const { return m_rulePolicies[index]; }
    // Name of the policy of the first FINAL rule, empty without one.
    std::string finalPolicy() const;

private:
    std::vector<ProxyNode> m_proxies; // [Proxy] nodes, then subscription nodes
    std::vector<GroupLine> m_groups;
    std::map<std::string, std::size_t, std::less<>> m_proxyIndex;
    std::map<std::string, std::size_t, std::less<>> m_groupIndex;
    std::map<std::string, std::vector<std::string>, std::less<>> m_options;
    RuleMatcher m_rules;
    struct NamedLess {
        using is_transparent = void;
        bool operator()(const Named &a, const Named &b) const { return SharedTextLess()(a.name, b.name); }
        bool operator()(const Named &a, std::string_view b) const { return SharedTextLess::less(a.name.str(), b); }
        bool operator()(std::string_view a, const Named &b) const { return SharedTextLess::less(a, b.name.str()); }
    };
    std::set<Named, NamedLess> m_names;
    std::vector<SharedText> m_rulePolicies; // by rule index
};

} // namespace palvex::dataplane
