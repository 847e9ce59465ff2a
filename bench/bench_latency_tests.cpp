// The latency work that runs after every test result: merging the core's group list with the
// measurements, choosing the test candidates, and recording one result under all of a node's
// names. Goals: a merge of 20 groups × 1,000 options and the candidates of 1,000 nodes under 5 ms;
// one applied result (record, merge, catalog options) under 2 ms; the keys of 1,000 menu rows
// under 5 ms; one applied batch of the automatic tests (record, merge, catalog options, the
// profile's presentation) under 5 ms, and a forced automatic pass over 1,000 names reported.
#include "Platform/Defaults.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/GroupLatencyMerge.h"
#include "engine/Latency.h"
#include "engine/Measurements.h"
#include "engine/MenuPolicyPresentation.h"
#include "engine/Routing.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Shared input for the pure benchmarks, built before each timed loop starts. Half of the
// measurements are keyed by node id and half by alias. Test results exist only for every fourth
// index, and those indexes are all even, so every test result is keyed by an alias and never by an
// id.
struct Fixture {
    QList<SubscriptionNode> nodes;
    QList<PolicyGroup> groups;
    QHash<QString, int> latencies;
    QHash<QString, NodeTestResult> tests;

    // 1,000 catalog nodes with two aliases each; `groups` groups of `options` options naming
    // nodes by id or by alias; 1,000 measurements.
    Fixture(int groupCount, int optionCount)
    {
        // Node ids spread over seven sources. For example, i = 10 gives the id "@Sub3/Node 10" and
        // the aliases "alias-10" and "short-10".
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
            // Every fifth group (g = 4, 9, 14, 19) is a relay and the rest are selects.
            group.type = g % 5 == 4 ? QStringLiteral("relay") : QStringLiteral("select");
            // Only the first two groups get the full option count, and the others get a tenth.
            // Fixture(20, 1000) therefore gives two groups of 1,000 options and eighteen of 100.
            const int count = g < 2 ? optionCount : optionCount / 10;
            for (int o = 0; o < count; ++o) {
                // 7 and 1000 share no factor, so the first 1,000 options of a group name distinct
                // nodes. Past that the indexes repeat: g = 0, o = 143 gives 1001 % 1000 = 1.
                const int n = (o * 7 + g) % 1000;
                GroupOption option;
                // Odd options name a node by its id and even ones by its first alias, so the merge
                // must resolve both forms.
                option.name = o % 2 ? nodes.at(n).id : QStringLiteral("alias-%1").arg(n);
                // Options with o divisible by 3 carry no latency. For example, o = 3 gets none and
                // o = 4 gets 54.
                if (o % 3)
                    option.latencyMs = 50 + o % 300;
                group.options.append(option);
            }
            // An empty group selects nothing. This happens whenever optionCount / 10 rounds to
            // zero.
            group.selected = group.options.isEmpty() ? QString() : group.options.first().name;
            groups.append(group);
        }
        for (int i = 0; i < 1000; ++i) {
            // Odd indexes are keyed by id and even ones by alias. The value wraps every 500
            // indexes: i = 501 gives 41.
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

// Measures a full merge of 20 groups of exactly 1,000 options against 1,000 latencies and 250 test
// results.
void BM_MergeGroups20x1000(benchmark::State &state)
{
    // Every group holds 1,000 options here.
    Fixture fixture(20, 10000);
    // Fixture(20, 10000) gives groups 0 and 1 10,000 options and the other eighteen 1,000 each.
    // The resize only truncates the first two, leaving 20 × 1,000.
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
    // The index is built once, outside the timed loop, so only lookups are measured.
    const MeasurementIndex index(fixture.nodes);
    // The store holds its own copies of the fixture's maps, so recording never alters
    // fixture.latencies or fixture.tests.
    MeasurementStore store { fixture.tests, fixture.latencies, {} };
    // Each iteration feeds the previous result back in, so the catalog options accumulate every
    // recorded measurement, as repeated results would.
    QList<PolicyGroup> catalogGroups = fixture.groups;
    NodeTestResult result;
    result.ok = true;
    int i = 0;
    for (auto _ : state) {
        // Cycles through alias-0 … alias-999. i is already incremented when the latency is set, so
        // the first result is alias-0 with 1 ms. After 700 results the latency wraps to 0.
        result.node = QStringLiteral("alias-%1").arg(i++ % 1000);
        result.latencyMs = i % 700;
        // The result is recorded under every key the index returns for the alias, stamped with the
        // current steady-clock time.
        store.record(result, index.keys(result.node), std::chrono::steady_clock::now());
        // The merge reads the store's maps rather than the fixture's, so the result just recorded
        // is visible to it.
        MergedGroups merged = mergeGroupLatencies(fixture.groups, store.latencies, store.tests, {}, {}, true);
        catalogGroups = withMeasurements(catalogGroups, store.latencies, store.tests);
        benchmark::DoNotOptimize(merged);
    }
}

void BM_MeasurementKeys1000Rows(benchmark::State &state)
{
    const Fixture fixture(20, 1000);
    // Built once. Each timed iteration performs 1,000 lookups, one per node id.
    const MeasurementIndex index(fixture.nodes);
    for (auto _ : state) {
        for (const SubscriptionNode &node : fixture.nodes) {
            QSet<QString> keys = index.keys(node.id);
            benchmark::DoNotOptimize(keys);
        }
    }
}


// One applied batch of four results of an automatic pass, on a Core showing 20 groups (two of
// 1,000 options) and 1,000 catalog nodes with aliases: everything the main thread does per batch.
void BM_ApplyAutomaticBatch(benchmark::State &state)
{
    // The XDG variables are set before the Core and its paths are built, so everything the Core
    // writes lands under the temporary directory.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8() + "/data");
    qputenv("XDG_STATE_HOME", home.path().toUtf8() + "/state");
    const Fixture fixture(20, 1000);
    const std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    // Points at a profile path where this benchmark never writes a file. The Core is not started,
    // and its state comes from the injector.
    defaults->setString(QStringLiteral("configPath"), home.path() + QStringLiteral("/profiles/Bench.conf"));
    CoreServices services = CoreServices::system();
    services.paths = AppPaths::fromEnvironment();
    Core core(*defaults, home.path() + QStringLiteral("/profiles"), std::nullopt, false, services);
    CoreStateInjector inject(core);
    // The live groups and the catalog groups start as the same list.
    inject.setGroups(fixture.groups);
    inject.setCatalogGroups(fixture.groups);
    inject.setCatalogNodes(fixture.nodes);
    inject.setNodeLatencies(fixture.latencies);
    inject.setNodeTests(fixture.tests);
    int i = 0;
    for (auto _ : state) {
        QList<std::pair<QString, NodeTestResult>> results;
        // Four results per batch. i keeps counting across iterations, so after 250 batches the
        // node ids wrap back to index 0. Latencies stay within 30–429 ms.
        for (int k = 0; k < 4; ++k) {
            NodeTestResult result;
            result.node = fixture.nodes.at(i % 1000).id;
            result.ok = true;
            result.latencyMs = 30 + i % 400;
            results.append({ result.node, result });
            ++i;
        }
        inject.applyAutomaticBatch(results);
    }
}

// Listening on port 0 lets the system pick a free loopback port. The server closes when it goes
// out of scope, releasing the port for the profile to use. If listening fails, serverPort()
// returns 0.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile does not create directories, so the parent path is made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // WriteOnly truncates any existing file at the path.
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// A batch of 1,000 names against the reference core, whose probes answer at once: the time per
// applied result, with every step of the batch and every result hopping through the event queue.
void BM_BatchOf1000AgainstAnInstantCore(benchmark::State &state)
{
    // Each home and XDG variable gets its own subdirectory, keeping the child core's files inside
    // the temporary directory.
    QTemporaryDir home;
    for (const char *name : { "HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(name, home.path().toUtf8() + '/' + name);
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8() + "/runtime");
    // Only the runtime directory is created ahead of time. The others are left to whatever uses
    // them.
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    qputenv("PALVEX_CORE", PALVEX_BUNDLE_DIR "/Resources/palvex");
    qputenv("PALVEX_TEST_HOOKS", "1");

    QStringList names;
    QByteArray proxies;
    QByteArray table = "{";
    for (int i = 0; i < 1000; ++i) {
        const QByteArray name = "node-" + QByteArray::number(i);
        names.append(QString::fromUtf8(name));
        proxies += name + " = http, 127.0.0.1, 3128\n";
        table += (i ? "," : "") + ("\"" + name + "\":{\"latency_ms\":" + QByteArray::number(i) + ",\"delay_ms\":0}");
    }
    const QString probes = home.path() + QStringLiteral("/probes.json");
    // The table's closing brace is added as it is written out.
    writeFile(probes, table + "}");
    // The probe table path is placed in the environment before the Core is constructed or started.
    qputenv("PALVEX_TEST_PROBE", probes.toUtf8());
    const QString profile = home.path() + QStringLiteral("/profiles/Bench.conf");
    // Two separately chosen ports serve as the API and HTTP listeners. The profile has 1,000
    // proxies, no groups and a single final rule.
    writeFile(profile,
        "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(freePort()) + "\nhttp-listen = 127.0.0.1:"
            + QByteArray::number(freePort()) + "\nloglevel = warning\n\n[Proxy]\n" + proxies + "\n[Rule]\nFINAL,DIRECT\n");

    const std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    defaults->setString(QStringLiteral("configPath"), profile);
    CoreServices services = CoreServices::system();
    services.paths = AppPaths::fromEnvironment();
    Core core(*defaults, home.path() + QStringLiteral("/profiles"), std::nullopt, false, services);
    core.run().start(false);
    QElapsedTimer waited;
    waited.start();
    // Waits up to 30 s, handling events in slices of at most 50 ms, until the core reports that it
    // is running.
    while (core.state() != Core::State::running() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // On timeout the benchmark is skipped, and the core is still stopped so no child process is
    // left behind.
    if (core.state() != Core::State::running()) {
        state.SkipWithError("the reference core did not start");
        core.run().stopForQuit();
        return;
    }

    qint64 results = 0;
    for (auto _ : state) {
        // A fresh injector is used each iteration. The wait below ends only when no batch is
        // pending and no node is still being tested.
        CoreStateInjector(core).latency().testNodes(names);
        while (!core.routing().batchPendingNodes().isEmpty() || !core.latency().testingNodes().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Capped at 1,000, so each iteration counts one result per name in the batch even if the
        // latency map holds more entries.
        results += core.latency().nodeLatencies().size() >= 1000 ? 1000 : core.latency().nodeLatencies().size();
    }
    // kIsRate divides the count by elapsed time, and kInvert turns that into seconds per result.
    // For example, 3,000 results in 6 s report 0.002 s.
    state.counters["per_result"] = benchmark::Counter(double(results), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    core.run().stopForQuit();
}


// A forced automatic pass over 1,000 names against the reference core, whose probes answer at
// once: the whole pass, and the time per batch of four.
void BM_ForcedAutomaticPass1000(benchmark::State &state)
{
    QTemporaryDir home;
    for (const char *name : { "HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(name, home.path().toUtf8() + '/' + name);
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8() + "/runtime");
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    qputenv("PALVEX_CORE", PALVEX_BUNDLE_DIR "/Resources/palvex");
    qputenv("PALVEX_TEST_HOOKS", "1");

    QByteArray proxies;
    QByteArray members;
    QByteArray table = "{";
    for (int i = 0; i < 1000; ++i) {
        const QByteArray name = "node-" + QByteArray::number(i);
        proxies += name + " = http, 127.0.0.1, 3128\n";
        // Each member carries its own leading comma, so the group line reads "All = select,
        // node-0, node-1, …".
        members += ", " + name;
        table += (i ? "," : "") + ("\"" + name + "\":{\"latency_ms\":" + QByteArray::number(i) + ",\"delay_ms\":0}");
    }
    const QString probes = home.path() + QStringLiteral("/probes.json");
    writeFile(probes, table + "}");
    qputenv("PALVEX_TEST_PROBE", probes.toUtf8());
    const QString profile = home.path() + QStringLiteral("/profiles/Bench.conf");
    writeFile(profile,
        "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(freePort()) + "\nhttp-listen = 127.0.0.1:"
            + QByteArray::number(freePort()) + "\nloglevel = warning\n\n[Proxy]\n" + proxies
            + "\n[Proxy Group]\nAll = select" + members + "\n\n[Rule]\nFINAL,DIRECT\n");

    const std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    defaults->setString(QStringLiteral("configPath"), profile);
    CoreServices services = CoreServices::system();
    services.paths = AppPaths::fromEnvironment();
    Core core(*defaults, home.path() + QStringLiteral("/profiles"), std::nullopt, false, services);
    core.run().start(false);
    QElapsedTimer waited;
    waited.start();
    // Unlike the previous benchmark, this one also waits for the policies to load, since testAll
    // needs the group to exist.
    while ((core.state() != Core::State::running() || !core.routing().policiesLoaded()) && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (core.state() != Core::State::running()) {
        state.SkipWithError("the reference core did not start");
        core.run().stopForQuit();
        return;
    }

    qint64 batches = 0;
    for (auto _ : state) {
        CoreStateInjector(core).latency().testAll();
        // The total is read immediately after the pass starts, before the loop below drains it to
        // zero.
        const int total = core.latency().automaticLatencyTotal();
        while (core.latency().automaticLatencyTotal() != 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Rounds up to whole batches of four: 1,000 names give 250 batches and 1,001 give 251.
        batches += (total + 3) / 4;
    }
    // Reported as seconds per batch, using the same rate-then-invert counter as above.
    state.counters["per_batch"] = benchmark::Counter(double(batches), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    core.run().stopForQuit();
}

} // namespace

// The live-core benchmarks run three iterations on wall-clock time, because most of each iteration
// is spent blocked in processEvents waiting on another process.
BENCHMARK(BM_ForcedAutomaticPass1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ApplyAutomaticBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchOf1000AgainstAnInstantCore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MergeGroups20x1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestCandidates1000Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyOneNodeResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasurementKeys1000Rows)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The application object exists for the whole run, ahead of any benchmark that constructs a
    // Core or runs the event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
