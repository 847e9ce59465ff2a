// The configuration page on a profile that holds one comment line of a megabyte (a pasted blob):
// opening the page in its text mode (built, the file read into the draft, the editor filled, laid
// out and painted, the entrance started), a later visit (the page built again over the same draft)
// and a resize of the window. Each is measured as the main thread's own CPU time, which a loaded
// machine does not inflate; the budget of each is 200 ms. Offscreen.
#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/pages/config/ConfigEditor.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigTexts.h"
#include "ui/pages/config/ConfigView.h"

#include "Platform/Defaults.h"
#include "Platform/FileReveal.h"

#include "OffscreenPageBench.h"
#include "BenchGoals.h"

#include <QFile>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype blobSize = 1024 * 1024;

using benchpage::home;
using benchpage::NoClipboard;
using benchpage::QuietActions;
using benchpage::threadMs;

struct NoReveal final : FileReveal {
    void reveal(const QString &) override { }
};

QByteArray profileText()
{
    QByteArray text = "[General]\nloglevel = info\nhttp-listen = 127.0.0.1:6152\n\n[Proxy]\n";
    for (int i = 0; i < 200; ++i)
        text += "node-" + QByteArray::number(i) + " = ss, host" + QByteArray::number(i)
            + ".example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
    // A blob without a place to break: the worst a wrapped layout meets.
    text += "# " + QByteArray(blobSize, 'A') + "\n";
    text += "\n[Proxy Group]\nProxy = select, node-0, node-1, DIRECT\n\n[Rule]\n";
    for (int i = 0; i < 1000; ++i)
        text += "DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,Proxy\n";
    text += "FINAL,Proxy\n";
    return text;
}

struct Page {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    QuietActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    ConfigDraft draft;
    std::unique_ptr<ConfigPageFlows> flows;
    std::unique_ptr<QWidget> window;
    ConfigView *view = nullptr;

    ~Page() { delete view; }

    Page()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        benchpage::useProfile(*core, u"Bench.conf"_s, profileText());
        CoreStateInjector inject(*core);
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        flows = std::make_unique<ConfigPageFlows>(*context, draft);
        draft.setEditorMode(ConfigTexts::text);
        window = std::make_unique<QWidget>();
        window->resize(1120, 860);
        new QVBoxLayout(window.get());
        window->show();
        QCoreApplication::processEvents();
    }

    void open()
    {
        delete view;
        view = new ConfigView(*flows, std::make_shared<NoReveal>(), window.get());
        window->layout()->addWidget(view);
        view->show();
        QCoreApplication::processEvents();
        window->repaint();
    }

    void resize(int round)
    {
        window->resize(round % 2 ? 1000 : 1120, round % 2 ? 800 : 860);
        QCoreApplication::processEvents();
        window->repaint();
    }
};

Page *page = nullptr;

void report(benchmark::State &state, double cpuMs, int rounds)
{
    benchgoal::atMost(state, "cpu_ms", cpuMs / rounds, 200);
    state.counters["folded_lines"] = page->view ? page->view->editor()->foldedLineCount() : 0;
}

// The first visit: the draft is still empty, so the file is read and parsed too.
void BM_ConfigPageFirstOpen(benchmark::State &state)
{
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        delete page->view;
        page->view = nullptr;
        page->draft.restore(QString());
        page->draft.setPath(QString());
        state.ResumeTiming();
        const double start = threadMs();
        page->open();
        cpu += threadMs() - start;
        ++rounds;
    }
    report(state, cpu, rounds);
    state.counters["chars"] = double(page->draft.text().size());
}
BENCHMARK(BM_ConfigPageFirstOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

// A later visit: the page is built again over the draft the window kept.
void BM_ConfigPageRevisit(benchmark::State &state)
{
    page->open();
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double start = threadMs();
        page->open();
        cpu += threadMs() - start;
        ++rounds;
    }
    report(state, cpu, rounds);
}
BENCHMARK(BM_ConfigPageRevisit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConfigPageResize(benchmark::State &state)
{
    page->open();
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double start = threadMs();
        page->resize(rounds);
        cpu += threadMs() - start;
        ++rounds;
    }
    report(state, cpu, rounds);
}
BENCHMARK(BM_ConfigPageResize)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    return benchpage::runOffscreen(argc, argv, page);
}
