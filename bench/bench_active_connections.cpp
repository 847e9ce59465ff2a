// The active connections list's main-thread share of one update at 10,000 open connections from
// 40 applications with a search set, offscreen: 50 open, 50 close and 500 change, then new
// per-connection rates, with the visible rows repainted. The snapshot itself is made before the
// clock starts, as the application decodes it on a worker thread. Reported as the median and the 95th
// percentile of 20 updates.
// Beside it, the list at rest: 10,000 open connections that do not change, read anew once a second
// for 10 s after each second's traffic event, as the event stream's refresh does, each snapshot
// freshly decoded (made before the clock starts). Reported as the main thread's CPU over those
// 10 s, in percent of one core, everything the event loop ran in that time included.
// And a search over 300 open connections through a node whose name is a megabyte long (as a broken
// subscription may give it), decoded through the name pool as the feed decodes them: one pass of
// the list's filter, in milliseconds of CPU.
#include "IdleUiParts.h"
#include "OffscreenPageBench.h"

#include "api/NamePool.h"
#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/connections/ActiveConnectionModel.h"
#include "ui/pages/connections/ActiveRequestsView.h"

#include "Platform/Defaults.h"
#include "Platform/RunningApps.h"
#include "BenchGoals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QListView>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>

using namespace Qt::StringLiterals;

using namespace benchpage;

namespace {

struct NoActions final : IdleCoreActions {
};

struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

struct NoApps final : RunningAppsSource {
    RunningAppList runningApps() override { return std::make_shared<const QList<RunningApp>>(); }
};

ActiveConnection open(quint64 id)
{
    ActiveConnection c;
    c.id = id;
    c.startMs = 1765540800000 + id;
    c.network = u"tcp"_s;
    c.target = u"host-%1.example:443"_s.arg(id);
    c.rule = u"FINAL"_s;
    c.policy = u"Proxy"_s;
    c.chain = { u"Proxy"_s, u"node-%1"_s.arg(id % 17) };
    c.outbound = u"node-%1"_s.arg(id % 17);
    c.process = u"app-%1"_s.arg(id % 40);
    c.up = id;
    c.down = id * 3;
    return c;
}

struct ActivePage {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    AppNames names { std::make_shared<NoApps>() };
    NoActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    ActiveRequestsView *view = nullptr;
    QList<ActiveConnection> rows;
    quint64 next = 1;
    quint64 tick = 0;

    ActivePage()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        for (; next <= 10000; ++next)
            rows.append(open(next));
        CoreStateInjector inject(*core);
        inject.setActiveConnections(rows);
        inject.setActiveConnectionsLoaded(true);
        window = std::make_unique<QWidget>();
        window->resize(1180, 820);
        view = new ActiveRequestsView(*context, names, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        view->setSearch(u"host"_s);
        QCoreApplication::processEvents();
        view->list()->verticalScrollBar()->setValue(view->list()->verticalScrollBar()->maximum() / 2);
        // The entrance animations end before the updates are measured.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // The next snapshot, as the worker thread decodes it from the core's reply.
    QList<ActiveConnection> nextSnapshot()
    {
        ++tick;
        QList<ActiveConnection> after;
        after.reserve(rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (i % 200 == qsizetype(tick % 200))
                continue; // 50 close
            ActiveConnection c = rows.at(i);
            if (i % 20 == 0)
                c.down += 1000; // 500 change
            after.append(c);
        }
        for (int i = 0; i < 50; ++i, ++next)
            after.append(open(next));
        return after;
    }

    // The main thread's share: the snapshot published, new rates, the rows in view repainted.
    void update(QList<ActiveConnection> snapshot)
    {
        rows = std::move(snapshot);
        LiveData::ConnectionRateMap rates;
        for (qsizetype i = 0; i < rows.size(); i += 10) {
            DisplayedRates r;
            r.update(double(i), double(i * 2));
            rates.insert(rows.at(i).id, r);
        }
        CoreStateInjector inject(*core);
        inject.setActiveConnections(rows);
        inject.setDisplayedConnectionRates(std::move(rates));
        view->list()->viewport()->repaint();
    }
};

ActivePage *page = nullptr;

void BM_ActiveConnectionsUpdate(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    // Wall time, and the main thread's own CPU time (threadMs), which a loaded machine does not inflate.
    std::vector<double> ms;
    std::vector<double> cpu;
    for (auto _ : state) {
        QList<ActiveConnection> snapshot = page->nextSnapshot();
        const auto start = Clock::now();
        const double cpuStart = threadMs();
        page->update(std::move(snapshot));
        cpu.push_back(threadMs() - cpuStart);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const auto percentile = [](std::vector<double> &v, size_t p) {
        std::sort(v.begin(), v.end());
        return v.at(std::min(v.size() - 1, v.size() * p / 100));
    };
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p95_ms"] = percentile(ms, 95);
    state.counters["cpu_median_ms"] = percentile(cpu, 50);
    state.counters["cpu_p95_ms"] = percentile(cpu, 95);
    state.counters["resets"] = double(page->view->model()->resets());
}
BENCHMARK(BM_ActiveConnectionsUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

// Ten seconds of unchanged snapshots, one a second, through the live data's own refresh path.
void BM_ActiveConnectionsAtRest(benchmark::State &state)
{
    LiveData &live = CoreStateInjector(*page->core).live();
    for (auto _ : state) {
        // The rows as they stand now, decoded anew ten times: equal values, unshared texts.
        QList<QList<ActiveConnection>> snapshots;
        for (int i = 0; i < 10; ++i) {
            QList<ActiveConnection> snapshot;
            snapshot.reserve(page->core->live().activeConnections().size());
            for (const ActiveConnection &c : page->core->live().activeConnections()) {
                ActiveConnection copy = open(c.id);
                copy.startMs = c.startMs;
                copy.up = c.up;
                copy.down = c.down;
                copy.rateUp = c.rateUp;
                copy.rateDown = c.rateDown;
                snapshot.append(std::move(copy));
            }
            snapshots.append(std::move(snapshot));
        }
        const int resetsBefore = page->view->model()->resets();
        const Resting rest = restOneTickASecond(live, snapshots);
        benchgoal::atMost(state, "cpu_percent", rest.percent, 2);
        state.counters["cpu_ms_per_s"] = rest.msPerSecond;
        state.counters["resets"] = double(page->view->model()->resets() - resetsBefore);
    }
}
BENCHMARK(BM_ActiveConnectionsAtRest)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SearchThroughLongName(benchmark::State &state)
{
    QList<ActiveConnection> rows;
    for (quint64 id = 1; id <= 300; ++id) {
        ActiveConnection c = open(id);
        c.outbound = NamePool::shared(QString(1 << 20, u'n'));
        c.chain = { u"Proxy"_s, c.outbound };
        c.target = u"site-%1.example:443"_s.arg(id); // no row matches "host": every name is read
        rows.append(std::move(c));
    }
    ActiveConnectionsRules::Filter filter;
    filter.search = u"host"_s;
    for (auto _ : state) {
        const double cpuStart = threadMs();
        const QList<qsizetype> shown = ActiveConnectionsRules::displayed(rows, filter, page->names);
        const double cpu = threadMs() - cpuStart;
        benchmark::DoNotOptimize(shown);
        benchgoal::atMost(state, "cpu_ms", cpu, 16);
    }
}
BENCHMARK(BM_SearchThroughLongName)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreen(argc, argv, page);
}
