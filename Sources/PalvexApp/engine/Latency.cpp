/*
 * Holds the latency measurements and the per-profile cache of what the pages showed. Writes to the
 * measurement maps go through the change group, which emits changed(). addResults holds a
 * ChangeBatch while it sets both maps, so the node tests and the latencies change together.
 */
#include "engine/Latency.h"

#include <algorithm>
#include <limits>

Latency::Latency(ChangeBatcher &batcher, QObject *parent)
    : QObject(parent)
    , m_changes(batcher, [this] { Q_EMIT changed(); })
{
}

QStringList Latency::presentationPaths() const
{
    // A QHash yields its keys in no fixed order; sorting gives callers a stable list.
    QStringList paths = m_presentations.keys();
    paths.sort();
    return paths;
}

std::optional<Latency::Presentation> Latency::presentation(const QString &path) const
{
    const auto found = m_presentations.constFind(path);
    if (found == m_presentations.cend())
        return std::nullopt;
    return *found;
}

void Latency::addResults(const QList<NodeTestResult> &results)
{
    const ChangeBatch batch(*m_changes.batcher());
    // Built on copies so that each setter receives a whole new map.
    NodeTestMap tests = m_nodeTests;
    LatencyMap latencies = m_nodeLatencies;
    for (const NodeTestResult &result : results) {
        // A later result for the same node replaces an earlier one, even within one call.
        tests.insert(result.node, result);
        // A negative latency is a failure too; anything past int would be no latency at all.
        const bool measured = result.ok && result.latencyMs && *result.latencyMs >= 0
            && *result.latencyMs <= std::numeric_limits<int>::max();
        // -1 marks no usable latency: a failed result or -5 ms stores -1, while 120 ms stores 120.
        latencies.insert(result.node, measured ? int(*result.latencyMs) : -1);
    }
    setNodeTests(std::move(tests));
    setNodeLatencies(std::move(latencies));
}

void Latency::cancelAutomaticTests()
{
    // A fresh generation, so anything still holding the previous one no longer matches it.
    m_automaticLatencyGeneration = QUuid::createUuid();
    if (m_automaticLatencyTask)
        m_automaticLatencyTask->cancel();
    clearAutomaticPass();
}

void Latency::savePresentation(const QString &path, Presentation presentation)
{
    // Only a new path can evict; replacing an existing path's entry keeps the size. UTF-8 byte
    // order matches code-point order.
    if (m_presentations.size() >= maxPresentations && !m_presentations.contains(path)) {
        const auto first = std::min_element(m_presentations.keyBegin(), m_presentations.keyEnd(),
            [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
        m_presentations.remove(*first);
    }
    m_presentations.insert(path, std::move(presentation));
}
