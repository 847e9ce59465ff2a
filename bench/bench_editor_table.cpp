// The rule editor's table over a draft of 50,000 rules and 10,000 nodes, shown offscreen: opening
// it from the parsed draft (rows, model, measuring, first paint), a selection change with its
// repaint, and one rule line replaced in the draft (the table's share: rows of the new document,
// the model's change, repaint; and the same with the draft's own parse of the new text).
#include "ui/pages/editors/EditorRows.h"
#include "ui/pages/editors/EditorTable.h"
#include "ui/pages/editors/EditorTableView.h"

#include "config/ConfigDraft.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// With the FINAL line that draftText appends, the rule section holds 50,001 lines.
constexpr int ruleCount = 50000;
constexpr int nodeCount = 10000;

// Lives until the process ends; main points the XDG configuration, data, state and cache
// directories inside it before QApplication exists, so anything the table persists goes there.
QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

QString ruleLine(int i, const QString &policy)
{
    switch (i % 4) {
    case 0: return u"DOMAIN-SUFFIX,site-%1.example.com,%2"_s.arg(i).arg(policy);
    case 1: return u"DOMAIN-KEYWORD,keyword%1,%2"_s.arg(i).arg(policy);
    case 2: return u"IP-CIDR,10.%1.%2.0/24,%3,no-resolve"_s.arg(i / 256 % 256).arg(i % 256).arg(policy);
    default: return u"PROCESS-NAME,program-%1,%2"_s.arg(i).arg(policy);
    }
}

// firstPolicy reaches only rule 25,000 (ruleCount / 2). Since 25,000 % 4 == 0, the two texts
// differ only in DOMAIN-SUFFIX,site-25000.example.com ending in Proxy or in Auto.
QString draftText(const QString &firstPolicy = u"Proxy"_s)
{
    QString text = u"[General]\nloglevel = notify\n\n[Proxy]\n"_s;
    for (int i = 0; i < nodeCount; ++i)
        text += u"Node %1 = ss, n%1.example.com, 8388, encrypt-method=aes-256-gcm, password=x\n"_s.arg(i);
    text += u"\n[Proxy Group]\nProxy = select, Node 0, Node 1, Node 2, Node 3\n"
            u"Auto = url-test, Node 0, Node 1, url=http://www.gstatic.com/generate_204, interval=600\n\n[Rule]\n"_s;
    for (int i = 0; i < ruleCount; ++i)
        text += ruleLine(i, i == ruleCount / 2 ? firstPolicy : u"Proxy"_s) + u'\n';
    text += u"FINAL,Proxy\n"_s;
    return text;
}

struct Fixture {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    ConfigDraft draft;
    // texts[0] sends every rule to Proxy; texts[1] differs from it by that single line.
    QString texts[2] = {draftText(), draftText(u"Auto"_s)};
    int shown = 0;
    // The draft is parsed from texts[0] here, so every openTable builds its rows from that
    // document unless a benchmark replaces the text.
    Fixture() { draft.setText(texts[0]); }
};

// Set only while main runs the benchmarks, and null before and after.
Fixture *fixture = nullptr;

// processEvents lets the show and layout happen; the explicit repaint then paints the viewport
// synchronously, so the first paint falls inside the caller's timing.
std::unique_ptr<EditorTable> openTable()
{
    auto table = std::make_unique<EditorTable>(*fixture->defaults, EditorTable::Kind::rules);
    table->resize(900, 700);
    table->setRows(EditorRows::rules(fixture->draft.document()));
    table->show();
    QCoreApplication::processEvents();
    table->view()->viewport()->repaint();
    return table;
}

void BM_OpenRuleTable(benchmark::State &state)
{
    for (auto _ : state) {
        auto table = openTable();
        benchmark::DoNotOptimize(table.get());
        // Destroying the table is left out of the time, so only opening is measured.
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    // Rebuilt after the loop, outside the timing, just to report the row count.
    state.counters["rows"] = double(EditorRows::rules(fixture->draft.document()).size());
}
BENCHMARK(BM_OpenRuleTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectionChange(benchmark::State &state)
{
    auto table = openTable();
    const QList<EditorRow> &rows = table->rows();
    int i = 0;
    for (auto _ : state) {
        // A stride of 7 through the rows, wrapping with the modulo, moves the selection to a
        // different row on each iteration.
        const int id = rows[(i++ * 7) % rows.size()].id;
        table->setSelection({id, id + 1}, id);
        table->view()->viewport()->repaint();
    }
}
BENCHMARK(BM_SelectionChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The table's share of a replaced line: the draft already holds the new document.
void BM_ReplaceOneRuleTableShare(benchmark::State &state)
{
    auto table = openTable();
    // Both documents are parsed before the loop, so only the rows, the model's change and the
    // repaint are timed.
    StructuredConfig documents[2] = {StructuredConfig(fixture->texts[0]), StructuredConfig(fixture->texts[1])};
    int which = 0;
    for (auto _ : state) {
        // which alternates 1, 0, 1, …, so each iteration swaps in the document whose single rule
        // line differs.
        which = 1 - which;
        table->setRows(EditorRows::rules(documents[which]));
        table->view()->viewport()->repaint();
    }
}
BENCHMARK(BM_ReplaceOneRuleTableShare)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, with the draft parsing its new text first.
void BM_ReplaceOneRuleWithParse(benchmark::State &state)
{
    auto table = openTable();
    int which = 0;
    for (auto _ : state) {
        which = 1 - which;
        fixture->draft.setText(fixture->texts[which]);
        table->setRows(EditorRows::rules(fixture->draft.document()));
        table->view()->viewport()->repaint();
    }
    // Puts the draft back on texts[0] for the benchmarks that open the table afterwards.
    fixture->draft.setText(fixture->texts[0]);
}
BENCHMARK(BM_ReplaceOneRuleWithParse)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The platform and XDG variables must be set before QApplication is constructed for them to
    // take effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // The fixture is built after the QApplication and lives for the whole run; the global
        // pointer is cleared before the fixture is destroyed.
        Fixture f;
        fixture = &f;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
