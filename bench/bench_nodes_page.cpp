// The nodes page over a profile of 2,000 [Proxy] nodes, 20 subscriptions and 50,000 rules, with
// 8,000 catalogue nodes of those subscriptions: the page opened (built, the file read and parsed,
// the rows laid out and painted), and one search keystroke (the rows filtered again, laid out and
// painted). Offscreen.
#include "IdleUiParts.h"
#include "OffscreenPageBench.h"
#include "PageFixtures.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodesView.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

using namespace benchpage;

namespace {

// The sizes the page is measured against; profileText writes proxyCount [Proxy] lines and
// ruleCount rules in all, the last of them FINAL.
constexpr int proxyCount = 2000;
constexpr int subscriptionCount = 20;
constexpr int catalogueCount = 8000;
constexpr int ruleCount = 50000;

// Adds nothing to IdleCoreActions; it only gives the fixture its own type for the actions
// UiContext takes.
struct QuietActions final : IdleCoreActions {
};

// Throws away any text the page copies, so the bench never reaches a system clipboard.
struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

using benchpage::regions;

// Node i is named after regions[i % 8] and its index, so i = 9 gives regions[1] followed by "-9";
// 49,999 DOMAIN-SUFFIX rules and the closing FINAL make ruleCount rules.
QByteArray profileText()
{
    QByteArray text = "[General]\nloglevel = info\n\n[Proxy]\n";
    for (int i = 0; i < proxyCount; ++i)
        text += QByteArray(regions[i % 8]) + "-" + QByteArray::number(i) + " = ss, node" + QByteArray::number(i)
            + ".example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
    text += "\n[Proxy Group]\nProxy = select, HK-0, JP-1, SG-2, DIRECT\nVia = relay, HK-0, JP-1\n\n[Subscription]\n";
    for (int s = 0; s < subscriptionCount; ++s)
        text += "Sub" + QByteArray::number(s) + " = policy-path=https://sub" + QByteArray::number(s)
            + ".example.com/list, update-interval=86400\n";
    text += "\n[Rule]\n";
    for (int i = 0; i < ruleCount - 1; ++i)
        text += "DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,Proxy\n";
    text += "FINAL,Proxy\n";
    return text;
}

// Members are destroyed in reverse order, so the window, and the view that is its child, go before
// the context, and the context before the core and defaults it refers to.
struct Page {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    QuietActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    NodesView *view = nullptr;

    // The profile is written before the injector points the core at it, and the window is shown
    // once here, so each timed open() finds a window already on screen.
    Page()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        const QString path = home().path() + u"/Bench.conf"_s;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(profileText());
        file.close();
        CoreStateInjector inject(*core);
        inject.setConfigPath(path);
        inject.setCatalogNodes(benchpage::catalogue(catalogueCount, subscriptionCount));
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        window = std::make_unique<QWidget>();
        window->resize(1100, 820);
        new QVBoxLayout(window.get());
        window->show();
        QCoreApplication::processEvents();
    }

    void open()
    {
        // Each open builds a fresh view; the old one is deleted first so views do not pile up in
        // the layout (deleting the first null does nothing).
        delete view;
        view = new NodesView(*context, {}, window.get());
        window->layout()->addWidget(view);
        view->show(); // reads the profile
        // Layout and a synchronous repaint are forced here, so their cost falls inside the timed
        // iteration and not in a later pass of the event loop.
        view->list()->doItemsLayout();
        view->list()->viewport()->repaint();
    }

    void type(const QString &search)
    {
        view->setSearch(search);
        view->list()->doItemsLayout();
        view->list()->viewport()->repaint();
    }
};

// Every benchmark dereferences this pointer, so it must point at a Page before any of them runs.
Page *page = nullptr;

void BM_NodesPageOpen(benchmark::State &state)
{
    for (auto _ : state)
        page->open();
    state.counters["records"] = double(page->view->allCount());
    state.counters["rows"] = double(page->view->model()->rowCount());
}
BENCHMARK(BM_NodesPageOpen)->Unit(benchmark::kMillisecond);

// One more letter, then one fewer: the filter runs over all 10,000 records each time.
void BM_NodesSearchKeystroke(benchmark::State &state)
{
    // Opened once, outside the loop, so the timing covers only the searches.
    page->open();
    int round = 0;
    // The text alternates: round 1 is odd and gives "hk 1", round 2 gives "hk 12", so every
    // iteration changes the search.
    for (auto _ : state)
        page->type(++round % 2 ? u"hk 1"_s : u"hk 12"_s);
    state.counters["visible"] = double(page->view->visibleCount());
}
BENCHMARK(BM_NodesSearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreen(argc, argv, page);
}
