// The running `palvex` against what the application relies on, where the core once said one thing
// in one place and another elsewhere: group-test lines of the API and of `probe-group`, the
// load-balance choice in policies and routes, the keep-alive schedule of the event stream, the
// profile's name servers for connecting, and the usage line.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <random>

using namespace loopback;
using namespace Qt::StringLiterals;
namespace json = boost::json;
using CoreHarness::HttpReply;
using CoreHarness::HttpRequest;

namespace {

// Splits NDJSON text at each '\n', skips empty lines and parses the rest, so "a\n\nb" yields two
// objects. A line that is not valid JSON, or is not an object, throws from parse or as_object
// instead of being skipped.
std::vector<json::object> ndjsonLines(const std::string &text)
{
    std::vector<json::object> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // When no newline remains, the length npos takes the rest of the text, so a last line
        // without a trailing '\n' is still parsed.
        const auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty())
            lines.push_back(json::parse(line).as_object());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// The proxies point at a closed port: routing decides before connecting, which is what these
// tests look at.
const QByteArray kProfile = "[General]\n"
                            "api-listen = 127.0.0.1:@API@\n"
                            "http-listen = 127.0.0.1:@HTTP@\n"
                            "socks5-listen = 127.0.0.1:@SOCKS@\n"
                            "[Proxy]\n"
                            "A = http, 127.0.0.1, 9\n"
                            "B = http, 127.0.0.1, 9\n"
                            "C = http, 127.0.0.1, 9\n"
                            "[Proxy Group]\n"
                            "Empty = select\n"
                            "Spread = load-balance, A, B, C\n"
                            "[Rule]\n"
                            "DOMAIN-SUFFIX,spread.test,Spread\n"
                            "FINAL,DIRECT\n";

std::string outboundOfLastConnection(CoreHarness::Core &core)
{
    const auto recent = core.call("GET", "/v1/connections").json();
    if (!recent.is_array() || recent.as_array().empty())
        return "<none>";
    return std::string(recent.as_array().back().at("outbound").as_string());
}

} // namespace

class TestRefcoreConformance : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreHarness::Core> core;

private Q_SLOTS:
    // Qt runs init before each test function, so every test gets a fresh core started from
    // kProfile. The @API@, @HTTP@ and @SOCKS@ ports are filled in by the harness.
    void init()
    {
        core = std::make_unique<CoreHarness::Core>();
        core->writeProfile(kProfile);
        QVERIFY(core->start());
    }

    void cleanup()
    {
        // The core must have exited before it is reset. Otherwise the next test's init could start
        // a core while this one still holds its listeners.
        core->signal(SIGTERM);
        QVERIFY(core->waitExit(5000));
        core.reset();
    }

    // Both group-test streams end with the same `complete` line, and its `selected` is what
    // the policies report for the group.
    void emptyGroupCompletesAlikeInApiAndCli()
    {
        HttpRequest req;
        req.method = "POST";
        // stream=1 and the ndjson Accept header ask for the line-by-line form. The empty predicate
        // passed to readStream gives no early stop, so the reply is read until the stream ends or
        // 10 s pass.
        req.target = "/v1/policies/Empty/test?stream=1";
        req.token = core->token();
        req.headers.emplace_back("Accept", "application/x-ndjson");
        const HttpReply api = CoreHarness::readStream(core->apiPort(), req, std::chrono::seconds(10), {});
        QCOMPARE(api.status, 200);
        const auto apiLines = ndjsonLines(api.body);

        QProcess cli;
        // The CLI reads the same profile file as the running core. Any stderr output fails the
        // test, so warnings count as a difference too.
        cli.start(TestSupport::referenceCorePath(), {u"probe-group"_s, core->profilePath(), u"Empty"_s, u"--stream"_s});
        QVERIFY(cli.waitForFinished(15000));
        QCOMPARE(cli.readAllStandardError(), QByteArray());
        const auto cliLines = ndjsonLines(cli.readAllStandardOutput().toStdString());

        // A select group with no members has nothing to probe, so each stream must hold exactly
        // one line: the complete line.
        QCOMPARE(apiLines.size(), std::size_t(1));
        QCOMPARE(cliLines.size(), std::size_t(1));
        // Comparing serialized text also compares key order, so both streams must build the line
        // with the same members in the same order.
        QCOMPARE(json::serialize(cliLines[0]), json::serialize(apiLines[0]));
        QCOMPARE(apiLines[0].at("kind"), "complete");
        QVERIFY(apiLines[0].at("results").as_array().empty());
        QCOMPARE(std::string(apiLines[0].at("selected").as_string()), CoreHarness::selectedOf(*core, "Empty"));
    }

    // Policies report the option the last connection used; a route question names the option
    // the next connection will use, and asking it twice changes nothing.
    void loadBalanceReportsAndPredictsHonestly()
    {
        // Before any connection has used the group, policies report A, the first member listed in
        // kProfile.
        QCOMPARE(CoreHarness::selectedOf(*core, "Spread"), std::string("A"));
        std::vector<std::string> used;
        for (int round = 0; round < 4; ++round) {
            // The route is asked twice before the request is sent. Equal answers show that asking
            // does not advance the rotation.
            const auto first = core->call("GET", "/v1/route?target=www.spread.test%3A80").json();
            const auto second = core->call("GET", "/v1/route?target=www.spread.test%3A80").json();
            QCOMPARE(second.at("outbound"), first.at("outbound"));
            const std::string predicted(first.at("outbound").as_string());

            // A, B and C point at port 9, so the request itself fails. The connection is still
            // recorded with the outbound that routing picked.
            proxiedGet(core->httpPort(), "http://www.spread.test/", "www.spread.test");
            // The record can appear after the proxied reply, so the count is polled until it
            // reaches round + 1. This makes the last entry this round's connection.
            QTRY_COMPARE_WITH_TIMEOUT(core->call("GET", "/v1/connections").json().as_array().size(), std::size_t(round + 1), 5000);
            const std::string outbound = outboundOfLastConnection(*core);
            QCOMPARE(outbound, predicted);
            QCOMPARE(CoreHarness::selectedOf(*core, "Spread"), outbound);
            used.push_back(outbound);
        }
        // Four rounds over three members show the rotation wrapping back: A, B, C, then A again.
        QCOMPARE(used, (std::vector<std::string> { "A", "B", "C", "A" }));
    }

    // Traffic events every second must not put the keep-alive comment off: one comes at least
    // every 15 s besides them.
    void keepAliveBesideTrafficEvents()
    {
        HttpRequest req;
        req.target = "/v1/events";
        req.token = core->token();
        req.headers.emplace_back("Accept", "text/event-stream");
        auto keepAlives = [](const std::string &body) {
            std::size_t count = 0;
            // Restarting the search at at + 1 counts every occurrence. Each keep-alive is a full
            // comment line ending in a blank line.
            for (std::size_t at = body.find(": keep-alive\n\n"); at != std::string::npos; at = body.find(": keep-alive\n\n", at + 1))
                ++count;
            return count;
        };
        // Bounded far above the interval: a stream without its keep-alive runs into the bound.
        const HttpReply r = CoreHarness::readStream(core->apiPort(), req, std::chrono::seconds(40),
                                                    [&](const std::string &body) { return keepAlives(body) >= 2; });
        QCOMPARE(r.status, 200);
        // The predicate stops reading at the second keep-alive, so exactly two are expected. More
        // would mean the stop came late, and fewer means the 40 s bound ran out.
        QCOMPARE(keepAlives(r.body), std::size_t(2));
        // Only traffic events before the second keep-alive are counted. The keep-alives must
        // therefore keep their schedule while traffic events flow, not only once they stop.
        const auto second = r.body.rfind(": keep-alive\n\n");
        std::size_t trafficBefore = 0;
        for (std::size_t at = r.body.find("event: traffic\n"); at != std::string::npos && at < second;
             at = r.body.find("event: traffic\n", at + 1))
            ++trafficBefore;
        QVERIFY2(trafficBefore >= 5, qPrintable(u"%1 traffic events before the keep-alive"_s.arg(trafficBefore)));
    }

    // The usage line names every command, and each command it names is served by the core.
    void usageListsEveryCommand()
    {
        QProcess bare;
        bare.start(TestSupport::referenceCorePath(), {});
        QVERIFY(bare.waitForFinished(5000));
        // With no arguments the core exits with status 2. It writes nothing to stdout and a single
        // newline-terminated line to stderr.
        QCOMPARE(bare.exitCode(), 2);
        QCOMPARE(bare.readAllStandardOutput(), QByteArray());
        const QString usage = QString::fromUtf8(bare.readAllStandardError());
        QCOMPARE(usage.count(u'\n'), 1);
        QVERIFY2(usage.startsWith(u"usage: palvex <command>"_s), qPrintable(usage));
        // Captures everything after "commands: " up to the ")" that ends the line. Each ";
        // "-separated entry then contributes its first word, so an entry "run <profile>" gives
        // "run".
        const auto listed = QRegularExpression(u"commands: (.*)\\)\\n$"_s).match(usage);
        QVERIFY2(listed.hasMatch(), qPrintable(usage));
        QStringList names;
        for (const QString &entry : listed.captured(1).split(u"; "_s))
            names << entry.section(u' ', 0, 0);
        QCOMPARE(names, (QStringList { u"run"_s, u"check"_s, u"probe"_s, u"probe-group"_s, u"convert"_s, u"catalog"_s,
                                        u"ip-info"_s, u"import-profile"_s, u"diag"_s }));

        // Each listed command given no further arguments must fail with status 2 and its own usage
        // line. That shows the core serves every name the usage lists.
        for (const QString &name : names) {
            QProcess command;
            command.start(TestSupport::referenceCorePath(), {name});
            QVERIFY(command.waitForFinished(5000));
            QCOMPARE(command.exitCode(), 2);
            const QString own = QString::fromUtf8(command.readAllStandardError());
            QVERIFY2(own.startsWith(u"usage: palvex "_s + name + u' '), qPrintable(own));
        }
        QProcess unknown;
        unknown.start(TestSupport::referenceCorePath(), {u"no-such-command"_s});
        QVERIFY(unknown.waitForFinished(5000));
        QCOMPARE(unknown.exitCode(), 2);
        // An unknown command gets exactly the bare usage line, byte for byte.
        QCOMPARE(QString::fromUtf8(unknown.readAllStandardError()), usage);
    }
};

// The profile's dns-server answers the names the core connects to, not only those its IP rules
// look up. The name server listens on port 53 of a loopback address of its own.
class TestRefcoreNameServers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectionsResolveThroughTheProfileServers()
    {
        Runner runner;
        Origin origin(runner.io);
        std::mt19937 random(std::random_device {}());
        const std::string address = "127.53." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
        std::unique_ptr<FakeNameServer> server;
        try {
            // Binding port 53 can fail, for example without the privilege for low ports. The
            // thrown system_error turns into a skip, not a failure.
            server = std::make_unique<FakeNameServer>(runner.io, address, 53, asio::ip::make_address_v4("127.0.0.1"));
        } catch (const boost::system::system_error &e) {
            QSKIP(qPrintable(u"cannot serve DNS on %1:53 (%2)"_s.arg(QString::fromStdString(address), QString::fromUtf8(e.what()))));
        }

        CoreHarness::Core core;
        // The only rule is FINAL,DIRECT, so the core itself must resolve each name it connects to.
        // No IP rule triggers a lookup here.
        core.writeProfile(QByteArray::fromStdString("[General]\n"
                                                    "api-listen = 127.0.0.1:@API@\n"
                                                    "http-listen = 127.0.0.1:@HTTP@\n"
                                                    "socks5-listen = 127.0.0.1:@SOCKS@\n"
                                                    "dns-server = " + address + "\n"
                                                    "[Rule]\n"
                                                    "FINAL,DIRECT\n"));
        QVERIFY(core.start());
        const std::string authority = "only-our-server.test:" + std::to_string(origin.port());
        // The request reaches the origin and returns "hello-origin" only if the core resolved this
        // .test name, which only the profile's server is asked for.
        const auto viaHttp = proxiedGet(core.httpPort(), "http://" + authority + "/hello", authority);
        QVERIFY2(viaHttp.status == 200, viaHttp.raw.c_str());
        QCOMPARE(viaHttp.body, std::string("hello-origin"));
        Client socks;
        QCOMPARE(socksConnect(socks, core.socksPort(), "also-ours.test", origin.port()), 0);
        socks.write("GET /hello HTTP/1.1\r\nHost: also-ours.test\r\n\r\n");
        QCOMPARE(parseResponse(socks.readAll()).body, std::string("hello-origin"));
        // At least one question per name, HTTP and SOCKS5, must have reached the fake server.
        QVERIFY(server->questions >= 2);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
        // The runner stops only after the core has exited, so the origin and the name server
        // outlive every connection the core still held.
        runner.stop();
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Both test classes run in turn with the same arguments. ORing their results makes the exit
    // status nonzero if either class reports a failure.
    int status = 0;
    {
        // Each test object lives in its own block, so the first is destroyed before the second
        // runs.
        TestRefcoreConformance conformance;
        status |= QTest::qExec(&conformance, argc, argv);
    }
    {
        TestRefcoreNameServers nameServers;
        status |= QTest::qExec(&nameServers, argc, argv);
    }
    return status;
}

#include "tst_refcoreconformance.moc"
