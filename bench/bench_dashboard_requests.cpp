// The dashboard request tabs' main-thread share of one update, offscreen: the active tab at
// 10,000 open connections from 40 applications, sorted by target and grouped by host, taking one
// update a second (50 open, 50 close, 500 change); and the recent tab at 2,000 requests taking 20
// more (20 trimmed). The time runs from Core taking the new list to the models and views having
// followed it (`median_ms`, `p95_ms`), and to the end of the work the update left queued for the
// event loop, as the application runs it: the views' delayed layouts and the window's repaint
// (`settled_*`). The main thread's own CPU time (`cpu_*`), which a loaded machine does not
// inflate, is reported too, and how often an update repaints the table (`table_paints`).
// Beside them, the active tab at rest: its 10,000 connections unchanged, read anew once a second for
// 10 s after each second's traffic event, as the event stream's refresh does, each snapshot freshly
// decoded (made before the clock starts); reported as the main thread's CPU over those 10 s in percent of one core.
#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/dashboard/DashboardRequestModel.h"
#include "ui/pages/dashboard/DashboardRequestsView.h"
#include "ui/pages/dashboard/DashboardTableView.h"

#include "Platform/Defaults.h"
#include "Platform/RunningApps.h"
#include "BenchGoals.h"
#include "OffscreenPageBench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>


using namespace Qt::StringLiterals;

using namespace benchpage;

namespace {

struct NoApps final : RunningAppsSource {
    RunningAppList runningApps() override { return std::make_shared<const QList<RunningApp>>(); }
};

ActiveConnection open(quint64 id)
{
    ActiveConnection c;
    c.id = id;
    c.startMs = 1765540800000 + id;
    c.network = u"tcp"_s;
    c.target = u"host-%1.example-%2.com:443"_s.arg(id).arg(id % 300);
    c.src = u"127.0.0.1:%1"_s.arg(40000 + id % 20000);
    c.rule = u"FINAL"_s;
    c.policy = u"Proxy"_s;
    c.chain = { u"Proxy"_s, u"node-%1"_s.arg(id % 17) };
    c.outbound = u"node-%1"_s.arg(id % 17);
    c.process = u"app-%1"_s.arg(id % 40);
    c.up = id;
    c.down = id * 3;
    return c;
}

Connection request(qint64 id)
{
    Connection c;
    c.id = id;
    c.network = u"tcp"_s;
    c.target = u"host-%1.example.com:443"_s.arg(id % 500);
    c.src = u"127.0.0.1:%1"_s.arg(40000 + id % 20000);
    c.policy = u"Proxy"_s;
    c.rule = u"FINAL"_s;
    c.outbound = u"node-%1"_s.arg(id % 17);
    c.process = u"app-%1"_s.arg(id % 40);
    c.up = quint64(id);
    c.down = quint64(id * 3);
    c.timeMs = 1765540800000 + id * 100;
    c.time = u"12:00:00"_s;
    return c;
}

// Counts the paint events of the table's rows.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Page {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    AppNames names { std::make_shared<NoApps>() };
    QuietActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    DashboardRequestsView *view = nullptr;
    PaintCounter tablePaints;

    explicit Page(bool active)
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false, CoreServices::system());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        CoreStateInjector inject(*core);
        inject.setState(Core::State::running());
        if (active) {
            QList<ActiveConnection> rows;
            for (quint64 id = 1; id <= 10000; ++id)
                rows.append(open(id));
            inject.setActiveConnections(rows);
            inject.setActiveConnectionsLoaded(true);
        } else {
            QList<Connection> rows;
            for (qint64 id = 1; id <= 2000; ++id)
                rows.append(request(id));
            inject.setConnections(rows);
        }
        window = std::make_unique<QWidget>();
        window->resize(1320, 772);
        view = new DashboardRequestsView(*context, names, active, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        if (active) {
            view->setGrouping(DashboardGrouping::Grouping::host);
            view->table()->sortByColumn(DashboardRequestModel::target, Qt::AscendingOrder);
        }
        QCoreApplication::processEvents();
        QScrollBar *bar = view->table()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        view->table()->viewport()->repaint();
        view->table()->viewport()->installEventFilter(&tablePaints);
    }
};

struct ActiveTicks {
    Page page { true };
    QList<ActiveConnection> rows = page.core->live().activeConnections();
    quint64 next = 10001;
    quint64 tick = 0;

    // The core's next list, made outside the measured time.
    void prepare()
    {
        ++tick;
        QList<ActiveConnection> after;
        after.reserve(rows.size() + 50);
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
        rows = after;
    }

    // Core takes the list (and works out what changed), the tab follows.
    void update() { CoreStateInjector(*page.core).setActiveConnections(rows); }
};

struct RecentTicks {
    Page page { false };
    qint64 next = 2001;
    QList<Connection> more;

    void prepare()
    {
        more.clear();
        for (int i = 0; i < 20; ++i, ++next)
            more.append(request(next));
    }

    void update() { CoreStateInjector(*page.core).appendRequests(std::move(more)); }
};

template <typename Ticks> void measure(benchmark::State &state, Ticks &ticks)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms, settled, cpu, cpuSettled;
    QCoreApplication::processEvents();
    const int paintsBefore = ticks.page.tablePaints.paints;
    for (auto _ : state) {
        state.PauseTiming();
        ticks.prepare();
        state.ResumeTiming();
        const auto start = Clock::now();
        const double cpuStart = threadMs();
        ticks.update();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpu.push_back(threadMs() - cpuStart);
        // Twice: what one pass runs can queue more (a delayed layout's repaint).
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        settled.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpuSettled.push_back(threadMs() - cpuStart);
    }
    const auto percentile = [](std::vector<double> &v, size_t p) {
        std::sort(v.begin(), v.end());
        return v.at(std::min(v.size() - 1, v.size() * p / 100));
    };
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p95_ms"] = percentile(ms, 95);
    state.counters["cpu_median_ms"] = percentile(cpu, 50);
    state.counters["settled_median_ms"] = percentile(settled, 50);
    state.counters["settled_p95_ms"] = percentile(settled, 95);
    state.counters["settled_cpu_median_ms"] = percentile(cpuSettled, 50);
    state.counters["table_paints"] = double(ticks.page.tablePaints.paints - paintsBefore) / double(state.iterations());
    state.counters["resets"] = double(ticks.page.view->rowsModel()->resets() - 1);
}

// A page lives from its benchmark's first run until main() drops it while the QApplication still
// exists: as a function's static it would destroy its widgets after the application, at exit.
template <typename Ticks> std::unique_ptr<Ticks> &kept()
{
    static std::unique_ptr<Ticks> ticks;
    return ticks;
}

template <typename Ticks> Ticks &ticksFor()
{
    auto &ticks = kept<Ticks>();
    if (!ticks)
        ticks = std::make_unique<Ticks>();
    return *ticks;
}

void BM_DashboardActiveUpdate(benchmark::State &state)
{
    measure(state, ticksFor<ActiveTicks>());
}
BENCHMARK(BM_DashboardActiveUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

// The active tab at rest, on a page of its own.
struct RestingPage : Page {
    RestingPage() : Page { true } { }
};

void BM_DashboardActiveAtRest(benchmark::State &state)
{
    Page &page = ticksFor<RestingPage>();
    LiveData &live = CoreStateInjector(*page.core).live();
    for (auto _ : state) {
        // The rows as they stand, decoded anew ten times: equal values, unshared texts.
        QList<QList<ActiveConnection>> snapshots;
        for (int i = 0; i < 10; ++i) {
            QList<ActiveConnection> snapshot;
            for (const ActiveConnection &c : page.core->live().activeConnections())
                snapshot.append(open(c.id));
            snapshots.append(std::move(snapshot));
        }
        const qsizetype resetsBefore = page.view->rowsModel()->resets();
        const int paintsBefore = page.tablePaints.paints;
        const Resting rest = restOneTickASecond(live, snapshots);
        benchgoal::atMost(state, "cpu_percent", rest.percent, 2);
        state.counters["cpu_ms_per_s"] = rest.msPerSecond;
        state.counters["table_paints"] = double(page.tablePaints.paints - paintsBefore);
        state.counters["resets"] = double(page.view->rowsModel()->resets() - resetsBefore);
    }
}
BENCHMARK(BM_DashboardActiveAtRest)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DashboardRecentAppend(benchmark::State &state)
{
    measure(state, ticksFor<RecentTicks>());
}
BENCHMARK(BM_DashboardRecentAppend)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kept<ActiveTicks>().reset();
    kept<RecentTicks>().reset();
    kept<RestingPage>().reset();
    return 0;
}
