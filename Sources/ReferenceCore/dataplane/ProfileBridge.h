// Builds the data plane's routing table from the profile the control side parsed and checked.
#pragma once

#include "PolicyTable.h"

#include <memory>
#include <string>
#include <vector>

namespace refcore {
struct Profile;
}

namespace palvex::dataplane {

RoutingInput routingInputFrom(const refcore::Profile &profile);
// nullptr with `errors` when the table refuses the profile. `profilePath` anchors relative
// rule-set paths.
std::shared_ptr<const PolicyTable> tableFromProfile(const refcore::Profile &profile, const std::string &profilePath,
                                                    std::vector<LineError> *errors = nullptr);

} // namespace palvex::dataplane
