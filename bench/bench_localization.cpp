// Localization::translate: a text looked up before (the common case while views rebuild), and a
// text that goes through every template without a match; and the shipped English table built as
// the start builds it (read, parsed, its templates made), which the first lookup of the start may
// wait for.
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

StringsFile::Entries entries()
{
    StringsFile::Entries e;
    for (int i = 0; i < 1500; ++i) {
        e.emplace_back(u"第 %1 条提示"_s.arg(i), u"Hint %1"_s.arg(i));
        e.emplace_back(u"已处理 %lld 项，第 %1 组"_s.arg(i), u"%lld items done, group %1"_s.arg(i));
    }
    return e;
}

void BM_CachedLookup(benchmark::State &state)
{
    Localizer l(true, entries(), PlatformWords(u"/opt/palvex"_s));
    const QString text = u"已处理 12 项，第 7 组 · 第 3 条提示"_s;
    l.translate(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(l.translate(text));
}
BENCHMARK(BM_CachedLookup);

void BM_TemplateMiss(benchmark::State &state)
{
    Localizer l(true, entries(), PlatformWords(u"/opt/palvex"_s));
    l.translate(u"第 1 条提示"_s); // builds the table and the templates
    int i = 0;
    for (auto _ : state) {
        // A new text each time, so the cache never answers.
        benchmark::DoNotOptimize(l.translate(u"没有这个模板 %1"_s.arg(++i)));
    }
}
BENCHMARK(BM_TemplateMiss);

void BM_BuildShippedTable(benchmark::State &state)
{
    const QString path = LocalizationSetup::tablePath(QStringLiteral(PALVEX_SHELL_RESOURCES));
    for (auto _ : state) {
        Localizer l(true, [&] { return LocalizationSetup::readTable(path); }, PlatformWords(u"/opt/palvex"_s));
        l.prepare();
        if (l.templateCount() == 0)
            state.SkipWithError("no templates: the table was not found");
        // The start's first lookups: a plain entry and a templated text.
        benchmark::DoNotOptimize(l.translate(u"设置"_s));
        benchmark::DoNotOptimize(l.translate(u"没有这个模板 1"_s));
    }
}
BENCHMARK(BM_BuildShippedTable)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
