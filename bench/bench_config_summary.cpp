// The summary is rebuilt on every re-read of the active profile and for every profile the snapshot
// loader opens: one pass over a generated 50,000-line profile (20,000 rules, 5,000 proxies, 200
// groups, a legacy subscription group), beside a plain line split of the same text.
#include "config/ConfigSummary.h"

#include <benchmark/benchmark.h>

#include <QStringList>
#include <QStringTokenizer>

using namespace Qt::StringLiterals;

namespace {

QString makeProfile()
{
    QStringList lines { u"[General]"_s, u"http-listen = 127.0.0.1:6252"_s, u"socks5-listen = 127.0.0.1:6253"_s,
                        u"api-listen = 127.0.0.1:6170"_s, u"dns-server = 1.1.1.1"_s, QString(), u"[Proxy]"_s };
    for (int i = 0; i < 5000; ++i)
        lines.append(u"Node %1 = trojan, node-%1.example.com, 443, password=secret-%1"_s.arg(i));
    lines.append(u"[Proxy Group]"_s);
    for (int i = 0; i < 200; ++i)
        lines.append(u"Group %1 = url-test, Node 1, Node 2, Node 3, url=http://example.com/204, interval=600"_s.arg(i));
    lines.append(u"Legacy = select, policy-path=https://sub.example.com/a"_s);
    lines.append(u"[Rule]"_s);
    for (int i = 0; i < 20000; ++i)
        lines.append(u"DOMAIN-SUFFIX,site-%1.example.com,Group %2"_s.arg(QString::number(i), QString::number(i % 200)));
    lines.append(u"FINAL,Group 0"_s);
    while (lines.size() < 50000)
        lines.append(lines.size() % 2 ? u"# comment"_s : QString());
    return lines.join(u'\n');
}

const QString &profile()
{
    static const QString text = makeProfile();
    return text;
}

void BM_PlainLineSplit(benchmark::State &state)
{
    for (auto _ : state) {
        qsizetype count = 0;
        for (const QStringView line : QStringTokenizer(profile(), u'\n', Qt::SkipEmptyParts))
            count += line.size() > 0;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_PlainLineSplit)->Unit(benchmark::kMillisecond);

void BM_ConfigSummary(benchmark::State &state)
{
    for (auto _ : state) {
        const ConfigSummary summary = ConfigSummary::fromText(profile());
        benchmark::DoNotOptimize(summary.proxyCount);
    }
}
BENCHMARK(BM_ConfigSummary)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
