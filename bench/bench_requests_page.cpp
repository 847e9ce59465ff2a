// The requests page's main-thread share of its two common changes, at Core's cap of 2,000
// requests from 40 applications with a search set, scrolled half way, offscreen: one update of
// the list (20 requests in, the 20 oldest out) with the visible rows repainted, and a change of the
// search with the repaint. Beside them, a plain 2,000-row list view given the same update. And the
// same 2,000 requests all through one subscription node whose name is a megabyte (decoded as the
// application decodes the core's reply: one copy of the name), without a search: a repaint of the
// rows in view and a hover of a row's tag with its tooltip, in main-thread CPU time.
#include "BenchGoals.h"
#include "IdleUiParts.h"
#include "OffscreenPageBench.h"
#include "api/NamePool.h"
#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/requests/RequestListModel.h"
#include "ui/pages/requests/RequestListView.h"
#include "ui/pages/requests/RequestsView.h"

#include "Platform/Defaults.h"
#include "Platform/RunningApps.h"

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

struct NoActions final : IdleCoreActions {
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

// A subscription's node whose name is a megabyte, held once as the decoded records hold it.
const QString &megabyteNode()
{
    static const QString name = NamePool::shared(u"@Sub/Far"_s + QString(1 << 20, u'x') + u"End"_s);
    return name;
}

Connection request(qint64 id)
{
    Connection c;
    c.id = id;
    c.network = u"TCP"_s;
    c.target = u"host-%1.example:443"_s.arg(id);
    c.policy = u"Proxy"_s;
    c.rule = u"DOMAIN-SUFFIX,example"_s;
    c.outbound = id % 7 == 0 ? u"DIRECT"_s : u"@Sub/node-%1"_s.arg(id % 17);
    c.process = u"app-%1"_s.arg(id % 40);
    c.up = quint64(id * 13);
    c.down = quint64(id * 101);
    c.time = u"10:00:00"_s;
    return c;
}

struct RequestsPage {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    AppNames names { std::make_shared<NoApps>() };
    NoActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    RequestsView *view = nullptr;
    qint64 next = 1;
    bool flip = false;

    explicit RequestsPage(bool throughMegabyteNode = false)
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        QList<Connection> rows;
        for (; next <= LiveData::maxRequests; ++next) {
            rows.append(request(next));
            if (throughMegabyteNode)
                rows.last().outbound = megabyteNode();
        }
        CoreStateInjector(*core).setConnections(rows);
        window = std::make_unique<QWidget>();
        window->resize(908, 860);
        view = new RequestsView(*context, names, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        if (!throughMegabyteNode)
            view->setSearch(u"host"_s);
        QCoreApplication::processEvents();
        view->list()->verticalScrollBar()->setValue(view->list()->verticalScrollBar()->maximum() / 2);
    }

    void update()
    {
        QList<Connection> more;
        for (int i = 0; i < 20; ++i, ++next)
            more.append(request(next));
        CoreStateInjector(*core).live().appendRequests(std::move(more));
        view->list()->viewport()->repaint();
    }

    void filterChange()
    {
        flip = !flip;
        view->setSearch(flip ? u"host-1"_s : u"host"_s);
        view->list()->doItemsLayout();
        view->list()->viewport()->repaint();
    }
};

struct PlainList {
    QStandardItemModel model;
    std::unique_ptr<QWidget> window;
    QListView *list = nullptr;
    int next = 0;

    PlainList()
    {
        for (; next < LiveData::maxRequests; ++next)
            model.appendRow(new QStandardItem(request(next).target));
        window = std::make_unique<QWidget>();
        window->resize(908, 860);
        list = new QListView(window.get());
        list->setModel(&model);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(list);
        window->show();
        QCoreApplication::processEvents();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    }

    void update()
    {
        model.removeRows(0, 20);
        for (int i = 0; i < 20; ++i, ++next)
            model.insertRow(0, new QStandardItem(request(next).target));
        list->viewport()->repaint();
    }
};

RequestsPage *page = nullptr;
PlainList *plain = nullptr;

void BM_RequestsPageUpdate(benchmark::State &state)
{
    for (auto _ : state)
        page->update();
    state.counters["rows"] = double(page->view->model()->rowCount());
    state.counters["resets"] = double(page->view->model()->resets());
}
BENCHMARK(BM_RequestsPageUpdate)->Unit(benchmark::kMillisecond);

void BM_RequestsPageFilterChange(benchmark::State &state)
{
    for (auto _ : state)
        page->filterChange();
}
BENCHMARK(BM_RequestsPageFilterChange)->Unit(benchmark::kMillisecond);

void BM_PlainListUpdate(benchmark::State &state)
{
    for (auto _ : state)
        plain->update();
}
BENCHMARK(BM_PlainListUpdate)->Unit(benchmark::kMillisecond);

// All rows through the megabyte node: a repaint of the rows in view, within a frame.
void BM_MegabyteNodeRepaint(benchmark::State &state)
{
    RequestsPage through(true);
    QListView *list = through.view->list();
    // Painted into a picture: fonts and styles loaded, as on a page a user has open.
    (void)list->viewport()->grab();
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double start = benchpage::threadMs();
        (void)list->viewport()->grab();
        cpu += benchpage::threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "repaint_cpu_ms", cpu / std::max(1, rounds), 16);
}
BENCHMARK(BM_MegabyteNodeRepaint)->Unit(benchmark::kMillisecond)->Iterations(20);

// A hover over a row's tag: the tooltip of the node's label, shown in lines.
void BM_MegabyteNodeTagHover(benchmark::State &state)
{
    RequestsPage through(true);
    QListView *list = through.view->list();
    const QModelIndex row = list->indexAt(QPoint(list->viewport()->width() / 2, 60));
    const QRect rect = list->visualRect(row);
    // The tag sits at the trailing end of the row's first line.
    const QPoint at(rect.right() - 40, rect.top() + 24);
    double cpu = 0;
    int rounds = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        const double start = benchpage::threadMs();
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &help);
        cpu += benchpage::threadMs() - start;
        shown = QToolTip::text().size();
        QToolTip::hideText();
        ++rounds;
    }
    benchgoal::atMost(state, "hover_cpu_ms", cpu / std::max(1, rounds), 16);
    state.counters["tooltip_characters"] = double(shown);
}
BENCHMARK(BM_MegabyteNodeTagHover)->Unit(benchmark::kMillisecond)->Iterations(20);

// The page's update over the plain list's, alternating, in 20 runs of 5 pairs each.
void BM_PageOverPlainPairs(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    double worst = 0, sum = 0;
    int runs = 0;
    for (auto _ : state) {
        for (int run = 0; run < 20; ++run) {
            Clock::duration ours {}, theirs {};
            for (int pair = 0; pair < 5; ++pair) {
                auto start = Clock::now();
                page->update();
                ours += Clock::now() - start;
                start = Clock::now();
                plain->update();
                theirs += Clock::now() - start;
            }
            const double ratio = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
            worst = std::max(worst, ratio);
            sum += ratio;
            ++runs;
        }
    }
    state.counters["ratio_page_over_plain_list_worst_of_20"] = worst;
    state.counters["ratio_page_over_plain_list_mean"] = sum / runs;
}
BENCHMARK(BM_PageOverPlainPairs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
        RequestsPage ours;
        PlainList theirs;
        page = &ours;
        plain = &theirs;
        benchmark::RunSpecifiedBenchmarks();
        page = nullptr;
        plain = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
