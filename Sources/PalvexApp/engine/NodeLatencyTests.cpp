// Latency's node tests and its measurement store: the gate every test asks, single node tests,
// batches of node tests, and recording a result under every name of its node.
#include "engine/Latency.h"

#include "Platform/Clock.h"
#include "Platform/ToolRunner.h"
#include "api/NodeReference.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"
#include "engine/ConfigOperations.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/TakeoverState.h"
#include "engine/MainThreadCall.h"
#include "engine/Routing.h"

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

void Latency::attach(const CoreRun &run, const TakeoverState &takeover, Routing &routing, ConfigOperations &config,
    const CoreServices &services, CoreAccess core, CoreHooks hooks, ErrorSink errors)
{
    // Stores non-owning pointers to the run, takeover, routing, config and services. Every other
    // member dereferences them, so attach must be called first and those objects must outlive this
    // one.
    m_run = &run;
    m_takeover = &takeover;
    m_routing = &routing;
    m_config = &config;
    m_services = &services;
    m_core = std::move(core);
    m_hooks = std::move(hooks);
    m_errors = std::move(errors);
}

QString Latency::testFailedMessage(const QString &name, const QString &reason)
{
    return u"测试 "_s + name + u" 失败："_s + reason;
}

QDateTime Latency::now() const
{
    // Without an injected clock, the system's UTC and steady clocks are used.
    return m_services->clock ? m_services->clock->now() : QDateTime::currentDateTimeUtc();
}

MeasuredTime Latency::monotonicNow() const
{
    return m_services->clock ? m_services->clock->monotonicNow() : std::chrono::steady_clock::now();
}

bool Latency::canTestNodes() const
{
    // A running core is tested through its control API, so only a reload or restart blocks it. A
    // stopped or failed core needs the binary for a probe, and a starting core is never tested.
    switch (m_run->state().kind()) {
    case CoreState::Kind::starting:
        return false;
    case CoreState::Kind::running:
        return !m_config->reloading() && !m_run->restarting();
    case CoreState::Kind::stopped:
    case CoreState::Kind::failed:
        break;
    }
    return !m_config->reloading() && !m_run->restarting() && m_core.binary().has_value();
}

bool Latency::isMeasuringLatency() const
{
    // An automatic total of 1 or more counts as measuring even when no node or group is under
    // test.
    return m_automaticLatencyTotal >= 1 || !m_testingGroups.isEmpty() || !m_testingNodes.isEmpty();
}

QSet<QString> Latency::measurementKeys(const QString &name) const
{
    const QList<SubscriptionNode> &nodes = m_config->catalogNodes();
    // A new catalog is a new list; the index keeps the old one alive, so its data cannot be reused.
    if (!m_indexBuilt || nodes.constData() != m_indexedNodes.constData() || nodes.size() != m_indexedNodes.size()) {
        m_indexedNodes = nodes;
        m_measurementIndex = MeasurementIndex(nodes);
        m_indexBuilt = true;
    }
    return m_measurementIndex.keys(name);
}

bool Latency::isTestingNode(const QString &node) const
{
    // Asked for every row of the nodes list on each change: nothing under test answers at once.
    if (m_testingNodes.isEmpty() && m_testingGroups.isEmpty())
        return false;
    // A node counts as under test when any of its names is under a single test, or when a group
    // under test lists one of them as an option still waiting. A group missing from the pending
    // map counts all its options as waiting.
    const QSet<QString> keys = measurementKeys(node);
    for (const QString &key : keys) {
        if (m_testingNodes.contains(key))
            return true;
    }
    if (m_testingGroups.isEmpty())
        return false;
    const Routing::PendingOptionsMap &pending = m_routing->groupPendingOptions();
    for (const PolicyGroup &group : m_routing->policyGroups()) {
        if (!m_testingGroups.contains(group.group))
            continue;
        const auto waiting = pending.constFind(group.group);
        for (const GroupOption &option : group.options) {
            if (keys.contains(option.name) && (waiting == pending.cend() || waiting->contains(option.name)))
                return true;
        }
    }
    return false;
}

void Latency::recordMeasurement(const NodeTestResult &result, const QString &name, MeasuredTime at)
{
    const QSet<QString> keys = measurementKeys(name);
    // The maps move into the store and back, so that it writes them in place.
    MeasurementStore store { std::move(m_nodeTests), std::move(m_nodeLatencies), std::move(m_automaticMeasuredAt) };
    // The result, its latency and the time are written under every key, and mark() then reports
    // the change.
    store.record(result, keys, at);
    m_nodeTests = std::move(store.tests);
    m_nodeLatencies = std::move(store.latencies);
    m_automaticMeasuredAt = std::move(store.measuredAt);
    m_changes.mark();
}

void Latency::updateCatalogMeasurements()
{
    m_config->setCatalogGroups(withMeasurements(m_config->catalogGroups(), m_nodeLatencies, m_nodeTests));
}

QCoro::Task<NodeTestResult> Latency::probe(QString binary, QString config, QString node, std::optional<QString> url) const
{
    // The arguments are "probe", the config path, the node and, when given, the URL. A non-zero
    // exit throws with the trimmed tool output, and a decode failure propagates from Wire::decode.
    QStringList arguments { u"probe"_s, config, node };
    if (url)
        arguments.append(*url);
    const std::shared_ptr<ToolRunner> tools = m_services->tools;
    const std::chrono::milliseconds timeout = m_services->durations.nodeProbeTimeout;
    const ToolResult result = co_await tools->run(binary, arguments, {}, timeout);
    if (result.status != 0)
        throw APIError { result.output.trimmed(), std::nullopt };
    co_return Wire::decode<NodeTestResult>(result.output.toUtf8());
}

void Latency::testNode(const QString &node)
{
    const ChangeBatch batch(*m_changes.batcher());
    // The automatic run is cancelled first, even when this test is then refused.
    m_hooks.cancelAutomaticLatencyTests();
    if (!canTestNodes() || isTestingNode(node))
        return;
    const QString path = m_config->configPath();
    const QUuid token = QUuid::createUuid();
    // The token marks this run as the node's newest test, and results arriving with an older token
    // are dropped.
    m_nodeTestTokens.insert(node, token);
    // With no running core, api stays empty and runNodeTest falls back to the binary probe.
    const std::optional<APIClient> api
        = m_run->state().kind() == CoreState::Kind::running ? m_core.api() : std::optional<APIClient>();
    QSet<QString> testing = m_testingNodes;
    testing.insert(node);
    setTestingNodes(std::move(testing));
    // The task is started and not awaited, so testNode returns while the test runs.
    runNodeTest(node, path, token, api, m_core.binary());
}

QCoro::Task<> Latency::runNodeTest(
    QString node, QString path, QUuid token, std::optional<APIClient> api, std::optional<QString> binary)
{
    QPointer<Latency> self(this);
    std::optional<NodeTestResult> result;
    std::exception_ptr failure;
    // Failures from either path are kept so that they reach the user as an error message on the
    // main thread.
    try {
        if (api) {
            NodeTestResult measured = co_await api->test(node);
            result = std::move(measured);
        } else if (binary) {
            NodeTestResult measured = co_await probe(*binary, path, node, std::nullopt);
            result = std::move(measured);
        } else {
            throw APIError { noCoreMessage, std::nullopt };
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The lambda captures by reference. This holds because the coroutine's frame stays suspended
    // until the queued call resumes it.
    co_await runOnMainThread([&] {
        if (!self || m_config->configPath() != path || m_nodeTestTokens.value(node) != token)
            return; // another profile or a newer test of the node: dropped
        const ChangeBatch batch(*m_changes.batcher());
        if (result) {
            // After recording, the routing groups and the catalog groups are refreshed so they
            // show the new latency.
            ++m_latencyRevision;
            recordMeasurement(*result, node, monotonicNow());
            m_routing->updateGroups(m_routing->groups(), true);
            updateCatalogMeasurements();
            m_errors.set(std::nullopt);
        } else {
            m_errors.set(testFailedMessage(subscriptionNodeLabel(node), errorMessage(failure)));
        }
        finishNodeTest(node, token);
    });
}

void Latency::finishNodeTest(const QString &node, const QUuid &token)
{
    const auto found = m_nodeTestTokens.constFind(node);
    // Only the run holding the node's current token clears its testing state and its pending batch
    // entry.
    if (found == m_nodeTestTokens.cend() || *found != token)
        return;
    const ChangeBatch batch(*m_changes.batcher());
    QSet<QString> testing = m_testingNodes;
    testing.remove(node);
    setTestingNodes(std::move(testing));
    m_nodeTestTokens.remove(node);
    QSet<QString> pending = m_routing->batchPendingNodes();
    pending.remove(node);
    m_routing->setBatchPendingNodes(std::move(pending));
}

void Latency::testNodes(const QStringList &nodes)
{
    // A batch is refused while a group test runs, another batch runs, or names from an earlier
    // batch are still pending.
    if (!canTestNodes() || !m_testingGroups.isEmpty() || m_batchNodeTest || !m_routing->batchPendingNodes().isEmpty())
        return;
    const ChangeBatch batch(*m_changes.batcher());
    m_hooks.cancelAutomaticLatencyTests();
    const QString path = m_config->configPath();
    const QUuid token = QUuid::createUuid();
    m_batchNodeTestToken = token;
    QStringList names;
    QSet<QString> seen;
    // Duplicates are dropped while the first order is kept, and `seen` becomes the pending set.
    for (const QString &name : nodes) {
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    m_routing->setBatchPendingNodes(seen);
    m_batchNodeTest = TaskHandle {};
    // runBatch watches the handle's token for cancellation.
    runBatch(names, token, path, m_batchNodeTest->token);
}

QCoro::Task<> Latency::runBatch(QStringList names, QUuid token, QString path, CancelToken cancel)
{
    QPointer<Latency> self(this);
    const std::chrono::milliseconds wait = m_services->durations.batchNodeWait;
    for (const QString &name : std::as_const(names)) {
        if (cancel.isCancelled())
            break;
        bool stopped = false;
        for (;;) {
            // batchStep answers −1 when the batch is stale or testing is blocked, 0 when the
            // parallel limit is reached, and 1 once the test is started. On 0, the same name is
            // asked again after batchNodeWait.
            const int answer = co_await runOnMainThread([&] { return self ? batchStep(name, token, path) : -1; });
            if (!self)
                co_return;
            if (answer != 0)
                break; // a stale batch runs through its names at once
            co_await QCoro::sleepFor(wait);
            if (!self)
                co_return;
            if (cancel.isCancelled()) {
                stopped = true;
                break;
            }
        }
        if (stopped)
            break;
    }
    // This runs whether the loop finished, was cancelled or went stale. batchEnd itself ignores a
    // token that is no longer current.
    co_await runOnMainThread([&] {
        if (self)
            batchEnd(token);
    });
}

int Latency::batchStep(const QString &name, const QUuid &token, const QString &path)
{
    if (m_config->configPath() != path || m_batchNodeTestToken != token || !canTestNodes())
        return -1;
    // Returning 0 makes runBatch wait and retry the same name instead of skipping it.
    if (m_testingNodes.size() >= maxParallelNodeTests)
        return 0;
    testNode(name);
    if (!m_testingNodes.contains(name)) {
        // Measured under another name or inside a group test: nothing of its own to wait for.
        QSet<QString> pending = m_routing->batchPendingNodes();
        pending.remove(name);
        m_routing->setBatchPendingNodes(std::move(pending));
    }
    return 1;
}

void Latency::batchEnd(const QUuid &token)
{
    if (m_batchNodeTestToken != token)
        return;
    m_batchNodeTest.reset();
    // Names whose tests still run stay pending until those tests finish.
    m_routing->setBatchPendingNodes(m_routing->batchPendingNodes() & m_testingNodes);
}

void Latency::cancelBatchNodeTest()
{
    // A fresh token makes any running batch stale, so its steps return −1 and its batchEnd does
    // nothing. Pending names are cleared at once, even for tests still running.
    m_batchNodeTestToken = QUuid::createUuid();
    if (m_batchNodeTest)
        m_batchNodeTest->cancel();
    m_batchNodeTest.reset();
    m_routing->setBatchPendingNodes({});
}

void Latency::testAll()
{
    if (!canTestNodes() || !m_testingNodes.isEmpty() || !m_testingGroups.isEmpty())
        return;
    m_hooks.cancelAutomaticLatencyTests();
    // All measured times are forgotten before scheduling, so the automatic tests have no recorded
    // age to go by. The whole call is refused while any node or group test runs.
    m_automaticMeasuredAt.clear();
    m_automaticLatencyEnabled = true;
    m_hooks.scheduleAutomaticLatencyTests(true);
}
