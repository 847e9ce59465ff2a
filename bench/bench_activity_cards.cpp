// The activity cards on a traffic tick: the live traffic card with its 60-point chart and the
// statistics section with its 600-point chart, both shown offscreen. A full tick brings a new live
// sample and new statistics; a quiet tick a new live sample and the statistics as they were
// (the statistics change every 5 s, the live rates every second).
#include "IdleUiParts.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/activity/TrafficCard.h"
#include "ui/pages/activity/TrafficStatsView.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Adds nothing to IdleCoreActions; it only gives the UiContext an actions object to refer to.
struct NoActions final : IdleCoreActions {
};

// A clipboard that drops whatever text it is given.
struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

// The epoch milliseconds from which every sample's time is counted: the sample for second s falls
// at start + s * 1000.
constexpr qint64 start = 1765532490000;

// Rates that follow two sines of different periods, so each second's sample differs from the last;
// second 0 gives 1e5 up and 2e6 down.
TrafficRatePoint livePoint(qint64 second)
{
    return {QDateTime::fromMSecsSinceEpoch(start + second * 1000, Qt::UTC), 1e5 + 4e4 * std::sin(second * 0.3),
        2e6 + 9e5 * std::sin(second * 0.17)};
}

// Six hundred one-second points ending at `newest`; with newest 600 they cover seconds 1 to 600,
// the same span as the 60 live samples' end.
TrafficStats statistics(qint64 newest)
{
    TrafficStats stats;
    stats.up = 1'000'000;
    stats.down = 90'000'000;
    const QStringList policies{u"Proxy"_s, u"DIRECT"_s, u"Streaming"_s, u"@Airport/HK%2001"_s};
    for (const QString &p : policies)
        stats.policies.append({p, 1000, 20000});
    for (qint64 s = newest - 599; s <= newest; ++s) {
        // The remainder binds before the product: at s = 600 up is 50000 + 600 * 40 = 74000 and
        // down 900000 + 0 * 2000 = 900000, whose policy shares are then 450000, 300000, 225000 and
        // 180000.
        TrafficStatsPoint point{quint64(start + s * 1000), quint64(50000 + s % 700 * 40), quint64(900000 + s % 300 * 2000), {}};
        for (int k = 0; k < policies.size(); ++k)
            point.policies.append({policies[k], point.up / 4, point.down / quint64(k + 2)});
        stats.history.append(point);
    }
    return stats;
}

struct Cards {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    NoActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    QList<TrafficRatePoint> history;
    // The second of the newest live sample; tick() advances it before drawing a new one.
    qint64 second = 600;

    explicit Cards(const QString &profiles)
    {
        core = std::make_unique<Core>(*defaults, profiles, std::nullopt, false, CoreServices::system());
        context = std::make_unique<UiContext>(UiContext{*core, actions, clipboard});
        CoreStateInjector inject(*core);
        // The state and the histories are all injected before the cards exist, so they read their
        // first values while being built.
        inject.setState(CoreState::running());
        // Sixty samples, seconds 541 to 600, the length the live chart shows.
        for (qint64 s = second - 59; s <= second; ++s)
            history.append(livePoint(s));
        inject.setRateHistory(history);
        inject.setStats(statistics(second));
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        column->addWidget(new TrafficCard(*core, window.get()));
        column->addWidget(new TrafficStatsView(*context, window.get()));
        window->resize(900, 900);
        window->show();
        // Lays out and paints the window once, so that first paint is not part of any measured
        // tick.
        QCoreApplication::processEvents();
    }

    // Slides the live window one second: the oldest sample out, a new one in, so it stays at 60
    // points; statistics are rebuilt only on a full tick.
    void tick(bool newStatistics)
    {
        ++second;
        history.removeFirst();
        history.append(livePoint(second));
        CoreStateInjector inject(*core);
        inject.setRateHistory(history);
        if (newStatistics)
            inject.setStats(statistics(second));
    }
};

// The temporary folder lives until the program ends and is removed with its contents then.
QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// Points at the fixture only while main runs the benchmarks.
Cards *current = nullptr;

// Publishing the change, the cards' updates and the repaint that follows.
void run(benchmark::State &state, bool newStatistics)
{
    Cards &cards = *current;
    for (auto _ : state) {
        cards.tick(newStatistics);
        // The injected changes reach the cards through the event loop, so this call runs their
        // updates and repaint inside the timed loop.
        QCoreApplication::processEvents();
    }
}

void trafficTick(benchmark::State &state)
{
    run(state, true);
}
BENCHMARK(trafficTick)->Unit(benchmark::kMillisecond);

void tickWithUnchangedStatistics(benchmark::State &state)
{
    run(state, false);
}
BENCHMARK(tickWithUnchangedStatistics)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Both variables must be set before QApplication is built, which reads them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // The inner scope destroys the cards and their window before the application goes.
        Cards cards(home().path() + u"/profiles"_s);
        current = &cards;
        benchmark::RunSpecifiedBenchmarks();
        current = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
