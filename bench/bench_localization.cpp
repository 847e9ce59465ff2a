// Localization::translate: a text looked up before (the common case while views rebuild), and a
// text that goes through every template without a match.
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

} // namespace

BENCHMARK_MAIN();
