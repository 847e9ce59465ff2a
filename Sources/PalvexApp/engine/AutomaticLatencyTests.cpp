// Latency's automatic tests: keeps the latencies the menus show fresh without the user asking.
// A pass runs on the main thread over the due candidates, probes four at a time and applies each
// batch as it ends; a newer token (any explicit test, a switch, a save, the core's exit) makes a
// pass that is still under way harmless.
#include "engine/Latency.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "engine/ConfigOperations.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/TakeoverState.h"
#include "engine/MainThreadCall.h"
#include "engine/MenuPolicyPresentation.h"
#include "engine/Routing.h"

#include <vector>

void Latency::enableAutomaticTests()
{
    // A second call does nothing, so only one setup coroutine ever starts.
    if (m_automaticLatencyEnabled)
        return;
    m_automaticLatencyEnabled = true;
    QPointer<Latency> self(this);
    // `self` is a parameter rather than a capture, because parameters are copied into the
    // coroutine frame, while the lambda itself is gone after this statement. `self` is checked
    // after each await, since the Latency may be destroyed in between.
    [](QPointer<Latency> self) -> QCoro::Task<> {
        co_await runOnMainThread([] { });
        if (!self)
            co_return;
        co_await self->m_hooks.loadNodeCatalog(false);
        if (self)
            self->m_hooks.scheduleAutomaticLatencyTests(false);
    }(self);
}

void Latency::scheduleAutomaticTests(bool force)
{
    // No pass starts while another pass still holds its task, or while explicit tests are showing
    // groups or nodes as under test.
    if (!m_automaticLatencyEnabled || m_automaticLatencyTask || !canTestNodes() || m_takeover->busy())
        return;
    if (!m_testingGroups.isEmpty() || !m_testingNodes.isEmpty())
        return;
    const QString path = m_config->configPath();
    const QList<PolicyGroup> groups = m_routing->policyGroups();
    const QList<SubscriptionNode> &nodes = m_config->catalogNodes();
    const QStringList candidates
        = MenuPolicyPresentation::testCandidates(groups, nodes, { m_routing->currentPolicyReference() });
    const MeasuredTime now = monotonicNow();
    QStringList due;
    for (const QString &name : candidates) {
        if (force) {
            due.append(name);
            continue;
        }
        const MeasuredTime at = m_automaticMeasuredAt.value(name, MeasuredTime::min());
        // A node whose last result was a failure (-1) is retested after
        // `automaticRetestAgeAfterFailure`. Any other node waits `automaticRetestAge`.
        const auto age = m_nodeLatencies.value(name, 0) == -1 ? automaticRetestAgeAfterFailure : automaticRetestAge;
        // A name never measured counts as measured in the most distant past.
        if (at == MeasuredTime::min() || at + age <= now)
            due.append(name);
    }
    if (due.isEmpty())
        return;

    // The API client is used only while the core is running. Without it, probes fall back to the
    // core binary taken here. Both are fixed for the whole pass.
    const std::optional<APIClient> api
        = m_run->state().kind() == CoreState::Kind::running ? m_core.api() : std::optional<APIClient>();
    const std::optional<QString> binary = m_core.binary();
    QHash<QString, QString> urls = MenuPolicyPresentation::probeURLs(groups, nodes);

    // The batch makes the total and the remaining count announce together.
    const ChangeBatch batch(*m_changes.batcher());
    setAutomaticLatencyTotal(int(due.size()));
    setAutomaticLatencyRemaining(int(due.size()));
    const QUuid token = QUuid::createUuid();
    // Any later replacement of this generation token makes the pass stop at its next check and
    // discard its results.
    m_automaticLatencyGeneration = token;
    m_automaticLatencyTask = TaskHandle {};
    runAutomaticPass(std::move(due), path, token, m_automaticLatencyTask->token, api, binary, std::move(urls));
}

bool Latency::automaticPassMayGoOn(const QString &path, const CancelToken &cancel) const
{
    return !cancel.isCancelled() && m_config->configPath() == path && canTestNodes() && !m_takeover->busy();
}

QCoro::Task<> Latency::runAutomaticPass(QStringList due, QString path, QUuid token, CancelToken cancel,
    std::optional<APIClient> api, std::optional<QString> binary, QHash<QString, QString> urls)
{
    QPointer<Latency> self(this);
    // Leave the stack of whoever asked for the pass (an applied group list, a catalog load).
    co_await runOnMainThread([] { });
    if (!self)
        co_return;
    // For example, ten due names with a batch size of four give batches of 4, 4 and 2. Each batch
    // waits for its slowest probe.
    for (qsizetype start = 0; start < due.size(); start += automaticBatchSize) {
        if (!automaticPassMayGoOn(path, cancel))
            break;
        const QStringList names = due.mid(start, automaticBatchSize);
        {
            // The names are marked as under test, and their time is stamped before probing. That
            // way a scheduling call meanwhile finds them fresh. `m_automaticTestingNames`
            // remembers them so they can be undone if the batch is dropped.
            const ChangeBatch batch(*m_changes.batcher());
            QSet<QString> testing = m_testingNodes;
            const MeasuredTime now = monotonicNow();
            for (const QString &name : names) {
                testing.insert(name);
                m_automaticTestingNames.insert(name);
                m_automaticMeasuredAt.insert(name, now);
            }
            setTestingNodes(std::move(testing));
        }

        // Probes append here in the order they finish, not in the order of `names`.
        const ProbeResults results = std::make_shared<QList<std::pair<QString, NodeTestResult>>>();
        std::vector<QCoro::Task<>> probes;
        probes.reserve(names.size());
        for (const QString &name : names) {
            const auto url = urls.constFind(name);
            probes.push_back(automaticProbe(
                name, path, api, binary, url == urls.cend() ? std::nullopt : std::optional(*url), results));
        }
        for (const QCoro::Task<> &probe : probes)
            co_await probe;
        // Once the probes are back, the object may be gone, or the token may have been replaced.
        // In that case the batch's results are dropped rather than applied.
        if (!self)
            co_return;
        if (cancel.isCancelled() || m_config->configPath() != path || m_automaticLatencyGeneration != token
            || m_takeover->busy())
            break;
        applyAutomaticBatch(*results, names.size());
    }
    // This is reached after the last batch or after a break. `clearAutomaticPass` then undoes the
    // names of any batch that was not applied.
    endAutomaticPass(token);
}

QCoro::Task<> Latency::automaticProbe(QString name, QString path, std::optional<APIClient> api,
    std::optional<QString> binary, std::optional<QString> url, ProbeResults results) const
{
    std::optional<NodeTestResult> result;
    std::exception_ptr failure;
    // Every outcome, including a missing core, ends as one appended result, so `results` gets
    // exactly one entry per name and the coroutine never throws.
    try {
        if (api) {
            NodeTestResult measured = co_await api->test(name, url);
            result = std::move(measured);
        } else if (binary) {
            NodeTestResult measured = co_await probe(*binary, path, name, url);
            result = std::move(measured);
        } else {
            throw APIError { noProbeCoreMessage, std::nullopt };
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!result) {
        // Only the failure's words: no outbound, times, status or test URL.
        NodeTestResult failed;
        failed.node = name;
        failed.ok = false;
        failed.error = errorMessage(failure);
        result = std::move(failed);
    }
    results->append({ name, std::move(*result) });
}

void Latency::applyAutomaticBatch(const QList<std::pair<QString, NodeTestResult>> &results, qsizetype batchSize)
{
    {
        const ChangeBatch batch(*m_changes.batcher());
        QSet<QString> testing = m_testingNodes;
        for (const auto &[name, result] : results) {
            testing.remove(name);
            m_automaticTestingNames.remove(name);
            // Each measurement is recorded at its own moment of application, not at the time of
            // the probe.
            recordMeasurement(result, name, monotonicNow());
        }
        setTestingNodes(std::move(testing));
        // The count is clamped at zero, so it cannot go negative if the count was reset meanwhile.
        setAutomaticLatencyRemaining(std::max(0, m_automaticLatencyRemaining - int(batchSize)));
        ++m_latencyRevision;
        // The group options and the catalog's aliases show the new latencies; the profile keeps them.
        m_routing->updateGroups(m_routing->groups(), true);
        updateCatalogMeasurements();
    }
    // The presentation is saved after the batch ends, so the grouped signals have already been
    // emitted.
    m_hooks.savePresentation();
}

void Latency::endAutomaticPass(const QUuid &token)
{
    if (m_automaticLatencyGeneration != token)
        return; // whoever replaced the token has cleaned up
    clearAutomaticPass();
}

// `m_automaticTestingNames` holds only names whose batch was never applied. Dropping their stamp
// makes them due on the next scheduling. Resetting the task lets `scheduleAutomaticTests` start a
// new pass.
void Latency::clearAutomaticPass()
{
    const ChangeBatch batch(*m_changes.batcher());
    QSet<QString> testing = m_testingNodes;
    for (const QString &name : std::as_const(m_automaticTestingNames)) {
        // A name whose batch did not complete counts as never measured.
        m_automaticMeasuredAt.remove(name);
        testing.remove(name);
    }
    m_automaticTestingNames.clear();
    setTestingNodes(std::move(testing));
    m_automaticLatencyTask.reset();
    setAutomaticLatencyRemaining(0);
    setAutomaticLatencyTotal(0);
}
