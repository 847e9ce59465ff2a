// ConfigOperations' carry-over of selections through a subscription rename: the core loads the
// renamed source again (a download, queued behind every slower source), so a group's choice under
// the new name is made when its option appears, however long that takes. Each read of the groups
// settles what it can; a choice whose source has arrived without its node, or that a profile
// switch or the run's end makes impossible, is reported once.
#include "engine/ConfigOperations.h"

#include "engine/CoreRun.h"
#include "engine/Routing.h"
#include "engine/SubscriptionEntry.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Selection = std::pair<QString, QString>;

const PolicyGroup *groupNamed(const QList<PolicyGroup> &groups, const QString &name)
{
    const auto found = std::find_if(
        groups.cbegin(), groups.cend(), [&](const PolicyGroup &group) { return group.group == name; });
    return found == groups.cend() ? nullptr : &*found;
}

bool offers(const PolicyGroup &group, const QString &option)
{
    return std::any_of(group.options.cbegin(), group.options.cend(),
        [&](const GroupOption &candidate) { return candidate.name == option; });
}

// "@<source>/" of a node reference; empty for any other name.
QString referencePrefix(const QString &option)
{
    if (!option.startsWith(u'@'))
        return {};
    const qsizetype slash = option.indexOf(u'/');
    return slash < 0 ? QString() : option.left(slash + 1);
}

QStringList groupsOf(const QList<Selection> &pairs)
{
    QStringList names;
    for (const Selection &pair : pairs)
        names.append(pair.first);
    return names;
}

} // namespace

const QString ConfigOperations::selectionsNotCarriedPrefix = u"订阅已改名，但这些策略组的选择没能恢复："_s;

QCoro::Task<> ConfigOperations::restoreSelections(
    APIClient api, QList<Selection> selections, QString from, QString to, bool legacy, QString path)
{
    QPointer<ConfigOperations> self(this);
    const QUuid run = m_run->monitoringID();
    const QList<PolicyGroup> groups = m_routing->groups();
    QList<Selection> waiting;
    for (const auto &[group, option] : std::as_const(selections)) {
        const QString mappedGroup = SubscriptionEntry::mapReference(group, from, to, legacy);
        const QString mappedOption = SubscriptionEntry::mapReference(option, from, to, legacy);
        if (mappedGroup == group && mappedOption == option)
            continue;
        // A choice an earlier rename still owes stands over what the group shows meanwhile.
        if (m_pendingSelections && groupsOf(m_pendingSelections->pairs).contains(mappedGroup))
            continue;
        const PolicyGroup *shown = groupNamed(groups, mappedGroup);
        if (!shown || !offers(*shown, mappedOption)) {
            waiting.append({ mappedGroup, mappedOption });
            continue;
        }
        co_await api.select(mappedGroup, mappedOption);
        if (!self)
            co_return;
    }
    if (!waiting.isEmpty())
        carrySelections({ path, run, waiting });
    const quint64 ticket = m_routing->beginGroupsRead();
    QList<PolicyGroup> shown = co_await api.policies();
    if (!self)
        co_return;
    m_routing->applyGroupsRead(ticket, std::move(shown), false);
    // Groups equal to the last read announce nothing: settle what this read already shows.
    checkPendingSelections();
}

void ConfigOperations::carrySelections(PendingSelections pending)
{
    if (!m_watchingPending) {
        m_watchingPending = true;
        connect(m_routing, &Routing::changed, this, &ConfigOperations::checkPendingSelections);
        connect(m_run, &CoreRun::statusChanged, this, &ConfigOperations::checkPendingSelections);
        connect(this, &ConfigOperations::profileChanged, this, &ConfigOperations::checkPendingSelections);
    }
    if (m_pendingSelections && m_pendingSelections->path == pending.path && m_pendingSelections->run == pending.run)
        pending.pairs = m_pendingSelections->pairs + pending.pairs;
    m_pendingSelections = std::move(pending);
    m_hooks.appendLog(std::nullopt, u"APP"_s,
        u"waiting for renamed nodes to restore the choice in: "_s + groupsOf(m_pendingSelections->pairs).join(u", "_s),
        false);
}

void ConfigOperations::mapPendingSelections(const QString &from, const QString &to, bool legacy)
{
    if (!m_pendingSelections)
        return;
    for (Selection &pair : m_pendingSelections->pairs) {
        pair.first = SubscriptionEntry::mapReference(pair.first, from, to, legacy);
        pair.second = SubscriptionEntry::mapReference(pair.second, from, to, legacy);
    }
}

void ConfigOperations::checkPendingSelections()
{
    if (!m_pendingSelections || m_selectingPending)
        return;
    if (m_configPath != m_pendingSelections->path || m_run->monitoringID() != m_pendingSelections->run) {
        // Another profile, or another run of the core: the choices cannot be made any more.
        const QStringList lost = groupsOf(m_pendingSelections->pairs);
        m_pendingSelections.reset();
        m_errors.set(selectionsNotCarriedPrefix + lost.join(u"、"_s));
        return;
    }
    const std::optional<APIClient> api = runningAPI();
    const QList<PolicyGroup> groups = m_routing->groups();
    if (!api || groups.isEmpty())
        return;
    QList<Selection> ready, waiting;
    QStringList lost;
    for (const Selection &pair : std::as_const(m_pendingSelections->pairs)) {
        const PolicyGroup *group = groupNamed(groups, pair.first);
        if (group && offers(*group, pair.second)) {
            ready.append(pair);
            continue;
        }
        // The group is gone, or the source's nodes have come without this one.
        const QString prefix = referencePrefix(pair.second);
        const bool arrived = group && !prefix.isEmpty()
            && std::any_of(group->options.cbegin(), group->options.cend(),
                [&](const GroupOption &option) { return option.name.startsWith(prefix); });
        if (!group || arrived)
            lost.append(pair.first);
        else
            waiting.append(pair);
    }
    if (ready.isEmpty() && lost.isEmpty())
        return;
    if (waiting.isEmpty())
        m_pendingSelections.reset();
    else
        m_pendingSelections->pairs = waiting;
    m_selectingPending = true;
    selectPendingSelections(*api, std::move(ready), std::move(lost));
}

QCoro::Task<> ConfigOperations::selectPendingSelections(APIClient api, QList<Selection> ready, QStringList lost)
{
    QPointer<ConfigOperations> self(this);
    for (const auto &[group, option] : std::as_const(ready)) {
        bool selected = true;
        try {
            co_await api.select(group, option);
        } catch (...) {
            selected = false;
        }
        if (!self)
            co_return;
        if (selected)
            m_hooks.appendLog(std::nullopt, u"APP"_s, u"restored the choice in "_s + group + u": "_s + option, false);
        else
            lost.append(group);
    }
    if (!ready.isEmpty()) {
        const quint64 ticket = m_routing->beginGroupsRead();
        std::optional<QList<PolicyGroup>> shown;
        try {
            QList<PolicyGroup> read = co_await api.policies();
            shown = std::move(read);
        } catch (...) {
        }
        if (!self)
            co_return;
        m_selectingPending = false;
        if (shown)
            m_routing->applyGroupsRead(ticket, std::move(*shown), false);
    }
    m_selectingPending = false;
    if (!lost.isEmpty())
        m_errors.set(selectionsNotCarriedPrefix + lost.join(u"、"_s));
    // What arrived while these were made.
    checkPendingSelections();
}
