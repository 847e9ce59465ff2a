// The core's output on its way into the log: a busy core writes thousands of lines a second,
// and every chunk is cut and sorted on the main thread.
#include "engine/CoreOutput.h"
#include "engine/Utf8Stream.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

CoreOutput::Sink sink(qint64 &count)
{
    return {
        [&count](std::optional<QString>, QString level, QString message, bool) {
            return LogLine { count++, {}, level, message };
        },
        [] { return false; },
        [] { return false; },
        [](const LogLine &) {},
    };
}

QByteArray chunkOfLines(int lines)
{
    QByteArray chunk;
    for (int i = 0; i < lines; ++i)
        chunk += "[2025-01-02T03:04:08Z INFO] www.example.com:443 -> Proxy [DOMAIN-SUFFIX,example.com] via 香港 "
            + QByteArray::number(i) + "\n";
    return chunk;
}

// Decoding and sorting one pipe read of 500 connection lines.
void BM_IngestChunk(benchmark::State &state)
{
    const QByteArray bytes = chunkOfLines(500);
    qint64 count = 0;
    QString pending;
    std::optional<QString> startupError;
    Utf8Stream decoder;
    for (auto _ : state) {
        const QString text = decoder.decode(bytes).value_or(QString());
        CoreOutput(sink(count), pending, startupError).ingest(text);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_IngestChunk);

// A core that never ends its line: 64 KiB reads until the 1 MiB cap hands the line on.
void BM_UnterminatedOutput(benchmark::State &state)
{
    const QString read(64 * 1024, u'x');
    qint64 count = 0;
    for (auto _ : state) {
        QString pending;
        std::optional<QString> startupError;
        for (int i = 0; i < 17; ++i)
            CoreOutput(sink(count), pending, startupError).ingest(read);
    }
    state.SetBytesProcessed(state.iterations() * 17 * read.size());
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_UnterminatedOutput);

} // namespace

BENCHMARK_MAIN();
