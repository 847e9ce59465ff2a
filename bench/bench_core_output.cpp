// The core's output on its way into the log: a busy core writes thousands of lines a second,
// and every chunk is cut and sorted on the main thread.
#include "engine/Core.h"
#include "engine/CoreOutput.h"
#include "engine/Utf8Stream.h"

#include "Platform/Defaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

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
        chunk += "[2025-01-02T03:04:08Z INFO] www.example.com:443 -> Proxy [DOMAIN-SUFFIX,example.com] via 香港-"
            + QByteArray::number(i) + "\n";
    return chunk;
}

// Decoding and sorting one pipe read of 500 connection lines.
void BM_IngestChunk(benchmark::State &state)
{
    const QByteArray bytes = chunkOfLines(500);
    qint64 count = 0;
    CoreOutput::Pending pending;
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

// The same reads through a real Core, as its run hands them on: every line goes through
// Core::appendLog (time, resource-problem check, coalescing, the 2,000-line cap) and every
// possible connection line through Core::connection; the burst is published once per read, the
// most often the flush timer can publish. The recent-request list is left out: only the run
// itself reaches it.
void BM_IngestChunkThroughCore(benchmark::State &state)
{
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8() + '/' + name);
    const std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    CoreServices services = CoreServices::system();
    services.durations.logFlushDelay = std::chrono::milliseconds(0);
    Core core(*defaults, home.path() + u"/profiles"_s, std::nullopt, false, services);

    const QByteArray bytes = chunkOfLines(500);
    CoreOutput::Pending pending;
    std::optional<QString> startupError;
    Utf8Stream decoder;
    qint64 connections = 0;
    for (auto _ : state) {
        const QString text = decoder.decode(bytes).value_or(QString());
        CoreOutput::Sink sink {
            [&core](std::optional<QString> time, QString level, QString message, bool coalesce) {
                return core.run().appendLog(time, level, message, coalesce);
            },
            [] { return false; },
            [] { return false; },
            [&connections](const LogLine &line) {
                if (std::optional<Connection> connection = CoreRun::connection(line))
                    ++connections;
            },
        };
        CoreOutput(std::move(sink), pending, startupError).ingest(text);
        while (core.run().logFlushWaiting())
            QCoreApplication::processEvents();
    }
    if (core.logs().size() != std::min<qint64>(Core::maxLines, 500 * qint64(state.iterations()))
        || connections != 500 * qint64(state.iterations()))
        state.SkipWithError(("lines or connections went missing: " + std::to_string(core.logs().size()) + " lines, "
                             + std::to_string(connections) + " connections")
                                .c_str());
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_IngestChunkThroughCore);

// A core that never ends its line: 64 KiB reads past the 1 MiB cap, whose rest is only counted.
void BM_UnterminatedOutput(benchmark::State &state)
{
    const QString read(64 * 1024, u'x');
    qint64 count = 0;
    for (auto _ : state) {
        CoreOutput::Pending pending;
        std::optional<QString> startupError;
        for (int i = 0; i < 17; ++i)
            CoreOutput(sink(count), pending, startupError).ingest(read);
    }
    state.SetBytesProcessed(state.iterations() * 17 * read.size());
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_UnterminatedOutput);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
