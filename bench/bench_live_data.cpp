// The main thread's share of the live data: a rate sample against full histories, and the merge of
// a statistics refresh with the subscription traffic ledger next to the decoding of its reply.
#include "Platform/Clock.h"
#include "api/WireDecoding.h"
#include "engine/ChangeGroup.h"
#include "engine/LiveData.h"
#include "engine/SubscriptionTrafficLedger.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

using namespace Qt::StringLiterals;

namespace {

// Shared by the rate samples and the statistics reply, so both describe the same 50 policies.
constexpr int policyCount = 50;

// Totals of 1,000 up and 2,000 down, with policy p carrying rates p and 2p.
TrafficStatsSample policySample(quint64 timeMs)
{
    TrafficStatsSample sample { timeMs, 1000, 2000, {} };
    for (int p = 0; p < policyCount; ++p)
        sample.policies.append(PolicyRate { u"policy-"_s + QString::number(p), quint64(p), quint64(2 * p) });
    return sample;
}

// A LiveData with 60 chart points, 600 statistics points and 600 per-policy samples, and stats.
struct FullLiveData {
    // The clock and batcher are declared before `live` because members initialize in declaration
    // order and `live` takes both at construction.
    SystemClock clock;
    ChangeBatcher batcher;
    LiveData live { batcher, clock, [] { return QUuid(); } };
    // at and timeMs start at the same instant, in seconds and milliseconds respectively, and
    // next() advances both by one second.
    QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    quint64 timeMs = 1'700'000'000'000;

    FullLiveData()
    {
        // One initial statistics refresh with a single policy is applied, and then 600 one-second
        // steps with samples fill the histories.
        live.applyStats(TrafficStats { 1, 2, 3, { { u"policy-0"_s, 1, 1 } }, {}, {} }, LiveRateSource { true, 0 });
        for (int i = 0; i < 600; ++i)
            next(true);
    }

    // Advances both timestamps by 1 s. When withSample is false, no per-policy sample is passed
    // and only the totals are recorded.
    void next(bool withSample)
    {
        at = at.addMSecs(1000);
        timeMs += 1000;
        live.recordRates(1000, 2000, Traffic { timeMs, timeMs, 5 }, at,
            withSample ? std::optional(policySample(timeMs)) : std::nullopt);
    }
};

// Each iteration adds one more polled sample on top of the 600 preloaded ones.
void BM_RateSamplePolled(benchmark::State &state)
{
    FullLiveData data;
    for (auto _ : state)
        data.next(false);
}
BENCHMARK(BM_RateSamplePolled)->Unit(benchmark::kMicrosecond);

// The same step, but carrying a 50-policy sample as an event would.
void BM_RateSampleFromEvent(benchmark::State &state)
{
    FullLiveData data;
    for (auto _ : state)
        data.next(true);
}
BENCHMARK(BM_RateSampleFromEvent)->Unit(benchmark::kMicrosecond);

// /v1/stats of 50 policies, 1,000 nodes of 20 subscriptions and 600 history samples.
QByteArray statsReply(quint64 growth)
{
    QByteArray json = "{\"up\":1,\"down\":2,\"active\":3,\"policies\":[";
    for (int p = 0; p < policyCount; ++p)
        json += (p ? "," : "") + "{\"name\":\"policy-"_ba + QByteArray::number(p) + "\",\"up\":5,\"down\":6}";
    json += "],\"nodes\":[";
    // Node n belongs to subscription n % 20 and reports up = 1000·n + growth. For example, n = 3
    // with growth 0 gives 3000.
    for (int n = 0; n < 1000; ++n)
        json += (n ? "," : "") + "{\"name\":\"@sub%20"_ba + QByteArray::number(n % 20) + "/node-" + QByteArray::number(n)
            + "\",\"up\":" + QByteArray::number(1000 * n + growth) + ",\"down\":7}";
    json += "],\"history\":[";
    // 600 history samples one second apart, each listing all 50 policies.
    for (int s = 0; s < 600; ++s) {
        json += (s ? "," : "") + "{\"time_ms\":"_ba + QByteArray::number(1'700'000'000'000 + 1000 * s)
            + ",\"up\":1,\"down\":2,\"policies\":[";
        for (int p = 0; p < policyCount; ++p)
            json += (p ? "," : "") + "{\"policy\":\"policy-"_ba + QByteArray::number(p) + "\",\"up\":1,\"down\":2}";
        json += "]}";
    }
    return json + "]}";
}

void BM_StatsDecode(benchmark::State &state)
{
    // The reply is built once. The bytes counter records its size so decode time can be related to
    // input length.
    const QByteArray json = statsReply(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Wire::decode<TrafficStats>(json));
    state.counters["bytes"] = double(json.size());
}
BENCHMARK(BM_StatsDecode)->Unit(benchmark::kMicrosecond);

// What the main thread does with a decoded reply: the merge, and the ledger's record and compare.
void BM_StatsMergeAndLedger(benchmark::State &state)
{
    FullLiveData data;
    const TrafficStats reply = Wire::decode<TrafficStats>(statsReply(0));
    SubscriptionTrafficLedger ledger;
    const QDateTime now = QDateTime::currentDateTime();
    quint64 growth = 0;
    for (auto _ : state) {
        // Copying, detaching and bumping the counters happen outside the timing. detach() gives
        // the copy its own node and history lists, so the timed merge pays no copy-on-write.
        state.PauseTiming();
        TrafficStats copy = reply;
        copy.nodes.detach();
        copy.history.detach();
        // Iteration k adds k to every node's upload, so each refresh differs from the one before.
        for (TrafficStatsEntry &node : copy.nodes)
            node.up += growth;
        ++growth;
        state.ResumeTiming();
        const std::optional<QList<TrafficStatsEntry>> nodes = data.live.applyStats(std::move(copy), LiveRateSource {});
        // The ledger records into a copy, which replaces the original only when it compares
        // unequal.
        SubscriptionTrafficLedger next = ledger;
        next.record(*nodes, u"pid:1"_s, now);
        if (!(next == ledger))
            ledger = std::move(next);
    }
}
BENCHMARK(BM_StatsMergeAndLedger)->Unit(benchmark::kMicrosecond);

// Totals grow with the id: up = id·rate and down is twice that.
ActiveConnection openConnection(quint64 id, quint64 rate)
{
    ActiveConnection c;
    c.id = id;
    c.startMs = 1'700'000'000'000 + id;
    c.network = u"TCP"_s;
    c.target = u"host-"_s + QString::number(id) + u".example:443"_s;
    c.rule = u"DOMAIN-SUFFIX,example"_s;
    c.policy = u"Proxy"_s;
    c.chain = { u"Proxy"_s, u"@sub/node-1"_s };
    c.outbound = u"@sub/node-1"_s;
    c.up = id * rate;
    c.down = 2 * id * rate;
    c.rateUp = rate;
    c.rateDown = 2 * rate;
    return c;
}

// Builds ids 1…count with up = id·tick and down twice that. rate_up is id % 5, except that it is 0
// when tick is a multiple of 7. For example, id 12 at tick 3 gives up 36, down 72 and rate_up 2.
QByteArray activeSnapshotJson(int count, quint64 tick)
{
    QByteArray json = "[";
    for (int i = 1; i <= count; ++i) {
        const quint64 id = quint64(i);
        json += (i > 1 ? "," : "") + "{\"id\":"_ba + QByteArray::number(id) + ",\"start_ms\":"
            + QByteArray::number(1'700'000'000'000 + id)
            + ",\"network\":\"TCP\",\"target\":\"host-" + QByteArray::number(id)
            + ".example:443\",\"src\":\"127.0.0.1:50000\",\"rule\":\"DOMAIN-SUFFIX,example\",\"policy\":\"Proxy\","
              "\"chain\":[\"Proxy\",\"@sub/node-1\"],\"outbound\":\"@sub/node-1\",\"process\":\"browser\",\"up\":"
            + QByteArray::number(id * tick) + ",\"down\":" + QByteArray::number(2 * id * tick)
            + ",\"rate_up\":" + QByteArray::number(tick % 7 ? id % 5 : 0) + ",\"rate_down\":1}";
    }
    return json + "]";
}

// The decoding of a 10,000-connection snapshot (done off the main thread would be the goal).
void BM_ActiveSnapshotDecode(benchmark::State &state)
{
    const QByteArray json = activeSnapshotJson(10'000, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(Wire::decode<QList<ActiveConnection>>(json));
    state.counters["bytes"] = double(json.size());
}
BENCHMARK(BM_ActiveSnapshotDecode)->Unit(benchmark::kMillisecond);

// The same into a monotonic arena, as the worker thread does it.
void BM_ActiveSnapshotDecodeArena(benchmark::State &state)
{
    const QByteArray json = activeSnapshotJson(10'000, 3);
    for (auto _ : state) {
        // The arena is recreated every iteration, so its memory is released each time. `value` is
        // declared after it and is therefore destroyed first.
        boost::json::monotonic_resource arena;
        const boost::json::value value = Wire::parse(json, &arena);
        benchmark::DoNotOptimize(Wire::decodeValue<QList<ActiveConnection>>(value));
    }
}
BENCHMARK(BM_ActiveSnapshotDecodeArena)->Unit(benchmark::kMillisecond);

// Raw parse (the general allocator, no model) and the full decode, alternating, in 20 runs of
// 5 pairs each: the decode's cost over the parse alone in the worst run.
void BM_DecodeOverRawParsePairs(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    // Iterations(1) makes the outer loop run once, so `runs` ends at 20. Each ratio compares the
    // summed decode time of five pairs with the summed parse time, so 50 ms against 20 ms gives
    // 2.5.
    const QByteArray json = activeSnapshotJson(10'000, 3);
    double worst = 0, sum = 0;
    int runs = 0;
    for (auto _ : state) {
        for (int run = 0; run < 20; ++run) {
            Clock::duration raw {}, decoded {};
            for (int pair = 0; pair < 5; ++pair) {
                auto start = Clock::now();
                boost::system::error_code ec;
                auto value = boost::json::parse(boost::json::string_view(json.constData(), std::size_t(json.size())), ec);
                benchmark::DoNotOptimize(value);
                value = nullptr; // the tree's release is part of a parse's cost
                raw += Clock::now() - start;
                start = Clock::now();
                benchmark::DoNotOptimize(Wire::decode<QList<ActiveConnection>>(json));
                decoded += Clock::now() - start;
            }
            const double ratio = std::chrono::duration<double>(decoded) / std::chrono::duration<double>(raw);
            worst = std::max(worst, ratio);
            sum += ratio;
            ++runs;
        }
    }
    state.counters["ratio_decode_over_parse_worst_of_20"] = worst;
    state.counters["ratio_decode_over_parse_mean"] = sum / runs;
}
BENCHMARK(BM_DecodeOverRawParsePairs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A second passes between any two readings, so the per-connection rates are fed on every update.
class SteppingClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    // Every call moves the stored point forward by one second. It is mutable because the override
    // is const, and it starts at the clock's epoch, so the first call returns epoch + 1 s.
    std::chrono::steady_clock::time_point monotonicNow() const override { return m_at += std::chrono::seconds(1); }

private:
    mutable std::chrono::steady_clock::time_point m_at;
};

// The main thread's share of one 1-Hz update: reconcile with the current list, the change set of
// ids, and the per-connection rates.
void BM_ActiveSnapshotApply(benchmark::State &state)
{
    SteppingClock clock;
    ChangeBatcher batcher;
    LiveData live { batcher, clock, [] { return QUuid(); } };
    QList<QList<ActiveConnection>> snapshots;
    // Tick 1 and tick 2 hold the same 10,000 ids with doubled totals, and neither tick is a
    // multiple of 7, so both keep rate_up = id % 5.
    for (quint64 tick = 1; tick <= 2; ++tick)
        snapshots.append(Wire::decode<QList<ActiveConnection>>(activeSnapshotJson(10'000, tick)));
    int which = 0;
    for (auto _ : state) {
        // A refresh is opened before each snapshot is applied. Alternating the two snapshots means
        // every apply sees changed byte counts.
        live.beginActiveRefresh();
        live.applyActiveSnapshot(snapshots[which]);
        which ^= 1;
    }
}
BENCHMARK(BM_ActiveSnapshotApply)->Unit(benchmark::kMillisecond);

// One conn_open and its conn_close against 10,000 open connections.
void BM_ConnectionEvents(benchmark::State &state)
{
    SystemClock clock;
    ChangeBatcher batcher;
    LiveData live { batcher, clock, [] { return QUuid(); } };
    QList<ActiveConnection> open;
    for (quint64 id = 1; id <= 10'000; ++id)
        open.append(openConnection(id, 3));
    // 10,000 connections with ids 1–10,000 are already open before timing starts.
    live.publishActiveConnections(open);
    // Starting at 20,000 keeps new ids clear of the preloaded 1–10,000.
    quint64 next = 20'000;
    for (auto _ : state) {
        ActiveConnection c = openConnection(next, 1);
        // The offset stays within 0–9,999, the same range as the preloaded start times. For
        // example, next = 20,001 gives 158,387,919 % 10,000 = 7,919.
        c.startMs = 1'700'000'000'000 + (next * 7919) % 10'000; // somewhere in the middle
        live.connectionOpened(std::move(c));
        live.connectionClosed(next);
        ++next;
    }
    // Two events per iteration, reported per second. 1,000 iterations give 2,000 events.
    state.counters["events"] = benchmark::Counter(double(state.iterations() * 2), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConnectionEvents)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Decoding a 2,000-record recent snapshot and applying it.
void BM_RecentSnapshot(benchmark::State &state)
{
    // 2,000 records with ids 0–1,999, all sharing one timestamp.
    QByteArray json = "[";
    for (int i = 0; i < 2000; ++i)
        json += (i ? "," : "") + "{\"id\":"_ba + QByteArray::number(i)
            + ",\"time_ms\":1700000000000,\"network\":\"tcp\",\"target\":\"host-" + QByteArray::number(i)
            + ".example:443\",\"policy\":\"Proxy\",\"rule\":\"FINAL\",\"outbound\":\"node\",\"up\":1,\"down\":2}";
    json += "]";
    SystemClock clock;
    ChangeBatcher batcher;
    LiveData live { batcher, clock, [] { return QUuid(); } };
    for (auto _ : state)
        live.applyRecentSnapshot(Wire::decode<QList<Connection>>(json));
}
BENCHMARK(BM_RecentSnapshot)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The application object is created before any benchmark runs and lives until all of them have
    // finished.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
