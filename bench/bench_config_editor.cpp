// One keystroke in the configuration page's text editor on a 5,000-line profile, on the main
// thread: the editor's text written to the draft, the draft parsed again, the overview strip's
// figures, the line's colouring and the repaint of the text and its line numbers (offscreen).
// Beside it, the same keystroke in a plain QPlainTextEdit of the same text.
#include "config/ConfigDraft.h"
#include "ui/pages/config/ConfigEditor.h"
#include "ui/pages/config/ConfigFlow.h"
#include "BenchGoals.h"
#include "OffscreenPageBench.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Builds about 514 lines of header, proxies and groups, then adds rules until there are 4,999
// newlines; the final FINAL line has no newline, so the editor holds 5,000 blocks.
QString profile()
{
    QString text = u"[General]\nloglevel = info\nhttp-listen = 127.0.0.1:6152\n\n[Proxy]\n"_s;
    for (int i = 0; i < 400; ++i)
        text += u"node-%1 = ss, host-%1.example.net, 8388, encrypt-method=aes-256-gcm, password=secret\n"_s.arg(i);
    text += u"\n[Proxy Group]\n"_s;
    for (int i = 0; i < 100; ++i)
        text += u"group-%1 = select, node-%1, node-%2, DIRECT\n"_s.arg(i).arg(i + 1);
    text += u"\n[Rule]\n# the rules\n"_s;
    for (int line = 0; text.count(u'\n') < 4999; ++line)
        text += u"DOMAIN-SUFFIX,site-%1.example.com,group-%2\n"_s.arg(line).arg(line % 100);
    text += u"FINAL,DIRECT"_s;
    return text;
}

// The page's wiring of the editor, the draft and the strip.
struct EditorPage {
    ConfigDraft draft;
    std::unique_ptr<QWidget> window;
    ConfigEditor *editor = nullptr;
    ConfigFlow *flow = nullptr;

    EditorPage()
    {
        draft.setText(profile());
        window = std::make_unique<QWidget>();
        window->resize(1000, 860);
        auto *layout = new QVBoxLayout(window.get());
        flow = new ConfigFlow(window.get());
        editor = new ConfigEditor(window.get());
        layout->addWidget(flow);
        layout->addWidget(editor, 1);
        // Each keystroke passes from the editor's textEdited to the draft, and the draft's
        // documentChanged then refreshes the strip; together this chain is the page's cost per
        // keystroke.
        QObject::connect(editor, &ConfigEditor::textEdited, &draft, &ConfigDraft::setText);
        QObject::connect(&draft, &ConfigDraft::documentChanged, flow, [this] { flow->setDocument(draft.document()); });
        editor->setText(draft.text());
        // The draft's text was set before these connections existed, so the strip receives the
        // first document directly.
        flow->setDocument(draft.document());
        window->show();
        // The caret in the middle of the rules, in view.
        QTextCursor cursor(editor->document()->findBlockByNumber(2500));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor->setTextCursor(cursor);
        editor->centerCursor();
        // Lets the first layout and paint finish before any keystroke is measured.
        QCoreApplication::processEvents();
    }

    void keystroke(int i)
    {
        editor->textCursor().insertText(i % 2 ? u"x"_s : u"y"_s);
        // repaint paints immediately, so drawing the text and then the line numbers is counted
        // inside the keystroke.
        editor->viewport()->repaint();
        editor->ruler()->repaint();
    }
};

struct PlainEditor {
    std::unique_ptr<QPlainTextEdit> editor;

    PlainEditor()
    {
        editor = std::make_unique<QPlainTextEdit>();
        editor->resize(1000, 760);
        editor->setPlainText(profile());
        editor->show();
        QTextCursor cursor(editor->document()->findBlockByNumber(2500));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor->setTextCursor(cursor);
        editor->centerCursor();
        QCoreApplication::processEvents();
    }

    void keystroke(int i)
    {
        editor->textCursor().insertText(i % 2 ? u"x"_s : u"y"_s);
        editor->viewport()->repaint();
    }
};

// These are set only while main runs the benchmarks, and the benchmarks use them unchecked; both
// documents are shared, so the edited line grows across all three benchmarks.
EditorPage *page = nullptr;
PlainEditor *plain = nullptr;

void BM_ConfigEditorKeystroke(benchmark::State &state)
{
    int i = 0;
    // Uses the main thread's own CPU time, so load from other processes does not count toward the
    // goal.
    const double start = benchpage::threadMs();
    for (auto _ : state)
        page->keystroke(i++);
    state.counters["lines"] = double(page->editor->document()->blockCount());
    // The average over all keystrokes must be at most 12 ms.
    benchgoal::atMost(state, "cpu_ms_per_keystroke", (benchpage::threadMs() - start) / double(i), 12);
}
BENCHMARK(BM_ConfigEditorKeystroke)->Unit(benchmark::kMillisecond);

void BM_PlainEditorKeystroke(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state)
        plain->keystroke(i++);
}
BENCHMARK(BM_PlainEditorKeystroke)->Unit(benchmark::kMillisecond);

// The page's keystroke over the plain editor's, alternating, in 20 runs of 5 pairs each.
void BM_EditorOverPlainPairs(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    double worst = 0, sum = 0, slowest = 0;
    int runs = 0, i = 0;
    for (auto _ : state) {
        for (int run = 0; run < 20; ++run) {
            Clock::duration ours {}, theirs {};
            for (int pair = 0; pair < 5; ++pair, ++i) {
                auto start = Clock::now();
                page->keystroke(i);
                const auto one = Clock::now() - start;
                ours += one;
                slowest = std::max(slowest, std::chrono::duration<double, std::milli>(one).count());
                start = Clock::now();
                plain->keystroke(i);
                theirs += Clock::now() - start;
            }
            // This is a ratio of sums over five pairs; for example, 30 ms for the page against 10
            // ms for the plain editor gives 3.
            const double ratio = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
            worst = std::max(worst, ratio);
            sum += ratio;
            ++runs;
        }
    }
    state.counters["ratio_editor_over_plain_worst_of_20"] = worst;
    state.counters["ratio_editor_over_plain_mean"] = sum / runs;
    state.counters["slowest_keystroke_ms"] = slowest;
}
// A single iteration makes exactly 20 runs, so the mean divides by 20.
BENCHMARK(BM_EditorOverPlainPairs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, since the platform plugin is chosen there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // Both widgets are destroyed at the end of this scope, after the run and before Shutdown
        // and the application.
        EditorPage ours;
        PlainEditor theirs;
        page = &ours;
        plain = &theirs;
        benchmark::RunSpecifiedBenchmarks();
        page = nullptr;
        plain = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
