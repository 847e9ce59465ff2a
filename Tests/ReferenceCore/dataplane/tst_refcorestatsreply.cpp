// GET /v1/stats written part by part: the parts, back to back, are the text the reply had when it
// was built whole (the registry's tree, read into the core's statistics and serialised), byte for
// byte, whatever the names hold: CJK, emoji, control characters, bytes that are not UTF-8, a
// mebibyte. The long name is written once per history point it moved in, each time whole. Over
// loopback the reply is chunked, and a reader that stops holds one of the long replies' places.
#include "CoreHarness.h"
#include "LoopbackKit.h"
#include "Models.h"
#include "Text.h"
#include "dataplane/Registry.h"

#include <QTest>

#include <boost/json.hpp>

#include <csignal>

using namespace loopback;
using palvex::dataplane::ConnectionInfo;
using palvex::dataplane::Registry;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

std::chrono::steady_clock::time_point at(std::chrono::milliseconds ms)
{
    return std::chrono::steady_clock::time_point() + ms;
}

// The reply as it was built before: the registry's tree, read into TrafficStats, its JSON text.
std::string wholeReply(const Registry &registry)
{
    const json::object o = registry.stats();
    const auto named = [](const json::array &list, std::string_view key) {
        std::vector<refcore::NamedBytes> out;
        for (const auto &value : list) {
            const auto &e = value.as_object();
            out.push_back({std::string(e.at(key).as_string()), e.at("up").to_number<std::uint64_t>(),
                           e.at("down").to_number<std::uint64_t>()});
        }
        return out;
    };
    refcore::TrafficStats stats;
    stats.totals = {o.at("up").to_number<std::uint64_t>(), o.at("down").to_number<std::uint64_t>(),
                    o.at("active").to_number<std::int64_t>()};
    stats.policies = named(o.at("policies").as_array(), "name");
    stats.nodes = named(o.at("nodes").as_array(), "name");
    for (const auto &value : o.at("history").as_array()) {
        const auto &p = value.as_object();
        stats.history.push_back({p.at("time_ms").to_number<std::uint64_t>(), p.at("up").to_number<std::uint64_t>(),
                                 p.at("down").to_number<std::uint64_t>(), named(p.at("policies").as_array(), "policy")});
    }
    return refcore::toValidUtf8(json::serialize(stats.toJson()));
}

std::string partByPart(const Registry &registry)
{
    const auto view = registry.statsView();
    std::string out;
    for (std::size_t i = 0; i < view.parts(); ++i)
        view.appendPart(out, i);
    return out;
}

ConnectionInfo info(const std::string &policy, const std::string &outbound)
{
    ConnectionInfo i;
    i.target = "example.com:443";
    i.rule = "FINAL";
    i.policy = policy;
    i.chain = {policy};
    i.outbound = outbound;
    return i;
}

} // namespace

class TestStatsReply : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void partsAreTheWholeReply_data()
    {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<int>("seconds"); // ticks with bytes moving
        QTest::newRow("nothing yet") << QByteArray("Proxy") << QByteArray("node-1") << 0;
        QTest::newRow("plain") << QByteArray("Proxy") << QByteArray("node-1") << 3;
        QTest::newRow("CJK") << QByteArray("代理组 香港") << QByteArray("香港 01 | 专线") << 3;
        QTest::newRow("emoji") << QByteArray("🚀 Fast 🇯🇵") << QByteArray("👨‍👩‍👧 node") << 3;
        QTest::newRow("controls and quotes") << QByteArray("a\"b\\c\b\f\n\r\t\x01\x1f\x7f") << QByteArray("n\x02/\"x\"") << 3;
        QTest::newRow("not UTF-8") << QByteArray("bad \xff\xfe \xc3") << QByteArray("\xe2\x82 node") << 3;
        QTest::newRow("subscription reference") << QByteArray("Auto") << QByteArray("@My%20Sub/HK 01") << 2;
        QByteArray mebibyte(1 << 20, 'm');
        for (int i = 0; i < mebibyte.size(); i += 4099)
            mebibyte[i] = "\"\\\n\x01"[(i / 4099) % 4]; // escapes all along it
        QTest::newRow("mebibyte group") << mebibyte << QByteArray("node-1") << 4;
        QTest::newRow("mebibyte node") << QByteArray("Proxy") << mebibyte << 2;
    }
    void partsAreTheWholeReply()
    {
        QFETCH(QByteArray, group);
        QFETCH(QByteArray, node);
        QFETCH(int, seconds);
        Registry registry;
        json::array fixture;
        fixture.push_back(json::object{{"id", 900}, {"start_ms", 1}, {"target", "f.example:1"}, {"policy", "Fixture 🌐"},
                                       {"outbound", "fixture-node"}, {"up", 1000}, {"down", 20}});
        registry.addFixture(fixture, {}, 5, 6);
        auto longLived = registry.open(info(group.toStdString(), node.toStdString()), [] {});
        auto other = registry.open(info("DIRECT", "DIRECT"), [] {});
        auto closed = registry.open(info(group.toStdString(), "node-2"), [] {});
        closed->down = 4096;
        registry.finish(closed);
        for (int s = 1; s <= seconds; ++s) {
            longLived->up += 100 * s;
            longLived->down += 7;
            if (s % 2)
                other->down += 3;
            registry.tick(1000 * std::uint64_t(s), at(1000ms * s));
        }
        registry.tick(1000 * std::uint64_t(seconds + 1), at(1000ms * (seconds + 1))); // a second nothing moved

        const std::string whole = wholeReply(registry);
        const std::string parts = partByPart(registry);
        QCOMPARE(parts.size(), whole.size());
        QVERIFY(parts == whole); // not QCOMPARE: a failure would print a mebibyte
        // The group is named in every point it moved in, its name whole each time.
        const json::value parsed = json::parse(parts);
        const auto &history = parsed.at("history").as_array();
        QCOMPARE(history.size(), std::size_t(seconds + 1));
        const std::string groupName = refcore::toValidUtf8(group.toStdString());
        for (int s = 0; s < seconds; ++s) {
            bool named = false;
            for (const auto &rate : history[std::size_t(s)].at("policies").as_array())
                named = named || rate.at("policy").as_string() == groupName;
            QVERIFY2(named, qPrintable(QString::number(s)));
        }
        if (seconds > 0)
            QVERIFY(history.back().at("policies").as_array().empty());
    }

    // A group with a megabyte name moves bytes for several seconds: the statistics come chunked,
    // name it whole in each of those seconds, and four readers that stop part way hold the four
    // places a connection list also needs; it is sent once one of them leaves.
    void megabyteGroupOverLoopback()
    {
        constexpr std::size_t kPoints = 8; // a reply of 8 MB: more than the sockets' buffers take
        std::string group = "Group \"香港\" 🚀 ";
        while (group.size() < 1024 * 1024)
            group += "群";
        Runner runner;
        Echo echo(runner.io);
        CoreHarness::Core core;
        core.writeProfile(QByteArray::fromStdString("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                                                    "loglevel = warn\n[Proxy Group]\n" + group + " = select, DIRECT\n[Rule]\nFINAL,"
                                                    + group + "\n"));
        QVERIFY(core.start());
        Client mover;
        QCOMPARE(socksConnect(mover, core.socksPort(), "127.0.0.1", echo.port()), 0);
        const auto pointsNamingGroup = [&] {
            const CoreHarness::HttpReply reply = core.call("GET", "/v1/stats");
            if (reply.status != 200 || reply.header("transfer-encoding") != "chunked")
                return std::size_t(0);
            std::size_t named = 0;
            const json::value stats = json::parse(reply.body);
            for (const auto &point : stats.at("history").as_array())
                for (const auto &rate : point.at("policies").as_array())
                    named += rate.at("policy").as_string() == group;
            return named;
        };
        // Bytes move until the history holds enough seconds that name the group.
        std::size_t named = 0;
        for (int i = 0; i < 600 && named < kPoints; ++i) {
            mover.write(std::string(512, 'x'));
            QCOMPARE(mover.readExactly(512).size(), std::size_t(512));
            QTest::qWait(100);
            if (i % 5 == 4)
                named = pointsNamingGroup();
        }
        QVERIFY2(named >= kPoints, qPrintable(QString::number(named)));

        const std::string token = core.token();
        std::vector<std::unique_ptr<Client>> readers;
        for (int i = 0; i < 4; ++i) {
            auto reader = std::make_unique<Client>();
            reader->socket.open(tcp::v4());
            const int small = 16 * 1024;
            ::setsockopt(reader->socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            QVERIFY(reader->connect(core.apiPort()));
            reader->write("GET /v1/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
            QCOMPARE(reader->readExactly(64 * 1024).size(), std::size_t(64 * 1024));
            readers.push_back(std::move(reader));
        }
        QCOMPARE(core.call("GET", "/v1/status").status, 200); // the control API is not held
        Client fifth;
        QVERIFY(fifth.connect(core.apiPort()));
        fifth.write("GET /v1/connections/active HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer "
                    + token + "\r\n\r\n");
        readers.front().reset(); // closed with its reply unread: its place goes to the list
        const std::string fifthReply = fifth.readAll();
        QVERIFY(fifthReply.starts_with("HTTP/1.1 200 "));
        QVERIFY(fifthReply.ends_with("]\r\n0\r\n\r\n"));
        readers.clear();
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
        QCOMPARE(core.exitCode(), 0);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestStatsReply)
#include "tst_refcorestatsreply.moc"
