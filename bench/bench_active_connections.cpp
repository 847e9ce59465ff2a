// The active connections list's main-thread share of one update at 10,000 open connections from
// 40 applications with a search set, offscreen: 50 open, 50 close and 500 change, then new
// per-connection rates, with the visible rows repainted. Reported as the median and the 95th
// percentile of 20 updates.
#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/UiContext.h"
#include "ui/pages/connections/ActiveConnectionModel.h"
#include "ui/pages/connections/ActiveRequestsView.h"

#include "Platform/Defaults.h"
#include "Platform/RunningApps.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace {

struct NoActions final : CoreActions {
    void setSystemProxy(bool) override { }
    void requestTakeover(TakeoverMode, TakeoverControl, bool) override { }
    void testAll() override { }
    void selectOption(const QString &, const QString &) override { }
    void testGroup(const QString &) override { }
    void testNode(const QString &) override { }
};

struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

struct NoApps final : RunningAppsSource {
    RunningAppList runningApps() override { return std::make_shared<const QList<RunningApp>>(); }
};

QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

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
        view->tree()->verticalScrollBar()->setValue(view->tree()->verticalScrollBar()->maximum() / 2);
    }

    void update()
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
        rows = after;
        LiveData::ConnectionRateMap rates;
        for (qsizetype i = 0; i < rows.size(); i += 10) {
            DisplayedRates r;
            r.update(double(i), double(i * 2));
            rates.insert(rows.at(i).id, r);
        }
        CoreStateInjector inject(*core);
        inject.setActiveConnections(rows);
        inject.setDisplayedConnectionRates(std::move(rates));
        view->tree()->viewport()->repaint();
    }
};

ActivePage *page = nullptr;

void BM_ActiveConnectionsUpdate(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        page->update();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.at(ms.size() / 2);
    state.counters["p95_ms"] = ms.at(std::min(ms.size() - 1, ms.size() * 95 / 100));
    state.counters["resets"] = double(page->view->model()->resets());
}
BENCHMARK(BM_ActiveConnectionsUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        ActivePage ours;
        page = &ours;
        benchmark::RunSpecifiedBenchmarks();
        page = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
