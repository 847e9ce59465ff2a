// The policy-group card with 1,000 options in a scrolled page (offscreen): expanding it, one latency
// result while the group is under test, a whole streamed test of the group; and the resizable
// columns and panes: a 120-step drag against a settings file on disk.
#include "IdleUiParts.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/KitFeeds.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

struct NoActions final : IdleCoreActions {
};

struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

constexpr int optionCount = 1000;

PolicyGroup bigGroup()
{
    PolicyGroup group;
    group.group = u"Proxy"_s;
    group.type = u"select"_s;
    for (int o = 0; o < optionCount; ++o)
        group.options.append(GroupOption{u"Node %1"_s.arg(o), std::nullopt, std::nullopt});
    group.selected = group.options.first().name;
    return group;
}

// A page of the main window's size holding the card, as the policies page holds its cards.
struct CardPage {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    NoActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    QScrollArea area;
    GroupSection *card;
    PolicyGroup group = bigGroup();

    CardPage()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
                                      CoreServices::system());
        CoreStateInjector(*core).setState(CoreState::running());
        context = std::make_unique<UiContext>(UiContext{*core, actions, clipboard});
        area.resize(900, 640);
        area.setWidgetResizable(true);
        card = KitFeeds::groupCard(*context, group);
        area.setWidget(card);
        area.show();
        QCoreApplication::processEvents();
    }
    void expand(bool on)
    {
        card->setExpanded(on);
        QCoreApplication::sendPostedEvents(); // the layout, as the event loop runs it next
    }
};

void expandCard(benchmark::State &state)
{
    CardPage page;
    // Fonts and glyph caches are made at the first expansion of the process, not measured here.
    page.expand(true);
    page.expand(false);
    for (auto _ : state) {
        page.expand(true);
        state.PauseTiming();
        page.expand(false);
        state.ResumeTiming();
    }
    page.expand(true);
    state.counters["chips"] = double(page.card->chips().size());
}
BENCHMARK(expandCard)->Unit(benchmark::kMillisecond);

// One node's result under a group test: Core's testing set loses it (latencyChanged), then the
// page hands the card the newer copy of the group with the node's latency.
void oneResult(CardPage &page, CoreStateInjector &inject, QSet<QString> &testing, int index)
{
    const QString &name = page.group.options[index].name;
    testing.remove(name);
    inject.setTestingNodes(testing);
    page.group.options[index].latencyMs = 40 + index % 500;
    page.card->setGroup(page.group);
}

void latencyResult(benchmark::State &state)
{
    CardPage page;
    page.expand(true);
    CoreStateInjector inject(*page.core);
    inject.setTestingGroups({page.group.group});
    QSet<QString> all;
    for (const GroupOption &o : page.group.options)
        all.insert(o.name);
    int index = 0;
    QSet<QString> testing = all;
    for (auto _ : state) {
        if (testing.isEmpty()) {
            state.PauseTiming();
            testing = all;
            inject.setTestingNodes(testing);
            state.ResumeTiming();
        }
        oneResult(page, inject, testing, index);
        index = (index + 1) % optionCount;
    }
}
BENCHMARK(latencyResult)->Unit(benchmark::kMicrosecond);

void streamedGroupTest(benchmark::State &state)
{
    CardPage page;
    page.expand(true);
    CoreStateInjector inject(*page.core);
    QSet<QString> all;
    for (const GroupOption &o : page.group.options)
        all.insert(o.name);
    for (auto _ : state) {
        inject.setTestingGroups({page.group.group});
        QSet<QString> testing = all;
        inject.setTestingNodes(testing);
        for (int i = 0; i < optionCount; ++i)
            oneResult(page, inject, testing, i);
        inject.setTestingGroups({});
        state.PauseTiming();
        for (GroupOption &o : page.group.options)
            o.latencyMs.reset();
        page.card->setGroup(page.group);
        state.ResumeTiming();
    }
}
BENCHMARK(streamedGroupTest)->Unit(benchmark::kMillisecond);

// A drag of 120 mouse moves and its release, against the settings file.
void columnDrag(benchmark::State &state)
{
    Defaults defaults(home().path() + u"/columns"_s, u"bench"_s);
    ColumnHeader header(defaults, ColumnSizing::rulesBrowser, {u"序号"_s, u"类型"_s, u"匹配目标 / 选项"_s, u"出站策略"_s},
                        ColumnSizing::fallback(ColumnSizing::rulesBrowser));
    header.resize(1000, 28);
    int writes = 0;
    QObject::connect(&defaults, &Defaults::changed, [&writes] { ++writes; });
    int direction = 1;
    for (auto _ : state) {
        ColumnResizeHandle *handle = header.handles()[1];
        for (int step = 1; step <= 120; ++step)
            handle->dragTo(direction * step * 0.5);
        handle->endDrag();
        direction = -direction;
    }
    state.counters["writes/drag"] = double(writes) / double(state.iterations());
}
BENCHMARK(columnDrag)->Unit(benchmark::kMillisecond);

void paneDrag(benchmark::State &state)
{
    Defaults defaults(home().path() + u"/panes"_s, u"bench"_s);
    QWidget host;
    auto *pane = new ResizablePane(defaults, PaneSizing::requestsDetail(), new QWidget, &host);
    int writes = 0;
    QObject::connect(&defaults, &Defaults::changed, [&writes] { ++writes; });
    int direction = 1;
    for (auto _ : state) {
        for (int step = 1; step <= 120; ++step)
            pane->dragTo(direction * step);
        pane->endDrag();
        direction = -direction;
    }
    state.counters["writes/drag"] = double(writes) / double(state.iterations());
}
BENCHMARK(paneDrag)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
