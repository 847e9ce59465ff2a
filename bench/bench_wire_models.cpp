// Decoding 10,000 active connections from one reply: Boost.JSON's own parse, the mapping onto the
// models alone, and both together, so the mapping's share can be read side by side.
#include "api/ActiveConnection.h"
#include "api/WireDecoding.h"

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

namespace {

// Builds one JSON array of count objects. Each id is 2^40 | i, so ids exceed 32 bits (i = 5 gives
// 1099511627781). Source ports stay within 40000 to 59999.
QByteArray makeReply(int count)
{
    QByteArray json = "[";
    for (int i = 0; i < count; ++i) {
        // Puts a comma before every object except the first.
        if (i)
            json += ',';
        const QByteArray n = QByteArray::number(i);
        json += R"({"id":)" + QByteArray::number(quint64(1) << 40 | quint64(i)) + R"(,"start_ms":)"
            + QByteArray::number(1735787045000LL + i) + R"(,"network":"tcp","target":"host-)" + n
            + R"(.example.com:443","src":"127.0.0.1:)" + QByteArray::number(40000 + i % 20000)
            + R"(","rule":"DOMAIN-SUFFIX,example.com","policy":"Proxy","chain":["Proxy","Auto","@Sub%20A/HK%20)"
            + n + R"("],"outbound":"@Sub%20A/HK%20)" + n + R"(","process":"firefox-esr","up":)"
            + QByteArray::number(i * 1337) + R"(,"down":)" + QByteArray::number(i * 7331) + R"(,"rate_up":)"
            + QByteArray::number(i % 977) + R"(,"rate_down":)" + QByteArray::number(i % 4099) + "}";
    }
    json += "]";
    return json;
}

const QByteArray &reply()
{
    // Built once, on the first call, before any timed loop.
    static const QByteArray json = makeReply(10000);
    return json;
}

void BM_ParseOnly(benchmark::State &state)
{
    const QByteArray &json = reply();
    for (auto _ : state) {
        // Only Boost.JSON's parse into a generic value; no model is built.
        boost::json::value value = boost::json::parse(boost::json::string_view(json.data(), json.size()));
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void BM_MapOnly(benchmark::State &state)
{
    const QByteArray &json = reply();
    // Parsed once outside the loop, so each iteration times only the mapping onto
    // ActiveConnection.
    const boost::json::value value = boost::json::parse(boost::json::string_view(json.data(), json.size()));
    for (auto _ : state) {
        auto list = Wire::decodeValue<QList<ActiveConnection>>(value);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void BM_ParseAndMap(benchmark::State &state)
{
    const QByteArray &json = reply();
    for (auto _ : state) {
        // Goes from raw bytes to models in one call, covering both steps the two benchmarks above
        // time apart.
        auto list = Wire::decode<QList<ActiveConnection>>(json);
        // All 10,000 objects must map. A shorter list stops the benchmark with an error.
        if (list.size() != 10000)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

} // namespace

// All three report bytes of the same reply, so their throughputs compare directly.
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndMap)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
