// The whole activity page, shown offscreen, on the main thread: an update of the 2,000 recent
// requests (the ranking and the counts follow it) and a traffic tick that brings a new live
// sample and a new count of open connections while the statistics stay as they were.
#include "IdleUiParts.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/AppActivation.h"
#include "ui/context/UiContext.h"
#include "ui/pages/activity/ActivityView.h"

#include "Platform/Defaults.h"
#include "Platform/LocalAddressSource.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Adds nothing to IdleCoreActions; it only gives the UiContext an actions object to refer to.
struct NoActions final : IdleCoreActions {
};

struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

// Reports no local addresses at all.
struct NoAddresses final : LocalAddressSource {
    QList<LocalIPAddress> current() override { return {}; }
};

constexpr qint64 start = 1765532490000;
// The length the request list keeps through every update.
constexpr int requests = 2000;

TrafficRatePoint livePoint(qint64 second)
{
    return { QDateTime::fromMSecsSinceEpoch(start + second * 1000, Qt::UTC), 1e5 + 4e4 * std::sin(second * 0.3),
        2e6 + 9e5 * std::sin(second * 0.17) };
}

// The n-th request: 300 hosts, some of them IPv6, over six policies, one in twenty rejected.
Connection request(qint64 n)
{
    // Six policies taken in turn by n, so each one gets a sixth of the requests.
    static const QStringList policies { u"Proxy"_s, u"DIRECT"_s, u"Streaming"_s, u"@Airport/HK%2001"_s, u"Reject"_s,
        u"Auto"_s };
    Connection c;
    c.id = n;
    c.network = u"tcp"_s;
    // Multiplying by 7919 scatters consecutive requests over the 300 hosts: n = 1 gives host 119,
    // a name, while n = 10 gives 79190 % 300 = 290, a multiple of ten and so an IPv6 target.
    const qint64 host = (n * 7919) % 300;
    c.target = host % 10 == 0 ? u"[2001:db8::%1]:443"_s.arg(host) : u"host%1.example.com:443"_s.arg(host);
    c.policy = policies.at(n % policies.size());
    c.outbound = n % 20 == 0 ? u"REJECT"_s : u"HK"_s;
    c.rule = u"FINAL"_s;
    return c;
}

// Statistics for three policies, each given a third of every point's traffic, over the 600 seconds
// ending at `newest`.
TrafficStats statistics(qint64 newest)
{
    TrafficStats stats;
    stats.up = 1'000'000;
    stats.down = 90'000'000;
    const QStringList policies { u"Proxy"_s, u"DIRECT"_s, u"Streaming"_s };
    for (const QString &p : policies)
        stats.policies.append({ p, 1000, 20000 });
    for (qint64 s = newest - 599; s <= newest; ++s) {
        TrafficStatsPoint point { quint64(start + s * 1000), quint64(50000 + s % 700 * 40), quint64(900000 + s % 300 * 2000), {} };
        for (const QString &p : policies)
            point.policies.append({ p, point.up / 3, point.down / 3 });
        stats.history.append(point);
    }
    return stats;
}

struct Page {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    NoActions actions;
    NoClipboard clipboard;
    NoAddresses addresses;
    // Declared before the view, so, members being destroyed in reverse order, the view goes before
    // the services and the context it was given.
    AppActivation activation;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ActivityView> view;
    QList<Connection> connections;
    QList<TrafficRatePoint> history;
    // The id the next request will take; 2000 once the constructor has filled the list.
    qint64 next = 0;
    qint64 second = 600;

    explicit Page(const QString &profiles)
    {
        core = std::make_unique<Core>(*defaults, profiles, std::nullopt, false, CoreServices::system());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        CoreStateInjector inject(*core);
        inject.setState(CoreState::running());
        // Requests 0 to 1999, the oldest first.
        for (; next < requests; ++next)
            connections.append(request(next));
        inject.setConnections(connections);
        for (qint64 s = second - 59; s <= second; ++s)
            history.append(livePoint(s));
        inject.setRateHistory(history);
        inject.setStats(statistics(second));
        // The third field is the one trafficTick varies between 10 and 14.
        inject.setTraffic(Traffic { 1000, 2000, 12 });
        view = std::make_unique<ActivityView>(*context, ActivityNavigation {}, ActivityServices { &addresses, &activation });
        view->resize(908, 900);
        view->show();
        // Lays out and paints the page once, so that first paint is not part of any measured
        // update.
        QCoreApplication::processEvents();
    }

    // Five new requests in, the five oldest out, as the event stream brings them.
    void requestsUpdate()
    {
        // Removing before appending keeps the list at 2000 and the ids consecutive: after the
        // first update they run from 5 to 2004.
        connections.remove(0, 5);
        for (int i = 0; i < 5; ++i)
            connections.append(request(next++));
        CoreStateInjector(*core).setConnections(connections);
    }

    void trafficTick()
    {
        ++second;
        history.removeFirst();
        history.append(livePoint(second));
        CoreStateInjector inject(*core);
        inject.setRateHistory(history);
        // Both byte counts grow with each second, and second % 5 makes the third field cycle from
        // 10 to 14, 11 at second 601.
        inject.setTraffic(Traffic { quint64(1000 + second), quint64(2000 + second), 10 + second % 5 });
    }
};

// The temporary folder lives until the program ends and is removed with its contents then.
QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// Points at the page only while main runs the benchmarks.
Page *current = nullptr;

// Publishing the list, the cards' queued update and the repaint that follows.
void connectionsUpdate(benchmark::State &state)
{
    for (auto _ : state) {
        current->requestsUpdate();
        // The list reaches the page through the event loop, so this call runs the queued update
        // and the repaint inside the timed loop.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(connectionsUpdate)->Unit(benchmark::kMillisecond);

void pageTrafficTick(benchmark::State &state)
{
    for (auto _ : state) {
        current->trafficTick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(pageTrafficTick)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen, with every XDG folder inside the temporary folder, so a run neither shows a
    // window nor touches the user's own settings; both must be set before QApplication reads them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // The inner scope destroys the page before the application goes.
        Page page(home().path() + u"/profiles"_s);
        current = &page;
        benchmark::RunSpecifiedBenchmarks();
        current = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
