// ConfigOperations' node catalog: the core's list of the active profile's nodes and groups, run
// through `catalog <profile>` whether or not a core runs, and published for the pages, the menus
// and the automatic latency tests.
#include "engine/ConfigOperations.h"

#include "Platform/Clock.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreTool.h"
#include "engine/Latency.h"

#include <QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<> ConfigOperations::loadNodeCatalog(bool force)
{
    if (m_loadingCatalog)
        co_return; // the running load publishes
    const Clock &clock = *m_services->clock;
    if (!force && m_catalogLoadedAt && clock.monotonicNow() - *m_catalogLoadedAt < catalogFreshFor) {
        m_hooks.scheduleAutomaticLatencyTests(false);
        co_return;
    }
    const std::optional<QString> binary = m_core.binary();
    if (!binary) {
        setCatalogError(noCatalogCoreMessage);
        co_return;
    }
    QPointer<ConfigOperations> self(this);
    const QString path = m_configPath;
    // Read before the run: a write meanwhile changes the revision and the result is dropped.
    const QString source = readConfig();
    const QUuid token = QUuid::createUuid();
    m_catalogRevision = token;
    setLoadingCatalog(true);

    const ToolResult result
        = co_await runDownloadTool(*binary, CoreTool::catalog(path), m_services->durations.toolCatalog);
    if (!self)
        co_return;

    std::optional<SubscriptionCatalog> catalog;
    QString failure;
    if (result.status != 0) {
        // A time-out reports the runner's own sentence, which is what the user should read.
        failure = CoreTool::failureText(result.output, false);
    } else {
        try {
            catalog = Wire::decode<SubscriptionCatalog>(result.standardOutputData());
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
    }

    const bool current = m_catalogRevision == token;
    if (!catalog) {
        const ChangeBatch batch(*m_subscriptionChanges.batcher());
        if (current && m_configPath == path) {
            m_publishedCatalog.reset();
            setCatalogUnreadable(true);
            setCatalogError(failure);
        }
        if (current)
            setLoadingCatalog(false);
        co_return;
    }
    if (!current)
        co_return;
    if (m_configPath != path) {
        setLoadingCatalog(false);
        co_return;
    }

    m_publishedCatalog = PublishedCatalog { path, source, *catalog };
    {
        const ChangeBatch batch(*m_subscriptionChanges.batcher());
        setCatalogNodes(std::move(catalog->nodes));
        setCatalogGroups(std::move(catalog->groups));
        m_catalogLoadedAt = clock.monotonicNow();
        // While a core runs, the statuses come from its control API.
        if (catalog->subscriptions && m_run->state().kind() != CoreState::Kind::running)
            m_hooks.receiveSubscriptions(std::move(*catalog->subscriptions));
        // The new catalog may give a node aliases: every stored result is recorded again under all of them.
        const Latency::NodeTestMap tests = m_latency->nodeTests();
        const QHash<QString, MeasuredTime> measuredAt = m_latency->automaticMeasuredAt();
        for (auto it = tests.cbegin(); it != tests.cend(); ++it)
            m_latency->recordMeasurement(it.value(), it.key(), measuredAt.value(it.key(), MeasuredTime::min()));
        m_latency->updateCatalogMeasurements();
        m_hooks.savePresentation();
    }
    m_hooks.scheduleAutomaticLatencyTests(false);
    if (!self)
        co_return;
    const ChangeBatch batch(*m_subscriptionChanges.batcher());
    setCatalogUnreadable(false);
    if (catalog->warnings && !catalog->warnings->isEmpty())
        setCatalogError(catalog->warnings->join(u'\n'));
    else
        setCatalogError(std::nullopt);
    setLoadingCatalog(false);
}
