/*
 * Builds a fixed, fully populated application state for the UI pictures. ShowcaseCore makes a Core
 * on fake services and in-memory defaults, then apply() writes the fixture profile into the
 * profiles directory and pushes decoded fixture JSON (policies, subscriptions, catalogue,
 * connections, traffic, stats and state) into the core through a CoreStateInjector. The rate
 * history and the traffic ledger count back from now(), a fixed instant, and log times count from
 * a fixed clock time, so repeated runs give the same pictures. applyActive adds the active
 * connections on its own, and appendLogs fills the log as the last step of apply.
 */
#include "Showcase.h"

#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "config/ProfileStore.h"

#include "api/WireDecoding.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>

#include <cmath>

namespace Showcase {
namespace {

QByteArray read(const QString &name)
{
    return TestSupport::readFile(fixtureDirectory() + u'/' + name);
}

// The array holds the number, the unit and the menu text, in that order.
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
    // Sixty points, one a second: i = 0 is stamped now() minus 59 s and i = 59 is now(), while x
    // runs from 0 to 1.
    for (int i = 0; i < 60; ++i) {
        const double x = i / 59.0;
        // Seconds 38 to 45 (eight points) multiply the download by 2.4; at i = 0 the download is
        // exactly 6.2e6 and the upload about 1.44e6.
        const double burst = (i >= 38 && i < 46) ? 2.4 : 1.0;
        const double down = (6.2e6 + 2.4e6 * std::sin(x * 9.0) + 0.9e6 * std::sin(i * 1.7)) * burst;
        const double up = 1.1e6 + 0.4e6 * std::sin(x * 6.0 + 1.0) + 0.2e6 * std::sin(i * 2.3);
        // The clamp keeps rates from going below zero; with these amplitudes the download stays at
        // or above 2.9e6 and the upload at or above 0.5e6.
        points.append({now().addSecs(i - 59), std::max(up, 0.0), std::max(down, 0.0)});
    }
    return points;
}

// Three subscriptions over the last week: Airport most days, Backup a little, Streaming today.
SubscriptionTrafficLedger ledger()
{
    SubscriptionTrafficLedger l;
    const quint64 gib = 1024ull * 1024 * 1024;
    // The arrays run from oldest to newest: index 6 - back, so back = 0 (today) reads the last
    // entry, e.g. 2 GiB + GiB/5 for Airport, and back = 6 reads the first.
    const quint64 airport[] = {3 * gib / 2, 2 * gib, gib / 2, 0, 3 * gib, 5 * gib / 2, 2 * gib + gib / 5};
    const quint64 backup[] = {0, 200ull << 20, 0, 80ull << 20, 0, 0, 350ull << 20};
    for (int back = 0; back < 7; ++back) {
        const QString day = SubscriptionTrafficLedger::dayBefore(now(), back);
        // Zero days are skipped, so a day with no traffic has no entry for that subscription.
        if (airport[6 - back])
            l.days[day].insert(QStringLiteral("Airport"), airport[6 - back]);
        if (backup[6 - back])
            l.days[day].insert(QStringLiteral("Backup"), backup[6 - back]);
    }
    // Streaming gets its own key in today's map next to Airport and Backup, with 900 MiB.
    l.days[SubscriptionTrafficLedger::day(now())].insert(QStringLiteral("Streaming"), 900ull << 20);
    l.lastRun = QStringLiteral("pid:4242");
    return l;
}

} // namespace

QDateTime now()
{
    // Every generated time counts from this fixed instant in local time, so the pictures do not
    // depend on the clock.
    return QDateTime::fromMSecsSinceEpoch(1765532490000, Qt::LocalTime);
}

QString fixtureDirectory()
{
    return TestSupport::fixturePath(QStringLiteral("ui/showcase"));
}

void apply(Core &core, const QString &profilesDirectory)
{
    CoreStateInjector inject(core);
    // The directory must exist before the profile file can be written into it.
    QDir().mkpath(profilesDirectory);
    const QString profile = profilesDirectory + QStringLiteral("/Work.conf");
    const QByteArray text = read(QStringLiteral("Work.conf"));
    TestSupport::writeFile(profile, text);
    // The store's active profile is the one shown, as Core keeps them in the application.
    if (ProfileStore *store = core.profileStore()) {
        try {
            store->activate(QStringLiteral("Work"));
        } catch (...) {
        }
    }
    inject.setConfigPath(profile);
    inject.setProfileNames({QStringLiteral("Work")});
    // The summary is parsed from the same text written to the file, so both agree.
    inject.setSummary(ConfigSummary::fromText(QString::fromUtf8(text)));

    const auto groups = Wire::decode<QList<PolicyGroup>>(read(QStringLiteral("policies.json")));
    inject.setGroups(groups);
    inject.setPoliciesLoaded(true);
    // Only options that carry a latency enter the map, with the value truncated to int.
    Latency::LatencyMap latencies;
    for (const PolicyGroup &g : groups)
        for (const GroupOption &o : g.options)
            if (o.latencyMs)
                latencies.insert(o.name, int(*o.latencyMs));
    inject.setNodeLatencies(latencies);
    inject.setSubscriptions(Wire::decode<QList<SubscriptionStatus>>(read(QStringLiteral("subscriptions.json"))));
    // The core's `catalog` of Work.conf: its subscriptions' nodes, its own groups and chain, and
    // the groups Airport imports (one a relay chain).
    const SubscriptionCatalog nodes = catalog();
    inject.setCatalogNodes(nodes.nodes);
    inject.setCatalogGroups(nodes.groups);
    inject.setConnections(Wire::decode<QList<Connection>>(read(QStringLiteral("connections.json"))));
    inject.setConnectionsLoaded(true);
    inject.setTraffic(Wire::decode<Traffic>(read(QStringLiteral("traffic.json"))));

    // A missing or malformed state.json yields an empty object, so the mode reads empty and every
    // flag reads false.
    const QJsonObject state = QJsonDocument::fromJson(read(QStringLiteral("state.json"))).object();
    const QJsonObject rates = state.value(QStringLiteral("rates")).toObject();
    // The up rate comes first, then the down rate.
    inject.setDisplayedRates({rate(rates.value(QStringLiteral("up")).toArray()),
                              rate(rates.value(QStringLiteral("down")).toArray())});
    inject.setMode(state.value(QStringLiteral("mode")).toString());
    inject.setRateHistory(liveHistory());
    const auto stats = Wire::decode<TrafficStats>(read(QStringLiteral("stats.json")));
    inject.setStats(stats);
    // The stats history is derived from the same decoded stats rather than read from a fixture.
    inject.setStatsHistory(TrafficStatsCharts::rates(stats, std::nullopt));
    inject.setSubscriptionTraffic(ledger());
    inject.setSystemProxyOn(state.value(QStringLiteral("system_proxy_on")).toBool());
    // The running state is set only when the fixture asks for it; otherwise the core keeps its
    // state from construction.
    if (state.value(QStringLiteral("running")).toBool())
        inject.setState(Core::State::running());
    appendLogs(core);
}

void applyActive(Core &core)
{
    CoreStateInjector inject(core);
    // apply() does not call this; it sets the active connections from active.json and marks them
    // loaded.
    inject.setActiveConnections(Wire::decode<QList<ActiveConnection>>(read(QStringLiteral("active.json"))));
    inject.setActiveConnectionsLoaded(true);
}

SubscriptionCatalog catalog()
{
    return Wire::decode<SubscriptionCatalog>(read(QStringLiteral("catalog.json")));
}

void appendLogs(Core &core)
{
    struct Line {
        const char16_t *level;
        const char16_t *message;
    };
    static const Line lines[] = {
        { u"APP", u"started /opt/palvex/Resources/palvex with /home/user/.local/share/Palvex/profiles/Work.conf" },
        { u"INFO", u"palvex 1.6.0 starting" },
        { u"INFO", u"control API listening on 127.0.0.1:6170" },
        { u"INFO", u"HTTP proxy listening on 127.0.0.1:6252" },
        { u"INFO", u"SOCKS5 proxy listening on 127.0.0.1:6253" },
        { u"INFO", u"loaded 128 rules, 3 policy groups, 24 proxies" },
        { u"WARN", u"subscription \"Airport\": download failed (HTTP 503); retrying in 30 s" },
        { u"INFO", u"www.apple.com:443 -> Proxy [DOMAIN-SUFFIX,apple.com] via HK 01" },
        { u"INFO", u"UDP 10.0.0.2:5353 -> DIRECT [IP-CIDR,10.0.0.0/8] via DIRECT" },
        { u"INFO", u"github.com:443 -> Proxy [DOMAIN-SUFFIX,github.com] via JP 02" },
        { u"ERROR", u"rule set https://example.com/rules/direct.list: download timed out" },
        { u"INFO", u"ads.example.net:80 -> REJECT [DOMAIN-KEYWORD,ads] via REJECT" },
        { u"DEBUG", u"dns: resolved api.github.com to 140.82.112.6 in 18 ms" },
        { u"INFO", u"api.github.com:443 -> Proxy [DOMAIN-SUFFIX,github.com] via JP 02" },
        { u"APP", u"system proxy turned on" },
        { u"INFO", u"mail.example.org:993 -> DIRECT [GEOIP,CN] via DIRECT" },
        { u"error", u"dial tcp 203.0.113.9:443: connection refused" },
        { u"INFO", u"fonts.gstatic.com:443 -> Proxy [FINAL] via HK 01" },
        { u"WARN", u"latency test of \"US 03\" failed: timeout after 5000 ms" },
        { u"INFO", u"time.apple.com:123 -> DIRECT [DOMAIN-SUFFIX,apple.com] via DIRECT" },
        { u"INFO", u"update.example.com:443 -> Proxy [FINAL] via HK 01" },
        { u"APP", u"profile reloaded" },
        { u"INFO", u"control API: GET /v1/policies 200 (2 ms)" },
        { u"WARNING", u"the certificate of cdn.example.net expires in 6 days" },
        { u"INFO", u"cdn.example.net:443 -> Proxy [DOMAIN-KEYWORD,cdn] via SG 01" },
        { u"INFO", u"UDP 192.168.1.20:53 -> DIRECT [IP-CIDR,192.168.0.0/16] via DIRECT" },
        { u"ERROR", u"policy \"Streaming\": every member failed the latency test\nfalling back to DIRECT until the next test" },
        { u"INFO", u"www.youtube.com:443 -> Proxy [DOMAIN-SUFFIX,youtube.com] via SG 01" },
        { u"INFO", u"i.ytimg.com:443 -> Proxy [DOMAIN-SUFFIX,ytimg.com] via SG 01" },
        { u"DEBUG", u"connection pool: 12 open, 3 idle" },
        { u"INFO", u"slack.com:443 -> Proxy [DOMAIN-SUFFIX,slack.com] via JP 02" },
        { u"INFO", u"edge.slack.com:443 -> Proxy [DOMAIN-SUFFIX,slack.com] via JP 02" },
        { u"WARN", u"HK 01: handshake took 2480 ms" },
        { u"INFO", u"www.bing.com:443 -> DIRECT [DOMAIN-SUFFIX,bing.com] via DIRECT" },
        { u"INFO", u"login.live.com:443 -> DIRECT [DOMAIN-SUFFIX,live.com] via DIRECT" },
        { u"APP", u"latency tests finished: 21 of 24 nodes answered" },
        { u"INFO", u"registry.npmjs.org:443 -> Proxy [FINAL] via HK 01" },
        { u"INFO", u"objects.githubusercontent.com:443 -> Proxy [DOMAIN-SUFFIX,githubusercontent.com] via JP 02" },
        { u"INFO", u"UDP 10.0.0.2:443 -> Proxy [FINAL] via HK 01" },
        { u"INFO", u"status.example.com:443 -> DIRECT [DOMAIN,status.example.com] via DIRECT" },
    };
    // Adding or removing a line must update this count, or the build fails.
    static_assert(std::size(lines) == 40);
    for (qsizetype i = 0; i < qsizetype(std::size(lines)); ++i) {
        // A text that is no date stands as the line's time, so the pictures need no time zone.
        const QString time = QTime(9, 41, 5).addSecs(int(i * 3 / 2)).toString(QStringLiteral("HH:mm:ss"));
        // The final argument is true for every line but the last.
        core.run().appendLog(time, QString::fromUtf16(lines[i].level), QString::fromUtf16(lines[i].message),
                       i + 1 < qsizetype(std::size(lines)));
    }
}

// The defaults live in memory and the services are fakes, so building the showcase touches only
// the fakes' profiles directory.
ShowcaseCore::ShowcaseCore(bool noSystemProxyStore) : defaults(Defaults::inMemory())
{
    // The system's settings agree with the showcase: a read-back of the system proxy (a window's,
    // or the one a change of the run makes) finds Palvex's own listeners, so every picture shows
    // the proxy as the fixture has it.
    const QJsonObject state = QJsonDocument::fromJson(read(QStringLiteral("state.json"))).object();
    if (state.value(QStringLiteral("system_proxy_on")).toBool())
        fakes.proxyReader->text = QStringLiteral("<dictionary> {\n"
                                                 "  HTTPEnable : 1\n  HTTPProxy : 127.0.0.1\n  HTTPPort : 6252\n"
                                                 "  HTTPSEnable : 1\n  HTTPSProxy : 127.0.0.1\n  HTTPSPort : 6252\n"
                                                 "  SOCKSEnable : 1\n  SOCKSProxy : 127.0.0.1\n  SOCKSPort : 6253\n"
                                                 "}\n");
    CoreServices services = fakes.services();
    // The caller chooses whether the services get no system proxy store; the rest of the fakes'
    // services pass through unchanged.
    services.noSystemProxyStore = noSystemProxyStore;
    core = std::make_unique<Core>(*defaults, fakes.paths.profilesDirectory, std::nullopt, false, services);
    // The state goes into the same profiles directory the core was constructed with, so the
    // profile file and the core's paths match.
    apply(*core, fakes.paths.profilesDirectory);
}

} // namespace Showcase
