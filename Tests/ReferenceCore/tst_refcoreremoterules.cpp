// Rules that need outside data: remote RULE-SET / DOMAIN-SET sources (fetched, cached, stale) and
// GEOIP answered from the system's GeoIP country database.
#include "CoreHarness.h"
#include "LoopbackSources.h"
#include "TestSupport.h"

#include <QDir>
#include <QTest>

#include <boost/json.hpp>

#include <csignal>
#include <filesystem>

using namespace Qt::StringLiterals;
using LoopbackSources::Route;

namespace {

// Asks the core's route endpoint which rule and policy decide the target and returns them as "rule
// -> policy". A reply that is not a JSON object gives "<no reply>", so the QTRY loops below keep
// polling until the core answers.
std::string ruleOf(CoreHarness::Core &core, const std::string &target)
{
    const auto v = core.call("GET", "/v1/route?target=" + target).json();
    return v.is_object() ? std::string(v.at("rule").as_string()) + " -> " + std::string(v.at("policy").as_string()) : "<no reply>";
}

// Used to check that a log line occurs a set number of times, for example exactly once across a
// reload.
int count(const QByteArray &text, const QByteArray &needle)
{
    return int(text.count(needle));
}

} // namespace

class TestCoreRemoteRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first start downloads the set and caches it. The second start finds the source failing
    // and must decide from the aged cached copy.
    void ruleSetFromServerThenFromCache()
    {
        LoopbackSources::Server server;
        server.setRoute("/set.list", Route(200, "# blocked\nDOMAIN-SUFFIX,blocked.example\nIP-CIDR,192.0.2.0/24\n"));
        const QByteArray url = QByteArray::fromStdString(server.url("/set.list"));
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\n[Rule]\nRULE-SET," + url + ",REJECT\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        const std::string matched = "RULE-SET," + url.toStdString() + " -> REJECT";
        // QTRY, because the download runs after start. Until the list arrives, the target falls
        // through to FINAL. The reported rule is the RULE-SET line itself, not the DOMAIN-SUFFIX
        // line inside the set.
        QTRY_COMPARE_WITH_TIMEOUT(ruleOf(core, "www.blocked.example"), matched, 10000);
        // The IP-CIDR line of the same set matches a bare address, so no QTRY is needed once the
        // domain has matched.
        QCOMPARE(ruleOf(core, "192.0.2.7"), matched);
        QCOMPARE(ruleOf(core, "other.example"), std::string("FINAL -> DIRECT"));

        // A day later the source is down: the cached copy still decides, with a warning.
        core.signal(SIGTERM);
        // The core has to be stopped before its cached copy is aged on disk.
        QVERIFY(core.waitExit(5000));
        QDir cache(core.home().cacheHome() + u"/Palvex/rulesets"_s);
        const QStringList files = cache.entryList(QDir::Files);
        // One source gives exactly one cached file.
        QCOMPARE(files.size(), 1);
        const std::filesystem::path copy = (cache.filePath(files.front())).toStdString();
        // Moves the copy's modification time back 25 hours, past a day, so the next start tries to
        // refresh it and meets the 503.
        std::filesystem::last_write_time(copy, std::filesystem::last_write_time(copy) - std::chrono::hours(25));
        server.setRoute("/set.list", Route(503, "down"));
        QVERIFY(core.start());
        // No QTRY: the stale copy decides from the first query after the restart.
        QCOMPARE(ruleOf(core, "www.blocked.example"), matched);
        QTRY_VERIFY_WITH_TIMEOUT(core.stdoutText().contains(QByteArray("WARN] rule set " + url + ": HTTP 503; using stale cache")), 10000);
        // One request per start: the first download, then the failed refresh.
        QCOMPARE(server.hits("/set.list"), 2);
    }

    // No route is set, so the server answers 404 and no copy is ever cached. The DOMAIN-SET inside
    // the AND matches nothing, the AND fails, and the target falls to FINAL.
    void ruleSetNeverFetchedMatchesNothing()
    {
        LoopbackSources::Server server;
        const QByteArray url = QByteArray::fromStdString(server.url("/missing.list"));
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\n[Rule]\nAND,((DOMAIN-SET," + url + "),(DST-PORT,443)),REJECT\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        QTRY_VERIFY_WITH_TIMEOUT(core.stdoutText().contains(QByteArray("ERROR] rule set " + url + ": HTTP 404")), 10000);
        QCOMPARE(ruleOf(core, "missing.example:443"), std::string("FINAL -> DIRECT"));
        // With no cache to fall back on, the failure is an ERROR and no stale-cache WARN appears.
        QCOMPARE(count(core.stdoutText(), "WARN]"), 0);
    }

    void geoIpCountries_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("rule");
        QTest::newRow("Chinese IPv4") << u"114.114.114.114"_s << u"GEOIP,CN -> REJECT"_s;
        // An IPv6 literal in brackets with a port.
        QTest::newRow("Chinese IPv6") << u"[2001:da8::1]:443"_s << u"GEOIP,CN -> REJECT"_s;
        QTest::newRow("US IPv4") << u"8.8.8.8:53"_s << u"FINAL -> DIRECT"_s;
        // A private address belongs to no country, so it falls through to FINAL.
        QTest::newRow("private") << u"10.1.2.3"_s << u"FINAL -> DIRECT"_s;
    }
    void geoIpCountries()
    {
        if (!QFile::exists(u"/usr/share/GeoIP/GeoIP.dat"_s))
            QSKIP("the geoip-database package is not installed");
        QFETCH(QString, target);
        QFETCH(QString, rule);
        CoreHarness::Core core;
        // no-resolve means only literal addresses are looked up in the database.
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\ngeoip-db = builtin:cn\n[Rule]\nGEOIP,CN,REJECT,no-resolve\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        QCOMPARE(QString::fromStdString(ruleOf(core, target.toStdString())), rule);
        QVERIFY(!core.stdoutText().contains("WARN]"));
    }

    // With the database missing, GEOIP,CN cannot match, and NOT,((GEOIP,US)) matches because the
    // address is not known to be US. Reloading must not repeat the warning.
    void missingGeoIpDatabaseWarnsOnce()
    {
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\ngeoip-db = /nonexistent/Country.dat\n[Rule]\n"
                          "GEOIP,CN,REJECT,no-resolve\nNOT,((GEOIP,US)),DIRECT\nFINAL,REJECT\n");
        QVERIFY(core.start());
        QCOMPARE(ruleOf(core, "114.114.114.114"), std::string("NOT,((GEOIP,US)) -> DIRECT"));
        QCOMPARE(core.call("POST", "/v1/reload").status, 204);
        // Waits for the reload to finish, so the count below sees everything the reload logged.
        QTRY_VERIFY_WITH_TIMEOUT(core.stdoutText().contains("profile reloaded"), 5000);
        // Exactly one warning, from the first load; the reload adds none.
        QCOMPARE(count(core.stdoutText(), "WARN] GeoIP database /nonexistent/Country.dat is not available"), 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreRemoteRules)
#include "tst_refcoreremoterules.moc"
