// The main thread's share of the live data: a rate sample against full histories, and the merge of
// a statistics refresh with the subscription traffic ledger next to the decoding of its reply.
#include "Platform/Clock.h"
#include "api/WireDecoding.h"
#include "engine/ChangeGroup.h"
#include "engine/LiveData.h"
#include "engine/SubscriptionTrafficLedger.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int policyCount = 50;

TrafficStatsSample policySample(quint64 timeMs)
{
    TrafficStatsSample sample { timeMs, 1000, 2000, {} };
    for (int p = 0; p < policyCount; ++p)
        sample.policies.append(PolicyRate { u"policy-"_s + QString::number(p), quint64(p), quint64(2 * p) });
    return sample;
}

// A LiveData with 60 chart points, 600 statistics points and 600 per-policy samples, and stats.
struct FullLiveData {
    SystemClock clock;
    ChangeBatcher batcher;
    LiveData live { batcher, clock, [] { return QUuid(); } };
    QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    quint64 timeMs = 1'700'000'000'000;

    FullLiveData()
    {
        live.applyStats(TrafficStats { 1, 2, 3, { { u"policy-0"_s, 1, 1 } }, {}, {} }, LiveRateSource { true, 0 });
        for (int i = 0; i < 600; ++i)
            next(true);
    }

    void next(bool withSample)
    {
        at = at.addMSecs(1000);
        timeMs += 1000;
        live.recordRates(1000, 2000, Traffic { timeMs, timeMs, 5 }, at,
            withSample ? std::optional(policySample(timeMs)) : std::nullopt);
    }
};

void BM_RateSamplePolled(benchmark::State &state)
{
    FullLiveData data;
    for (auto _ : state)
        data.next(false);
}
BENCHMARK(BM_RateSamplePolled)->Unit(benchmark::kMicrosecond);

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
    for (int n = 0; n < 1000; ++n)
        json += (n ? "," : "") + "{\"name\":\"@sub%20"_ba + QByteArray::number(n % 20) + "/node-" + QByteArray::number(n)
            + "\",\"up\":" + QByteArray::number(1000 * n + growth) + ",\"down\":7}";
    json += "],\"history\":[";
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
        state.PauseTiming();
        TrafficStats copy = reply;
        copy.nodes.detach();
        copy.history.detach();
        for (TrafficStatsEntry &node : copy.nodes)
            node.up += growth;
        ++growth;
        state.ResumeTiming();
        const std::optional<QList<TrafficStatsEntry>> nodes = data.live.applyStats(std::move(copy), LiveRateSource {});
        SubscriptionTrafficLedger next = ledger;
        next.record(*nodes, u"pid:1"_s, now);
        if (!(next == ledger))
            ledger = std::move(next);
    }
}
BENCHMARK(BM_StatsMergeAndLedger)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
