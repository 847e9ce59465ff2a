// The latency work that runs after every test result: merging the core's group list with the
// measurements, choosing the test candidates, and recording one result under all of a node's
// names. Goals: a merge of 20 groups × 1,000 options and the candidates of 1,000 nodes under 5 ms;
// one applied result (record, merge, catalog options) under 2 ms; the keys of 1,000 menu rows
// under 5 ms.
#include "engine/GroupLatencyMerge.h"
#include "engine/Measurements.h"
#include "engine/MenuPolicyPresentation.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

namespace {

struct Fixture {
    QList<SubscriptionNode> nodes;
    QList<PolicyGroup> groups;
    QHash<QString, int> latencies;
    QHash<QString, NodeTestResult> tests;

    // 1,000 catalog nodes with two aliases each; `groups` groups of `options` options naming
    // nodes by id or by alias; 1,000 measurements.
    Fixture(int groupCount, int optionCount)
    {
        for (int i = 0; i < 1000; ++i) {
            SubscriptionNode node;
            node.id = QStringLiteral("@Sub%1/Node %2").arg(i % 7).arg(i);
            node.name = QStringLiteral("Node %1").arg(i);
            node.source = QStringLiteral("Sub%1").arg(i % 7);
            node.aliases = QStringList { QStringLiteral("alias-%1").arg(i), QStringLiteral("short-%1").arg(i) };
            nodes.append(node);
        }
        for (int g = 0; g < groupCount; ++g) {
            PolicyGroup group;
            group.group = QStringLiteral("Group %1").arg(g);
            group.type = g % 5 == 4 ? QStringLiteral("relay") : QStringLiteral("select");
            const int count = g < 2 ? optionCount : optionCount / 10;
            for (int o = 0; o < count; ++o) {
                const int n = (o * 7 + g) % 1000;
                GroupOption option;
                option.name = o % 2 ? nodes.at(n).id : QStringLiteral("alias-%1").arg(n);
                if (o % 3)
                    option.latencyMs = 50 + o % 300;
                group.options.append(option);
            }
            group.selected = group.options.isEmpty() ? QString() : group.options.first().name;
            groups.append(group);
        }
        for (int i = 0; i < 1000; ++i) {
            const QString name = i % 2 ? nodes.at(i).id : QStringLiteral("alias-%1").arg(i);
            latencies.insert(name, 40 + i % 500);
            if (i % 4 == 0) {
                NodeTestResult result;
                result.node = name;
                result.ok = true;
                result.latencyMs = 40 + i % 500;
                tests.insert(name, result);
            }
        }
    }
};

void BM_MergeGroups20x1000(benchmark::State &state)
{
    // Every group holds 1,000 options here.
    Fixture fixture(20, 10000);
    for (PolicyGroup &group : fixture.groups)
        group.options.resize(1000);
    for (auto _ : state) {
        MergedGroups merged = mergeGroupLatencies(fixture.groups, fixture.latencies, fixture.tests, {}, {}, false);
        benchmark::DoNotOptimize(merged);
    }
}

void BM_TestCandidates1000Nodes(benchmark::State &state)
{
    const Fixture fixture(20, 1000);
    for (auto _ : state) {
        QStringList candidates = MenuPolicyPresentation::testCandidates(
            fixture.groups, fixture.nodes, { QStringLiteral("Group 0") });
        benchmark::DoNotOptimize(candidates);
    }
}

void BM_ApplyOneNodeResult(benchmark::State &state)
{
    // 20 groups, two of them with 1,000 options.
    Fixture fixture(20, 1000);
    const MeasurementIndex index(fixture.nodes);
    MeasurementStore store { fixture.tests, fixture.latencies, {} };
    QList<PolicyGroup> catalogGroups = fixture.groups;
    NodeTestResult result;
    result.ok = true;
    int i = 0;
    for (auto _ : state) {
        result.node = QStringLiteral("alias-%1").arg(i++ % 1000);
        result.latencyMs = i % 700;
        store.record(result, index.keys(result.node), QDateTime::currentDateTimeUtc());
        MergedGroups merged = mergeGroupLatencies(fixture.groups, store.latencies, store.tests, {}, {}, true);
        catalogGroups = withMeasurements(catalogGroups, store.latencies, store.tests);
        benchmark::DoNotOptimize(merged);
    }
}

void BM_MeasurementKeys1000Rows(benchmark::State &state)
{
    const Fixture fixture(20, 1000);
    const MeasurementIndex index(fixture.nodes);
    for (auto _ : state) {
        for (const SubscriptionNode &node : fixture.nodes) {
            QSet<QString> keys = index.keys(node.id);
            benchmark::DoNotOptimize(keys);
        }
    }
}

} // namespace

BENCHMARK(BM_MergeGroups20x1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestCandidates1000Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyOneNodeResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasurementKeys1000Rows)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
