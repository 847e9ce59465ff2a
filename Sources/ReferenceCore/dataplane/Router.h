// Selections, measured latencies and the walk from a policy down to the hops of a connection.
// Not thread-safe: the engine serialises access.
#pragma once

#include "PolicyTable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palvex::dataplane {

enum class Mode { Rule, Global, Direct };

struct Latency {
    std::int64_t ms = -1; // -1 with an error for a failed test
    std::string error;
    bool ok() const { return ms >= 0; }
    bool operator==(const Latency &) const = default;
};

// Names are the policy table's own (SharedText): a record of every connection keeps them, and a
// node's or group's name may be megabytes long.
struct Resolution {
    std::vector<SharedText> chain; // policies passed from the matched one down to the leaf, outermost first
    SharedText outbound;           // a node name, a node reference, DIRECT or REJECT
    RouteHops hops;                // upstream nodes in connection order; empty = direct
    bool reject = false;
};

struct Decision {
    SharedText rule;    // rule text ("DOMAIN-SUFFIX,example.com", "FINAL"), the rule table's own
    SharedText policy;  // the policy the rule names
    Resolution resolution;
};

class Router {
public:
    explicit Router(std::shared_ptr<const PolicyTable> table = nullptr);

    // Swaps the profile; selections and latencies of names that still exist are kept.
    void setTable(std::shared_ptr<const PolicyTable> table);
    const std::shared_ptr<const PolicyTable> &table() const { return m_table; }

    enum class SelectResult { Ok, UnknownGroup, NotSelectable, UnknownOption };
    SelectResult select(const std::string &group, const std::string &option);
    // Applies side-file entries, ignoring unknown groups and options.
    void applySelections(const std::map<std::string, std::string> &entries);

    // The option a group reports as in force: REJECT for a group without options, whose
    // connections are all rejected (the control side reports the same).
    std::string selected(const std::string &group) const;
    std::optional<Latency> latency(const std::string &name) const;
    void recordLatency(const std::string &name, Latency latency);
    // After a group test: url-test, smart and fallback groups pick again from the new latencies.
    void reevaluate(const std::string &group);
    // A connection through `resolution` failed at one of its own hops: the option that a fallback
    // group on its way took counts as failed (the innermost group that still has another option
    // to give), so the group takes its next one. False when no fallback group can choose again.
    bool failedThrough(const Resolution &resolution, const std::string &reason);

    // A connection takes the next load-balance option; a preview (a route question, a latency
    // test) changes nothing and names the option the next connection will take.
    enum class Use { Connection, Preview };
    Resolution resolve(const std::string &policy, Use use = Use::Connection);

    // Rule mode unless the host says otherwise.
    Mode mode() const { return m_external.mode ? m_external.mode() : Mode::Rule; }

    // State kept by the host instead of this router: the option a group uses (nullopt = the
    // router's own choice), the mode and the global exit (the control side owns both and checks
    // the exit against its options). Load-balance, fallback and relay groups stay ours: their
    // choice follows each connection and each health check.
    struct External {
        std::function<std::optional<SharedText>(const GroupLine &)> current;
        std::function<Mode()> mode;
        std::function<std::string()> globalExit;
    };
    void setExternal(External external) { m_external = std::move(external); }

    // The mode's decision (rule mode: the rules, given the rule index the matcher found).
    Decision decide(int ruleIndex, Use use = Use::Connection);
    Decision decideForMode(int ruleIndex);

private:
    // The table's own name where it knows it: a connection's route takes no copy of a name.
    SharedText current(const GroupLine &group) const;
    std::string_view ownChoice(const GroupLine &group) const; // the router's own choice, a text it holds
    void resolveInto(const std::string &policy, Resolution &out, int depth, Use use);

    std::shared_ptr<const PolicyTable> m_table;
    std::map<std::string, std::string> m_selections;  // select groups
    std::map<std::string, std::string> m_automatic;   // url-test, fallback, smart choices
    std::map<std::string, std::string> m_lastUsed;    // load-balance
    std::map<std::string, std::size_t> m_roundRobin;
    std::map<std::string, Latency> m_latencies;
    std::size_t m_steps = 0; // policies visited by the resolve() under way
    External m_external;
};

} // namespace palvex::dataplane
