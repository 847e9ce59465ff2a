/*
 * Works out how long a request head the control API reads once a head runs past the base limit.
 * The bound is the longest value in the loaded profile, times two values per request, times three
 * escaped bytes per byte, added to kHeaderLimit.
 */
#include "ApiRequestLimits.h"

#include "Engine.h"

#include <algorithm>
#include <limits>

namespace refcore::api {

std::size_t longestProfileName(const Engine &engine)
{
    std::size_t longest = 0;
    const auto measure = [&](const std::string &value) { longest = std::max(longest, value.size()); };
    for (const GroupDef *g : engine.orderedGroups()) {
        measure(g->name);
        std::for_each(g->members.begin(), g->members.end(), measure);
        if (const std::string *url = g->param("url"))
            measure(*url);
    }
    for (const ProxyDef &p : engine.profile().proxies)
        measure(p.name);
    for (const SubscriptionState &s : engine.subscriptions().list)
        for (const SubscriptionNode &n : s.nodes)
            measure(n.reference);
    return longest;
}

std::size_t headBound(const Engine &engine)
{
    constexpr std::size_t kValuesPerRequest = 2;
    constexpr std::size_t kEscapedBytesPerByte = 3;
    // beast takes its head bound as 32 bits; a profile never comes near it.
    constexpr std::size_t kMostNamed = (std::numeric_limits<std::uint32_t>::max() - kHeaderLimit) / (kValuesPerRequest * kEscapedBytesPerByte);
    // For example, a longest name of 1000 bytes gives 65536 + 1000 * 2 * 3 = 71536 bytes. Clamping
    // to kMostNamed keeps the sum within 32 bits.
    return kHeaderLimit + std::min(longestProfileName(engine), kMostNamed) * kValuesPerRequest * kEscapedBytesPerByte;
}

} // namespace refcore::api
