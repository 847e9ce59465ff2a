// The configuration page over megabyte values, in main-thread CPU time against the page goals:
// - a profile whose first rule holds a 1 MB value (a pasted blob) beside 1,000 ordinary rules,
//   shown in the rule table: opening the page, a click on the long row, a wheel step over it and a
//   hover with its tooltip;
// - a 4 MB profile of ordinary lines opened in the text mode for the first time (the file read
//   into the draft, the editor filled, laid out and painted);
// - the log holding a 1.1 MB line (the core's warning naming a 1.1 MB [General] key) among 300
//   ordinary lines, read through the app's reader of the core's output, on the logs page and the
//   dashboard's log tab: opening the page, a hover with the long line's tooltip, a wheel step over
//   it, a click on it and a search typed.
// Offscreen.
#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/CoreOutput.h"
#include "engine/CoreRun.h"
#include "engine/CoreStateInjector.h"
#include "ui/pages/config/ConfigEditor.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigTexts.h"
#include "ui/pages/config/ConfigView.h"
#include "ui/kit/Motion.h"
#include "ui/pages/editors/EditorTableView.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/pages/logs/NativeLogTable.h"

#include "Platform/Defaults.h"
#include "Platform/FileReveal.h"

#include "BenchGoals.h"
#include "OffscreenPageBench.h"

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace {

constexpr int longValue = 1 << 20;
constexpr qsizetype largeProfile = 4 << 20;
constexpr double switchGoalMs = 60;
constexpr double wheelGoalMs = 8;
constexpr double textOpenGoalMs = 300;

using benchpage::home;
using benchpage::NoClipboard;
using benchpage::QuietActions;
using benchpage::threadMs;

struct NoReveal final : FileReveal {
    void reveal(const QString &) override { }
};

// A megabyte of varied letters without a space, as a pasted blob would be.
QByteArray blob()
{
    const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-";
    QByteArray value;
    value.reserve(longValue);
    for (int i = 0; i < longValue; ++i)
        value += alphabet.at((i * 7 + i / 37) % alphabet.size());
    return value;
}

QByteArray longRuleProfile()
{
    QByteArray text = "[General]\nloglevel = info\n\n[Proxy]\n";
    for (int i = 0; i < 50; ++i)
        text += "node-" + QByteArray::number(i) + " = ss, host" + QByteArray::number(i)
            + ".example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
    text += "\n[Proxy Group]\nProxy = select, node-0, node-1, DIRECT\n\n[Rule]\n";
    // First, so that its row is in view.
    text += "DOMAIN-SUFFIX," + blob() + ",Proxy\n";
    for (int i = 0; i < 1000; ++i)
        text += "DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example.com,Proxy\n";
    text += "FINAL,Proxy\n";
    return text;
}

// Four megabytes of the lines a large profile holds: nodes, groups and rules.
QByteArray largeProfileText()
{
    QByteArray text = "[General]\nloglevel = info\nhttp-listen = 127.0.0.1:6152\n\n[Proxy]\n";
    for (int i = 0; i < 5000; ++i)
        text += "node-" + QByteArray::number(i) + " = ss, host" + QByteArray::number(i)
            + ".example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
    text += "\n[Proxy Group]\n";
    for (int i = 0; i < 200; ++i)
        text += "group-" + QByteArray::number(i) + " = select, node-" + QByteArray::number(i) + ", node-"
            + QByteArray::number(i + 1) + ", DIRECT\n";
    text += "\n[Rule]\n";
    for (int i = 0; text.size() < largeProfile; ++i)
        text += "DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example.com,group-" + QByteArray::number(i % 200)
            + "\n";
    text += "FINAL,DIRECT\n";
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

    ~Page();

    Page()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        flows = std::make_unique<ConfigPageFlows>(*context, draft);
        window = std::make_unique<QWidget>();
        window->resize(1120, 860);
        new QVBoxLayout(window.get());
        window->show();
        QCoreApplication::processEvents();
    }

    // The page's first visit to `text` in `mode`: the draft is empty, so the file is read too.
    void useProfile(const QString &name, const QByteArray &text, const QString &mode)
    {
        delete view;
        view = nullptr;
        benchpage::useProfile(*core, name, text);
        draft.restore(QString());
        draft.setPath(QString());
        draft.setEditorMode(mode);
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

    // Runs the event loop until the page's entrance has ended (5 s at most), so that what follows
    // meets the table itself, not the picture that fades it in.
    void settle()
    {
        QElapsedTimer wall;
        wall.start();
        const auto moving = [this] {
            for (const FadeOverlay *overlay : window->findChildren<FadeOverlay *>())
                if (overlay->findChild<QAbstractAnimation *>())
                    return true;
            return false;
        };
        do {
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        } while (moving() && wall.elapsed() < 5000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        window->repaint();
    }

    EditorTableView *table() const { return view ? view->findChild<EditorTableView *>() : nullptr; }

    // The centre of the long rule's value cell.
    QPoint longCell() const
    {
        EditorTableView *t = table();
        return t->visualRect(t->model()->index(0, 1)).center();
    }
};

Page *page = nullptr;

// The log as the core writes it: ordinary lines, then the warning naming a 1.1 MB key, then more
// ordinary lines, cut into 64 KiB chunks as a pipe hands them on.
constexpr qsizetype longLogKey = 1100 * 1000;

struct LogsPage {
    std::unique_ptr<QWidget> window;
    LogsView *view = nullptr;
    qint64 longLine = -1;

    explicit LogsPage(Core &core)
    {
        QString output;
        for (int i = 0; i < 150; ++i)
            output += u"[2025-01-02T03:04:05Z INFO] host-%1.example:443 -> Proxy [FINAL] via node-%2\n"_s.arg(i).arg(i % 7);
        QString key(longLogKey, u'k');
        for (qsizetype i = 0; i < key.size(); i += 97)
            key[i] = QChar(u'a' + int(i % 26));
        output += u"[2025-01-02T03:04:05Z WARN] unknown [General] key "_s + key + u"\n"_s;
        for (int i = 150; i < 300; ++i)
            output += u"[2025-01-02T03:04:06Z INFO] host-%1.example:443 -> Proxy [FINAL] via node-%2\n"_s.arg(i).arg(i % 7);
        CoreRun &run = core.run();
        CoreOutput::Pending pending;
        std::optional<QString> failure;
        CoreOutput reader({ [&run](std::optional<QString> time, QString level, QString message, bool coalesce) {
                               return run.appendLog(time, level, message, coalesce);
                           },
                              [] { return false; }, [] { return true; }, [](const LogLine &) {} },
            pending, failure);
        for (qsizetype at = 0; at < output.size(); at += 65536)
            reader.ingest(QStringView(output).mid(at, 65536));
        run.appendLog(std::nullopt, u"APP"_s, u"bench"_s, false); // publishes what waits
        for (const LogLine &line : core.logs())
            if (line.message.size() > 1000)
                longLine = line.id;
        window = std::make_unique<QWidget>();
        window->resize(1120, 860);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        QCoreApplication::processEvents();
    }

    void open(UiContext &context, bool compact)
    {
        delete view;
        view = new LogsView(context, compact, window.get());
        window->layout()->addWidget(view);
        view->show();
        QCoreApplication::processEvents();
        window->repaint();
    }

    // The long line in view, not following, and the centre of its message cell.
    QPoint longCell()
    {
        NativeLogTable *table = view->table();
        const std::optional<int> row = table->logModel()->rowOf(longLine);
        if (!row)
            return {};
        if (view->follows())
            view->setFollow(false);
        table->scrollTo(table->logModel()->index(*row, 0), QAbstractItemView::PositionAtCenter);
        QCoreApplication::processEvents();
        return table->visualRect(table->logModel()->index(*row, LogTableModel::messageColumn)).center();
    }
};

std::unique_ptr<LogsPage> logsPage;

// The logs page goes first: it reads the page's core.
Page::~Page()
{
    logsPage.reset();
    delete view;
}

LogsPage &logs(bool compact)
{
    if (!logsPage)
        logsPage = std::make_unique<LogsPage>(*page->core);
    logsPage->open(*page->context, compact);
    return *logsPage;
}

double perRound(double cpu, int rounds)
{
    return rounds > 0 ? cpu / rounds : 0;
}

void openRules()
{
    page->useProfile(u"LongRule.conf"_s, longRuleProfile(), ConfigTexts::rules);
    page->open();
    page->settle();
}

void BM_MegabyteRuleTableOpen(benchmark::State &state)
{
    // Once unmeasured: the fonts and styles the page uses are loaded by the time a user opens it.
    openRules();
    double cpu = 0;
    int rounds = 0;
    double slowest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page->useProfile(u"LongRule.conf"_s, longRuleProfile(), ConfigTexts::rules);
        state.ResumeTiming();
        const double start = threadMs();
        page->open();
        const double spent = threadMs() - start;
        cpu += spent;
        slowest = std::max(slowest, spent);
        ++rounds;
    }
    benchgoal::atMost(state, "open_cpu_ms", perRound(cpu, rounds), switchGoalMs);
    state.counters["slowest_open_cpu_ms"] = slowest;
    state.counters["rows"] = page->table() ? page->table()->model()->rowCount() : 0;
}
BENCHMARK(BM_MegabyteRuleTableOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MegabyteRuleRowClick(benchmark::State &state)
{
    openRules();
    EditorTableView *table = page->table();
    QWidget *viewport = table->viewport();
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Alternately the long row and the one below it, so the selection moves each time.
        const QPoint at = page->longCell() + QPoint(0, rounds % 2 ? table->rowHeight(0) : 0);
        const double start = threadMs();
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &release);
        QCoreApplication::processEvents();
        page->window->repaint();
        cpu += threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "click_cpu_ms", perRound(cpu, rounds), switchGoalMs);
}
BENCHMARK(BM_MegabyteRuleRowClick)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MegabyteRuleWheelStep(benchmark::State &state)
{
    openRules();
    EditorTableView *table = page->table();
    QWidget *viewport = table->viewport();
    const QPoint at = page->longCell();
    double cpu = 0;
    int rounds = 0;
    int moved = 0;
    for (auto _ : state) {
        // Down and back up, so the long row stays in view.
        const int delta = rounds % 2 ? 120 : -120;
        const double start = threadMs();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        const int before = table->verticalScrollBar()->value();
        QCoreApplication::sendEvent(viewport, &wheel);
        QCoreApplication::processEvents();
        viewport->repaint();
        cpu += threadMs() - start;
        moved = std::max(moved, std::abs(table->verticalScrollBar()->value() - before));
        ++rounds;
    }
    benchgoal::atMost(state, "wheel_cpu_ms", perRound(cpu, rounds), wheelGoalMs);
    state.counters["scrolled_px"] = moved;
    state.counters["table_shown"] = table->isVisible() ? 1 : 0;
}
BENCHMARK(BM_MegabyteRuleWheelStep)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MegabyteRuleHover(benchmark::State &state)
{
    openRules();
    EditorTableView *table = page->table();
    QWidget *viewport = table->viewport();
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        // The pointer onto the long value, its tooltip, and the pointer onto the row below.
        const QPoint at = page->longCell() + QPoint(rounds % 7, 0);
        const QPoint below = at + QPoint(0, table->rowHeight(0));
        const double start = threadMs();
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &help);
        QCoreApplication::processEvents();
        viewport->repaint();
        QMouseEvent away(QEvent::MouseMove, below, viewport->mapToGlobal(below), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &away);
        QToolTip::hideText();
        QCoreApplication::processEvents();
        viewport->repaint();
        cpu += threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "hover_cpu_ms", perRound(cpu, rounds), wheelGoalMs);
}
BENCHMARK(BM_MegabyteRuleHover)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LargeProfileTextFirstOpen(benchmark::State &state)
{
    const QByteArray text = largeProfileText();
    // Once unmeasured, on another profile: the page's fonts and styles are loaded.
    openRules();
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page->useProfile(u"Large.conf"_s, text, ConfigTexts::text);
        state.ResumeTiming();
        const double start = threadMs();
        page->open();
        cpu += threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "text_open_cpu_ms", perRound(cpu, rounds), textOpenGoalMs);
    state.counters["bytes"] = double(text.size());
    state.counters["lines"] = page->view ? page->view->editor()->document()->blockCount() : 0;
}
BENCHMARK(BM_LargeProfileTextFirstOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MegabyteLogOpen(benchmark::State &state)
{
    const bool compact = state.range(0) == 1;
    logs(compact); // once unmeasured: fonts and styles loaded
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double start = threadMs();
        logs(compact);
        cpu += threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "open_cpu_ms", perRound(cpu, rounds), switchGoalMs);
    const LogTableModel *model = logsPage->view->table()->logModel();
    state.counters["rows"] = model->rowCount();
    // One row for the long line, with its level: the reader kept it whole up to its cap.
    const std::optional<int> row = model->rowOf(logsPage->longLine);
    state.counters["long_line_rows"] = row ? 1 : 0;
    state.counters["long_line_warn"] = row && model->line(*row)->level == u"WARN"_s ? 1 : 0;
}
BENCHMARK(BM_MegabyteLogOpen)->ArgName("dashboard")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MegabyteLogHover(benchmark::State &state)
{
    LogsPage &p = logs(false);
    QWidget *viewport = p.view->table()->viewport();
    const QPoint cell = p.longCell();
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        const QPoint at = cell + QPoint(rounds % 7, 0);
        const QPoint below = at + QPoint(0, NativeLogTable::rowHeight);
        const double start = threadMs();
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &help);
        QCoreApplication::processEvents();
        viewport->repaint();
        QMouseEvent away(QEvent::MouseMove, below, viewport->mapToGlobal(below), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &away);
        QToolTip::hideText();
        QCoreApplication::processEvents();
        viewport->repaint();
        cpu += threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "hover_cpu_ms", perRound(cpu, rounds), wheelGoalMs);
}
BENCHMARK(BM_MegabyteLogHover)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MegabyteLogWheelAndClick(benchmark::State &state)
{
    LogsPage &p = logs(false);
    NativeLogTable *table = p.view->table();
    QWidget *viewport = table->viewport();
    const QPoint at = p.longCell();
    double wheel = 0;
    double click = 0;
    int rounds = 0;
    for (auto _ : state) {
        const int delta = rounds % 2 ? 120 : -120;
        double start = threadMs();
        QWheelEvent step(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &step);
        QCoreApplication::processEvents();
        viewport->repaint();
        wheel += threadMs() - start;
        start = threadMs();
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &release);
        QCoreApplication::processEvents();
        viewport->repaint();
        click += threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "wheel_cpu_ms", perRound(wheel, rounds), wheelGoalMs);
    benchgoal::atMost(state, "click_cpu_ms", perRound(click, rounds), switchGoalMs);
}
BENCHMARK(BM_MegabyteLogWheelAndClick)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MegabyteLogSearch(benchmark::State &state)
{
    LogsPage &p = logs(false);
    const QStringList typed { u"k"_s, u"ke"_s, u"key"_s, u"node-3"_s, QString() };
    double cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double start = threadMs();
        p.view->setSearch(typed.at(rounds % typed.size()));
        QCoreApplication::processEvents();
        p.window->repaint();
        cpu += threadMs() - start;
        ++rounds;
    }
    benchgoal::atMost(state, "search_cpu_ms", perRound(cpu, rounds), switchGoalMs);
}
BENCHMARK(BM_MegabyteLogSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return benchpage::runOffscreen(argc, argv, page);
}
