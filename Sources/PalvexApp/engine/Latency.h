// Latency tests: the nodes and groups under test, the measurements, the automatic tests, and the
// per-profile cache of what the pages showed. Core owns one; its one group is "latency".
#pragma once

#include "api/PolicyGroup.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"
#include "api/APIClient.h"
#include "api/GroupTestStream.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreAccess.h"
#include "engine/CoreHooks.h"
#include "engine/CoreTask.h"
#include "engine/LatencyCommands.h"
#include "engine/Measurements.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <optional>

class ConfigOperations;
class CoreRun;
class TakeoverState;
struct CoreServices;
class Routing;

class Latency : public QObject, public LatencyCommands {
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
        QHash<QString, MeasuredTime> measuredAt;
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
    const QHash<QString, MeasuredTime> &automaticMeasuredAt() const { return m_automaticMeasuredAt; }
    // The cached profiles' paths, sorted, and one profile's cache entry.
    QStringList presentationPaths() const;
    std::optional<Presentation> presentation(const QString &path) const;

    // Adds measurements read from a file of test results (preview mode); unreadable files add none.
    void addResults(const QList<NodeTestResult> &results);
    // Stops the automatic tests; their nodes are no longer under test nor measured.
    void cancelAutomaticTests();
    // Keeps `presentation` for `path`; a full cache drops the first path in code-point order.
    void savePresentation(const QString &path, Presentation presentation);

    // The concerns the operations read and write; Core calls this once, before any operation.
    void attach(const CoreRun &run, const TakeoverState &takeover, Routing &routing, ConfigOperations &config,
        const CoreServices &services, CoreAccess core, CoreHooks hooks, ErrorSink errors);

    // A latency test may start now: not while the core starts, reloads or restarts; while it is
    // stopped or failed only with a core executable.
    bool canTestNodes() const;
    bool isMeasuringLatency() const;
    // The names one measurement of `name` is stored under (its catalog id and aliases).
    QSet<QString> measurementKeys(const QString &name) const;
    // Whether the node, under any of its names, is measured or waits inside a group test.
    bool isTestingNode(const QString &node) const;
    // Whether an option of a group still waits inside the group's running test.
    bool isTestingGroupOption(const QString &group, const QString &option) const;

    // Stores a result under every measurement key of `name`.
    void recordMeasurement(const NodeTestResult &result, const QString &name, MeasuredTime at);
    // Copies the measurements onto the options of the catalog's groups.
    void updateCatalogMeasurements();

    // The automatic tests: enabling them loads the catalog and asks for a pass; a pass measures the
    // due test candidates four at a time and applies each batch as it ends.
    void enableAutomaticTests() override;
    void scheduleAutomaticTests(bool force) override;

    // LatencyCommands: one node, a batch of nodes (16 at a time at most), everything again, or
    // every option of a group in one streamed test.
    void testNode(const QString &node) override;
    void testNodes(const QStringList &nodes) override;
    void testAll() override;
    void cancelBatchNodeTest();
    void testGroup(const QString &group) override;

    // `<core> probe <profile> <name> [<url>]` with the node-probe time-out; throws APIError with
    // the trimmed output when the tool fails, or the decoding error.
    QCoro::Task<NodeTestResult> probe(QString binary, QString config, QString node, std::optional<QString> url) const;

    // Most node tests a batch lets run at once.
    static constexpr int maxParallelNodeTests = 16;
    // The automatic tests: names per batch, and how long a measurement (a failed one) stays fresh.
    static constexpr int automaticBatchSize = 4;
    static constexpr std::chrono::seconds automaticRetestAge { 300 };
    static constexpr std::chrono::seconds automaticRetestAgeAfterFailure { 60 };
    static inline const QString noProbeCoreMessage = QStringLiteral("找不到内核");
    static inline const QString noCoreMessage = QStringLiteral("找不到 Palvex 内核");
    static inline const QString groupTestAbortedMessage = QStringLiteral("配置正在更新，测试已中止，请重试");
    // "测试 <name> 失败：<reason>"
    static QString testFailedMessage(const QString &name, const QString &reason);

Q_SIGNALS:
    void changed();

private:
    friend class Core;
    friend class ConfigOperations;
    friend class Routing;
    friend struct CoreStateInjector;

    void setTestingNodes(QSet<QString> value) { m_changes.assign(m_testingNodes, std::move(value)); }
    void setNodeTests(NodeTestMap value) { m_changes.assign(m_nodeTests, std::move(value)); }
    void setNodeLatencies(LatencyMap value) { m_changes.assign(m_nodeLatencies, std::move(value)); }
    void setAutomaticLatencyRemaining(int value) { m_changes.assign(m_automaticLatencyRemaining, value); }
    void setAutomaticLatencyTotal(int value) { m_changes.assign(m_automaticLatencyTotal, value); }
    void setTestingGroups(QSet<QString> value) { m_changes.assign(m_testingGroups, std::move(value)); }
    void setTestingTotal(int value) { m_changes.assign(m_testingTotal, value); }

    QDateTime now() const;
    MeasuredTime monotonicNow() const;
    void finishNodeTest(const QString &node, const QUuid &token);
    QCoro::Task<> runNodeTest(QString node, QString path, QUuid token, std::optional<APIClient> api,
        std::optional<QString> binary);
    QCoro::Task<> runBatch(QStringList names, QUuid token, QString path, CancelToken cancel);
    // -1 stale, 0 wait, 1 next name.
    int batchStep(const QString &name, const QUuid &token, const QString &path);
    void batchEnd(const QUuid &token);

    using ProbeResults = std::shared_ptr<QList<std::pair<QString, NodeTestResult>>>;
    QCoro::Task<> runAutomaticPass(QStringList due, QString path, QUuid token, CancelToken cancel,
        std::optional<APIClient> api, std::optional<QString> binary, QHash<QString, QString> urls);
    // One probe of a pass; a failure becomes a failed result. Appends in finishing order.
    QCoro::Task<> automaticProbe(QString name, QString path, std::optional<APIClient> api,
        std::optional<QString> binary, std::optional<QString> url, ProbeResults results) const;
    bool automaticPassMayGoOn(const QString &path, const CancelToken &cancel) const;
    void applyAutomaticBatch(const QList<std::pair<QString, NodeTestResult>> &results, qsizetype batchSize);
    void endAutomaticPass(const QUuid &token);
    // Drops the pass's unfinished names (never measured), its task and its counters.
    void clearAutomaticPass();

    bool isCurrentGroupTest(const QString &group, const QString &path, const QUuid &token) const;
    QCoro::Task<> runGroupTest(QString path, QString group, QUuid token, std::optional<APIClient> api,
        qsizetype optionCount, std::optional<QString> binary);
    static QCoro::Task<> deliverGroupEvent(QPointer<Latency> self, QString group, QString path, QUuid token,
        GroupTestEvent event);
    void receiveGroupProgress(const GroupOption &option, const std::optional<QString> &url, const QString &group);
    void completeGroupTest(const QString &group, const QString &path, const QUuid &token, const GroupTestResult &result);
    void failGroupTest(const QString &group, const QString &path, const QUuid &token, const std::exception_ptr &failure);
    void finishGroupTest(const QString &group, const QUuid &token);

    ChangeGroup m_changes;
    const CoreRun *m_run = nullptr;
    const TakeoverState *m_takeover = nullptr;
    const CoreServices *m_services = nullptr;
    CoreAccess m_core;
    CoreHooks m_hooks;
    ErrorSink m_errors;
    Routing *m_routing = nullptr;
    ConfigOperations *m_config = nullptr;
    // The catalog the measurement index was built from; rebuilt when the catalog list changes.
    mutable QList<SubscriptionNode> m_indexedNodes;
    mutable MeasurementIndex m_measurementIndex;
    mutable bool m_indexBuilt = false;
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
    QHash<QString, MeasuredTime> m_automaticMeasuredAt;
    int m_latencyRevision = 0;
    QHash<QString, Presentation> m_presentations; // profile path → what the pages showed
};
