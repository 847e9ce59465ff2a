// GET /v1/connections/active is written record by record into a chunked reply: each record's
// text, written from the table's handles, is what the whole list held before, byte for byte; a
// kept-alive connection goes on serving requests after the list, pipelined ones included; over
// loopback, lists of megabyte-named records read whole and the same, and two slow readers hold
// neither the control API nor the core's memory.
#include "CoreHarness.h"
#include "LoopbackKit.h"
#include "dataplane/Registry.h"

#include <QFile>
#include <QTest>

#include <boost/json.hpp>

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

// The list as the control API sent it before: one text of every record.
std::string listWhole(const Registry &registry)
{
    std::string text;
    registry.appendActiveList(text);
    return text;
}

std::string listByHandles(const Registry &registry)
{
    std::string text = "[";
    bool any = false;
    for (const auto handle : registry.activeView()) {
        const std::size_t before = text.size();
        if (any)
            text += ',';
        if (!registry.appendActiveText(text, handle))
            text.resize(before);
        else
            any = true;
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

// Reads one HTTP/1.1 reply, its body with Content-Length or chunked; `chunked` tells which.
HttpResult readReply(Client &c, bool *chunked = nullptr)
{
    timeval tv{10, 0};
    ::setsockopt(c.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto line = [&c] {
        std::string text;
        while (!text.ends_with("\r\n")) {
            const std::string byte = c.readExactly(1);
            if (byte.empty())
                return std::string();
            text += byte;
        }
        return text;
    };
    std::string head;
    for (std::string l = line(); !l.empty(); l = line()) {
        head += l;
        if (l == "\r\n")
            break;
    }
    const bool isChunked = head.find("Transfer-Encoding: chunked") != std::string::npos;
    if (chunked)
        *chunked = isChunked;
    if (!isChunked) {
        const auto at = head.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        return parseResponse(head + c.readExactly(length));
    }
    std::string body;
    for (;;) {
        const std::size_t size = std::stoul(line(), nullptr, 16);
        body += c.readExactly(size);
        line(); // the chunk's CRLF, or the end's
        if (size == 0)
            break;
    }
    return parseResponse(head + body);
}

std::string get(const std::string &target, const std::string &token, bool close = false)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n"
           + (close ? "Connection: close\r\n" : "") + "\r\n";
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

// A core whose every connection goes through one node named `name` (a second core's SOCKS5).
struct NamedNodeCores {
    CoreHarness::Core node, core;
    bool start(const std::string &name)
    {
        node.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                          "loglevel = warn\n[Rule]\nFINAL,DIRECT\n");
        if (!node.start())
            return false;
        core.writeProfile(QByteArray::fromStdString(
            "[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\nloglevel = warn\n[Proxy]\n" + name
            + " = socks5, 127.0.0.1, " + std::to_string(node.socksPort()) + "\n[Proxy Group]\nProxy = select, " + name
            + ", DIRECT\n[Rule]\nFINAL,Proxy\n"));
        return core.start();
    }
};

} // namespace

class TestRefcoreActiveList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordTextMatchesTheWholeList_data()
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
    void recordTextMatchesTheWholeList()
    {
        QFETCH(QString, target);
        QFETCH(QString, process);
        QFETCH(bool, megabyteNames);
        Registry registry;
        std::vector<std::shared_ptr<palvex::dataplane::Connection>> held;
        for (int n = 0; n < 4; ++n) {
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
        registry.finish(held[1]);
        const std::string whole = listWhole(registry);
        QVERIFY(listByHandles(registry) == whole); // QCOMPARE would print megabytes
        QCOMPARE(json::parse(whole).as_array().size(), std::size_t(3));

        // A connection that closes after the handles were taken is left out, the rest as they are.
        const auto handles = registry.activeView();
        registry.finish(held[0]);
        registry.finish(held[3]);
        std::string text;
        QVERIFY(!registry.appendActiveText(text, handles[0]));
        QVERIFY(text.empty());
        QVERIFY(registry.appendActiveText(text, handles[1]));
        QVERIFY("[" + text + "]" == listWhole(registry));
        QVERIFY(!registry.appendActiveText(text, handles[2]));
    }

    // Open connections through a node named in each way a name may be: the list arrives chunked,
    // each record naming the node whole, written as boost::json writes the list.
    void namedNodeOverLoopback_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("HK 01");
        QTest::newRow("escapes") << QStringLiteral("Node \"quoted\" back\\slash");
        QTest::newRow("CJK and beyond") << QStringLiteral("香港 節點 🚀");
        QTest::newRow("megabyte") << QString::fromStdString(megabyteName("Far node \"quoted\" "));
    }
    void namedNodeOverLoopback()
    {
        QFETCH(QString, name);
        const std::string node = name.toStdString();
        Runner runner;
        Echo echo(runner.io);
        NamedNodeCores cores;
        QVERIFY(cores.start(node));
        std::vector<std::unique_ptr<Client>> tunnels;
        for (int i = 0; i < 3; ++i) {
            tunnels.push_back(std::make_unique<Client>());
            QCOMPARE(socksConnect(*tunnels.back(), cores.core.socksPort(), "127.0.0.1", echo.port()), 0);
        }
        const CoreHarness::HttpReply list = cores.core.call("GET", "/v1/connections/active");
        QCOMPARE(list.status, 200);
        QCOMPARE(list.header("transfer-encoding"), std::string("chunked"));
        const json::value value = json::parse(list.body);
        QCOMPARE(value.as_array().size(), std::size_t(3));
        for (const auto &record : value.as_array())
            QVERIFY(record.at("outbound").as_string() == node);
        QVERIFY(json::serialize(value) == list.body);
    }

    // Fifty open connections through a node with a megabyte name: two readers that stop part way
    // hold the core's memory to a few MB (the whole list is fifty) and leave the control API free.
    void slowReadersOfMegabyteRecords()
    {
        constexpr int kRecords = 50;
        constexpr std::size_t kGrowthBoundKiB = 16 * 1024;
        Runner runner;
        Echo echo(runner.io);
        NamedNodeCores cores;
        const std::string name = megabyteName("Far node ");
        QVERIFY(cores.start(name));
        CoreHarness::Core &core = cores.core;
        std::vector<std::unique_ptr<Client>> tunnels;
        for (int i = 0; i < kRecords; ++i) {
            tunnels.push_back(std::make_unique<Client>());
            QCOMPARE(socksConnect(*tunnels.back(), core.socksPort(), "127.0.0.1", echo.port()), 0);
        }
        // A record names the node twice (outbound, chain): over 100 MB, past the harness's bound.
        const std::string token = core.token();
        const auto readWhole = [&] {
            Client c;
            if (!c.connect(core.apiPort()))
                return HttpResult();
            c.write(get("/v1/connections/active", token));
            return readReply(c);
        };
        const HttpResult whole = readWhole();
        QCOMPARE(whole.status, 200);
        QCOMPARE(json::parse(whole.body).as_array().size(), std::size_t(kRecords));

        const std::size_t before = residentKiB(core.pid());
        auto first = slowReader(core.apiPort(), get("/v1/connections/active", token), 1024 * 1024);
        auto second = slowReader(core.apiPort(), get("/v1/connections/active", token), 1024 * 1024);
        QVERIFY(first && second);
        QCOMPARE(core.call("GET", "/v1/status").status, 200);
        const std::size_t during = residentKiB(core.pid());
        QVERIFY2(during < before + kGrowthBoundKiB,
                 qPrintable(QStringLiteral("%1 KiB before, %2 KiB with two lists part read").arg(before).arg(during)));
        // A reader that goes on reading gets the list whole and as it was.
        first.reset();
        QVERIFY(readWhole().body == whole.body);
    }

    void keptAliveConnectionServesOnAfterTheList()
    {
        Runner runner;
        Echo echo(runner.io);
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                          "loglevel = warn\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        const std::string token = core.token();
        std::vector<std::unique_ptr<Client>> tunnels;
        for (int i = 0; i < 3; ++i) {
            tunnels.push_back(std::make_unique<Client>());
            QCOMPARE(socksConnect(*tunnels.back(), core.socksPort(), "127.0.0.1", echo.port()), 0);
        }

        Client api;
        QVERIFY(api.connect(core.apiPort()));
        // Two requests in one write: the second arrives with the first and must not be lost
        // when the connection changes hands.
        api.write(get("/v1/connections/active", token) + get("/v1/status", token));
        bool chunked = false;
        const HttpResult list = readReply(api, &chunked);
        QCOMPARE(list.status, 200);
        QVERIFY(chunked);
        const auto connections = boost::json::parse(list.body);
        QCOMPARE(connections.as_array().size(), std::size_t(3));
        QCOMPARE(connections.at(0).at("target").as_string(), boost::json::string("127.0.0.1:" + std::to_string(echo.port())));
        const HttpResult status = readReply(api);
        QCOMPARE(status.status, 200);
        QVERIFY(boost::json::parse(status.body).as_object().contains("pid"));

        // Lists and other requests alternate on the same connection.
        for (int round = 0; round < 5; ++round) {
            api.write(get("/v1/connections/active", token));
            QCOMPARE(boost::json::parse(readReply(api).body).as_array().size(), std::size_t(3));
            api.write(get("/v1/traffic", token));
            QCOMPARE(boost::json::parse(readReply(api).body).at("active").to_number<int>(), 3);
        }

        // A list asked with Connection: close ends the connection after the reply.
        api.write(get("/v1/connections/active", token, true));
        const HttpResult last = readReply(api);
        QCOMPARE(last.status, 200);
        QCOMPARE(boost::json::parse(last.body).as_array().size(), std::size_t(3));
        QVERIFY(api.readAll().empty());

        tunnels.clear();
        QTRY_COMPARE_WITH_TIMEOUT(core.call("GET", "/v1/connections/active").body, std::string("[]"), 10000);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreActiveList)
#include "tst_refcoreactivelist.moc"
