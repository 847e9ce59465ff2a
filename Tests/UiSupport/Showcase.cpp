#include "Showcase.h"

#include "engine/CoreStateInjector.h"

#include "api/WireDecoding.h"

#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

} // namespace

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
