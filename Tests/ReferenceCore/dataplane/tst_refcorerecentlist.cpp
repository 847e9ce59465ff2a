// GET /v1/connections with records that carry megabyte names: each record's text, written from the
// registry's handles, is what boost::json wrote for the list before, byte for byte; over loopback,
// the reply goes out in chunks as the client reads it, so a slow reader holds neither the
// control API nor the core's memory, and the core still ends at once on SIGTERM.
#include "CoreHarness.h"
#include "LoopbackKit.h"
#include "Models.h"
#include "dataplane/Registry.h"

#include <QFile>
#include <QTest>

#include <boost/json.hpp>

#include <csignal>

using namespace loopback;
using palvex::dataplane::ConnectionInfo;
using palvex::dataplane::Registry;
namespace json = boost::json;

namespace {

std::string megabyteName(const std::string &head)
{
    std::string name = head;
    while (name.size() < 1024 * 1024)
        name += "香";
    return name + "End";
}

// The list as the control API wrote it before: a tree of every record, serialised whole.
std::string listAsTree(const Registry &registry)
{
    json::array list;
    for (const auto &value : registry.recent())
        list.push_back(refcore::ConnectionRecord::fromJson(value).toJson());
    return json::serialize(list);
}

std::string listAsText(const Registry &registry)
{
    const Registry::RecentView view = registry.recentView();
    std::string text = "[";
    for (std::size_t i = 0; i < view.connections.size(); ++i) {
        if (i)
            text += ',';
        registry.appendRecentText(text, *view.connections[i]);
    }
    return text + "]";
}

std::size_t residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toULongLong();
    return 0;
}

std::string get(const std::string &target, const std::string &token)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

// A reader that takes the first `bytes` of a reply through a small receive buffer, then stops
// reading and keeps the connection.
std::unique_ptr<Client> slowReader(std::uint16_t port, const std::string &request, std::size_t bytes)
{
    auto c = std::make_unique<Client>();
    c->socket.open(tcp::v4());
    const int small = 16 * 1024;
    ::setsockopt(c->socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!c->connect(port))
        return nullptr;
    c->write(request);
    if (c->readExactly(bytes).size() != bytes)
        return nullptr;
    return c;
}

} // namespace

class TestRefcoreRecentList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordTextMatchesTheTree_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("megabyteNames");
        QTest::newRow("plain") << QStringLiteral("example.com:443") << QStringLiteral("browser") << false;
        QTest::newRow("without src and process") << QStringLiteral("example.com:443") << QString() << false;
        QTest::newRow("escapes") << QStringLiteral("\"q\"\\/\b\f\n\r\t\u0001\u001f.example:80") << QStringLiteral("a\"b\\c\u0007")
                                 << false;
        QTest::newRow("CJK and beyond") << QStringLiteral("香港.例子:443") << QStringLiteral("瀏覽器 🚀") << false;
        QTest::newRow("megabyte names") << QStringLiteral("example.com:443") << QStringLiteral("browser") << true;
    }
    void recordTextMatchesTheTree()
    {
        QFETCH(QString, target);
        QFETCH(QString, process);
        QFETCH(bool, megabyteNames);
        Registry registry;
        std::vector<std::shared_ptr<palvex::dataplane::Connection>> held;
        for (int n = 0; n < 3; ++n) {
            ConnectionInfo i;
            i.target = target.toStdString();
            if (!process.isEmpty()) {
                i.src = "127.0.0.1:4000" + std::to_string(n);
                i.process = process.toStdString();
            }
            i.rule = megabyteNames ? megabyteName("Rule \"x\"\\ ") : "FINAL";
            i.policy = megabyteNames ? megabyteName("Group ") : "Proxy";
            i.outbound = megabyteNames ? megabyteName("Node\t") : "HK \"01\"";
            i.chain = { i.policy, i.outbound };
            held.push_back(registry.open(std::move(i), {}));
            held.back()->up += 1000u * unsigned(n);
        }
        registry.finish(held.front()); // closed and open records alike
        const std::string text = listAsText(registry);
        QVERIFY(text == listAsTree(registry)); // QCOMPARE would print megabytes
        QCOMPARE(json::parse(text).as_array().size(), std::size_t(3));
    }

    // Fifty connections through a node with a megabyte name: the list reads whole and as before;
    // two readers that stop part way hold the core's memory to a few MB and leave the control API
    // free; a fifth list waits for one of four places; SIGTERM ends the core while readers hold
    // their replies.
    void megabyteRecordsOverLoopback()
    {
        constexpr int kRecords = 50;
        // Two whole replies of fifty megabytes each would pass this; two chunks and a record each do not.
        constexpr std::size_t kGrowthBoundKiB = 16 * 1024;
        Runner runner;
        Echo echo(runner.io);
        CoreHarness::Core node;
        node.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                          "loglevel = warn\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(node.start());
        const std::string name = megabyteName("Far node \"quoted\" ");
        CoreHarness::Core core;
        core.writeProfile(QByteArray::fromStdString(
            "[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\nloglevel = warn\n[Proxy]\n" + name
            + " = socks5, 127.0.0.1, " + std::to_string(node.socksPort()) + "\n[Proxy Group]\nProxy = select, " + name
            + ", DIRECT\n[Rule]\nFINAL,Proxy\n"));
        QVERIFY(core.start());
        for (int i = 0; i < kRecords; ++i) {
            Client c;
            QCOMPARE(socksConnect(c, core.socksPort(), "127.0.0.1", echo.port()), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(core.call("GET", "/v1/traffic").body.find("\"active\":0") != std::string::npos, 10000);

        const CoreHarness::HttpReply whole = core.call("GET", "/v1/connections");
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.header("transfer-encoding"), std::string("chunked"));
        const json::value list = json::parse(whole.body);
        QCOMPARE(list.as_array().size(), std::size_t(kRecords));
        for (const auto &record : list.as_array())
            QVERIFY(record.at("outbound").as_string() == name);
        QVERIFY(json::serialize(list) == whole.body); // written as boost::json writes the list

        const std::size_t before = residentKiB(core.pid());
        const std::string token = core.token();
        auto first = slowReader(core.apiPort(), get("/v1/connections", token), 1024 * 1024);
        auto second = slowReader(core.apiPort(), get("/v1/connections", token), 1024 * 1024);
        QVERIFY(first && second);
        const CoreHarness::HttpReply status = core.call("GET", "/v1/status");
        QCOMPARE(status.status, 200);
        const std::size_t during = residentKiB(core.pid());
        QVERIFY2(during < before + kGrowthBoundKiB,
                 qPrintable(QStringLiteral("%1 KiB before, %2 KiB with two lists part read").arg(before).arg(during)));

        // Four lists are written at once: a fifth waits for a place and is sent once one is free.
        auto third = slowReader(core.apiPort(), get("/v1/connections", token), 1024 * 1024);
        auto fourth = slowReader(core.apiPort(), get("/v1/connections", token), 1024 * 1024);
        QVERIFY(third && fourth);
        Client fifth;
        QVERIFY(fifth.connect(core.apiPort()));
        fifth.write("GET /v1/connections HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token
                    + "\r\n\r\n");
        first.reset(); // closed with its reply unread: its place goes to the fifth
        const std::string fifthReply = fifth.readAll();
        QVERIFY(fifthReply.starts_with("HTTP/1.1 200 "));
        QVERIFY(fifthReply.ends_with("]\r\n0\r\n\r\n"));
        QVERIFY(fifthReply.size() > whole.body.size());

        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
        QCOMPARE(core.exitCode(), 0);
    }

    // A long reply's reader must take its share of bytes in every window (shortened here to 2 s):
    // four readers that stopped are let go, so a fifth list is sent instead of waiting a minute
    // and being refused; a reader that takes the reply slowly but steadily is not cut.
    void stalledReaderLeavesItsPlace()
    {
        constexpr int kRecords = 10; // a reply of 10 MB: more than the sockets' buffers take
        std::string group = "Group \"slow\" ";
        while (group.size() < 1024 * 1024)
            group += "慢";
        Runner runner;
        Echo echo(runner.io);
        CoreHarness::Core core;
        core.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        core.setEnv(QStringLiteral("PALVEX_TEST_LONG_REPLY_WINDOW_MS"), QStringLiteral("2000"));
        core.writeProfile(QByteArray::fromStdString("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                                                    "loglevel = warn\n[Proxy Group]\n" + group + " = select, DIRECT\n[Rule]\nFINAL,"
                                                    + group + "\n"));
        QVERIFY(core.start());
        for (int i = 0; i < kRecords; ++i) {
            Client c;
            QCOMPARE(socksConnect(c, core.socksPort(), "127.0.0.1", echo.port()), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(core.call("GET", "/v1/traffic").body.find("\"active\":0") != std::string::npos, 10000);

        const std::string token = core.token();
        std::vector<std::unique_ptr<Client>> stopped;
        for (int i = 0; i < 4; ++i) {
            stopped.push_back(slowReader(core.apiPort(), get("/v1/connections", token), 64 * 1024));
            QVERIFY(stopped.back());
        }
        Client fifth;
        QVERIFY(fifth.connect(core.apiPort()));
        fifth.write("GET /v1/connections HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token
                    + "\r\n\r\n");
        const std::string fifthReply = fifth.readAll(); // a stopped reader's place, within its window
        QVERIFY2(fifthReply.starts_with("HTTP/1.1 200 "), fifthReply.substr(0, 200).c_str());
        QVERIFY(fifthReply.ends_with("]\r\n0\r\n\r\n"));

        // Slow but steady: at most 64 KiB, a pause, and again, through a small receive buffer:
        // far more than its share in each window, far less than the socket could take.
        stopped.clear();
        auto steady = slowReader(core.apiPort(), get("/v1/connections", token), 64 * 1024);
        QVERIFY(steady);
        std::string steadyReply(64 * 1024, ' ');
        std::string piece(64 * 1024, '\0');
        while (!steadyReply.ends_with("]\r\n0\r\n\r\n")) {
            boost::system::error_code ec;
            const std::size_t n = steady->socket.read_some(asio::buffer(piece), ec);
            QVERIFY2(!ec, ec.message().c_str()); // cut: the end never comes
            steadyReply.append(piece.data(), n);
            QTest::qWait(20);
        }
        QVERIFY(steadyReply.size() > fifthReply.size() - 1024); // the whole list, as the fifth had it
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreRecentList)
#include "tst_refcorerecentlist.moc"
