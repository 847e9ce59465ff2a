/*
 * Forwards each Routing, Latency, PublicIP and ConfigOperations setter to the matching concern
 * object, so that the header needs none of their headers. The constructor looks up all seven
 * concern objects once, among Core's direct children, and keeps plain pointers to them. The
 * accessors dereference those pointers, and the injector owns none of the objects. Most setters
 * call the concern's own setter. Two of them write a private field directly instead.
 */
#include "engine/CoreStateInjector.h"

#include "engine/Latency.h"
#include "engine/PublicIP.h"
#include "engine/Routing.h"
#include "engine/ConfigOperations.h"

namespace {

// Core's own concern objects are its direct children, one of each class.
template <class Concern> Concern *concern(const Core &core)
{
    // An empty name matches any object name, and only Core's direct children are searched. If Core
    // had two children of one class, findChild would return whichever one it met first.
    auto *found = core.findChild<Concern *>(QString(), Qt::FindDirectChildrenOnly);
    // Catches a Core that lacks a concern object, but only in builds where Q_ASSERT is active.
    Q_ASSERT(found);
    return found;
}

} // namespace

// All seven lookups run here and never again. Every later call therefore goes to the objects that
// were Core's children when the injector was made.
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

// Each value is taken by value and moved on, so a caller that passes a temporary pays for no extra
// copy.
void CoreStateInjector::setGroups(QList<PolicyGroup> value) { routing().setGroups(std::move(value)); }
void CoreStateInjector::setPoliciesLoaded(bool value) { routing().setPoliciesLoaded(value); }
void CoreStateInjector::setMode(QString value) { routing().setMode(std::move(value)); }
void CoreStateInjector::setGlobalRoute(std::optional<GlobalRoute> value) { routing().setGlobalRoute(std::move(value)); }
void CoreStateInjector::setChangingMode(bool value) { routing().setChangingMode(value); }
void CoreStateInjector::setChangingGlobalRoute(bool value) { routing().setChangingGlobalRoute(value); }
void CoreStateInjector::setGroupPendingOptions(QHash<QString, QSet<QString>> value)
{
    routing().setGroupPendingOptions(std::move(value));
}
void CoreStateInjector::setBatchPendingNodes(QSet<QString> value) { routing().setBatchPendingNodes(std::move(value)); }

void CoreStateInjector::setTestingNodes(QSet<QString> value) { latency().setTestingNodes(std::move(value)); }
void CoreStateInjector::setNodeTests(QHash<QString, NodeTestResult> value) { latency().setNodeTests(std::move(value)); }
void CoreStateInjector::setNodeLatencies(QHash<QString, int> value) { latency().setNodeLatencies(std::move(value)); }
void CoreStateInjector::setAutomaticLatencyRemaining(int value) { latency().setAutomaticLatencyRemaining(value); }
void CoreStateInjector::setAutomaticLatencyTotal(int value) { latency().setAutomaticLatencyTotal(value); }
void CoreStateInjector::setTestingGroups(QSet<QString> value) { latency().setTestingGroups(std::move(value)); }
void CoreStateInjector::setTestingTotal(int value) { latency().setTestingTotal(value); }
// Assigns the field itself rather than going through a setter. Only the stored flag changes, and
// no setter logic runs for it.
void CoreStateInjector::setAutomaticLatencyEnabled(bool value) { latency().m_automaticLatencyEnabled = value; }

void CoreStateInjector::applyAutomaticBatch(const QList<std::pair<QString, NodeTestResult>> &results)
{
    // Uses the batch's own length as the count argument, so three results pass 3. The batch is
    // applied as though it were all of the pass's results.
    latency().applyAutomaticBatch(results, results.size());
}

// Raises the revision by exactly one for each call. Two calls mark two applied measurements,
// however many nodes either one covered.
void CoreStateInjector::noteMeasurementApplied() { ++latency().m_latencyRevision; }

// IPFamily is the hash key, so each family holds at most one PublicIPInfo, and a later entry for
// the same family replaces the earlier one.
void CoreStateInjector::setPublicIPAddresses(QHash<IPFamily, PublicIPInfo> value)
{
    publicIP().setAddresses(std::move(value));
}
void CoreStateInjector::setLoadingIPFamilies(QSet<IPFamily> value) { publicIP().setLoadingFamilies(std::move(value)); }
void CoreStateInjector::setIpInfoErrors(QHash<IPFamily, QString> value) { publicIP().setErrors(std::move(value)); }
// ConfigOperations'.
void CoreStateInjector::setSummary(ConfigSummary value)
{
    config().setSummary(std::move(value));
}

void CoreStateInjector::setConfigPath(QString value)
{
    config().setConfigPath(std::move(value));
}

void CoreStateInjector::setProfileNames(QStringList value)
{
    config().setProfileNames(std::move(value));
}

void CoreStateInjector::setSwitchingProfile(std::optional<QString> value)
{
    config().setSwitchingProfile(std::move(value));
}

void CoreStateInjector::setReloading(bool value)
{
    config().setReloading(value);
}

void CoreStateInjector::setUpdatingProxyChain(bool value)
{
    config().setUpdatingProxyChain(value);
}

void CoreStateInjector::setSettingIPv6(bool value)
{
    config().setSettingIPv6(value);
}

void CoreStateInjector::setCatalogNodes(QList<SubscriptionNode> value)
{
    config().setCatalogNodes(std::move(value));
}

void CoreStateInjector::setCatalogGroups(QList<PolicyGroup> value)
{
    config().setCatalogGroups(std::move(value));
}

void CoreStateInjector::setCatalogError(std::optional<QString> value)
{
    config().setCatalogError(std::move(value));
}

void CoreStateInjector::setCatalogUnreadable(bool value)
{
    config().setCatalogUnreadable(value);
}

void CoreStateInjector::setLoadingCatalog(bool value)
{
    config().setLoadingCatalog(value);
}

void CoreStateInjector::setSubscriptions(QList<SubscriptionStatus> value)
{
    config().setSubscriptions(std::move(value));
}

void CoreStateInjector::setSubscriptionNotices(QList<SubscriptionNotice> value)
{
    config().setSubscriptionNotices(std::move(value));
}

void CoreStateInjector::setUpdatingSubscriptions(bool value)
{
    config().setUpdatingSubscriptions(value);
}

void CoreStateInjector::setSubscriptionTraffic(SubscriptionTrafficLedger value)
{
    config().setSubscriptionTraffic(std::move(value));
}

void CoreStateInjector::setResettingSubscriptionTraffic(bool value)
{
    config().setResettingSubscriptionTraffic(value);
}
