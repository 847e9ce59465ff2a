// The registry's dense table behind the active list and the traffic sample: the list text equals
// the JSON tree, counters and rates come from the right connection after slots are reused, the
// order holds whatever slot a connection got, empty blocks go back, and lists stay well-formed
// while connections come and go on other threads. The events' records, written as text, are
// what boost::json writes for the record, byte for byte.
#include "ProfileTables.h"
#include "dataplane/ConnectionTable.h"
#include "dataplane/Registry.h"

#include <QTest>

#include <boost/json.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using palvex::dataplane::ConnectionInfo;
using palvex::dataplane::ConnectionTable;
using palvex::dataplane::Registry;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// A monotonic instant `ms` after an arbitrary origin, for ticks at chosen intervals.
std::chrono::steady_clock::time_point at(std::chrono::milliseconds ms)
{
    return std::chrono::steady_clock::time_point() + ms;
}

ConnectionInfo info(const std::string &target, const std::string &policy = "Proxy")
{
    ConnectionInfo i;
    i.target = target;
    i.src = "127.0.0.1:40000";
    i.rule = "DOMAIN-SUFFIX,example.com";
    i.policy = policy;
    i.chain = {policy, "Auto"};
    i.outbound = "node-1";
    i.process = "browser";
    return i;
}

json::value listed(const Registry &registry)
{
    std::string text = "garbage the list must not keep";
    text.clear();
    registry.appendActiveList(text);
    return json::parse(text);
}

std::vector<std::uint64_t> ids(const json::value &list)
{
    std::vector<std::uint64_t> out;
    for (const auto &c : list.as_array())
        out.push_back(c.at("id").to_number<std::uint64_t>());
    return out;
}

// What a registry sends: its events' names and payload texts, and its connection lines.
struct Sent {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> lines;

    void install(Registry &registry)
    {
        registry.setSinks(
            [this](const std::string &name, std::string payload) {
                std::lock_guard lock(mutex);
                events.emplace_back(name, std::move(payload));
            },
            [this](std::string line) {
                std::lock_guard lock(mutex);
                lines.push_back(std::move(line));
            });
    }
};

std::string listedText(const ConnectionTable &table)
{
    std::string text;
    table.appendList(text);
    return text;
}

} // namespace

class TestConnectionTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The text written from the table and the tree built member by member describe the same list.
    void listTextMatchesTheTree_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("withSrcAndProcess");
        QTest::addColumn<bool>("withChain");
        QTest::addColumn<int>("nameLength"); // of the policy, the chain's hops and the outbound
        QTest::newRow("plain") << QStringLiteral("example.com:443") << true << true << 0;
        QTest::newRow("without src, process, chain") << QStringLiteral("example.com:443") << false << false << 0;
        QTest::newRow("longer than a slot holds") << QString(600, u'a') + QStringLiteral(".example.com:443") << true << true << 0;
        QTest::newRow("quotes, controls, non-ASCII") << QStringLiteral("\"q\"\\\t\u0001香港.example:80") << true << true << 0;
        // Written from the policy table's copy when the list is written, not kept in the slot.
        QTest::newRow("long names") << QStringLiteral("example.com:443") << true << true << 5000;
        QTest::newRow("long names without a chain") << QStringLiteral("example.com:443") << false << false << 300;
    }
    void listTextMatchesTheTree()
    {
        QFETCH(QString, target);
        QFETCH(bool, withSrcAndProcess);
        QFETCH(bool, withChain);
        QFETCH(int, nameLength);
        Registry registry;
        std::vector<std::shared_ptr<palvex::dataplane::Connection>> open;
        for (int n = 0; n < 3; ++n) {
            ConnectionInfo i = info(target.toStdString() + std::to_string(n));
            if (nameLength > 0) {
                const auto named = [&](const std::string &start) { return start + "\"\\\t香" + std::string(std::size_t(nameLength), 'x') + std::to_string(n); };
                i.policy = named("policy");
                i.chain = {i.policy, named("group"), named("node")};
                i.outbound = i.chain.back();
                i.rule = named("DOMAIN,");
            }
            if (!withSrcAndProcess)
                i.src.clear(), i.process.clear();
            if (!withChain)
                i.chain.clear();
            open.push_back(registry.open(std::move(i), [] {}));
            open.back()->up = 1000 * (n + 1);
            open.back()->down = 7;
        }
        registry.tick(1000, at(1000ms)); // rates from the counters
        open[1]->up += 5;
        const json::value text = listed(registry);
        const json::value tree(registry.active());
        QVERIFY2(text == tree, (json::serialize(text) + "\n" + json::serialize(tree)).c_str()); // members in any order
        QCOMPARE(text.as_array().size(), std::size_t(3));
        QCOMPARE(text.at(0).at("rate_up").to_number<std::uint64_t>(), std::uint64_t(1000));
        QCOMPARE(text.at(1).at("up").to_number<std::uint64_t>(), std::uint64_t(2005));
    }

    // conn_open and conn_close carry the record exactly as boost::json writes it (\\b and \\f in
    // their short forms, other controls as \\u00xx), each name whole, and the connection line
    // names them as they are.
    void eventsAreTheSerialisedRecord_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("plain") << QByteArray("node-1");
        QTest::newRow("quotes, controls, non-ASCII") << QByteArray("n\"\\\b\f\x01\t\x7f/香港");
        // Long names are escaped once and the escaped form kept.
        QTest::newRow("long, with controls") << QByteArray(300, 'x') + QByteArray("\b\f\"\x1f香");
        QTest::newRow("long") << QByteArray(70000, 'y');
    }
    void eventsAreTheSerialisedRecord()
    {
        QFETCH(QByteArray, name);
        const std::string node = name.toStdString();
        Registry registry;
        Sent sent;
        sent.install(registry);
        ConnectionInfo i = info("example.com:443", "Proxy " + node);
        i.chain = {i.policy, node};
        i.outbound = node;
        i.rule = "DOMAIN," + node;
        for (int round = 0; round < 2; ++round) { // the second writes the kept escapes
            auto c = registry.open(i, [] {});
            c->up = 12;
            registry.finish(c);
        }
        QCOMPARE(sent.events.size(), std::size_t(4));
        for (const auto &[event, text] : sent.events) {
            const json::value parsed = json::parse(text);
            QVERIFY2(json::serialize(parsed) == text, text.substr(0, 300).c_str());
            QCOMPARE(parsed.at("outbound").as_string(), node);
            QCOMPARE(parsed.at("chain"), json::array({json::string("Proxy " + node), json::string(node)}));
            QCOMPARE(parsed.at("rule").as_string(), "DOMAIN," + node);
        }
        QCOMPARE(sent.events[0].first, std::string("conn_open"));
        QCOMPARE(sent.events[1].first, std::string("conn_close"));
        QCOMPARE(json::parse(sent.events[1].second).at("up").to_number<std::uint64_t>(), std::uint64_t(12));
        QCOMPARE(sent.lines.size(), std::size_t(2));
        QCOMPARE(sent.lines[0], "example.com:443 -> Proxy " + node + " [DOMAIN," + node + "] via " + node);
    }

    // A reload that renames a long-named node: records from the new table name the new node,
    // records from the old one the old node, whichever escaped form was made first.
    void renamedNodeAfterReload()
    {
        const std::string before = std::string(400, 'n') + "香港\\1", after = std::string(400, 'n') + "香港\\2";
        auto profile = [](const std::string &node) {
            return "[Proxy]\n" + node + " = socks5, 127.0.0.1, 1080\n[Proxy Group]\nProxy = select, " + node + ", DIRECT\n[Rule]\nFINAL,Proxy\n";
        };
        const auto first = profiletables::tableFrom(profile(before));
        const auto second = profiletables::tableFrom(profile(after));
        auto through = [](const std::shared_ptr<const palvex::dataplane::PolicyTable> &table, const std::string &node) {
            ConnectionInfo i;
            i.target = "example.com:443";
            i.rule = "FINAL";
            i.policy = table->name("Proxy");
            i.outbound = table->name(node);
            i.chain = {i.policy, i.outbound};
            return i;
        };
        Registry registry;
        Sent sent;
        sent.install(registry);
        registry.open(through(first, before), [] {});
        registry.open(through(second, after), [] {});
        registry.open(through(first, before), [] {}); // the old table's kept form is still its own
        QCOMPARE(sent.events.size(), std::size_t(3));
        const std::string expected[] = {before, after, before};
        for (std::size_t n = 0; n < 3; ++n) {
            const json::value parsed = json::parse(sent.events[n].second);
            QCOMPARE(parsed.at("outbound").as_string(), expected[n]);
            QCOMPARE(parsed.at("chain").at(1).as_string(), expected[n]);
            QVERIFY(sent.lines[n].ends_with(" via " + expected[n]));
        }
    }

    // A closed connection leaves the list; one still held by its relay keeps its own slot, so
    // bytes it counts late never show up on a newer connection.
    void lateCountsStayWithTheirConnection()
    {
        Registry registry;
        auto a = registry.open(info("a.example:443"), [] {});
        auto b = registry.open(info("b.example:443"), [] {});
        a->up = 10;
        registry.finish(a);
        a->up += 100; // the relay's last bytes, after the close
        auto c = registry.open(info("c.example:443"), [] {});
        const json::value list = listed(registry);
        QCOMPARE(ids(list), (std::vector<std::uint64_t>{b->id, c->id}));
        QCOMPARE(list.at(1).at("up").to_number<std::uint64_t>(), std::uint64_t(0));
        QVERIFY(a->slot != c->slot);
        QCOMPARE(registry.openCount(), std::size_t(2));
    }

    // A released slot comes back fresh: no counters, rates, text or place in the list of the
    // connection that had it.
    void reusedSlotsStartFresh()
    {
        ConnectionTable table;
        const auto first = table.acquire();
        const auto second = table.acquire();
        table.slot(second).up = 50;
        table.list(second, 2, 100, 0, std::string(500, 'x'), "}"); // a long text, off the slot
        table.tick();
        table.slot(second).up = 80;
        table.tick();
        QCOMPARE(table.rates(second).up, std::uint64_t(30));
        table.release(second);
        QCOMPARE(table.listedCount(), std::size_t(0));
        QCOMPARE(table.acquire(), second);
        QCOMPARE(table.slot(second).up.load(), std::uint64_t(0));
        QCOMPARE(table.rates(second).up, std::uint64_t(0));
        QCOMPARE(listedText(table), std::string("[]"));
        table.list(second, 3, 100, 0, "{\"id\":3,", "}");
        QCOMPARE(listedText(table), std::string(R"([{"id":3,"up":0,"down":0,"rate_up":0,"rate_down":0}])"));
        table.release(first);
        table.release(second);
    }

    // By start time, then id, whatever slots the connections got.
    void listOrderIgnoresSlotOrder()
    {
        ConnectionTable table;
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> startAndId = {{30, 1}, {10, 5}, {20, 2}, {10, 4}};
        std::vector<std::uint32_t> slots;
        for (const auto &[start, id] : startAndId) {
            slots.push_back(table.acquire());
            table.list(slots.back(), id, start, 0, "{\"id\":" + std::to_string(id) + ",", "}");
        }
        QCOMPARE(ids(json::parse(listedText(table))), (std::vector<std::uint64_t>{4, 5, 2, 1}));
        table.unlist(slots[1]);
        QCOMPARE(ids(json::parse(listedText(table))), (std::vector<std::uint64_t>{4, 2, 1}));
        for (const auto s : slots)
            table.release(s);
    }

    // Blocks emptied by a burst of closes are freed, all but the first.
    void emptyBlocksAreGivenBack()
    {
        ConnectionTable table;
        std::vector<std::uint32_t> slots;
        for (std::size_t i = 0; i < 3 * ConnectionTable::kSlotsPerBlock; ++i)
            slots.push_back(table.acquire());
        QCOMPARE(table.blockCount(), std::size_t(3));
        for (const auto s : slots)
            table.release(s);
        QCOMPARE(table.blockCount(), std::size_t(1));
        QCOMPARE(table.acquire(), std::uint32_t(0));
        // Opening and closing at a block's edge keeps the next block.
        slots.clear();
        for (std::size_t i = 1; i < ConnectionTable::kSlotsPerBlock + 1; ++i)
            slots.push_back(table.acquire());
        table.release(slots.back());
        QCOMPARE(table.blockCount(), std::size_t(2));
    }

    // The traffic sample from the table: closed bytes counted once, the fixture's bytes in its
    // policy but not in the total, rates per second.
    void trafficSampleSumsEachConnectionOnce()
    {
        Registry registry;
        auto a = registry.open(info("a.example:443", "Proxy"), [] {});
        auto b = registry.open(info("b.example:443", "DIRECT"), [] {});
        json::array fixture;
        fixture.push_back(json::object{{"id", 900}, {"start_ms", 1}, {"target", "f.example:1"}, {"policy", "Proxy"},
                                       {"up", 1000}, {"down", 0}, {"rate_up", 77}});
        registry.addFixture(fixture, {}, 0, 0);
        a->up = 100;
        b->up = 10;
        auto sample = registry.tick(1000, at(1000ms));
        QCOMPARE(sample.totalUp, std::uint64_t(110));
        QCOMPARE(sample.up, std::uint64_t(110));
        a->up = 150;
        registry.finish(a); // now in the closed totals, no longer in the table's sums
        sample = registry.tick(2000, at(2000ms));
        QCOMPARE(sample.totalUp, std::uint64_t(160));
        QCOMPARE(sample.up, std::uint64_t(50));
        QCOMPARE(sample.policiesJson, std::string(R"([{"policy":"Proxy","up":50,"down":0}])"));
        const json::value list = listed(registry);
        QCOMPARE(ids(list), (std::vector<std::uint64_t>{900, b->id}));
        QCOMPARE(list.at(0).at("rate_up").to_number<std::uint64_t>(), std::uint64_t(77)); // the fixture's own
        QCOMPARE(list.at(1).at("rate_up").to_number<std::uint64_t>(), std::uint64_t(0));
    }

    // A tick that comes late reports bytes over the interval it measured, not the bytes of several
    // seconds as one second's: in the sample, the policies and each connection's rate. The
    // interval is the monotonic clock's: a wall clock that leaps ahead (a suspend, a time
    // server's step) or back changes only the time stamps.
    void ratesAreBytesOverTheMeasuredInterval()
    {
        Registry registry;
        auto a = registry.open(info("a.example:443", "Proxy"), [] {});
        registry.tick(1000, at(1000ms));
        a->down = 8000;
        auto sample = registry.tick(5000, at(5000ms)); // four seconds later
        QCOMPARE(sample.down, std::uint64_t(2000));
        QCOMPARE(sample.policiesJson, std::string(R"([{"policy":"Proxy","up":0,"down":2000}])"));
        QCOMPARE(sample.totalDown, std::uint64_t(8000));
        QCOMPARE(listed(registry).at(0).at("rate_down").to_number<std::uint64_t>(), std::uint64_t(2000));
        a->down = 8500;
        sample = registry.tick(5500, at(5500ms)); // half a second
        QCOMPARE(sample.down, std::uint64_t(1000));
        // The wall clock leaps 30 minutes ahead during one second.
        a->down = 9500;
        sample = registry.tick(5500 + 30 * 60 * 1000 + 1000, at(6500ms));
        QCOMPARE(sample.down, std::uint64_t(1000));
        QCOMPARE(sample.timeMs, std::uint64_t(5500 + 30 * 60 * 1000 + 1000));
        QCOMPARE(listed(registry).at(0).at("rate_down").to_number<std::uint64_t>(), std::uint64_t(1000));
        // And steps back an hour during the next.
        a->down = 10000;
        sample = registry.tick(100, at(7500ms));
        QCOMPARE(sample.down, std::uint64_t(500));
        QCOMPARE(sample.policiesJson, std::string(R"([{"policy":"Proxy","up":0,"down":500}])"));
        const auto history = registry.stats().at("history").as_array();
        QCOMPARE(history.back().at("down").to_number<std::uint64_t>(), std::uint64_t(500));
        QCOMPARE(history.back().at("time_ms").to_number<std::uint64_t>(), std::uint64_t(100));
    }

    // Lists written while other threads open, count and close connections are well-formed and
    // ordered, and hold no connection twice.
    void listsStayWholeWhileConnectionsComeAndGo()
    {
        Registry registry;
        std::atomic<bool> running{true};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&registry, &running, w] {
                std::vector<std::shared_ptr<palvex::dataplane::Connection>> held;
                for (int n = 0; running && n < 3000; ++n) {
                    held.push_back(registry.open(info("w" + std::to_string(w) + "-" + std::to_string(n) + ".example:443"), [] {}));
                    held.back()->up += 1;
                    if (held.size() > 40) {
                        registry.finish(held.front());
                        held.erase(held.begin());
                    }
                }
                for (const auto &c : held)
                    registry.finish(c);
            });
        int lists = 0;
        for (; lists < 200; ++lists) {
            const json::value list = listed(registry);
            std::uint64_t lastStart = 0, lastId = 0;
            std::set<std::uint64_t> seen;
            for (const auto &c : list.as_array()) {
                const auto start = c.at("start_ms").to_number<std::uint64_t>(), id = c.at("id").to_number<std::uint64_t>();
                QVERIFY(std::tie(lastStart, lastId) < std::tie(start, id));
                QVERIFY(seen.insert(id).second);
                lastStart = start;
                lastId = id;
            }
        }
        running = false;
        for (auto &t : workers)
            t.join();
        QCOMPARE(listed(registry), json::value(json::array{}));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestConnectionTable)
#include "tst_connectiontable.moc"
