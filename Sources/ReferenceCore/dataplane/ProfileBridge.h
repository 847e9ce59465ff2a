// Builds the data plane's routing table from the profile the control side parsed and checked.
#pragma once

#include "PolicyTable.h"

#include <memory>
#include <string>
#include <vector>

namespace refcore {
struct Profile;
struct SubscriptionSet;
}

namespace palvex::dataplane {

// Rule-set texts: a file:// URL or a path (relative ones against the profile's folder), and the
// cached copy of a remote set (empty until its first download).
RuleSetLoader localRuleSets(const std::string &profilePath);

RoutingInput routingInputFrom(const refcore::Profile &profile);
// nullptr with `errors` when the table refuses the profile. `profilePath` anchors relative
// rule-set paths; `subscriptions` adds the nodes and imported groups of the lists in force.
std::shared_ptr<const PolicyTable> tableFromProfile(const refcore::Profile &profile, const std::string &profilePath,
                                                    std::vector<LineError> *errors = nullptr,
                                                    const refcore::SubscriptionSet *subscriptions = nullptr);

} // namespace palvex::dataplane
