/*
 * Router turns a policy name into a route by walking the policy table from that name down through
 * groups to a node, DIRECT or REJECT, and records every name passed plus the upstream hops. The
 * group choices it walks are kept in per-group maps (select picks, automatic picks, last
 * load-balance pick, round-robin counters) and one latency map keyed by option name. The host can
 * override choices through External callbacks. setTable prunes the choice maps against the new
 * table. Latencies written by recordLatency or failedThrough feed reevaluate and the fallback
 * choice in ownChoice. Each resolve resets the step counter that bounds one walk.
 */
#include "Router.h"

#include "LineText.h"
#include "Profile.h"

#include <algorithm>

namespace palvex::dataplane {
namespace {

constexpr int kMaxDepth = 32; // cycles are refused at load; this only bounds a broken table

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A missing or unparsable "tolerance" parameter counts as 0, so reevaluate keeps the option in use
// only when it is exactly as fast as the fastest.
std::int64_t tolerance(const GroupLine &group)
{
    const auto text = group.parameter("tolerance");
    const auto value = text ? parseUnsigned(*text, 1u << 30) : std::nullopt;
    return value ? std::int64_t(*value) : 0;
}

} // namespace

Router::Router(std::shared_ptr<const PolicyTable> table)
{
    setTable(std::move(table));
}

void Router::setTable(std::shared_ptr<const PolicyTable> table)
{
    m_table = std::move(table);
    if (!m_table)
        return;
    // Drops a choice whose group is gone or whose option is no longer among that group's options.
    // Round-robin counters and latencies are left as they are.
    auto prune = [this](std::map<std::string, std::string> &choices) {
        for (auto it = choices.begin(); it != choices.end();) {
            const auto *group = m_table->group(it->first);
            if (!group || !contains(m_table->options(it->first), it->second))
                it = choices.erase(it);
            else
                ++it;
        }
    };
    prune(m_selections);
    prune(m_automatic);
    prune(m_lastUsed);
}

// Checks run in this order, so an unknown group reports UnknownGroup even when the option is also
// unknown. Only Select groups accept a manual choice.
Router::SelectResult Router::select(const std::string &groupName, const std::string &option)
{
    const auto *group = m_table ? m_table->group(groupName) : nullptr;
    if (!group)
        return SelectResult::UnknownGroup;
    if (group->type != GroupType::Select)
        return SelectResult::NotSelectable;
    if (!contains(m_table->options(groupName), option))
        return SelectResult::UnknownOption;
    m_selections[groupName] = option;
    return SelectResult::Ok;
}

// Each entry goes through select, and its result is dropped, so a bad entry is skipped without
// stopping the rest.
void Router::applySelections(const std::map<std::string, std::string> &entries)
{
    for (const auto &[group, option] : entries)
        select(group, option);
}

// The External hook is asked first, except for load-balance, fallback and relay groups. A nullopt
// from the hook falls through to the router's own choice. A subnet or ssid group with a "default"
// parameter reports that value. Either way, the name goes through m_table->name, so callers get
// the table's own shared text.
SharedText Router::current(const GroupLine &group) const
{
    if (m_external.current && group.type != GroupType::LoadBalance && group.type != GroupType::Fallback && group.type != GroupType::Relay)
        if (auto chosen = m_external.current(group))
            return std::move(*chosen);
    if (group.type == GroupType::Subnet || group.type == GroupType::Ssid)
        if (const auto fallback = group.parameter("default"))
            return m_table->name(*fallback);
    return m_table->name(ownChoice(group));
}

std::string_view Router::ownChoice(const GroupLine &group) const
{
    const auto &options = m_table->options(group.name);
    // The stored choice is used only while it is still one of the group's options. Otherwise the
    // first option is used, and an empty view means the group has no options at all.
    auto chosen = [&](const std::map<std::string, std::string> &choices) -> std::string_view {
        const auto it = choices.find(group.name);
        if (it != choices.end() && contains(options, it->second))
            return it->second;
        return options.empty() ? std::string_view() : std::string_view(options.front());
    };
    switch (group.type) {
    case GroupType::Select:
        return chosen(m_selections);
    case GroupType::UrlTest:
    case GroupType::Smart:
        return chosen(m_automatic);
    case GroupType::Fallback: {
        // The first option not known to fail: by its last test or health check, or by a
        // connection that failed through it since.
        for (const auto &option : options) {
            // An option with no recorded latency counts as usable. So after a table swap, untested
            // options are tried in order, and one that failed is skipped until a later success
            // overwrites its latency.
            const auto it = m_latencies.find(option);
            if (it == m_latencies.end() || it->second.ok())
                return option;
        }
        // Every option has failed, so the group falls back to its first one.
        return options.empty() ? std::string_view() : std::string_view(options.front());
    }
    case GroupType::LoadBalance:
        return chosen(m_lastUsed);
    case GroupType::Subnet:
    case GroupType::Ssid: // without a "default" (current() takes that one)
        return options.empty() ? std::string_view() : std::string_view(options.front());
    case GroupType::Relay:
        // A relay group's own choice is its last member, the hop nearest the destination.
        return group.members.empty() ? std::string_view() : std::string_view(group.members.back());
    }
    return {};
}

std::string Router::selected(const std::string &groupName) const
{
    const auto *group = m_table ? m_table->group(groupName) : nullptr;
    if (!group)
        return {};
    const auto option = current(*group);
    return option.empty() ? std::string("REJECT") : option.str();
}

std::optional<Latency> Router::latency(const std::string &name) const
{
    const auto it = m_latencies.find(name);
    return it == m_latencies.end() ? std::nullopt : std::optional<Latency>(it->second);
}

void Router::recordLatency(const std::string &name, Latency latency)
{
    // Overwrites whatever was there, so a successful test clears a failure marked by
    // failedThrough.
    m_latencies[name] = std::move(latency);
}

void Router::reevaluate(const std::string &groupName)
{
    const auto *group = m_table ? m_table->group(groupName) : nullptr;
    // Only url-test and smart groups pick here. Fallback groups read m_latencies directly in
    // ownChoice.
    if (!group || (group->type != GroupType::UrlTest && group->type != GroupType::Smart))
        return;
    const auto &options = m_table->options(groupName);
    std::string best;
    std::int64_t bestMs = 0;
    for (const auto &option : options) {
        const auto it = m_latencies.find(option);
        // The strict comparison means a tie goes to the option listed first. Options with no
        // latency or a failed one are ignored, and if none succeeded the stored choice stays as it
        // was.
        if (it != m_latencies.end() && it->second.ok() && (best.empty() || it->second.ms < bestMs)) {
            best = option;
            bestMs = it->second.ms;
        }
    }
    if (best.empty())
        return;
    // Keep the option in use while it stays within the tolerance of the fastest.
    const auto now = current(*group);
    const auto it = m_latencies.find(now);
    // Keeping the current choice also needs an existing m_automatic entry, so the first evaluation
    // stores the fastest option. Example: best 120 ms, tolerance 50, current 160 ms is kept; at
    // 180 ms the group switches to the best.
    if (it != m_latencies.end() && it->second.ok() && it->second.ms <= bestMs + tolerance(*group) && m_automatic.count(groupName))
        return;
    m_automatic[groupName] = best;
}

bool Router::failedThrough(const Resolution &resolution, const std::string &reason)
{
    if (!m_table)
        return false;
    const auto &chain = resolution.chain;
    // Walks adjacent pairs from the innermost outward, with chain[i-1] as the group and chain[i]
    // as the option it took. Example: chain [Proxy, Backup, NodeA] checks Backup→NodeA first, then
    // Proxy→Backup.
    for (std::size_t i = chain.size(); i-- > 1;) {
        const auto *group = m_table->group(chain[i - 1].str());
        if (!group || group->type != GroupType::Fallback)
            continue;
        // An option failed already is what a group with nothing better left keeps: its outer
        // group (if any) has to choose again instead.
        const auto known = m_latencies.find(chain[i]);
        if (known != m_latencies.end() && !known->second.ok())
            continue;
        // Only the first fallback option not already failed is marked, so each failed connection
        // moves exactly one group to its next option.
        m_latencies[chain[i]] = Latency{-1, reason};
        return true;
    }
    return false;
}

void Router::resolveInto(const std::string &policy, Resolution &out, int depth, Use use)
{
    // One look-up by name for the whole step: a name may be a megabyte.
    const PolicyTable::Named *known = policy == "DIRECT" || policy == "REJECT" ? nullptr : m_table->named(policy);
    // The name is pushed before any check, so even a rejected step appears in the chain.
    out.chain.push_back(known ? known->name : m_table->name(policy));
    // The table refuses longer routes; this bounds the work for any table all the same.
    if (depth > kMaxDepth || ++m_steps > refcore::kMaxRouteLength || policy == "REJECT") {
        out.reject = true;
        out.outbound = "REJECT";
        return;
    }
    if (policy == "DIRECT") {
        out.outbound = "DIRECT";
        return;
    }
    if (const auto *node = known ? known->node : nullptr) {
        out.outbound = out.chain.back();
        if (node->type == "reject") {
            out.reject = true;
        } else if (node->type != "direct") {
            // A "direct" node adds no hop and a "reject" node sets reject. Either way, outbound
            // names the node itself.
            out.hops.emplace_back(m_table, node); // shares the table's ownership
        }
        return;
    }
    const auto *group = known ? known->group : nullptr;
    if (!group) {
        // A node reference whose subscription has not delivered the node (yet).
        out.reject = true;
        out.outbound = "REJECT";
        return;
    }
    if (group->type == GroupType::Relay) {
        if (group->members.size() < 2) {
            out.reject = true;
            out.outbound = "REJECT";
            return;
        }
        // Each member is resolved into its own Resolution, and any member that rejects rejects the
        // whole relay. Hops and chains are appended in member order, and outbound ends as the last
        // member's outbound.
        for (const auto &member : group->members) {
            Resolution hop;
            resolveInto(member, hop, depth + 1, use);
            if (hop.reject) {
                out.reject = true;
                out.outbound = "REJECT";
                return;
            }
            out.hops.insert(out.hops.end(), hop.hops.begin(), hop.hops.end());
            out.chain.insert(out.chain.end(), hop.chain.begin(), hop.chain.end()); // every hop the connection passes
            out.outbound = hop.outbound;
        }
        return;
    }
    SharedText next;
    if (group->type == GroupType::LoadBalance) {
        const auto &options = m_table->options(policy);
        if (!options.empty()) {
            const auto turn = m_roundRobin.find(policy);
            // The counter is taken modulo the current option count, so it stays valid after
            // options change. Example: 3 options and counter 4 picks options[1].
            next = m_table->name(options[(turn == m_roundRobin.end() ? 0 : turn->second) % options.size()]);
            // A preview reads the same slot without advancing it, so it names the option the next
            // connection will take.
            if (use == Use::Connection) {
                ++m_roundRobin[policy];
                m_lastUsed[policy] = next.str();
            }
        }
    } else {
        next = current(*group);
    }
    if (next.empty()) {
        out.reject = true;
        out.outbound = "REJECT";
        return;
    }
    resolveInto(next.str(), out, depth + 1, use);
}

Resolution Router::resolve(const std::string &policy, Use use)
{
    Resolution out;
    if (!m_table) {
        out.reject = true;
        out.outbound = "REJECT";
        return out;
    }
    // Resetting here is what makes m_steps count per resolve; calling resolveInto directly would
    // carry over the previous count.
    m_steps = 0;
    resolveInto(policy, out, 0, use);
    return out;
}

Decision Router::decide(int ruleIndex, Use use)
{
    Decision decision;
    // A negative or out-of-range index, such as the -1 from matchWithoutLookup, falls to the FINAL
    // branch and routes DIRECT.
    if (m_table && ruleIndex >= 0 && std::size_t(ruleIndex) < m_table->rules().rules().size()) {
        decision.rule = m_table->rules().ruleText(std::size_t(ruleIndex));
        decision.policy = m_table->rulePolicy(std::size_t(ruleIndex));
    } else {
        static const SharedText final("FINAL");
        decision.rule = final;
        decision.policy = "DIRECT";
    }
    decision.resolution = resolve(decision.policy, use);
    return decision;
}

Decision Router::decideForMode(int ruleIndex)
{
    const auto mode = this->mode();
    // Direct and global modes ignore ruleIndex, and both resolve as a connection, so a
    // load-balance exit advances its counter.
    if (mode == Mode::Direct) {
        static const SharedText direct("DIRECT");
        Decision decision{direct, "DIRECT", {}};
        decision.resolution = resolve("DIRECT");
        return decision;
    }
    if (mode == Mode::Global) {
        static const SharedText global("GLOBAL");
        // Without a globalExit callback, global mode exits DIRECT. Otherwise the exit name goes
        // through the table so the decision holds the table's shared text.
        const std::string exit = m_external.globalExit ? m_external.globalExit() : std::string("DIRECT");
        Decision decision{global, m_table ? m_table->name(exit) : SharedText(exit), {}};
        decision.resolution = resolve(decision.policy);
        return decision;
    }
    return decide(ruleIndex);
}

} // namespace palvex::dataplane
