// The main window over a large profile: 2,000 nodes (1,000 [Proxy] nodes and 1,000 that 20
// subscriptions import), 10,000 rules and 10,000 open connections. Measured as the main thread's
// own CPU time, each step run by the event loop to its end (transitions, deferred layouts and
// paints included), as medians with their p95:
// - the nodes and subscriptions pages, visited first in a fresh window and visited again;
// - a search keystroke on the nodes and rules pages;
// - a wheel step over the nodes list and the rules table;
// - a page switch through every pane;
// - the first live switch of a running reference core to the large profile (with a 1 MB rule
//   beside the others) in a fresh window, against the later switches back to it.
// Offscreen. The first switch runs before anything else builds the large profile's window, so
// that the process meets the profile as a user's does: `--benchmark_filter=FirstLiveSwitch` alone.
#include "IdleUiParts.h"
#include "OffscreenPageBench.h"
#include "BenchGoals.h"
#include "PageFixtures.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Pane.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/pages/nodes/NodesView.h"
#include "ui/pages/rules/RuleView.h"
#include "ui/window/MainWindow.h"
#include "ui/window/Sidebar.h"

#include "engine/ConfigOperations.h"
#include "ui/context/UiContext.h"

#include "config/ProfileStore.h"

#include "Platform/AppPaths.h"
#include "Platform/Defaults.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>

#include <QDir>
#include <QTcpServer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;
using namespace benchpage;

namespace {

constexpr int proxyCount = 1000;
constexpr int subscriptionCount = 20;
constexpr int catalogueCount = 1000;
constexpr int ruleCount = 10000;
constexpr int connectionCount = 10000;

constexpr double revisitGoalMs = 100;
constexpr double keystrokeGoalMs = 16;
constexpr double wheelGoalMs = 8;
constexpr double switchGoalMs = 60;
constexpr double spreadGoal = 2; // p95 over the median

using benchpage::regions;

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
        text += (i % 3 ? "DOMAIN-SUFFIX,site" : "DOMAIN-KEYWORD,word") + QByteArray::number(i) + ".example,"
            + (i % 2 ? "Proxy" : "DIRECT") + "\n";
    text += "FINAL,Proxy\n";
    return text;
}

QList<SubscriptionStatus> statuses()
{
    QList<SubscriptionStatus> list;
    for (int s = 0; s < subscriptionCount; ++s) {
        SubscriptionStatus status;
        status.group = u"Sub%1"_s.arg(s);
        status.url = u"https://sub%1.example.com/list"_s.arg(s);
        status.upload = 1ull << 30;
        status.download = 20ull << 30;
        status.total = 200ull << 30;
        status.expire = 1893456000;
        status.lastFetch = 1765540800;
        status.nodeCount = catalogueCount / subscriptionCount;
        list.append(status);
    }
    return list;
}

QList<ActiveConnection> connections()
{
    QList<ActiveConnection> rows;
    rows.reserve(connectionCount);
    for (quint64 id = 1; id <= connectionCount; ++id) {
        ActiveConnection c;
        c.id = id;
        c.startMs = 1765540800000 + id;
        c.network = u"tcp"_s;
        c.target = u"host-%1.example:443"_s.arg(id);
        c.rule = u"DOMAIN-SUFFIX"_s;
        c.policy = u"Proxy"_s;
        c.chain = { u"Proxy"_s, u"HK-%1"_s.arg(id % 1000 / 8 * 8) };
        c.outbound = c.chain.last();
        c.process = u"app-%1"_s.arg(id % 40);
        c.up = id;
        c.down = id * 3;
        rows.append(c);
    }
    return rows;
}

struct Samples {
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    double at(double fraction) const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::min<std::size_t>(sorted.size() - 1, std::size_t(fraction * double(sorted.size() - 1) + 0.5));
        return sorted.at(index);
    }
    double median() const { return at(0.5); }
    double p95() const { return at(0.95); }

    // The median against its goal and the p95 against twice the median.
    void report(benchmark::State &state, const std::string &name, std::optional<double> goal) const
    {
        if (values.empty())
            return;
        if (goal)
            benchgoal::atMost(state, name + "_ms", median(), *goal);
        else
            state.counters[name + "_ms"] = median();
        state.counters[name + "_p95_ms"] = p95();
        if (goal)
            benchgoal::atMost(state, name + "_p95_over_median", p95() / std::max(median(), 0.001), spreadGoal);
    }
};

struct Profile {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    IdleCoreActions actions; // every command does nothing
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<MainWindow> window;

    Profile()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        useProfile(*core, u"Large.conf"_s, profileText());
        CoreStateInjector inject(*core);
        inject.setCatalogNodes(benchpage::catalogue(catalogueCount, subscriptionCount));
        inject.setSubscriptions(statuses());
        inject.setActiveConnections(connections());
        inject.setActiveConnectionsLoaded(true);
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        newWindow();
    }

    void newWindow()
    {
        window.reset();
        window = std::make_unique<MainWindow>(*context, MainWindowOptions {});
        window->resize(1180, 820);
        window->show();
        settle();
    }

    void settle(int step = 100) { benchpage::settle(*window, step); }

    // Main-thread CPU of showing `pane`, its transition run to its end.
    double visit(Pane pane)
    {
        const double start = threadMs();
        window->setPane(pane);
        settle();
        waitForRules();
        return threadMs() - start;
    }

    template <typename Page>
    Page *page() const
    {
        return qobject_cast<Page *>(window->page());
    }

    // Until the rules page has its rows (they load off the main thread).
    void waitForRules()
    {
        QElapsedTimer wall;
        wall.start();
        while (page<RuleView>() && !page<RuleView>()->rulesLoaded() && wall.elapsed() < 10000)
            settle(20);
    }
};

// The large profile's window, built when a benchmark first needs it.
struct Fixture {
    std::unique_ptr<Profile> large;
};
Fixture *fixture = nullptr;

Profile *largeProfile()
{
    if (!fixture->large)
        fixture->large = std::make_unique<Profile>();
    return fixture->large.get();
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The event loop runs for `ms`.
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
        rest(20);
}

// The main window over a running reference core, on a small profile beside the large one; both
// share their listeners, so that a switch between them is live (no restart of the core).
struct LiveProfiles {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    std::unique_ptr<CoreCommands> actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<MainWindow> window;

    static std::unique_ptr<LiveProfiles> start()
    {
        auto made = std::make_unique<LiveProfiles>();
        const QString base = home().path() + u"/live"_s;
        QDir().mkpath(base + u"/runtime"_s);
        QDir().mkpath(base + u"/profiles"_s);
        qputenv("XDG_RUNTIME_DIR", base.toUtf8() + "/runtime");
        qputenv("PALVEX_CORE", PALVEX_BUNDLE_DIR "/Resources/palvex");
        const QByteArray general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(freePort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(freePort()) + "\nloglevel = warning\n";
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(base + u"/profiles/"_s + name + u".conf"_s);
            file.open(QIODevice::WriteOnly);
            file.write(text);
        };
        write(u"Small"_s, general + "\n[Rule]\nFINAL,DIRECT\n");
        write(u"Large"_s, general + liveLargeProfileBody());
        made->defaults->setString(u"configPath"_s, base + u"/profiles/Small.conf"_s);
        made->defaults->setString(ProfileStore::activeProfileKey, u"Small"_s);
        CoreServices services = CoreServices::system();
        services.paths = AppPaths::fromEnvironment();
        made->core = std::make_unique<Core>(*made->defaults, base + u"/profiles"_s, std::nullopt, false, services);
        made->actions = std::make_unique<CoreCommands>(*made->core);
        made->context = std::make_unique<UiContext>(UiContext { *made->core, *made->actions, made->clipboard });
        made->window = std::make_unique<MainWindow>(*made->context, MainWindowOptions {});
        made->window->resize(1180, 820);
        made->window->show();
        made->core->run().start(false);
        waitFor([&] { return made->core->state() == Core::State::running(); }, 30000);
        if (made->core->state() != Core::State::running()) {
            made->stop();
            return nullptr;
        }
        // The page the window shows during the switches: its first page, or the one named here.
        if (const std::optional<Pane> pane = Panes::fromString(qEnvironmentVariable("PALVEX_BENCH_SWITCH_PANE")))
            made->window->setPane(*pane);
        benchpage::settle(*made->window, 100);
        return made;
    }

    // The large profile without its [General] section: 2,000 [Proxy] nodes and one more behind a
    // relay, 10,000 rules and a rule of 1 MB.
    static QByteArray liveLargeProfileBody()
    {
        QByteArray text = "\n[Proxy]\n";
        for (int i = 0; i < 2 * proxyCount; ++i)
            text += QByteArray(regions[i % 8]) + "-" + QByteArray::number(i) + " = ss, node" + QByteArray::number(i)
                + ".example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
        text += "Exit = ss, exit.example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
        text += "\n[Proxy Group]\nProxy = select, HK-0, JP-1, SG-2, DIRECT\nVia = relay, HK-0, Exit\n\n[Rule]\n";
        text += "DOMAIN-SUFFIX," + QByteArray(1 << 20, 'a') + ".example,DIRECT\n";
        for (int i = 0; i < ruleCount + 2; ++i)
            text += (i % 3 ? "DOMAIN-SUFFIX,site" : "DOMAIN-KEYWORD,word") + QByteArray::number(i) + ".example,"
                + (i % 2 ? "Proxy" : "DIRECT") + "\n";
        text += "FINAL,Proxy\n";
        return text;
    }

    // Main-thread CPU of switching to `name`: from the command to the window settled after it,
    // the node catalog the application reads after a switch included.
    std::optional<double> switchTo(const QString &name)
    {
        const double start = threadMs();
        bool failed = false;
        try {
            QCoro::waitFor(core->config().switchProfile(name));
            QCoro::waitFor(core->config().loadNodeCatalog(false));
        } catch (...) {
            failed = true;
        }
        benchpage::settle(*window, 100);
        const double ms = threadMs() - start;
        // Each switch on its own line, with the profile the core serves after it.
        if (qEnvironmentVariableIsSet("PALVEX_BENCH_SWITCH_TRACE"))
            qInfo("switch to %s: %.0f ms, serving %s", qPrintable(name), ms, qPrintable(core->config().configPath()));
        if (failed || core->state() != Core::State::running())
            return std::nullopt;
        return ms;
    }

    void stop()
    {
        window.reset();
        core->run().stopForQuit();
        waitFor([&] { return core->state() == Core::State::stopped(); }, 10000);
    }
};

// The first live switch to the large profile in this process, then switches back and to it again.
// In a real X11 window (Xvfb, a window manager and a panel holding the tray entry; the release
// bundle; switched from the tray menu and from the profile page's picker while the activity,
// profile text, rules, nodes, policies or requests page showed; at load 7-14, and pinned to one
// CPU shared with three busy loops) the first switch took 0.26-0.47 s of main-thread CPU, at most
// 1.5 times the later ones, as here.
void BM_FirstLiveSwitch(benchmark::State &state)
{
    const std::unique_ptr<LiveProfiles> live = LiveProfiles::start();
    if (!live) {
        state.SkipWithError("the reference core did not start");
        return;
    }
    Samples later;
    for (auto _ : state) {
        const std::optional<double> first = live->switchTo(u"Large"_s);
        if (!first) {
            state.SkipWithError("the first switch failed");
            break;
        }
        state.counters["first_switch_ms"] = *first;
        for (int i = 0; i < 4; ++i) {
            live->switchTo(u"Small"_s);
            if (const std::optional<double> again = live->switchTo(u"Large"_s))
                later.add(*again);
        }
    }
    later.report(state, "later_switch", std::nullopt);
    // The first switch meets nothing the later ones have not: at most twice their median.
    if (!later.values.empty())
        benchgoal::atMost(state, "first_over_later", state.counters["first_switch_ms"] / later.median(), 2);
    live->stop();
}
BENCHMARK(BM_FirstLiveSwitch)->Unit(benchmark::kMillisecond)->Iterations(1);

// A page visited in a fresh window, then again after another page, five times each.
void visits(benchmark::State &state, Pane pane, const std::string &name)
{
    Samples first;
    Samples again;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            largeProfile()->newWindow();
            largeProfile()->visit(Pane::activity);
            first.add(largeProfile()->visit(pane));
        }
        for (int i = 0; i < 10; ++i) {
            largeProfile()->visit(i % 2 ? Pane::rule : Pane::requests);
            again.add(largeProfile()->visit(pane));
        }
    }
    first.report(state, name + "_first_visit", std::nullopt);
    again.report(state, name + "_revisit", revisitGoalMs);
}

void BM_NodesVisit(benchmark::State &state) { visits(state, Pane::nodes, "nodes"); }
BENCHMARK(BM_NodesVisit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SubscriptionsVisit(benchmark::State &state) { visits(state, Pane::subscriptions, "subscriptions"); }
BENCHMARK(BM_SubscriptionsVisit)->Unit(benchmark::kMillisecond)->Iterations(1);

// Letters typed into a page's search field and taken back, each run to its painted end.
void keystrokes(benchmark::State &state, SearchField *field, const std::string &name, const QStringList &steps)
{
    Samples samples;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // Typed forwards, then deleted back to the empty field.
            QStringList sequence = steps;
            for (qsizetype i = steps.size() - 2; i >= 0; --i)
                sequence.append(steps.at(i));
            sequence.append(QString());
            for (const QString &text : std::as_const(sequence)) {
                const double start = threadMs();
                field->setText(text);
                largeProfile()->settle(30);
                samples.add(threadMs() - start);
            }
        }
    }
    samples.report(state, name + "_keystroke", keystrokeGoalMs);
}

void BM_NodesSearchKeystroke(benchmark::State &state)
{
    largeProfile()->newWindow();
    largeProfile()->visit(Pane::nodes);
    keystrokes(state, largeProfile()->page<NodesView>()->searchField(), "nodes", { u"h"_s, u"hk"_s, u"hk "_s, u"hk 1"_s, u"hk 12"_s });
}
BENCHMARK(BM_NodesSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RulesSearchKeystroke(benchmark::State &state)
{
    largeProfile()->visit(Pane::rule);
    keystrokes(state, largeProfile()->page<RuleView>()->searchField(), "rules",
               { u"s"_s, u"si"_s, u"sit"_s, u"site"_s, u"site1"_s, u"site12"_s });
}
BENCHMARK(BM_RulesSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1);

// Wheel steps down a list and back up, each painted.
void wheelSteps(benchmark::State &state, QAbstractScrollArea *area, const std::string &name)
{
    Samples samples;
    QWidget *viewport = area->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) {
            const int delta = i < 20 ? -120 : 120;
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            const double start = threadMs();
            QCoreApplication::sendEvent(viewport, &wheel);
            largeProfile()->settle(30);
            samples.add(threadMs() - start);
        }
    }
    state.counters["scrolled_to"] = area->verticalScrollBar()->value();
    samples.report(state, name + "_wheel_step", wheelGoalMs);
}

void BM_NodesWheelStep(benchmark::State &state)
{
    largeProfile()->visit(Pane::nodes);
    wheelSteps(state, largeProfile()->page<NodesView>()->list(), "nodes");
}
BENCHMARK(BM_NodesWheelStep)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RulesWheelStep(benchmark::State &state)
{
    largeProfile()->visit(Pane::rule);
    wheelSteps(state, largeProfile()->page<RuleView>()->table()->view(), "rules");
}
BENCHMARK(BM_RulesWheelStep)->Unit(benchmark::kMillisecond)->Iterations(1);

// Twice (PALVEX_BENCH_SWITCH_ROUNDS times) through every pane, each switch with its transition run
// to its end; each pane's own median is listed beside the goal, the switch that shows it.
void BM_PageSwitch(benchmark::State &state)
{
    Samples samples;
    std::map<Pane, Samples> perPane;
    const std::vector<Pane> &ordered = Panes::ordered();
    const int rounds = std::max(1, qEnvironmentVariableIntValue("PALVEX_BENCH_SWITCH_ROUNDS"));
    const int passes = qEnvironmentVariableIsSet("PALVEX_BENCH_SWITCH_ROUNDS") ? rounds : 2;
    for (auto _ : state) {
        for (std::size_t i = 0; i < std::size_t(passes) * ordered.size(); ++i) {
            const Pane pane = ordered[(i + 1) % ordered.size()];
            const double ms = largeProfile()->visit(pane);
            samples.add(ms);
            perPane[pane].add(ms);
        }
    }
    samples.report(state, "page_switch", switchGoalMs);
    for (const auto &[pane, paneSamples] : perPane) {
        const std::string name = "switch_to_" + Panes::toString(pane).toStdString();
        state.counters[name + "_ms"] = paneSamples.median();
        state.counters[name + "_p95_ms"] = paneSamples.p95();
    }
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreen(argc, argv, fixture);
}
