/*
 * Builds a per-catalog index of node names and answers which names one measurement is kept under.
 * It records a test result under every one of those names, together with the latency derived from
 * it and the time of the test. It also copies the stored latencies and errors onto the catalog's
 * group options. MeasurementIndex is built once from the node list and queried through keys().
 * MeasurementStore::record takes that key set, and withMeasurements reads the maps the store has
 * filled.
 */
#include "engine/Measurements.h"

#include <limits>
#include <queue>
#include <vector>

MeasurementIndex::MeasurementIndex(const QList<SubscriptionNode> &nodes)
    : m_nodes(nodes)
{
    for (qsizetype i = 0; i < m_nodes.size(); ++i) {
        const SubscriptionNode &node = m_nodes.at(i);
        // A node's own id is appended without a duplicate check, so catalog nodes that share an id
        // each get an entry.
        m_byName[node.id].append(i);
        if (!node.aliases)
            continue;
        for (const QString &alias : *node.aliases) {
            QList<qsizetype> &named = m_byName[alias];
            // An alias equal to the node's own id, or listed twice, would append the same index
            // again. Checking only the last entry is enough because indexes arrive in ascending i.
            if (named.isEmpty() || named.constLast() != i)
                named.append(i);
            QList<qsizetype> &listed = m_byAlias[alias];
            if (listed.isEmpty() || listed.constLast() != i)
                listed.append(i);
        }
    }
}

QSet<QString> MeasurementIndex::keys(const QString &name) const
{
    // The name itself is always a key, so a name that no node bears is stored under itself alone.
    QSet<QString> keys { name };
    for (const qsizetype i : m_byName.value(name)) {
        const SubscriptionNode &node = m_nodes.at(i);
        keys.insert(node.id);
        if (node.aliases) {
            for (const QString &alias : *node.aliases)
                keys.insert(alias);
        }
    }
    // A scan in catalog order in which only ids join the set: a node is taken when one of its
    // aliases is in the set by the time the scan reaches it. Only nodes listing a key as an alias
    // can be taken, so those are visited in order, and an id that joins brings in the later nodes
    // listing it.
    std::priority_queue<qsizetype, std::vector<qsizetype>, std::greater<>> pending;
    QSet<qsizetype> queued;
    // Only nodes after `after` are queued, because the scan has already passed earlier ones. For
    // example, with nodes A (alias x) and B (alias A), keys("x") starts as {x, A}. B is queued
    // under A, and B's id joins the set.
    const auto enqueueAfter = [&](const QString &key, qsizetype after) {
        const auto listed = m_byAlias.constFind(key);
        if (listed == m_byAlias.cend())
            return;
        for (const qsizetype i : *listed) {
            if (i > after && !queued.contains(i)) {
                queued.insert(i);
                pending.push(i);
            }
        }
    };
    for (const QString &key : std::as_const(keys))
        enqueueAfter(key, -1);
    while (!pending.empty()) {
        // Popping the smallest index keeps the scan in catalog order, and `queued` visits each
        // node at most once.
        const qsizetype i = pending.top();
        pending.pop();
        const QString &id = m_nodes.at(i).id;
        if (!keys.contains(id)) {
            keys.insert(id);
            enqueueAfter(id, i);
        }
    }
    return keys;
}

int storedLatency(const NodeTestResult &result)
{
    // A failed result, a missing latency, or a latency outside 0..INT_MAX stores −1, so the cast
    // below never truncates.
    if (!result.ok || !result.latencyMs || *result.latencyMs < 0 || *result.latencyMs > std::numeric_limits<int>::max())
        return -1;
    return int(*result.latencyMs);
}

void MeasurementStore::record(const NodeTestResult &result, const QSet<QString> &keys, MeasuredTime at)
{
    const int latency = storedLatency(result);
    for (const QString &key : keys) {
        // Inserts overwrite, so the latest record wins for every key, including keys shared with
        // other nodes.
        tests.insert(key, result);
        latencies.insert(key, latency);
        measuredAt.insert(key, at);
    }
}

QList<PolicyGroup> withMeasurements(
    QList<PolicyGroup> groups, const QHash<QString, int> &latencies, const QHash<QString, NodeTestResult> &tests)
{
    for (PolicyGroup &group : groups) {
        for (GroupOption &option : group.options) {
            // Options are matched by their own name only. An option with no stored latency or
            // result keeps the values the catalog gave it.
            if (const auto latency = latencies.constFind(option.name); latency != latencies.cend()) {
                if (option.latencyMs != *latency)
                    option.latencyMs = *latency;
            }
            if (const auto test = tests.constFind(option.name); test != tests.cend()) {
                if (option.error != test->error)
                    option.error = test->error;
            }
        }
    }
    return groups;
}
