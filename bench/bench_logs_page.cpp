// The logs page's main-thread share of one batch of the log: 2,000 lines, a search set, not
// following; 50 lines appended and the 50 oldest trimmed, with the top line's position restored
// and the visible rows repainted. Beside it, a plain 2,000-row table given the same batch.
#include "IdleUiParts.h"
#include "engine/Core.h"
#include "ui/context/UiContext.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/pages/logs/NativeLogTable.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Adds nothing to IdleCoreActions; an instance only has to exist to fill the UiContext's actions
// slot.
struct NoActions final : IdleCoreActions {
};

// Drops any copied text, so nothing the page copies during the run reaches the system clipboard.
struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

// Made on first call and kept for the whole run. main points the XDG variables into it and the
// core keeps its profiles under it, so the bench writes no real user files.
QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// WARN is tested first. For i = 43, 43 % 40 is 3, so the line is WARN. For i = 5, 5 % 40 is 5, not
// 3, and 5 % 97 is 5, so the line is ERROR. Every other line is INFO.
QString levelOf(int i)
{
    return i % 40 == 3 ? u"WARN"_s : i % 97 == 5 ? u"ERROR"_s : u"INFO"_s;
}

QString messageOf(int i)
{
    // Every message contains "example", so the search the page sets keeps all rows. The filter
    // then works on the full log instead of shrinking it.
    return u"host-%1.example:443 -> Proxy [DOMAIN-SUFFIX,example] via node-%2"_s.arg(i).arg(i % 17);
}

struct LogsPage {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    NoActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    LogsView *view = nullptr;
    int next = 0;

    LogsPage()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        // Filled to Core::maxLines before the view exists, so the page opens on a full log and
        // every later batch both appends and trims.
        batch(Core::maxLines);
        window = std::make_unique<QWidget>();
        window->resize(908, 860);
        view = new LogsView(*context, false, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        // With following off, new lines do not pull the view to the bottom. The scroll position
        // set below must then be held across each trim.
        view->setFollow(false);
        view->setSearch(u"example"_s);
        QCoreApplication::processEvents();
        view->table()->verticalScrollBar()->setValue(view->table()->verticalScrollBar()->maximum() / 2 + 11);
    }

    // One flush of `count` lines: the last one does not coalesce and publishes them all.
    void batch(int count)
    {
        // `next` keeps counting across calls, so each batch appends lines the log has never held
        // before.
        for (int i = 0; i < count; ++i, ++next)
            core->run().appendLog(u"10:00:00"_s, levelOf(next), messageOf(next), i + 1 < count);
    }

    void step()
    {
        batch(50);
        // repaint paints at once, inside the timed step. A queued update could land outside the
        // timed step.
        view->table()->viewport()->repaint();
    }
};

// The baseline: the same three columns in a QStandardItemModel, with fixed 28-pixel rows and
// per-pixel scrolling. It has no coalescing, search or position restore.
struct PlainTable {
    QStandardItemModel model { 0, 3 };
    std::unique_ptr<QWidget> window;
    QTableView *table = nullptr;
    int next = 0;

    PlainTable()
    {
        for (; next < Core::maxLines; ++next)
            model.appendRow(row(next));
        window = std::make_unique<QWidget>();
        window->resize(908, 860);
        table = new QTableView(window.get());
        table->setModel(&model);
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(28);
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(table);
        window->show();
        QCoreApplication::processEvents();
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
    }

    static QList<QStandardItem *> row(int i)
    {
        return { new QStandardItem(u"10:00:00"_s), new QStandardItem(levelOf(i)), new QStandardItem(messageOf(i)) };
    }

    void step()
    {
        // The oldest 50 rows are removed before the new 50 are added, so the row count stays at
        // Core::maxLines like the page's.
        model.removeRows(0, 50);
        for (int i = 0; i < 50; ++i, ++next)
            model.appendRow(row(next));
        table->viewport()->repaint();
    }
};

// Set by main before the benchmarks run and cleared before the objects they point to are
// destroyed.
LogsPage *page = nullptr;
PlainTable *plain = nullptr;

void BM_LogsPageBatch(benchmark::State &state)
{
    for (auto _ : state)
        page->step();
    // Shows that the page still holds a full log after all the batches.
    state.counters["rows"] = double(page->view->table()->logModel()->rowCount());
}
BENCHMARK(BM_LogsPageBatch)->Unit(benchmark::kMillisecond);

void BM_PlainTableBatch(benchmark::State &state)
{
    for (auto _ : state)
        plain->step();
}
BENCHMARK(BM_PlainTableBatch)->Unit(benchmark::kMillisecond);

// The page's batch over the plain table's, alternating, in 20 runs of 5 pairs each.
void BM_PageOverPlainPairs(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    double worst = 0, sum = 0;
    int runs = 0;
    for (auto _ : state) {
        for (int run = 0; run < 20; ++run) {
            // Five pairs are summed before dividing, so one noisy step weighs less. For example,
            // 10 ms over 4 ms gives a ratio of 2.5. Page and table alternate, so drift in the
            // machine's speed hits both sides.
            Clock::duration ours {}, theirs {};
            for (int pair = 0; pair < 5; ++pair) {
                auto start = Clock::now();
                page->step();
                ours += Clock::now() - start;
                start = Clock::now();
                plain->step();
                theirs += Clock::now() - start;
            }
            const double ratio = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
            worst = std::max(worst, ratio);
            sum += ratio;
            ++runs;
        }
    }
    state.counters["ratio_page_over_plain_table_worst_of_20"] = worst;
    state.counters["ratio_page_over_plain_table_mean"] = sum / runs;
}
// Iterations(1) runs the loop body once: 20 runs, 100 pairs, and `runs` ends at 20.
BENCHMARK(BM_PageOverPlainPairs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, or the platform choice is not picked up.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // Both are built once and shared by every benchmark, so lines keep accumulating across
        // benchmarks instead of restarting.
        LogsPage ours;
        PlainTable theirs;
        page = &ours;
        plain = &theirs;
        benchmark::RunSpecifiedBenchmarks();
        page = nullptr;
        plain = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
