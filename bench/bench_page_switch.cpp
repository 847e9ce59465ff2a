// Page switches in the real main window: ten switches through every pane, each with its
// transition (the sidebar's glide, the new page's entrances) run by the event loop to its end, as
// the window shows them. Measured as the main thread's own CPU time per switch, with motion and
// with reduce motion; the goal is 60 ms a switch. Offscreen.
#include "IdleUiParts.h"
#include "OffscreenPageBench.h"
#include "PageFixtures.h"

#include "engine/Core.h"
#include "engine/Pane.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Motion.h"
#include "ui/window/MainWindow.h"
#include "ui/window/Sidebar.h"

#include "Platform/Defaults.h"

#include "ui/context/UiContext.h"
#include "BenchGoals.h"

#include <benchmark/benchmark.h>

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

using namespace Qt::StringLiterals;

using namespace benchpage;

namespace {

constexpr double goalMs = 60;
constexpr int switches = 10;

struct Window {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    IdleCoreActions actions; // every command does nothing
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<MainWindow> window;

    Window()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        window = std::make_unique<MainWindow>(*context, MainWindowOptions {});
        window->show();
        settle();
    }

    void settle() { benchpage::settle(*window); }
};

Window *fixture = nullptr;

void switchPages(benchmark::State &state, bool reduce)
{
    const bool before = DS::reduceMotion();
    DS::setReduceMotion(reduce);
    const std::vector<Pane> &ordered = Panes::ordered();
    std::size_t next = 0;
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (int i = 0; i < switches; ++i) {
            const Pane pane = ordered[++next % ordered.size()];
            const double start = threadMs();
            fixture->window->setPane(pane);
            fixture->settle();
            cpu += threadMs() - start;
            ++rounds;
        }
    }
    DS::setReduceMotion(before);
    const double perSwitch = cpu / rounds;
    benchgoal::atMost(state, "cpu_ms_per_switch", perSwitch, goalMs);
}

void BM_PageSwitch(benchmark::State &state) { switchPages(state, false); }
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PageSwitchReducedMotion(benchmark::State &state) { switchPages(state, true); }
BENCHMARK(BM_PageSwitchReducedMotion)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return benchpage::runOffscreen(argc, argv, fixture);
}
