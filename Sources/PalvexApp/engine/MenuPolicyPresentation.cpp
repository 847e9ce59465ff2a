/*
 * Derives three things from the policy groups and the node catalog: the ordered names to
 * latency-test, a test URL per name, and the menu text for a group's selection. Each name is
 * mapped to the catalog id of the node that bears it, so one node is measured once.
 * PolicyLatencyLookup resolves groups to their leaves and to the REJECT and only-direct cases.
 */
#include "engine/MenuPolicyPresentation.h"

#include "Platform/ScalarOrder.h"
#include "api/NodeReference.h"

#include <QSet>

#include <algorithm>

namespace MenuPolicyPresentation {

QStringList testCandidates(const QList<PolicyGroup> &groups, const QList<SubscriptionNode> &nodes, const QStringList &preferred)
{
    // Non-relay groups are collected so they are dropped wherever they appear as names, including
    // as options of other groups.
    QSet<QString> skipped;
    for (const PolicyGroup &group : groups) {
        if (group.type != PolicyLatencyLookup::relayType)
            skipped.insert(group.group);
    }

    QHash<QString, QString> canonical;
    canonical.reserve(nodes.size() * 2);
    for (const SubscriptionNode &node : nodes) {
        // A later node whose alias equals an earlier node's id overwrites that mapping, because
        // the last insert wins.
        canonical.insert(node.id, node.id);
        if (node.aliases) {
            for (const QString &alias : *node.aliases)
                canonical.insert(alias, node.id);
        }
    }
    // A name that no node bears maps to itself.
    const auto canonicalOf = [&canonical](const QString &name) { return canonical.value(name, name); };

    QStringList preferredLeaves;
    if (!preferred.isEmpty()) {
        const PolicyLatencyLookup lookup(groups);
        for (const QString &name : preferred) {
            // Preferred names that resolve to no leaf are dropped. The rest keep their given
            // order, duplicates included, until the final pass.
            if (const std::optional<QString> leaf = lookup.leaf(name))
                preferredLeaves.append(canonicalOf(*leaf));
        }
    }

    QSet<QString> candidates;
    const auto consider = [&](const QString &name) {
        // Preferred leaves also pass through this filter, so a preferred leaf that is REJECT or a
        // skipped group never reaches the result.
        if (name == PolicyLatencyLookup::reject || skipped.contains(name))
            return;
        candidates.insert(canonicalOf(name));
    };
    for (const SubscriptionNode &node : nodes)
        consider(node.id);
    for (const PolicyGroup &group : groups) {
        if (group.type == PolicyLatencyLookup::relayType)
            consider(group.group);
    }
    for (const PolicyGroup &group : groups) {
        for (const GroupOption &option : group.options)
            consider(option.name);
    }
    for (const QString &leaf : std::as_const(preferredLeaves))
        consider(leaf);

    QStringList sorted(candidates.cbegin(), candidates.cend());
    // The set's iteration order is unspecified, and sorting makes the tail of the list repeatable.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return ScalarOrder::less(a, b); });

    QStringList result;
    result.reserve(sorted.size());
    QSet<QString> taken;
    taken.reserve(sorted.size());
    // Preferred leaves come first, then the sorted candidates, each name taken once. For example,
    // preferred leaves [C, A] and candidates {A, B, C} give C, A, B.
    for (const QStringList *list : { &preferredLeaves, &sorted }) {
        for (const QString &name : *list) {
            if (candidates.contains(name) && !taken.contains(name)) {
                taken.insert(name);
                result.append(name);
            }
        }
    }
    return result;
}

QHash<QString, QString> probeURLs(const QList<PolicyGroup> &groups, const QList<SubscriptionNode> &nodes)
{
    QHash<QString, QString> urls;
    for (const PolicyGroup &group : groups) {
        if (!group.url || group.url->isEmpty())
            continue;
        for (const GroupOption &option : group.options) {
            // The first group in order that lists a name and has a non-empty URL decides that
            // name's URL. Later groups never overwrite it.
            if (!urls.contains(option.name))
                urls.insert(option.name, *group.url);
        }
    }
    for (const SubscriptionNode &node : nodes) {
        std::optional<QString> url;
        // The id's own URL beats its aliases, and among aliases the first in list order wins. For
        // example, node n with aliases [a, b], where only b is listed with URL u, stores u under
        // n, a and b, overwriting any URL a had.
        if (const auto found = urls.constFind(node.id); found != urls.cend())
            url = *found;
        if (!url && node.aliases) {
            for (const QString &alias : *node.aliases) {
                if (const auto found = urls.constFind(alias); found != urls.cend()) {
                    url = *found;
                    break;
                }
            }
        }
        if (!url)
            continue;
        urls.insert(node.id, *url);
        if (node.aliases) {
            for (const QString &alias : *node.aliases)
                urls.insert(alias, *url);
        }
    }
    return urls;
}

QString selectionLabel(const PolicyGroup &group, const PolicyLatencyLookup &lookup)
{
    // A relay shows its whole chain, the short labels of its options joined by the arrow, instead
    // of a single selection.
    if (group.type == PolicyLatencyLookup::relayType) {
        QStringList labels;
        labels.reserve(group.options.size());
        for (const GroupOption &option : group.options)
            labels.append(subscriptionShortLabel(option.name));
        return labels.join(relaySeparator);
    }
    // The order matters: a REJECT leaf is checked first, then only-direct, then a DIRECT
    // selection. Any other selection falls through to the selected name's short label.
    if (lookup.leaf(group.group) == PolicyLatencyLookup::reject)
        return rejectLabel;
    if (lookup.onlyDirect(group.group))
        return onlyDirectLabel;
    if (group.selected == PolicyLatencyLookup::direct)
        return directLabel;
    return subscriptionShortLabel(group.selected);
}

} // namespace MenuPolicyPresentation

QString latencyText(std::optional<int> ms)
{
    // nullopt means the name was never tested. A negative value is the −1 that a failed test
    // stores.
    if (!ms)
        return QStringLiteral("未测试");
    if (*ms < 0)
        return QStringLiteral("失败");
    return QString::number(*ms) + QStringLiteral(" ms");
}
