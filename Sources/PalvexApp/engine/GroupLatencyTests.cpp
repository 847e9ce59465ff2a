// Latency's group tests: every option of one group measured in one streamed request, published
// option by option, with the core's selection after the test.
#include "engine/Latency.h"

#include "api/TransportError.h"
#include "engine/ConfigOperations.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/TakeoverState.h"
#include "engine/MainThreadCall.h"
#include "engine/Routing.h"

#include <qcoro/qcorotimer.h>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Returns a copy in which every group named `tested` takes `selected` as its selection; all other
// groups are unchanged.
QList<PolicyGroup> withSelection(QList<PolicyGroup> groups, const QString &tested, const QString &selected)
{
    for (PolicyGroup &group : groups) {
        if (group.group == tested)
            group.selected = selected;
    }
    return groups;
}

// Turns one measured option into a result credited to the option's name, carrying the test URL
// that came with the event or with the final result.
NodeTestResult resultOf(const GroupOption &option, const std::optional<QString> &url)
{
    NodeTestResult result;
    result.node = option.name;
    // A negative latency is a failure, in progress events and in the final result alike.
    result.ok = option.latencyMs && *option.latencyMs >= 0;
    result.latencyMs = option.latencyMs;
    result.error = option.error;
    result.testURL = url;
    return result;
}

} // namespace

bool Latency::isTestingGroupOption(const QString &group, const QString &option) const
{
    // A group with no pending entry counts all of its options as under test. Otherwise only the
    // options still waiting for a result count.
    if (!m_testingGroups.contains(group))
        return false;
    const Routing::PendingOptionsMap &pending = m_routing->groupPendingOptions();
    const auto waiting = pending.constFind(group);
    return waiting == pending.cend() || waiting->contains(option);
}

bool Latency::isCurrentGroupTest(const QString &group, const QString &path, const QUuid &token) const
{
    const auto found = m_groupTestTokens.constFind(group);
    // A test stays current only while its token is the group's latest and the configuration path
    // is still the one it started under. Switching profiles therefore abandons it.
    return m_config->configPath() == path && found != m_groupTestTokens.cend() && *found == token;
}

void Latency::testGroup(const QString &group)
{
    if (!canTestNodes()) {
        m_errors.set(testFailedMessage(group, u"内核正在启动或应用配置，请稍后重试"_s));
        return;
    }
    // A second request for a group already under test is ignored, so each group has at most one
    // test at a time.
    if (m_testingGroups.contains(group))
        return;
    const ChangeBatch batch(*m_changes.batcher());
    // Starting a group test cancels automatic latency tests and any batch node test.
    m_hooks.cancelAutomaticLatencyTests();
    cancelBatchNodeTest();
    const QString path = m_config->configPath();
    // Without a running core there is no API client. runGroupTest then falls back to the core
    // binary, if there is one.
    const std::optional<APIClient> api
        = m_run->state().kind() == CoreState::Kind::running ? m_core.api() : std::optional<APIClient>();
    const QUuid token = QUuid::createUuid();

    QStringList names;
    // Only the first group with this name is used. A relay group contributes just its own name. If
    // the group is not found, `names` stays empty and the test measures zero options.
    for (const PolicyGroup &candidate : m_routing->policyGroups()) {
        if (candidate.group != group)
            continue;
        if (candidate.type == Routing::relayType) {
            names.append(group); // measured as a whole
        } else {
            for (const GroupOption &option : candidate.options)
                names.append(option.name);
        }
        break;
    }

    // The new token replaces any earlier one for the group, so anything still arriving from an
    // older test fails isCurrentGroupTest.
    m_groupTestTokens.insert(group, token);
    Routing::PendingOptionsMap pending = m_routing->groupPendingOptions();
    // Every name starts pending. Progress events and the final result each remove a name as they
    // record it, which keeps every option to a single record.
    pending.insert(group, QSet<QString>(names.cbegin(), names.cend()));
    m_routing->setGroupPendingOptions(std::move(pending));
    m_errors.set(std::nullopt);
    QSet<QString> testing = m_testingGroups;
    testing.insert(group);
    setTestingGroups(std::move(testing));
    // The total counts group tests since the last moment no group was under test. finishGroupTest
    // resets it to 0 when the last group ends.
    setTestingTotal(m_testingTotal + 1);
    // No handle is kept: a group test is never cancelled, only abandoned by its token.
    runGroupTest(path, group, token, api, names.size(), m_core.binary());
}

QCoro::Task<> Latency::runGroupTest(QString path, QString group, QUuid token, std::optional<APIClient> api,
    qsizetype optionCount, std::optional<QString> binary)
{
    QPointer<Latency> self(this);
    const std::chrono::milliseconds wait = m_services->durations.groupTestNodeWait;
    std::exception_ptr failure;

    // Never measures while node tests run; node tests started later do not stop it.
    for (;;) {
        // State is read through runOnMainThread, and only after `self` is checked, because Latency
        // may be destroyed while the coroutine sleeps between checks.
        const std::tuple<bool, bool, bool> readiness = co_await runOnMainThread([&] {
            if (!self)
                return std::tuple(false, false, false);
            return std::tuple(isCurrentGroupTest(group, path, token), canTestNodes(), m_testingNodes.isEmpty());
        });
        const auto [current, allowed, idle] = readiness;
        if (!self || !current)
            co_return; // abandoned: nothing is published or finished
        if (!allowed) {
            failure = std::make_exception_ptr(APIError { groupTestAbortedMessage, std::nullopt });
            break;
        }
        if (idle)
            break;
        co_await QCoro::sleepFor(wait);
        if (!self)
            co_return;
    }

    std::optional<GroupTestResult> result;
    if (!failure) {
        // The receiver captures a QPointer and the test's identity instead of `this`, so each
        // event re-checks both before it touches Latency.
        const GroupTestReceiver receive = [self, group, path, token](GroupTestEvent event) {
            return deliverGroupEvent(self, group, path, token, std::move(event));
        };
        try {
            if (api) {
                GroupTestResult measured = co_await api->testGroupStream(group, optionCount, receive);
                result = std::move(measured);
            } else if (binary) {
                // Without an API client, the core binary probes the group itself, under a timeout
                // derived from the option count.
                const std::chrono::milliseconds timeout = APITimeouts {}.groupTest(optionCount);
                GroupTestResult measured = co_await GroupProbeStream::run(*binary, path, group, receive, timeout);
                result = std::move(measured);
            } else {
                throw APIError { noCoreMessage, std::nullopt };
            }
        } catch (...) {
            // Any exception is kept here and reported on the main thread below. failGroupTest
            // ignores it if the test is no longer current.
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    // Success and failure both end on the main thread. completeGroupTest and failGroupTest each
    // re-check the token, because a newer test or a profile switch may have happened during the
    // stream.
    co_await runOnMainThread([&] {
        if (!self)
            return;
        if (result)
            completeGroupTest(group, path, token, *result);
        else
            failGroupTest(group, path, token, failure);
    });
}

QCoro::Task<> Latency::deliverGroupEvent(QPointer<Latency> self, QString group, QString path, QUuid token, GroupTestEvent event)
{
    const bool wanted = co_await runOnMainThread([&] {
        if (!self || !self->isCurrentGroupTest(group, path, token))
            return false;
        // Events that carry no option result only confirm that the test is still wanted.
        if (const GroupTestEvent::Result *measured = event.result())
            self->receiveGroupProgress(measured->option, measured->testURL, group);
        return true;
    });
    // An abandoned test stops its stream at the next event.
    if (!wanted)
        throw Cancelled {};
}

void Latency::receiveGroupProgress(const GroupOption &option, const std::optional<QString> &url, const QString &group)
{
    Routing::PendingOptionsMap pending = m_routing->groupPendingOptions();
    const auto waiting = pending.find(group);
    if (waiting == pending.end() || !waiting->contains(option.name))
        return; // recorded already, or never pending
    const ChangeBatch batch(*m_changes.batcher());
    // The result is stamped with the monotonic clock. The revision is then bumped and the groups
    // and catalog measurements are refreshed, so the option shows its latency before the test
    // ends.
    recordMeasurement(resultOf(option, url), option.name, monotonicNow());
    waiting->remove(option.name);
    m_routing->setGroupPendingOptions(std::move(pending));
    ++m_latencyRevision;
    m_routing->updateGroups(m_routing->groups(), true);
    updateCatalogMeasurements();
}

void Latency::completeGroupTest(const QString &group, const QString &path, const QUuid &token, const GroupTestResult &result)
{
    if (!isCurrentGroupTest(group, path, token))
        return;
    const ChangeBatch batch(*m_changes.batcher());
    ++m_latencyRevision;
    Routing::PendingOptionsMap pending = m_routing->groupPendingOptions();
    // operator[] inserts an empty set when the group has no pending entry, and in that case
    // nothing from the final result is recorded.
    QSet<QString> &waiting = pending[group];
    for (const GroupOption &option : result.results) {
        // Options a progress event recorded are not recorded again, nor one reported twice.
        if (!waiting.contains(option.name))
            continue;
        recordMeasurement(resultOf(option, result.testURL), option.name, monotonicNow());
        waiting.remove(option.name);
    }
    m_routing->setGroupPendingOptions(std::move(pending));
    // The selection the core reports after the test is applied both to the live groups and to the
    // catalog copy.
    m_routing->updateGroups(withSelection(m_routing->groups(), result.tested, result.selected), true);
    m_config->setCatalogGroups(withSelection(m_config->catalogGroups(), result.tested, result.selected));
    updateCatalogMeasurements();
    m_errors.set(std::nullopt);
    finishGroupTest(group, token);
}

void Latency::failGroupTest(const QString &group, const QString &path, const QUuid &token, const std::exception_ptr &failure)
{
    if (!isCurrentGroupTest(group, path, token))
        return;
    const ChangeBatch batch(*m_changes.batcher());
    // What progress events recorded before the failure stays.
    m_errors.set(testFailedMessage(group, errorMessage(failure)));
    finishGroupTest(group, token);
}

void Latency::finishGroupTest(const QString &group, const QUuid &token)
{
    // Only the token that started a test may finish it, so a stale caller leaves a newer test's
    // state alone.
    const auto found = m_groupTestTokens.constFind(group);
    if (found == m_groupTestTokens.cend() || *found != token)
        return;
    const ChangeBatch batch(*m_changes.batcher());
    QSet<QString> testing = m_testingGroups;
    testing.remove(group);
    setTestingGroups(std::move(testing));
    m_groupTestTokens.remove(group);
    Routing::PendingOptionsMap pending = m_routing->groupPendingOptions();
    pending.remove(group);
    m_routing->setGroupPendingOptions(std::move(pending));
    // The total returns to zero only when no group remains under test, so overlapping tests of
    // different groups keep adding to it.
    if (m_testingGroups.isEmpty())
        setTestingTotal(0);
}
