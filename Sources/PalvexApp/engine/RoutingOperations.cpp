// Routing's operations: the policy refresh and merge, option selection, the outbound mode and the
// global exit, and what the menus derive from them.
#include "engine/Routing.h"

#include "Platform/FileOps.h"
#include "Platform/LastAnswer.h"
#include "Platform/ScalarOrder.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"
#include "config/ConfigText.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/TakeoverState.h"
#include "engine/GroupLatencyMerge.h"
#include "engine/Latency.h"
#include "engine/MenuPolicyPresentation.h"
#include "engine/PolicyLatencyLookup.h"
#include "engine/SettingsKeys.h"

#include <QPointer>

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Only the running kind counts: a starting or stopped core is treated as not running by every
// guard that uses this.
bool isRunning(const CoreRun &run) { return run.state().kind() == CoreState::Kind::running; }

// Collects the names of the nodes that have a test entry, whatever its value; the lookups below
// receive only these names, not the entries.
QSet<QString> keysOf(const Latency::NodeTestMap &tests)
{
    QSet<QString> keys;
    keys.reserve(tests.size());
    for (auto it = tests.cbegin(); it != tests.cend(); ++it)
        keys.insert(it.key());
    return keys;
}

} // namespace

// Exact, case-sensitive comparison: "Rule" or an empty string is not a mode and is rejected by
// every caller that checks.
bool Routing::isMode(const QString &mode)
{
    return mode == u"direct"_s || mode == u"global"_s || mode == u"rule"_s;
}

// Only pointers and copies are kept. The referenced objects must outlive this Routing, and every
// other method dereferences them without checking, so attach must come first.
void Routing::attach(const CoreRun &run, const TakeoverState &takeover, Latency &latency, ConfigOperations &config,
    Defaults &defaults, const CoreServices &services, CoreAccess core, CoreHooks hooks, ErrorSink errors)
{
    m_run = &run;
    m_takeover = &takeover;
    m_latency = &latency;
    m_config = &config;
    m_defaults = &defaults;
    m_services = &services;
    m_core = std::move(core);
    m_hooks = std::move(hooks);
    m_errors = std::move(errors);
}

QList<PolicyGroup> Routing::policyGroups() const
{
    // An empty list from the core also falls back to the catalog, so the two cases look the same
    // to callers.
    return m_groups.isEmpty() ? m_config->catalogGroups() : m_groups;
}

QList<PolicyGroup> Routing::strategyGroups() const
{
    QList<PolicyGroup> groups = policyGroups();
    // Relays are recognised by their type string alone.
    groups.removeIf([](const PolicyGroup &group) { return group.type == relayType; });
    return groups;
}

bool Routing::canChangeRouting() const
{
    // Any one of these nine conditions blocks a mode or global-exit change. A core that is still
    // starting counts as busy, but a stopped one does not, so changes can be stored while nothing
    // runs.
    return !m_changingMode && !m_changingGlobalRoute && !m_config->switchingProfile()
        && m_run->state().kind() != CoreState::Kind::starting && !m_takeover->validatingStart() && !m_config->reloading()
        && !m_run->restarting() && !m_takeover->busy() && !m_config->updatingProxyChain();
}

// The reported route wins outright. Otherwise the options are built from the test candidates, the
// profile's [Proxy] names, the direct policy and the final policy.
GlobalRoute Routing::menuGlobalRoute() const
{
    if (m_globalRoute)
        return *m_globalRoute;

    const QStringList candidates = MenuPolicyPresentation::testCandidates(policyGroups(), m_config->catalogNodes(), {});
    // Read afresh on every call; an unreadable profile counts as empty.
    QString text;
    // Any exception from the read leaves the text empty, so the menu still gets the candidates,
    // the direct policy and the final policy.
    try {
        text = ProfileStore::readText(*m_services->files, m_config->configPath());
    } catch (...) {
    }
    const QString finalPolicy = m_config->summary().finalPolicy;
    // Menus and pages ask at every showing, and a long profile's [Proxy] lines took splitting the
    // whole text and sorting every name again: both are kept for the text read just now and the
    // names themselves, so an edit is seen at the next call.
    static LastAnswer<QString, QStringList> proxiesIn;
    const QStringList &proxies = proxiesIn.get(text, [&] {
        QStringList found;
        for (const QString &line : ConfigText::lines(u"Proxy", text)) {
            const qsizetype equals = line.indexOf(u'=');
            if (equals < 0)
                continue;
            const QString name = line.left(equals).trimmed();
            // A line such as "Tokyo = ss, ..." yields "Tokyo"; lines without '=' are skipped, as
            // are empty names and the reject policy.
            if (!name.isEmpty() && name != PolicyLatencyLookup::reject)
                found.append(name);
        }
        return found;
    });
    static LastAnswer<std::tuple<QStringList, QStringList, QString>, QStringList> sorted;
    const QStringList &names = sorted.get({ proxies, candidates, finalPolicy }, [&] {
        QStringList all = candidates;
        all.append(proxies);
        all.append(PolicyLatencyLookup::direct);
        all.append(finalPolicy);
        // std::unique removes only adjacent equal names, so the sort must come first. For example,
        // candidates {B, A}, proxy A and final policy B give A, B and the direct policy, each
        // once.
        std::sort(all.begin(), all.end(), [](const QString &a, const QString &b) { return ScalarOrder::less(a, b); });
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    });

    const std::optional<QString> stored = SettingsKeys::routingGlobal(m_config->configPath()).read(*m_defaults);
    // A stored exit the profile no longer lists is ignored in favour of the final policy, without
    // rewriting the setting.
    const QString selected = stored && names.contains(*stored) ? *stored : finalPolicy;
    return GlobalRoute { selected, names };
}

// "rule" and any other mode value both resolve to the profile's final policy.
QString Routing::currentPolicyReference() const
{
    if (m_mode == u"direct"_s)
        return PolicyLatencyLookup::direct;
    if (m_mode == u"global"_s)
        return menuGlobalRoute().selected;
    return m_config->summary().finalPolicy;
}

QString Routing::currentOutboundReference() const
{
    const QString policy = currentPolicyReference();
    const PolicyLatencyLookup lookup(policyGroups(), m_latency->nodeLatencies(), keysOf(m_latency->nodeTests()));
    // When the lookup finds no leaf behind the policy, the policy name itself is shown.
    return lookup.leaf(policy).value_or(policy);
}

std::optional<int> Routing::networkLatency() const
{
    const PolicyLatencyLookup lookup(policyGroups(), m_latency->nodeLatencies(), keysOf(m_latency->nodeTests()));
    return lookup.latency(currentPolicyReference());
}

QCoro::Task<bool> Routing::refreshPolicies(APIClient api)
{
    QPointer<Routing> self(this);
    // Revision, run, profile path and ticket are captured before the request, so that what changed
    // during the wait can be detected afterwards.
    const int revision = m_latency->m_latencyRevision;
    const QUuid run = m_run->monitoringID();
    const QString path = m_config->configPath();
    const quint64 ticket = beginGroupsRead();

    std::optional<QList<PolicyGroup>> fetched;
    try {
        // The poll reads the groups every few seconds and they seldom change: a reply byte for
        // byte the last one is not decoded again (what it decoded to is merged as before).
        const QByteArray body
            = co_await api.request("GET", QStringLiteral("/v1/policies"), api.timeouts.standard, nullptr, {});
        // The object can be destroyed while suspended; no member is touched after that.
        if (!self)
            co_return false;
        // An empty body is never served from the cache. If decoding throws, the cache is left as
        // it was and the refresh reports false.
        if (body.isEmpty() || body != m_groupsReply) {
            QList<PolicyGroup> groups = Wire::decode<QList<PolicyGroup>>(body);
            m_groupsReply = body;
            m_groupsDecoded = groups;
            fetched = std::move(groups);
        } else {
            fetched = m_groupsDecoded;
        }
    } catch (...) {
    }
    // A failed request or decode, or a destroyed object, reports false without touching the
    // groups.
    if (!self || !fetched)
        co_return false;
    // A new run or another profile: the reply describes something else.
    if (m_run->monitoringID() != run || m_config->configPath() != path)
        co_return false;
    // A measurement landed meanwhile: the local results are newer than the core's.
    co_return applyGroupsRead(ticket, std::move(*fetched), m_latency->m_latencyRevision != revision);
}

// Example: reads 5 and 6 are asked and 6 answers first, so the applied ticket becomes 6; read 5
// then arrives, 5 < 6, and it is dropped. Both branches report true.
bool Routing::applyGroupsRead(quint64 ticket, QList<PolicyGroup> groups, bool preferTestResults)
{
    // A later read is shown already: as fresh as this one, or fresher.
    if (ticket < m_groupsReadApplied)
        return true;
    m_groupsReadApplied = ticket;
    updateGroups(std::move(groups), preferTestResults);
    return true;
}

void Routing::updateGroups(QList<PolicyGroup> groups, bool preferTestResults)
{
    {
        // Latencies, the loaded flag and the groups are assigned within one batch. Automatic tests
        // are scheduled only after the batch scope has closed.
        const ChangeBatch batch(*m_changes.batcher());
        MergedGroups merged = mergeGroupLatencies(groups, m_latency->nodeLatencies(), m_latency->nodeTests(),
            m_latency->testingGroups(), m_latency->testingNodes(), preferTestResults);
        m_latency->setNodeLatencies(std::move(merged.latencies));
        setPoliciesLoaded(true);
        setGroups(std::move(merged.groups));
    }
    m_hooks.scheduleAutomaticLatencyTests(false);
}

void Routing::selectOption(const QString &group, const QString &option)
{
    // These guards are narrower than canChangeRouting: a mode or global change in flight does not
    // block a group selection.
    if (!isRunning(*m_run) || m_config->reloading() || m_run->restarting() || m_config->updatingProxyChain())
        return;
    // Checked against the core's own groups, not the catalog fallback, so nothing is selectable
    // until the core has reported groups.
    const bool offered = std::any_of(m_groups.cbegin(), m_groups.cend(), [&](const PolicyGroup &candidate) {
        return candidate.group == group && candidate.type == selectType
            && std::any_of(candidate.options.cbegin(), candidate.options.cend(),
                [&](const GroupOption &o) { return o.name == option; });
    });
    if (!offered)
        return;
    // On failure the message reads label + "失败：" + the error. Success is confirmed when a group of
    // that name reports the option as selected.
    perform(u"切换到 "_s + option + u" "_s, [group, option](APIClient api) { return api.select(group, option); },
        [group, option](const QList<PolicyGroup> &groups) {
            return std::any_of(groups.cbegin(), groups.cend(), [&](const PolicyGroup &candidate) {
                return candidate.group == group && candidate.selected == option;
            });
        });
}

// Without an API client the request is dropped silently. The task is not awaited; runPerform
// applies its own result.
void Routing::perform(const QString &label, Action action, Confirmed confirmed)
{
    const std::optional<APIClient> api = m_core.api();
    if (!api)
        return;
    runPerform(label, std::move(action), *api, std::move(confirmed));
}

QCoro::Task<> Routing::runPerform(QString label, Action action, APIClient api, Confirmed confirmed)
{
    QPointer<Routing> self(this);
    std::exception_ptr failure;
    try {
        co_await action(api);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A failure other than a lost reply is reported at once, and the groups are not read back.
    if (failure && !isLostReply(failure)) {
        m_errors.set(label + u"失败："_s + errorMessage(failure));
        co_return;
    }
    // After a lost reply the groups are read back: they show what the core chose.
    const bool applied = co_await refreshPolicies(api);
    if (!self)
        co_return;
    // After a lost reply the error is cleared only if the read-back was applied and shows the
    // option selected; a plain success clears it unconditionally.
    if (failure && !(applied && confirmed && confirmed(m_groups)))
        m_errors.set(label + u"失败："_s + errorMessage(failure));
    else
        m_errors.set(std::nullopt);
}

void Routing::changeMode(const QString &mode)
{
    // The mode is shown and stored before the core is asked. When the core is not running or has
    // no API, the stored value waits for the next run of this profile.
    if (!isMode(mode) || !canChangeRouting() || mode == m_mode)
        return;
    const QString path = m_config->configPath();
    const QString previous = m_mode;
    {
        const ChangeBatch batch(*m_changes.batcher());
        setMode(mode);
        SettingsKeys::routingMode(path).write(*m_defaults, mode);
    }
    const std::optional<APIClient> api = m_core.api();
    if (!isRunning(*m_run) || !api)
        return; // applied when the core next runs this profile
    // While this flag is set, canChangeRouting is false, so adoptCoreMode ignores core reports and
    // further changes are refused.
    setChangingMode(true);
    runModeChange(*api, path, mode, previous);
}

QCoro::Task<> Routing::runModeChange(APIClient api, QString path, QString mode, QString previous)
{
    QPointer<Routing> self(this);
    std::exception_ptr failure;
    try {
        co_await api.setMode(mode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A lost reply says nothing about what the core did: its mode is read back and shown.
    std::optional<QString> served;
    // Only a lost reply on the same profile triggers a read-back. If it shows the requested mode,
    // the request counts as done.
    if (failure && isLostReply(failure) && m_config->configPath() == path) {
        try {
            QString reported = co_await api.mode();
            served = std::move(reported);
        } catch (...) {
        }
        if (!self)
            co_return;
        if (served == mode)
            failure = nullptr;
    }
    // The profile changed during the request: nothing is shown or stored for it, only the flag is
    // cleared.
    if (m_config->configPath() != path) {
        setChangingMode(false);
        co_return;
    }
    if (failure) {
        // Example: previous "rule", requested "global", the reply is lost and the core reports
        // "direct", so "direct" is shown and stored. With no valid report, "rule" is restored.
        const QString shown = served && isMode(*served) ? *served : previous;
        const ChangeBatch batch(*m_changes.batcher());
        setMode(shown);
        SettingsKeys::routingMode(path).write(*m_defaults, shown);
        m_errors.set(modeFailedPrefix + errorMessage(failure));
        setChangingMode(false);
        co_return;
    }
    m_errors.set(std::nullopt);
    // After a successful change the global route is read again; a failed read keeps the shown
    // route, and the flag is cleared either way.
    std::optional<GlobalRoute> route;
    try {
        GlobalRoute reported = co_await api.globalRoute();
        route = std::move(reported);
    } catch (...) {
    }
    if (!self)
        co_return;
    const ChangeBatch batch(*m_changes.batcher());
    if (route && m_config->configPath() == path)
        setGlobalRoute(std::move(route));
    setChangingMode(false);
}

void Routing::selectGlobal(const QString &option)
{
    // Options and the current selection come from the same source the menus show, so only an
    // offered, different exit is accepted.
    const GlobalRoute current = menuGlobalRoute();
    if (!current.options.contains(option) || !canChangeRouting() || option == current.selected)
        return;
    const QString path = m_config->configPath();
    const auto key = SettingsKeys::routingGlobal(path);
    // The stored value before this change is kept so that it can be put back if the core refuses
    // and reports nothing.
    const std::optional<QString> earlier = key.read(*m_defaults);
    {
        const ChangeBatch batch(*m_changes.batcher());
        setGlobalRoute(GlobalRoute { option, current.options });
        key.write(*m_defaults, option);
    }
    const std::optional<APIClient> api = m_core.api();
    if (!isRunning(*m_run) || !api)
        return;
    setChangingGlobalRoute(true);
    // The route shown before the change travels along as the fallback for a failure.
    runGlobalSelect(*api, path, option, current, earlier);
}

QCoro::Task<> Routing::runGlobalSelect(
    APIClient api, QString path, QString option, GlobalRoute previous, std::optional<QString> earlier)
{
    QPointer<Routing> self(this);
    std::exception_ptr failure;
    try {
        co_await api.selectGlobal(option);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A lost reply: the exit the core reports now is the one shown and remembered.
    std::optional<GlobalRoute> served;
    if (failure && isLostReply(failure) && m_config->configPath() == path) {
        try {
            GlobalRoute reported = co_await api.globalRoute();
            served = std::move(reported);
        } catch (...) {
        }
        if (!self)
            co_return;
        if (served && served->selected == option)
            failure = nullptr;
    }
    // Three outcomes: success keeps the optimistic route; a failure with a readable report shows
    // and stores the core's exit; otherwise both the previous route and the earlier stored value
    // come back. A switched profile only clears the flag.
    const ChangeBatch batch(*m_changes.batcher());
    if (m_config->configPath() == path) {
        if (!failure) {
            // The optimistic route stays; it is not read again.
            m_errors.set(std::nullopt);
        } else if (served) {
            SettingsKeys::routingGlobal(path).write(*m_defaults, served->selected);
            setGlobalRoute(std::move(served));
            m_errors.set(globalFailedPrefix + errorMessage(failure));
        } else {
            setGlobalRoute(std::move(previous));
            SettingsKeys::routingGlobal(path).write(*m_defaults, earlier);
            m_errors.set(globalFailedPrefix + errorMessage(failure));
        }
    }
    setChangingGlobalRoute(false);
}

// The global exit is restored first, then the mode. Each step stops if the object is gone or the
// profile changed while waiting.
QCoro::Task<> Routing::restoreRoutingPreferences(APIClient api)
{
    QPointer<Routing> self(this);
    const QString path = m_config->configPath();

    std::optional<GlobalRoute> reported;
    try {
        GlobalRoute route = co_await api.globalRoute();
        reported = std::move(route);
    } catch (...) {
    }
    if (!self || m_config->configPath() != path)
        co_return;
    if (reported) {
        const std::optional<QString> stored = SettingsKeys::routingGlobal(path).read(*m_defaults);
        // The stored exit is requested only when it is set and the core still offers it.
        if (stored && reported->options.contains(*stored)) {
            bool selected = false;
            try {
                co_await api.selectGlobal(*stored);
                selected = true;
            } catch (...) {
            }
            if (!self || m_config->configPath() != path)
                co_return;
            // If the selection request fails, the route as the core reported it is shown instead.
            if (selected)
                setGlobalRoute(GlobalRoute { *stored, reported->options });
            else
                setGlobalRoute(std::move(reported));
        } else {
            // An exit the core no longer offers is not asked for.
            setGlobalRoute(std::move(reported));
        }
    }

    // With nothing stored, the mode shown now is sent again; a stored value that is not one of the
    // three modes stops the restore.
    const QString wanted = SettingsKeys::routingMode(path).read(*m_defaults).value_or(m_mode);
    if (!isMode(wanted))
        co_return;
    std::exception_ptr failure;
    try {
        co_await api.setMode(wanted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_config->configPath() != path)
        co_return;
    // A failed restore leaves the shown mode and the stored setting unchanged and only reports the
    // error.
    if (failure)
        m_errors.set(restoreModeFailedPrefix + errorMessage(failure));
    else
        setMode(wanted);
}
