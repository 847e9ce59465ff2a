// The resolver cache: answers from the configured name server with their record lifetimes,
// counting down, flushed on request; literals never cached.
#include "LoopbackKit.h"

#include "dataplane/DnsCache.h"

#include <QTest>

using namespace palvex::dataplane;
using namespace loopback;
namespace json = boost::json;


class TestDnsCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersKeepTheirLifetime()
    {
        Runner runner;
        FakeNameServer server(runner.io);
        DnsCache cache;
        cache.setNameServers({server.endpoint()});
        const auto addresses = runOn(runner.io, cache.lookup("svc.example.test", true));
        QCOMPARE(addresses.size(), std::size_t(1));
        QCOMPARE(addresses[0].to_string(), std::string("10.1.2.3"));
        const int asked = server.questions;
        QCOMPARE(asked, 2); // A and AAAA

        const auto entries = cache.entries().at("entries").as_array();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].at("name"), "svc.example.test");
        QCOMPARE(entries[0].at("type"), "A");
        const auto ttl = entries[0].at("ttl").as_int64();
        QVERIFY2(ttl <= 120 && ttl >= 118, std::to_string(ttl).c_str());
        QCOMPARE(entries[0].at("answers"), json::array({"10.1.2.3"}));

        // A second lookup is served from the cache.
        runOn(runner.io, cache.lookup("svc.example.test", true));
        QCOMPARE(server.questions.load(), asked);
        QCOMPARE(cache.cached("svc.example.test")->to_string(), std::string("10.1.2.3"));

        QCOMPARE(cache.flush(), std::int64_t(1));
        QVERIFY(cache.entries().at("entries").as_array().empty());
        runner.stop();
    }

    void literalsAndHostsFile()
    {
        Runner runner;
        DnsCache cache;
        QCOMPARE(runOn(runner.io, cache.lookup("192.0.2.7", true)).front().to_string(), std::string("192.0.2.7"));
        QVERIFY(cache.entries().at("entries").as_array().empty());
        // A name the hosts file knows resolves through the system resolver, kept for the fallback time.
        const auto local = runOn(runner.io, cache.lookup("localhost", false));
        QVERIFY(!local.empty());
        QVERIFY(local.front().is_loopback());
        const auto entries = cache.entries().at("entries").as_array();
        QVERIFY(!entries.empty());
        QVERIFY(entries[0].at("ttl").as_int64() <= DnsCache::kTtl.count());
        runner.stop();
    }
};

QTEST_GUILESS_MAIN(TestDnsCache)
#include "tst_dnscache.moc"
