#include "engine/CoreStateInjector.h"

namespace {

// Core's own concern objects are its direct children, one of each class.
template <class Concern> Concern *concern(const Core &core)
{
    auto *found = core.findChild<Concern *>(QString(), Qt::FindDirectChildrenOnly);
    Q_ASSERT(found);
    return found;
}

} // namespace

CoreStateInjector::CoreStateInjector(const Core &core)
    : m_run(concern<CoreRun>(core))
    , m_live(concern<LiveData>(core))
    , m_routing(concern<Routing>(core))
    , m_latency(concern<Latency>(core))
    , m_publicIP(concern<PublicIP>(core))
    , m_takeover(concern<TakeoverState>(core))
    , m_config(concern<ConfigOperations>(core))
{
}
