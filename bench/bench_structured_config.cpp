// A generated 50,000-line profile (20,000 rules, 5,000 proxies, 200 groups, the rest comments and
// blank lines): splitting it into lines, parsing it into the text model, listing its rules, groups
// and policies, and serialising it back, side by side so the model's cost reads against the split.
// Then batch moves and deletes of 50,000 selected rules, whose checks must stay linear.
#include "config/BatchEdits.h"
#include "config/StructuredConfig.h"

#include <benchmark/benchmark.h>

#include <QStringTokenizer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// kLines is exact: makeProfile asserts it. The other three set how many of those lines are rules,
// proxies and groups.
constexpr int kLines = 50000;
constexpr int kRules = 20000;
constexpr int kProxies = 5000;
constexpr int kGroups = 200;

// The sections before the rules take 8 + 5,000 + 2 + 200 + 4 = 5,214 lines. That leaves 50,000 −
// 5,214 − 20,000 − 1 = 24,785 filler lines, and the final 1 is the FINAL rule.
QString makeProfile()
{
    QStringList lines{u"# generated profile"_s, u"[General]"_s, u"loglevel = info"_s,
                      u"http-listen = 127.0.0.1:6252"_s, u"socks5-listen = 127.0.0.1:6253"_s,
                      u"api-listen = 127.0.0.1:6170"_s, QString(), u"[Proxy]"_s};
    for (int i = 0; i < kProxies; ++i)
        lines.append(u"Node %1 = trojan, node-%1.example.com, 443, password=secret-%1, sni=node-%1.example.com"_s
                         .arg(i));
    lines.append(QString());
    lines.append(u"[Proxy Group]"_s);
    for (int i = 0; i < kGroups; ++i) {
        QStringList members;
        for (int k = 0; k < 10; ++k)
            members.append(u"Node %1"_s.arg((i * 10 + k) % kProxies));
        lines.append(u"Group %1 = url-test, %2, url=http://www.gstatic.com/generate_204, interval=600"_s.arg(
            QString::number(i), members.join(u", ")));
    }
    lines.append(QString());
    lines.append(u"[Subscription]"_s);
    lines.append(u"Sub A = https://sub.example.com/a"_s);
    lines.append(QString());
    lines.append(u"[Rule]"_s);
    const qsizetype fillers = kLines - lines.size() - kRules - 1;
    const QString types[] = {u"DOMAIN-SUFFIX"_s, u"DOMAIN"_s, u"DOMAIN-KEYWORD"_s, u"IP-CIDR"_s};
    qsizetype filled = 0;
    for (int i = 0; i < kRules; ++i) {
        const QString &type = types[i % 4];
        if (type == u"IP-CIDR")
            lines.append(u"IP-CIDR,10.%1.%2.0/24,Group %3,no-resolve"_s.arg(
                QString::number(i / 256 % 256), QString::number(i % 256), QString::number(i % kGroups)));
        else
            lines.append(type % u",site-" % QString::number(i) % u".example.com,Group " % QString::number(i % kGroups));
        // Spread the comments and blank lines through the rules, as hand-kept profiles have them.
        const qsizetype due = (i + 1) * fillers / kRules;
        // due is the running share of fillers after rule i. For i = 0 it is 24,785/20,000 = 1; for
        // i = 4 it is 123,925/20,000 = 6. At the last rule it reaches every filler. One filler in
        // three is blank.
        for (; filled < due; ++filled)
            lines.append(filled % 3 == 0 ? QString() : u"# rule note "_s + QString::number(filled));
    }
    lines.append(u"FINAL,Group 0"_s);
    // Q_ASSERT is active only in debug builds; release runs rely on BM_Parse's line count check.
    Q_ASSERT(lines.size() == kLines);
    // The trailing newline makes split('\n') return 50,001 strings, the last one empty.
    return lines.join(u'\n') + u'\n';
}

const QString &profile()
{
    // Generated on the first call, which each benchmark makes before its loop, so generation is
    // never timed.
    static const QString text = makeProfile();
    return text;
}

void setCounters(benchmark::State &state)
{
    // QString holds UTF-16, two bytes per code unit, so bytes are size() × 2.
    state.SetBytesProcessed(int64_t(state.iterations()) * profile().size() * 2);
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}

// The yardstick: the text cut into a list of line strings.
void BM_SplitLines(benchmark::State &state)
{
    const QString &text = profile();
    for (auto _ : state) {
        QStringList lines = text.split(u'\n');
        benchmark::DoNotOptimize(lines);
    }
    setCounters(state);
}

// Only finding the line ends, without copying a line.
void BM_SplitLinesViews(benchmark::State &state)
{
    const QString &text = profile();
    for (auto _ : state) {
        qsizetype count = 0;
        for (QStringView line : QStringTokenizer(text, u'\n')) {
            benchmark::DoNotOptimize(line);
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    setCounters(state);
}

void BM_Parse(benchmark::State &state)
{
    const QString &text = profile();
    for (auto _ : state) {
        StructuredConfig config(text);
        if (config.lines.size() != kLines)
            state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(config);
    }
    setCounters(state);
}

// Parsing plus what an editor reads first: every rule, every group and the policy names.
void BM_ParseAndList(benchmark::State &state)
{
    const QString &text = profile();
    for (auto _ : state) {
        StructuredConfig config(text);
        auto rules = config.rules();
        auto groups = config.groups();
        auto policies = config.policies();
        // Rules include FINAL, hence kRules + 1. Policies must be 5,202: two more than the 200
        // groups and 5,000 proxies.
        if (rules.size() != kRules + 1 || groups.size() != kGroups || policies.size() != 2 + kGroups + kProxies)
            state.SkipWithError("wrong entry count");
        benchmark::DoNotOptimize(rules);
        benchmark::DoNotOptimize(groups);
        benchmark::DoNotOptimize(policies);
    }
    setCounters(state);
}

// This thread's CPU time: on a shared machine it moves far less than the wall clock.
double threadCpuSeconds()
{
    // POSIX clock_gettime with CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, in
    // seconds and nanoseconds.
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The line split and parse + list, alternating in one run: the model's cost over the split, in
// wall-clock time (the total, and the median pair, which one slowed pair does not move) and in CPU time.
void BM_ParseAndListOverSplitPairs(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const QString &text = profile();
    double split = 0, parsed = 0, splitCpu = 0, parsedCpu = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu = threadCpuSeconds();
        {
            QStringList lines = text.split(u'\n');
            benchmark::DoNotOptimize(lines);
        }
        const double pairSplit = std::chrono::duration<double>(Clock::now() - start).count();
        splitCpu += threadCpuSeconds() - cpu;
        start = Clock::now();
        cpu = threadCpuSeconds();
        {
            StructuredConfig config(text);
            auto rules = config.rules();
            auto groups = config.groups();
            auto policies = config.policies();
            benchmark::DoNotOptimize(rules);
            benchmark::DoNotOptimize(groups);
            benchmark::DoNotOptimize(policies);
        }
        const double pairParsed = std::chrono::duration<double>(Clock::now() - start).count();
        parsedCpu += threadCpuSeconds() - cpu;
        split += pairSplit;
        parsed += pairParsed;
        // One ratio per pair, kept so the median can be taken once the loop ends.
        ratios.push_back(pairParsed / pairSplit);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_parse_and_list_over_split"] = parsed / split;
    // With 20 iterations this is index 10, the upper of the two middle ratios.
    state.counters["ratio_parse_and_list_over_split_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_parse_and_list_over_split_cpu"] = parsedCpu / splitCpu;
}
// A fixed 20 iterations gives a known number of pairs. Real time is reported because the timing
// inside is wall-clock.
BENCHMARK(BM_ParseAndListOverSplitPairs)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_Rules(benchmark::State &state)
{
    // Parsed once outside the loop, so only rules() is timed.
    const StructuredConfig config(profile());
    for (auto _ : state) {
        auto rules = config.rules();
        benchmark::DoNotOptimize(rules);
    }
    setCounters(state);
}

void BM_Groups(benchmark::State &state)
{
    const StructuredConfig config(profile());
    for (auto _ : state) {
        auto groups = config.groups();
        benchmark::DoNotOptimize(groups);
    }
}

void BM_Policies(benchmark::State &state)
{
    const StructuredConfig config(profile());
    for (auto _ : state) {
        auto policies = config.policies();
        benchmark::DoNotOptimize(policies);
    }
}

void BM_Serialise(benchmark::State &state)
{
    const StructuredConfig config(profile());
    for (auto _ : state) {
        QString text = config.serialise();
        // A round trip must give back text of the same length as the generated profile.
        if (text.size() != profile().size())
            state.SkipWithError("round trip changed the size");
        benchmark::DoNotOptimize(text);
    }
    setCounters(state);
}

// A [Rule] section of 50,000 rules, every one of them selected.
constexpr int kBatchRules = 50000;

// Holds 49,999 DOMAIN-SUFFIX rules plus FINAL, 50,000 rules in all, after three header lines.
// Built once, on first use.
const StructuredConfig &batchProfile()
{
    static const StructuredConfig config = [] {
        QString text = u"[Proxy Group]\nP = select, DIRECT\n[Rule]\n"_s;
        for (int i = 0; i < kBatchRules - 1; ++i)
            text += u"DOMAIN-SUFFIX,site-"_s % QString::number(i) % u".example.com,P\n"_s;
        text += u"FINAL,P\n"_s;
        return StructuredConfig(text);
    }();
    return config;
}

// Collects the id of every entry rules() returns, which makes the selection for both batch
// benchmarks.
QSet<int> allRuleIds(const StructuredConfig &config)
{
    QSet<int> ids;
    for (const auto &entry : config.rules())
        ids.insert(entry.id);
    return ids;
}

void BM_BatchMoveAllRules(benchmark::State &state)
{
    // A copy of the static model that is never reset, so each iteration moves the result of the
    // previous one. The returned set must still hold all 50,000 ids.
    StructuredConfig config = batchProfile();
    const QSet<int> selected = allRuleIds(config);
    for (auto _ : state) {
        const QSet<int> moved = BatchEdits::move(config, selected, -1, u"Rule");
        if (moved.size() != kBatchRules)
            state.SkipWithError("the selection was lost");
        benchmark::DoNotOptimize(moved);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatchRules);
}

void BM_BatchDeleteAllRules(benchmark::State &state)
{
    const QSet<int> selected = allRuleIds(batchProfile());
    for (auto _ : state) {
        // A fresh copy is needed every time because remove empties it; copying is kept out of the
        // measurement.
        state.PauseTiming();
        StructuredConfig config = batchProfile();
        state.ResumeTiming();
        BatchEdits::remove(config, selected, u"Rule");
        // Only the two [Proxy Group] lines and the [Rule] header may remain.
        if (config.lines.size() != 3)
            state.SkipWithError("rules left behind");
        benchmark::DoNotOptimize(config);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatchRules);
}

} // namespace

BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitLinesViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Groups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Policies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveAllRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchDeleteAllRules)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
