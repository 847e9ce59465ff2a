// Live connections over the real reference core, whole process, offscreen; Core follows the
// core's event stream (one traffic event a second).
// - At rest: the core preloads 10,000 open connections that carry no traffic and the active list
//   shows them.
// - A full recent list with one moving connection: the core preloads 2,000 recent records, one
//   real connection through its HTTP listener receives a few kilobytes every 100 ms, and the
//   requests page shows the recent list (the open record's counters follow the traffic).
// - Ten thousand open connections and one moving: the core preloads the 10,000 open connections
//   of the first case and the records of the newest of them, the real connection moves as in the
//   second, and the requests page shows the recent list (its open records follow their counters
//   without every open connection being read at each tick).
// Measured: the user plus system CPU of this process, every thread counted (the event loop, the
// decoding pool, Qt's own threads) but the traffic's own two threads, over 30 s after a settling
// time; and the core's CPU over the same time (another process), which at rest is the baseline
// of the moving cases.
#include "OffscreenPageBench.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "ui/context/UiContext.h"
#include "ui/pages/connections/ActiveConnectionModel.h"
#include "ui/pages/connections/ActiveRequestsView.h"
#include "ui/pages/requests/RequestsView.h"

#include "Platform/AppPaths.h"
#include "Platform/Defaults.h"
#include "Platform/RunningApps.h"
#include "BenchGoals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

using namespace Qt::StringLiterals;
using namespace benchpage;

namespace {

constexpr int connectionCount = 10000;
constexpr int recentCount = 2000;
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

// The 10,000 open connections that carry no traffic; with `records`, the recent list holds the
// records of the newest 1,999 of them (the real connection opened later is the 2,000th).
QByteArray fixture(bool records = false)
{
    QByteArray recent;
    for (int i = connectionCount - recentCount + 2; records && i <= connectionCount; ++i) {
        if (!recent.isEmpty())
            recent += ',';
        const QByteArray n = QByteArray::number(i);
        recent += R"({"id":)" + n + R"(,"time_ms":)" + QByteArray::number(1765540800000LL + i)
            + R"(,"network":"tcp","target":"host-)" + n + R"(.example:443","src":"127.0.0.1:50000","policy":"Proxy",)"
            + R"("rule":"FINAL","outbound":"DIRECT","process":"app-)" + QByteArray::number(i % 40) + R"(","up":)" + n
            + R"(,"down":)" + QByteArray::number(i * 3) + "}";
    }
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
    return R"({"active":[)" + active + R"(],"recent":[)" + recent + R"(],"dns":[],"traffic":{"up":5,"down":6}})";
}

// 2,000 closed recent records (ids 1 to 2,000), as a long-running core holds them; the real
// connection opened later gets the next id and is the newest record.
QByteArray recentFixture()
{
    QByteArray recent;
    for (int i = 1; i <= recentCount; ++i) {
        if (i > 1)
            recent += ',';
        const QByteArray n = QByteArray::number(i);
        recent += R"({"id":)" + n + R"(,"time_ms":)" + QByteArray::number(1765540800000LL + i)
            + R"(,"network":"tcp","target":"host-)" + n + R"(.example:443","src":"127.0.0.1:50000","policy":"Proxy",)"
            + R"("rule":"FINAL","outbound":"DIRECT","process":"app-)" + QByteArray::number(i % 40) + R"(","up":)" + n
            + R"(,"down":)" + QByteArray::number(i * 3) + "}";
    }
    return R"({"active":[],"recent":[)" + recent + R"(],"dns":[],"traffic":{"up":5,"down":6}})";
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

// The CPU time of another process, from /proc, in seconds; 0 when it cannot be read.
double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The reference core this process started: its child named "palvex".
pid_t coreChild()
{
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.contains("(palvex)") && fields.size() > 1 && fields.at(1).toInt() == getpid())
            return pid;
    }
    return 0;
}

// One slow download through the core's HTTP listener: a loopback origin sends `chunk` bytes every
// `every`, and a client reads them through a CONNECT tunnel. Both run on threads of their own, whose
// CPU the measurement takes out again.
class MovingConnection {
public:
    MovingConnection(quint16 proxyPort, int chunk, std::chrono::milliseconds every)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        const quint16 originPort = ntohs(address.sin_port);
        m_origin = std::thread([this, chunk, every] {
            const int peer = ::accept(m_listener, nullptr, nullptr);
            const std::string bytes(std::size_t(chunk), 'x');
            while (!m_stop && peer >= 0) {
                if (::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
                    break;
                std::this_thread::sleep_for(every);
            }
            if (peer >= 0)
                ::close(peer);
        });
        m_client = std::thread([this, proxyPort, originPort] {
            m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in proxy {};
            proxy.sin_family = AF_INET;
            proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            proxy.sin_port = htons(proxyPort);
            if (::connect(m_socket, reinterpret_cast<sockaddr *>(&proxy), sizeof proxy) != 0)
                return;
            const std::string target = "127.0.0.1:" + std::to_string(originPort);
            const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
            ::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[16384];
            while (!m_stop) {
                const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                m_received += std::uint64_t(got);
            }
        });
    }
    ~MovingConnection()
    {
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::shutdown(m_listener, SHUT_RDWR);
        m_client.join();
        m_origin.join();
        ::close(m_socket);
        ::close(m_listener);
    }
    MovingConnection(const MovingConnection &) = delete;
    MovingConnection &operator=(const MovingConnection &) = delete;

    std::uint64_t received() const { return m_received; }
    // The CPU time of the two threads, in seconds.
    double cpuSeconds()
    {
        double total = 0;
        for (std::thread *thread : { &m_origin, &m_client }) {
            clockid_t clock {};
            timespec used {};
            if (pthread_getcpuclockid(thread->native_handle(), &clock) == 0 && clock_gettime(clock, &used) == 0)
                total += double(used.tv_sec) + double(used.tv_nsec) / 1e9;
        }
        return total;
    }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<std::uint64_t> m_received { 0 };
    int m_listener = -1;
    int m_socket = -1;
    std::thread m_origin;
    std::thread m_client;
};

// Core over the reference core with `fixtureJson` preloaded, started and running; none when it
// did not start.
struct BenchCore {
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Core> core;
    std::unique_ptr<CoreCommands> actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    quint16 httpPort = 0;

    static std::unique_ptr<BenchCore> start(const QByteArray &fixtureJson)
    {
        auto made = std::make_unique<BenchCore>();
        const QString base = home().path();
        qputenv("XDG_RUNTIME_DIR", base.toUtf8() + "/runtime");
        QDir().mkpath(base + u"/runtime"_s);
        qputenv("PALVEX_CORE", PALVEX_BUNDLE_DIR "/Resources/palvex");
        qputenv("PALVEX_TEST_HOOKS", "1");
        const QString fixtureFile = base + u"/fixture.json"_s;
        writeFile(fixtureFile, fixtureJson);
        qputenv("PALVEX_TEST_FIXTURE", fixtureFile.toUtf8());
        const QString profile = base + u"/profiles/Bench.conf"_s;
        made->httpPort = freePort();
        writeFile(profile,
            "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(freePort()) + "\nhttp-listen = 127.0.0.1:"
                + QByteArray::number(made->httpPort) + "\nloglevel = warning\n\n[Rule]\nFINAL,DIRECT\n");

        made->defaults = Defaults::inMemory();
        made->defaults->setString(u"configPath"_s, profile);
        CoreServices services = CoreServices::system();
        services.paths = AppPaths::fromEnvironment();
        made->core = std::make_unique<Core>(*made->defaults, base + u"/profiles"_s, std::nullopt, false, services);
        made->actions = std::make_unique<CoreCommands>(*made->core);
        made->context = std::make_unique<UiContext>(UiContext { *made->core, *made->actions, made->clipboard });
        made->core->run().start(false);
        waitFor([&] { return made->core->state() == Core::State::running(); }, 30000);
        if (made->core->state() != Core::State::running()) {
            made->stop();
            return nullptr;
        }
        return made;
    }

    void stop()
    {
        core->run().stopForQuit();
        waitFor([&] { return core->state() == Core::State::stopped(); }, 10000);
    }
};

void BM_ActiveConnectionsAtRestWholeProcess(benchmark::State &state)
{
    const std::unique_ptr<BenchCore> run = BenchCore::start(fixture());
    if (!run) {
        state.SkipWithError("the reference core did not start");
        return;
    }
    Core &core = *run->core;
    AppNames names { std::make_shared<NoApps>() };
    const pid_t corePid = coreChild();

    QWidget window;
    window.resize(1180, 820);
    auto *view = new ActiveRequestsView(*run->context, names, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.show();
    waitFor([&] { return view->model()->displayedIds().size() == connectionCount && core.live().eventsConnected(); },
        30000);
    if (view->model()->displayedIds().size() != connectionCount) {
        state.SkipWithError("the list did not show the core's connections");
        run->stop();
        return;
    }
    // The first events, reads and entrance animations pass before the clock starts.
    rest(5000);

    for (auto _ : state) {
        const double before = processCpuSeconds();
        const double coreBefore = processCpuSeconds(corePid);
        QElapsedTimer clock;
        clock.start();
        rest(measuredSeconds * 1000);
        const double cpu = processCpuSeconds() - before;
        const double coreCpu = processCpuSeconds(corePid) - coreBefore;
        const double elapsed = double(clock.elapsed()) / 1000;
        // The goal is for 30 s; a longer run (a loaded machine) is scaled to it.
        benchgoal::atMost(state, "cpu_s_per_30s", cpu / elapsed * measuredSeconds, 0.6);
        state.counters["core_cpu_s_per_30s"] = coreCpu / elapsed * measuredSeconds;
        state.counters["percent_of_a_core"] = cpu / elapsed * 100;
        state.counters["shown"] = double(view->model()->displayedIds().size());
    }
    window.hide();
    run->stop();
}
BENCHMARK(BM_ActiveConnectionsAtRestWholeProcess)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FullRecentListOneMovingConnectionWholeProcess(benchmark::State &state)
{
    const std::unique_ptr<BenchCore> run = BenchCore::start(recentFixture());
    if (!run) {
        state.SkipWithError("the reference core did not start");
        return;
    }
    Core &core = *run->core;
    AppNames names { std::make_shared<NoApps>() };
    const pid_t corePid = coreChild();

    QWidget window;
    window.resize(1180, 820);
    auto *view = new RequestsView(*run->context, names, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.show();
    // 4 KB every 100 ms: about 40 KB/s, under the one policy the fixture's records name too.
    MovingConnection moving(run->httpPort, 4096, std::chrono::milliseconds(100));
    const auto openRecord = [&core]() -> const Connection * {
        const QList<Connection> &recent = core.live().connections();
        return !recent.isEmpty() && recent.last().id == recentCount + 1 ? &recent.last() : nullptr;
    };
    waitFor([&] { return core.live().eventsConnected() && core.live().connections().size() == recentCount && openRecord(); },
        30000);
    if (!openRecord()) {
        state.SkipWithError("the recent list did not show the moving connection");
        run->stop();
        return;
    }
    rest(5000);

    for (auto _ : state) {
        const quint64 downBefore = openRecord() ? openRecord()->down.value_or(0) : 0;
        const double before = processCpuSeconds() - moving.cpuSeconds();
        const double coreBefore = processCpuSeconds(corePid);
        QElapsedTimer clock;
        clock.start();
        rest(measuredSeconds * 1000);
        const double cpu = processCpuSeconds() - moving.cpuSeconds() - before;
        const double coreCpu = processCpuSeconds(corePid) - coreBefore;
        const double elapsed = double(clock.elapsed()) / 1000;
        benchgoal::atMost(state, "app_cpu_s_per_30s", cpu / elapsed * measuredSeconds, 0.3);
        benchgoal::atMost(state, "core_cpu_s_per_30s", coreCpu / elapsed * measuredSeconds, 0.3);
        // The open record's counters on screen followed the bytes received.
        const quint64 downAfter = openRecord() ? openRecord()->down.value_or(0) : 0;
        state.counters["record_followed_kb"] = double(downAfter - std::min(downAfter, downBefore)) / 1024;
        state.counters["received_kb"] = double(moving.received()) / 1024;
    }
    window.hide();
    run->stop();
}
BENCHMARK(BM_FullRecentListOneMovingConnectionWholeProcess)->Unit(benchmark::kSecond)->Iterations(1);

// The recent list's open records follow their counters without every open connection being read
// at each tick for them.
void BM_TenThousandOpenOneMovingWholeProcess(benchmark::State &state)
{
    const std::unique_ptr<BenchCore> run = BenchCore::start(fixture(true));
    if (!run) {
        state.SkipWithError("the reference core did not start");
        return;
    }
    Core &core = *run->core;
    AppNames names { std::make_shared<NoApps>() };
    const pid_t corePid = coreChild();

    QWidget window;
    window.resize(1180, 820);
    auto *view = new RequestsView(*run->context, names, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.show();
    MovingConnection moving(run->httpPort, 4096, std::chrono::milliseconds(100));
    const auto openRecord = [&core]() -> const Connection * {
        const QList<Connection> &recent = core.live().connections();
        return !recent.isEmpty() && recent.last().id == connectionCount + 1 ? &recent.last() : nullptr;
    };
    waitFor([&] {
        return core.live().eventsConnected() && core.live().activeConnections().size() > connectionCount && openRecord();
    }, 30000);
    if (!openRecord() || core.live().activeConnections().size() <= connectionCount) {
        state.SkipWithError("the recent list did not show the moving connection among the open ones");
        run->stop();
        return;
    }
    rest(5000);

    for (auto _ : state) {
        const quint64 downBefore = openRecord() ? openRecord()->down.value_or(0) : 0;
        const double before = processCpuSeconds() - moving.cpuSeconds();
        const double coreBefore = processCpuSeconds(corePid);
        QElapsedTimer clock;
        clock.start();
        rest(measuredSeconds * 1000);
        const double cpu = processCpuSeconds() - moving.cpuSeconds() - before;
        const double coreCpu = processCpuSeconds(corePid) - coreBefore;
        const double elapsed = double(clock.elapsed()) / 1000;
        // Near the figures at rest: reading every open connection at each tick for the one
        // record cost the application some 2.4 s here (and a core 3 to 4.6 s elsewhere).
        benchgoal::atMost(state, "app_cpu_s_per_30s", cpu / elapsed * measuredSeconds, 0.6);
        benchgoal::atMost(state, "core_cpu_s_per_30s", coreCpu / elapsed * measuredSeconds, 0.6);
        const quint64 downAfter = openRecord() ? openRecord()->down.value_or(0) : 0;
        state.counters["record_followed_kb"] = double(downAfter - std::min(downAfter, downBefore)) / 1024;
        state.counters["received_kb"] = double(moving.received()) / 1024;
    }
    window.hide();
    run->stop();
}
BENCHMARK(BM_TenThousandOpenOneMovingWholeProcess)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    NoFixture *fixture = nullptr;
    return runOffscreen(argc, argv, fixture);
}
