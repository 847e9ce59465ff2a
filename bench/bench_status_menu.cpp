// The tray's status menu: one whole build for a profile of 50 groups of 100 options each, and one
// tick of its open-menu timer when nothing changed (every updater compares and does nothing).
#include "IdleUiParts.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "ui/context/UiContext.h"
#include "ui/menubar/MenuBarStatusItem.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Derives from IdleCoreActions and overrides nothing, so the item is handed the base class's
// behaviour through services.actions.
struct NoActions final : IdleCoreActions {
};

struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

// Reports a tray as available and drops every icon, tooltip, visibility and menu call, so the item
// can be built under the offscreen platform with no system tray behind it.
struct NoTray final : TrayIcon {
    bool isAvailable() const override { return true; }
    void setIcon(const QIcon &) override { }
    void setToolTip(const QString &) override { }
    void setVisible(bool) override { }
    void setContextMenu(QMenu *) override { }
};

// Members are destroyed in reverse order, so the item, declared last, goes first, while the core,
// actions and clipboard it holds references to still exist.
struct BigMenu {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    NoActions actions;
    NoClipboard clipboard;
    std::unique_ptr<MenuBarStatusItem> item;

    explicit BigMenu(const QString &profiles)
    {
        // Built here rather than in a member initializer so that it can take *defaults, which its
        // own initializer has already set by this point.
        core = std::make_unique<Core>(*defaults, profiles, std::nullopt, false, CoreServices::system());
        QList<PolicyGroup> groups;
        Latency::LatencyMap latencies;
        // Makes 50 × 100 = 5,000 options. Each option's number is o * 7 % 600; for example, o = 90
        // gives 630 % 600 = 30. Only odd o get a latency entry (o = 3 gives 15), so 2,500 names
        // are in the map and 2,500 are not.
        for (int g = 0; g < 50; ++g) {
            PolicyGroup group;
            group.group = u"Group %1"_s.arg(g);
            group.type = u"select"_s;
            for (int o = 0; o < 100; ++o) {
                const QString name = u"Node %1-%2"_s.arg(g).arg(o);
                group.options.append(GroupOption { name, std::optional<qint64>(o * 7 % 600), std::nullopt });
                if (o % 2)
                    latencies.insert(name, o * 5);
            }
            group.selected = group.options.first().name;
            groups << group;
        }
        // The groups and latencies are injected before the state is set to running, and the item
        // is constructed only after all three.
        CoreStateInjector inject(*core);
        inject.setGroups(groups);
        inject.setNodeLatencies(latencies);
        inject.setState(CoreState::running());
        MenuBarStatusItem::Services services;
        services.actions = &actions;
        services.routing = &core->commands().routing;
        services.latency = &core->commands().latency;
        services.clipboard = &clipboard;
        item = std::make_unique<MenuBarStatusItem>(
            *core, [] { }, [](std::optional<Pane>) { }, std::make_unique<NoTray>(), services);
    }
};

// A function-local static, so it is created on the first call from main, before QApplication
// exists. It is removed when the program exits.
QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// Made and destroyed inside main, while the application object exists.
BigMenu *current = nullptr;

// Valid only while main's inner block has current pointing at its BigMenu.
BigMenu &menu()
{
    return *current;
}

void buildMenu(benchmark::State &state)
{
    BigMenu &m = menu();
    for (auto _ : state) {
        // Each iteration is one whole rebuild of the item's own menu, the same call an opening
        // makes.
        m.item->menuNeedsUpdate(m.item->menu());
        // What the event loop does between two openings: the new rows' pending events, then the
        // deletion of the old items.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Counts the actions left by the last build.
    state.counters["items"] = double(m.item->menu()->actions().size());
}
BENCHMARK(buildMenu)->Unit(benchmark::kMillisecond);

void idleTick(benchmark::State &state)
{
    BigMenu &m = menu();
    // One build creates the updaters. The first refresh then settles them outside the timed loop,
    // so every timed tick finds nothing to change.
    m.item->menuNeedsUpdate(m.item->menu());
    m.item->refreshMeasurements(); // settles whatever differs from the build
    for (auto _ : state)
        m.item->refreshMeasurements();
    state.counters["updaters"] = double(m.item->measurementRefreshers().size());
}
BENCHMARK(idleTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, since the platform is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    // Each variable points into the temporary directory, for example <tmp>/XDG_CONFIG_HOME, so
    // anything the code writes stays out of the user's own directories.
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // The scope ends before app is destroyed, so the menu and core are torn down while the
        // application object still exists.
        BigMenu big(home().path() + u"/profiles"_s);
        current = &big;
        benchmark::RunSpecifiedBenchmarks();
        current = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
