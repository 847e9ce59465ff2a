// Latency tests: the nodes and groups under test, the measurements, the automatic tests, and the
// per-profile cache of what the pages showed. Core owns one; its one group is "latency".
#pragma once

#include "api/PolicyGroup.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreTask.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class Latency : public QObject {
    Q_OBJECT

public:
    using NodeTestMap = QHash<QString, NodeTestResult>;
    using LatencyMap = QHash<QString, int>;

    // What the pages showed for one profile, restored when the profile is active again.
    struct Presentation {
        QList<PolicyGroup> groups;
        QList<PolicyGroup> catalogGroups;
        QList<SubscriptionNode> nodes;
        LatencyMap latencies;
        NodeTestMap tests;
        QHash<QString, QDateTime> measuredAt;
        QList<SubscriptionStatus> subscriptions;
        std::optional<GlobalRoute> global;
        QString mode;

        bool operator==(const Presentation &) const = default;
    };

    // Most profiles the cache keeps.
    static constexpr qsizetype maxPresentations = 16;

    explicit Latency(ChangeBatcher &batcher, QObject *parent = nullptr);

    const QSet<QString> &testingNodes() const { return m_testingNodes; }
    const NodeTestMap &nodeTests() const { return m_nodeTests; }
    const LatencyMap &nodeLatencies() const { return m_nodeLatencies; }
    int automaticLatencyRemaining() const { return m_automaticLatencyRemaining; }
    int automaticLatencyTotal() const { return m_automaticLatencyTotal; }
    const QSet<QString> &testingGroups() const { return m_testingGroups; }
    int testingTotal() const { return m_testingTotal; }

    bool automaticLatencyEnabled() const { return m_automaticLatencyEnabled; }
    const QHash<QString, QDateTime> &automaticMeasuredAt() const { return m_automaticMeasuredAt; }
    // The cached profiles' paths, sorted, and one profile's cache entry.
    QStringList presentationPaths() const;
    std::optional<Presentation> presentation(const QString &path) const;

    // Adds measurements read from a file of test results (preview mode); unreadable files add none.
    void addResults(const QList<NodeTestResult> &results);
    // Stops the automatic tests; their nodes are no longer under test nor measured.
    void cancelAutomaticTests();
    // Keeps `presentation` for `path`; a full cache drops the first path in code-point order.
    void savePresentation(const QString &path, Presentation presentation);

Q_SIGNALS:
    void changed();

private:
    friend class Core;
    friend struct CoreStateInjector;

    void setTestingNodes(QSet<QString> value) { m_changes.assign(m_testingNodes, std::move(value)); }
    void setNodeTests(NodeTestMap value) { m_changes.assign(m_nodeTests, std::move(value)); }
    void setNodeLatencies(LatencyMap value) { m_changes.assign(m_nodeLatencies, std::move(value)); }
    void setAutomaticLatencyRemaining(int value) { m_changes.assign(m_automaticLatencyRemaining, value); }
    void setAutomaticLatencyTotal(int value) { m_changes.assign(m_automaticLatencyTotal, value); }
    void setTestingGroups(QSet<QString> value) { m_changes.assign(m_testingGroups, std::move(value)); }
    void setTestingTotal(int value) { m_changes.assign(m_testingTotal, value); }

    ChangeGroup m_changes;
    QSet<QString> m_testingNodes;
    NodeTestMap m_nodeTests;
    LatencyMap m_nodeLatencies;
    int m_automaticLatencyRemaining = 0;
    int m_automaticLatencyTotal = 0;
    QSet<QString> m_testingGroups;
    int m_testingTotal = 0;

    QHash<QString, QUuid> m_nodeTestTokens;
    QHash<QString, QUuid> m_groupTestTokens;
    std::optional<TaskHandle> m_batchNodeTest;
    QUuid m_batchNodeTestToken = QUuid::createUuid();
    bool m_automaticLatencyEnabled = false;
    std::optional<TaskHandle> m_automaticLatencyTask;
    QUuid m_automaticLatencyGeneration = QUuid::createUuid();
    QSet<QString> m_automaticTestingNames;
    QHash<QString, QDateTime> m_automaticMeasuredAt;
    int m_latencyRevision = 0;
    QHash<QString, Presentation> m_presentations; // profile path → what the pages showed
};
