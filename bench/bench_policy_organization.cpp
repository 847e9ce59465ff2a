// The rules page's parse of a profile with 50,000 rules, and the policies page's path through the
// groups over 1,000 live groups (each select group choosing the next, so every walk runs to the
// depth limit), plus building the index those walks read.
#include "config/PolicyOrganization.h"
#include "config/ProfileLoaders.h"

#include <benchmark/benchmark.h>

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// kRules counts rules, not lines: the comment lines makeRuleProfile adds are extra.
constexpr int kRules = 50000;
constexpr int kGroups = 1000;

QString makeRuleProfile()
{
    QStringList lines { u"[General]"_s, u"loglevel = info"_s, QString(), u"[Rule]"_s };
    for (int i = 0; i < kRules - 1; ++i) {
        switch (i % 4) {
        case 0:
            lines.append(u"DOMAIN-SUFFIX,site-"_s + QString::number(i) + u".example.com,Group "_s + QString::number(i % 200));
            break;
        case 1:
            lines.append(u"IP-CIDR,10."_s + QString::number(i / 256 % 256) + u'.' + QString::number(i % 256)
                         + u".0/24,DIRECT,no-resolve"_s);
            break;
        // Each case 2 adds a comment line before its rule, 12,500 of them over the 49,999
        // iterations.
        case 2:
            lines.append(u"# comment "_s + QString::number(i));
            lines.append(u"DOMAIN-KEYWORD,kw"_s + QString::number(i) + u",Proxy"_s);
            break;
        default:
            lines.append(u"AND,((DOMAIN,a"_s + QString::number(i) + u".com),(DST-PORT,443)),REJECT"_s);
        }
    }
    lines.append(u"FINAL,Proxy"_s);
    return lines.join(u'\n') + u'\n';
}

QList<PolicyGroup> makeGroups()
{
    QList<PolicyGroup> groups;
    for (int i = 0; i < kGroups; ++i) {
        PolicyGroup group;
        group.group = u"G"_s + QString::number(i);
        // Every fiftieth group, G49, G99 up to G999, is a relay, 20 in all; the rest are select
        // groups.
        group.type = i % 50 == 49 ? u"relay"_s : u"select"_s;
        // The last group has no group after it, so its next option and selection are Node.
        const QString next = i + 1 < kGroups ? u"G"_s + QString::number(i + 1) : u"Node"_s;
        group.options = { GroupOption { u"Node A"_s, {}, {} }, GroupOption { next, {}, {} },
                          GroupOption { u"DIRECT"_s, {}, {} } };
        group.selected = next;
        groups.append(group);
    }
    return groups;
}

void BM_RulePageParse(benchmark::State &state)
{
    // Built once outside the loop, so only the parse is timed.
    const QString text = makeRuleProfile();
    for (auto _ : state) {
        QList<RuleRow> rows = RulePageLoader::parse(text);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRules);
}
BENCHMARK(BM_RulePageParse)->Unit(benchmark::kMillisecond);

void BM_PolicyIndex(benchmark::State &state)
{
    // The document and the groups are made outside the loop; each iteration times only building
    // the index from them.
    const StructuredConfig document(makeRuleProfile());
    const QList<PolicyGroup> groups = makeGroups();
    for (auto _ : state) {
        PolicyOrganization organisation(document, groups, {});
        benchmark::DoNotOptimize(organisation);
    }
}
BENCHMARK(BM_PolicyIndex)->Unit(benchmark::kMillisecond);

// One chain per group, as the page shows for every card.
void BM_ChainWalkAllGroups(benchmark::State &state)
{
    // Built once from a one-rule profile, so the loop times only the walks.
    const PolicyOrganization organisation(StructuredConfig(u"[Rule]\nFINAL,G0\n"), makeGroups(), {});
    for (auto _ : state) {
        qsizetype steps = 0;
        // Summing the chain sizes gives the loop a result DoNotOptimize can keep.
        for (int i = 0; i < kGroups; ++i)
            steps += organisation.chain(u"G"_s + QString::number(i)).size();
        benchmark::DoNotOptimize(steps);
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_ChainWalkAllGroups)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
