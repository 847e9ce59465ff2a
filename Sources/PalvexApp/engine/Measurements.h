// The measurement store's pure parts: under which names one measurement is kept, how a result is
// recorded under all of them, and how the catalog's group options show the measurements.
#pragma once

#include "api/PolicyGroup.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>

// The names of the catalog's nodes, indexed once per catalog: menus ask for the keys of every row.
class MeasurementIndex {
public:
    MeasurementIndex() = default;
    explicit MeasurementIndex(const QList<SubscriptionNode> &nodes);

    // The name, the id and aliases of every node known under it, and then, in catalog order, the
    // id of every node one of whose aliases is among the names gathered so far.
    QSet<QString> keys(const QString &name) const;

private:
    QList<SubscriptionNode> m_nodes;
    QHash<QString, QList<qsizetype>> m_byName; // id or alias → nodes that bear it
    QHash<QString, QList<qsizetype>> m_byAlias; // alias → nodes that list it, ascending
};

// When a name was last measured, on the monotonic clock: the re-test ages must not jump with the
// wall clock.
using MeasuredTime = std::chrono::steady_clock::time_point;

struct MeasurementStore {
    QHash<QString, NodeTestResult> tests;
    QHash<QString, int> latencies; // −1 for a failed test
    QHash<QString, MeasuredTime> measuredAt;

    // Stores the result under every key: its latency when it succeeded with one, else −1.
    void record(const NodeTestResult &result, const QSet<QString> &keys, MeasuredTime at);
};

// The latency a result stores: −1 unless it succeeded with a latency of 0 or more.
int storedLatency(const NodeTestResult &result);

// The catalog's groups with each option showing the stored latency and the stored result's error.
QList<PolicyGroup> withMeasurements(
    QList<PolicyGroup> groups, const QHash<QString, int> &latencies, const QHash<QString, NodeTestResult> &tests);
