#include "Showcase.h"

#include "engine/CoreStateInjector.h"

#include "api/WireDecoding.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace Showcase {
namespace {

QByteArray read(const QString &name)
{
    return TestSupport::readFile(fixtureDirectory() + u'/' + name);
}

DisplayedRate rate(const QJsonArray &parts)
{
    DisplayedRate r;
    r.formatted.number = parts.at(0).toString();
    r.formatted.unit = parts.at(1).toString();
    r.menuText = parts.at(2).toString();
    return r;
}

// The last 60 seconds of live rates: a steady download with a burst, a quieter upload.
QList<TrafficRatePoint> liveHistory()
{
    QList<TrafficRatePoint> points;
    for (int i = 0; i < 60; ++i) {
        const double x = i / 59.0;
        const double burst = (i >= 38 && i < 46) ? 2.4 : 1.0;
        const double down = (6.2e6 + 2.4e6 * std::sin(x * 9.0) + 0.9e6 * std::sin(i * 1.7)) * burst;
        const double up = 1.1e6 + 0.4e6 * std::sin(x * 6.0 + 1.0) + 0.2e6 * std::sin(i * 2.3);
        points.append({now().addSecs(i - 59), std::max(up, 0.0), std::max(down, 0.0)});
    }
    return points;
}

// Three subscriptions over the last week: Airport most days, Backup a little, Streaming today.
SubscriptionTrafficLedger ledger()
{
    SubscriptionTrafficLedger l;
    const quint64 gib = 1024ull * 1024 * 1024;
    const quint64 airport[] = {3 * gib / 2, 2 * gib, gib / 2, 0, 3 * gib, 5 * gib / 2, 2 * gib + gib / 5};
    const quint64 backup[] = {0, 200ull << 20, 0, 80ull << 20, 0, 0, 350ull << 20};
    for (int back = 0; back < 7; ++back) {
        const QString day = SubscriptionTrafficLedger::dayBefore(now(), back);
        if (airport[6 - back])
            l.days[day].insert(QStringLiteral("Airport"), airport[6 - back]);
        if (backup[6 - back])
            l.days[day].insert(QStringLiteral("Backup"), backup[6 - back]);
    }
    l.days[SubscriptionTrafficLedger::day(now())].insert(QStringLiteral("Streaming"), 900ull << 20);
    l.lastRun = QStringLiteral("pid:4242");
    return l;
}

} // namespace

QDateTime now()
{
    return QDateTime::fromMSecsSinceEpoch(1765532490000, Qt::LocalTime);
}

QString fixtureDirectory()
{
    return TestSupport::fixturePath(QStringLiteral("ui/showcase"));
}

void apply(Core &core, const QString &profilesDirectory)
{
    CoreStateInjector inject(core);
    QDir().mkpath(profilesDirectory);
    const QString profile = profilesDirectory + QStringLiteral("/Work.conf");
    const QByteArray text = read(QStringLiteral("Work.conf"));
    TestSupport::writeFile(profile, text);
    inject.setConfigPath(profile);
    inject.setProfileNames({QStringLiteral("Work")});
    inject.setSummary(ConfigSummary::fromText(QString::fromUtf8(text)));

    const auto groups = Wire::decode<QList<PolicyGroup>>(read(QStringLiteral("policies.json")));
    inject.setGroups(groups);
    inject.setPoliciesLoaded(true);
    Core::LatencyMap latencies;
    for (const PolicyGroup &g : groups)
        for (const GroupOption &o : g.options)
            if (o.latencyMs)
                latencies.insert(o.name, int(*o.latencyMs));
    inject.setNodeLatencies(latencies);
    inject.setSubscriptions(Wire::decode<QList<SubscriptionStatus>>(read(QStringLiteral("subscriptions.json"))));
    inject.setConnections(Wire::decode<QList<Connection>>(read(QStringLiteral("connections.json"))));
    inject.setConnectionsLoaded(true);
    inject.setTraffic(Wire::decode<Traffic>(read(QStringLiteral("traffic.json"))));

    const QJsonObject state = QJsonDocument::fromJson(read(QStringLiteral("state.json"))).object();
    const QJsonObject rates = state.value(QStringLiteral("rates")).toObject();
    inject.setDisplayedRates({rate(rates.value(QStringLiteral("up")).toArray()),
                              rate(rates.value(QStringLiteral("down")).toArray())});
    inject.setMode(state.value(QStringLiteral("mode")).toString());
    inject.setRateHistory(liveHistory());
    const auto stats = Wire::decode<TrafficStats>(read(QStringLiteral("stats.json")));
    inject.setStats(stats);
    inject.setStatsHistory(TrafficStatsCharts::rates(stats, std::nullopt));
    inject.setSubscriptionTraffic(ledger());
    inject.setSystemProxyOn(state.value(QStringLiteral("system_proxy_on")).toBool());
    if (state.value(QStringLiteral("running")).toBool())
        inject.setState(Core::State::running());
}

ShowcaseCore::ShowcaseCore() : defaults(Defaults::inMemory())
{
    core = std::make_unique<Core>(*defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services());
    apply(*core, fakes.paths.profilesDirectory);
}

} // namespace Showcase
