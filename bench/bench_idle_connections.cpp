// The active connections list at rest, whole process: the reference core preloads 10,000 open
// connections that carry no traffic, Core follows its event stream (one traffic event a second)
// and the list shows them (offscreen). Measured: the user plus system CPU of this process, every
// thread counted (the event loop, the decoding pool, Qt's own threads), over 30 s after a settling
// time; the core is another process and is not counted.
#include "OffscreenPageBench.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "ui/context/UiContext.h"
#include "ui/pages/connections/ActiveConnectionModel.h"
#include "ui/pages/connections/ActiveRequestsView.h"

#include "Platform/AppPaths.h"
#include "Platform/Defaults.h"
#include "Platform/RunningApps.h"
#include "BenchGoals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace benchpage;

namespace {

constexpr int connectionCount = 10000;
constexpr int measuredSeconds = 30;

struct NoApps final : RunningAppsSource {
    RunningAppList runningApps() override { return std::make_shared<const QList<RunningApp>>(); }
};

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

QByteArray fixture()
{
    QByteArray active;
    for (int i = 1; i <= connectionCount; ++i) {
        if (i > 1)
            active += ',';
        const QByteArray n = QByteArray::number(i);
        active += R"({"id":)" + n + R"(,"start_ms":)" + QByteArray::number(1765540800000LL + i)
            + R"(,"network":"tcp","target":"host-)" + n + R"(.example:443","src":"127.0.0.1:50000","rule":"FINAL",)"
            + R"("policy":"Proxy","chain":["Proxy"],"outbound":"DIRECT","process":"app-)" + QByteArray::number(i % 40)
            + R"(","up":)" + n + R"(,"down":)" + QByteArray::number(i * 3) + R"(,"rate_up":0,"rate_down":0})";
    }
    return R"({"active":[)" + active + R"(],"recent":[],"dns":[],"traffic":{"up":5,"down":6}})";
}

// User plus system time of every thread of this process, in seconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The event loop runs for `ms`: a timed processEvents spins instead of sleeping, which would
// be measured.
void rest(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms)
        rest(50);
}

struct NoFixture { };

void BM_ActiveConnectionsAtRestWholeProcess(benchmark::State &state)
{
    const QString base = home().path();
    qputenv("XDG_RUNTIME_DIR", base.toUtf8() + "/runtime");
    QDir().mkpath(base + u"/runtime"_s);
    qputenv("PALVEX_CORE", PALVEX_BUNDLE_DIR "/Resources/palvex");
    qputenv("PALVEX_TEST_HOOKS", "1");
    const QString fixtureFile = base + u"/fixture.json"_s;
    writeFile(fixtureFile, fixture());
    qputenv("PALVEX_TEST_FIXTURE", fixtureFile.toUtf8());
    const QString profile = base + u"/profiles/Bench.conf"_s;
    writeFile(profile,
        "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(freePort()) + "\nhttp-listen = 127.0.0.1:"
            + QByteArray::number(freePort()) + "\nloglevel = warning\n\n[Rule]\nFINAL,DIRECT\n");

    const std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    defaults->setString(u"configPath"_s, profile);
    CoreServices services = CoreServices::system();
    services.paths = AppPaths::fromEnvironment();
    Core core(*defaults, base + u"/profiles"_s, std::nullopt, false, services);
    CoreCommands actions(core);
    NoClipboard clipboard;
    UiContext context { core, actions, clipboard };
    AppNames names { std::make_shared<NoApps>() };
    core.run().start(false);
    waitFor([&] { return core.state() == Core::State::running(); }, 30000);
    if (core.state() != Core::State::running()) {
        state.SkipWithError("the reference core did not start");
        core.run().stopForQuit();
        return;
    }

    QWidget window;
    window.resize(1180, 820);
    auto *view = new ActiveRequestsView(context, names, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.show();
    waitFor([&] { return view->model()->displayedIds().size() == connectionCount && core.live().eventsConnected(); },
        30000);
    if (view->model()->displayedIds().size() != connectionCount) {
        state.SkipWithError("the list did not show the core's connections");
        core.run().stopForQuit();
        return;
    }
    // The first events, reads and entrance animations pass before the clock starts.
    rest(5000);

    for (auto _ : state) {
        const double before = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        rest(measuredSeconds * 1000);
        const double cpu = processCpuSeconds() - before;
        const double elapsed = double(clock.elapsed()) / 1000;
        // The goal is for 30 s; a longer run (a loaded machine) is scaled to it.
        benchgoal::atMost(state, "cpu_s_per_30s", cpu / elapsed * measuredSeconds, 0.6);
        state.counters["percent_of_a_core"] = cpu / elapsed * 100;
        state.counters["shown"] = double(view->model()->displayedIds().size());
    }
    window.hide();
    core.run().stopForQuit();
    waitFor([&] { return core.state() == Core::State::stopped(); }, 10000);
}
BENCHMARK(BM_ActiveConnectionsAtRestWholeProcess)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    NoFixture *fixture = nullptr;
    return runOffscreen(argc, argv, fixture);
}
