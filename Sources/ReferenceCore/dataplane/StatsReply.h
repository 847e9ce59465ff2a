// GET /v1/stats as it is at one moment, written part by part: every one of up to 600 history
// points names the policies that moved in its second, and a policy's name may be a megabyte, so
// the reply (hundreds of megabytes then) is never held whole. The snapshot names its texts
// through the registry's shared copies and counts the history by policy number.
#pragma once

#include "SharedText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace palvex::dataplane {

struct ByteTotals {
    std::uint64_t up = 0, down = 0;
};

// One second of the history: the total rates and those of the policies that moved, by number.
struct HistoryPoint {
    struct Rate {
        std::uint32_t group = 0;
        std::uint64_t up = 0, down = 0;
    };
    std::uint64_t timeMs = 0, up = 0, down = 0;
    std::vector<Rate> policies; // in name order
};

struct StatsView {
    struct Named {
        SharedText name;
        ByteTotals totals;
    };
    ByteTotals total;
    std::int64_t active = 0;
    std::vector<Named> policies; // cumulative, in name order
    std::vector<Named> nodes;    // cumulative by outbound, in name order
    std::vector<SharedText> policyNames; // by number, for the history
    std::vector<HistoryPoint> history;   // oldest first

    // The reply's parts: its head, each policy, each node, each history point and the joints
    // between the lists. Written back to back they are boost::json::serialize's text of
    // Registry::stats(), byte for byte.
    std::size_t parts() const { return 4 + policies.size() + nodes.size() + history.size(); }
    void appendPart(std::string &out, std::size_t i) const;
};

} // namespace palvex::dataplane
