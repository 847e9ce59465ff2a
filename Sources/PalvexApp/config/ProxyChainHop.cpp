/*
 * Reorders the hop list in place. It finds both ids by a linear search and lets QList::move shift
 * the dragged hop to the target's index.
 */
#include "config/ProxyChainHop.h"

#include <algorithm>

bool ProxyChainReorder::move(const QUuid &dragged, const QUuid &target, QList<ProxyChainHop> &hops)
{
    const auto indexOf = [&](const QUuid &id) -> qsizetype {
        const auto found = std::find_if(hops.cbegin(), hops.cend(), [&](const ProxyChainHop &hop) { return hop.id == id; });
        return found == hops.cend() ? -1 : found - hops.cbegin();
    };
    const qsizetype source = indexOf(dragged);
    const qsizetype destination = indexOf(target);
    if (source < 0 || destination < 0 || source == destination)
        return false;
    // For hops A, B, C, dragging A onto C moves index 0 to index 2, giving B, C, A, so A lands
    // just after C.
    hops.move(source, destination);
    return true;
}
