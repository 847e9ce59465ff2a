// The DNS cache page's read of 10,000 entries, 5 % of them with a new TTL and 1 % replaced by new
// names, as the main thread waits for it: from the refresh to the visible rows repainted, with the
// body decoded on a worker and the rows searched, sorted and merged into the model. Its goal is a
// p95 of 10 ms of wall time; the stages' medians and p95s say where the time goes (`decoded_ms`: the
// reply back on the main thread; `applied_ms`: the rows in the model; the rest is the repaint). And the
// clients tab over 10,000 active connections of 200 sources, all byte counts changed: the
// aggregation, the merge and the repaint (the list is made before the clock starts, as the
// application decodes it on a worker). Both report the main thread's own CPU time (`cpu_*`), which
// a loaded machine does not inflate and which leaves out work done on other threads.
#include "IdleUiParts.h"
#include "OffscreenPageBench.h"

#include "api/WireDecoding.h"
#if __has_include("api/WorkerDecoding.h")
#include "api/WorkerDecoding.h"
#define BENCH_DECODES_ON_WORKER 1
#endif
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/DataTable.h"
#include "ui/context/UiContext.h"
#include "ui/pages/dashboard/DashboardClientsView.h"
#include "ui/pages/dns/DNSView.h"
#include "ui/pages/dns/DnsCacheModel.h"
#include "ui/pages/dns/DnsRules.h"

#include "Platform/Defaults.h"
#include "BenchGoals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <time.h>

using namespace Qt::StringLiterals;

using namespace benchpage;

namespace {

constexpr int entryCount = 10000;

// Reads answer the body of the current round, decoded as the control API client decodes it: on a
// worker thread.
struct ReadingActions final : IdleCoreActions {
    QByteArray body;
    int reads = 0;
    std::chrono::steady_clock::time_point decodedAt; // the last read back on the main thread
    struct Live final : IdleLive {
        explicit Live(ReadingActions &owner) : owner(owner) { }
        ReadingActions &owner;
        QCoro::Task<DNSCache> dnsCache(CancelToken) override
        {
            ++owner.reads;
#ifdef BENCH_DECODES_ON_WORKER
            QCoro::Task<DNSCache> decoding = Wire::decodeOnWorker<DNSCache>(owner.body);
            DNSCache cache = co_await decoding;
#else
            DNSCache cache = Wire::decode<DNSCache>(owner.body);
#endif
            owner.decodedAt = std::chrono::steady_clock::now();
            co_return cache;
        }
    } live { *this };
    LiveCommands &liveCommands() override { return live; }
};

struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

// Round `round` of the cache: TTLs count down in a twentieth of the entries, and a hundredth of
// the names change. In the order of their numbers, or by name as our own core lists them.
QByteArray cacheBody(int round, bool byName)
{
    QList<QJsonObject> entries;
    for (int i = 0; i < entryCount; ++i) {
        const bool replaced = i % 100 == round % 100;
        const QString name = replaced ? u"fresh-%1-%2.example"_s.arg(round).arg(i) : u"host-%1.example.com"_s.arg(i);
        const int ttl = i % 20 == round % 20 ? 600 - round % 600 : 300;
        entries.append(QJsonObject { { u"name"_s, name }, { u"type"_s, i % 3 == 0 ? u"AAAA"_s : u"A"_s },
            { u"ttl"_s, ttl }, { u"answers"_s, QJsonArray { u"192.0.2.%1"_s.arg(i % 250) } } });
    }
    if (byName) {
        std::sort(entries.begin(), entries.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(u"name"_s).toString().toUtf8() < b.value(u"name"_s).toString().toUtf8();
        });
    }
    QJsonArray list;
    for (const QJsonObject &entry : entries)
        list.append(entry);
    return QJsonDocument(QJsonObject { { u"entries"_s, list } }).toJson(QJsonDocument::Compact);
}

struct Pages {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    ReadingActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> dnsWindow;
    std::unique_ptr<QWidget> clientsWindow;
    DNSView *dns = nullptr;
    DashboardClientsView *clients = nullptr;
    QList<QByteArray> bodies;
    QList<QByteArray> bodiesByName;
    int round = 0;

    Pages()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        CoreStateInjector inject(*core);
        ConfigSummary summary;
        summary.apiPort = 6170;
        inject.setSummary(summary);
        inject.setState(Core::State::running());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        for (int i = 0; i < 8; ++i) {
            bodies << cacheBody(i, false);
            bodiesByName << cacheBody(i, true);
        }
        actions.body = bodies[0];

        dnsWindow = std::make_unique<QWidget>();
        dnsWindow->resize(1320, 760);
        // A pause longer than the benchmark: every read is one the benchmark asks for.
        dns = new DNSView(*context, { true, std::chrono::hours(1) }, dnsWindow.get());
        auto *layout = new QVBoxLayout(dnsWindow.get());
        layout->addWidget(dns);
        dnsWindow->show();
        // The first read fills the table and the entrance animations end before the updates are
        // measured.
        while (!dns->loaded() || dns->working())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        clientsWindow = std::make_unique<QWidget>();
        clientsWindow->resize(1320, 760);
        clients = new DashboardClientsView(*core);
        auto *clientsLayout = new QVBoxLayout(clientsWindow.get());
        clientsLayout->addWidget(clients);
        clientsWindow->show();
        QCoreApplication::processEvents();
    }

    // When one read's stages ended, on the main thread.
    struct ReadStages {
        std::chrono::steady_clock::time_point decoded;
        std::chrono::steady_clock::time_point applied;
    };

    ReadStages readOnce(bool byName)
    {
        const QList<QByteArray> &pool = byName ? bodiesByName : bodies;
        actions.body = pool[++round % pool.size()];
        const int reads = actions.reads + 1;
        dns->refresh();
        // The loop restarts and reads; the read is applied once this returns.
        QCoreApplication::processEvents();
        while (actions.reads < reads || dns->working())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto applied = std::chrono::steady_clock::now();
        dns->table()->viewport()->repaint();
        return { actions.decodedAt, applied };
    }

    QList<ActiveConnection> nextConnections()
    {
        QList<ActiveConnection> list;
        list.reserve(entryCount);
        ++round;
        for (int i = 0; i < entryCount; ++i) {
            ActiveConnection c;
            c.id = quint64(i);
            c.target = u"host-%1.example:443"_s.arg(i);
            c.src = u"192.168.%1.%2:%3"_s.arg(i % 200 / 100).arg(i % 200).arg(40000 + i);
            c.up = quint64(i) * 100 + round;
            c.down = quint64(i) * 1000 + round;
            list.append(c);
        }
        return list;
    }

    void connectionsTick(QList<ActiveConnection> list)
    {
        CoreStateInjector(*core).setActiveConnections(std::move(list));
        clients->table()->viewport()->repaint();
    }
};

Pages *pages = nullptr;

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> v, size_t p)
{
    std::sort(v.begin(), v.end());
    return v.at(std::min(v.size() - 1, v.size() * p / 100));
}

// Times one call of `update` per iteration, `prepare` outside the clock; reports the medians and
// gives the wall times, for the caller's goal.
template <typename Prepare, typename Update>
std::vector<double> measure(benchmark::State &state, Prepare prepare, Update update)
{
    std::vector<double> ms, cpu;
    for (auto _ : state) {
        state.PauseTiming();
        auto input = prepare();
        state.ResumeTiming();
        const auto start = Clock::now();
        const double cpuStart = threadMs();
        update(std::move(input), start);
        cpu.push_back(threadMs() - cpuStart);
        ms.push_back(msBetween(start, Clock::now()));
    }
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["cpu_median_ms"] = percentile(cpu, 50);
    state.counters["cpu_p95_ms"] = percentile(cpu, 95);
    return ms;
}

// Argument 0: the entries in the order of their numbers, which the page sorts; 1: by name, as our
// own core lists them.
void BM_DnsRead10k(benchmark::State &state)
{
    const bool byName = state.range(0) == 1;
    std::vector<double> decoded, applied;
    const std::vector<double> ms = measure(state, [] { return 0; }, [&](int, Clock::time_point start) {
        const Pages::ReadStages stages = pages->readOnce(byName);
        decoded.push_back(msBetween(start, stages.decoded));
        applied.push_back(msBetween(start, stages.applied));
    });
    state.counters["decoded_ms"] = percentile(decoded, 50);
    state.counters["decoded_p95_ms"] = percentile(decoded, 95);
    state.counters["applied_ms"] = percentile(applied, 50);
    state.counters["applied_p95_ms"] = percentile(applied, 95);
    state.counters["rows"] = double(pages->dns->entries().size());
    benchgoal::atMost(state, "p95_ms", percentile(ms, 95), 10);
}
BENCHMARK(BM_DnsRead10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_DnsDecode10k(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Wire::decode<DNSCache>(pages->bodies[0]));
}
BENCHMARK(BM_DnsDecode10k)->Unit(benchmark::kMillisecond);

// The rows alone: the search, the sort and the merge into a model without a view.
void BM_DnsRowsMerge10k(benchmark::State &state)
{
    QList<DNSCache> reads;
    for (const QByteArray &body : pages->bodies)
        reads << Wire::decode<DNSCache>(body);
    DnsCacheModel model;
    int round = 0;
    for (auto _ : state)
        model.setRows(DnsRules::visible(reads[++round % reads.size()].entries, QString()));
    state.counters["rows"] = double(model.rowCount());
}
BENCHMARK(BM_DnsRowsMerge10k)->Unit(benchmark::kMillisecond);

void BM_Clients10k(benchmark::State &state)
{
    const std::vector<double> ms = measure(state, [] { return pages->nextConnections(); },
        [](QList<ActiveConnection> list, Clock::time_point) { pages->connectionsTick(std::move(list)); });
    state.counters["p95_ms"] = percentile(ms, 95);
    state.counters["clients"] = double(pages->clients->model()->rowCount());
}
BENCHMARK(BM_Clients10k)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreen(argc, argv, pages);
}
