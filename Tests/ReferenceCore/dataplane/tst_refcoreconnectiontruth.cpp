// What the running `palvex` tells of its connections: the program of every local client without
// any PROCESS-NAME rule (filled in when found, the route not waiting for it unless such a rule
// must decide), a WARN line for each connection that cannot be opened, live counters in the
// recent records, every byte of short tunnels counted, and its loopback listeners serving only
// their owner (another user's connections refused cheaply, also when the kernel could not be
// asked, silent tunnels closed).
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <boost/json.hpp>

#include <atomic>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace loopback;
using namespace Qt::StringLiterals;
using CoreHarness::descriptorsOf;
using CoreHarness::raiseOwnDescriptors;

namespace {

const QByteArray kListeners = "[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                              "socks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n";

QByteArray coreLog(CoreHarness::Core &core)
{
    QFile f(core.logDir() + u"/core.log"_s);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int warnLinesContaining(CoreHarness::Core &core, const QByteArray &text)
{
    int n = 0;
    for (const QByteArray &line : coreLog(core).split('\n'))
        n += line.contains(" WARN] ") && line.contains(text);
    return n;
}

// The record of `list` (recent or active) whose target is `target`, or null.
const boost::json::object *recordFor(const boost::json::value &list, const std::string &target)
{
    if (!list.is_array())
        return nullptr;
    for (const auto &v : list.as_array())
        if (v.is_object() && v.as_object().contains("target") && v.as_object().at("target").as_string() == target)
            return &v.as_object();
    return nullptr;
}

std::string text(const boost::json::object &o, const char *key)
{
    const auto *v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string("<none>");
}

std::string ownName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
}

// Member `key` of the record for `target` in the list at `path` ("<none>" when it has none,
// "<no record>" when no record has that target).
std::string recordText(CoreHarness::Core &core, const char *path, const std::string &target, const char *key)
{
    const auto list = core.call("GET", path).json();
    const auto *record = recordFor(list, target);
    return record ? text(*record, key) : std::string("<no record>");
}

std::uint16_t closedPort()
{
    Runner r;
    auto a = listen(r.io);
    const auto port = a.local_endpoint().port();
    a.close();
    return port;
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the peer ends the connection within `ms`.
bool endsWithin(int fd, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (deadline.hasExpired() || ::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            return false;
        char buf[4096];
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
}

constexpr uid_t kOtherUid = 65534; // nobody

// Runs `curl` through the core as another user; its exit status.
int curlAs(uid_t uid, const QStringList &arguments)
{
    QProcess p;
    p.start(u"setpriv"_s, QStringList { u"--reuid=%1"_s.arg(uid), u"--regid=%1"_s.arg(uid), u"--clear-groups"_s, u"curl"_s }
                              + arguments);
    if (!p.waitForFinished(20000))
        return -1;
    return p.exitCode();
}

// Whether a request for `url` by `curl` through the core's `listener` ("http" or "socks") fails.
bool curlFails(CoreHarness::Core &core, const QString &listener, const QString &url)
{
    const QStringList proxy = listener == u"http"_s ? QStringList { u"-x"_s, u"http://127.0.0.1:%1"_s.arg(core.httpPort()) }
                                                     : QStringList { u"--socks5"_s, u"127.0.0.1:%1"_s.arg(core.socksPort()) };
    QProcess curl;
    curl.start(u"curl"_s, QStringList { u"-sSf"_s, u"--noproxy"_s, u""_s } + proxy + QStringList { url });
    return curl.waitForFinished(20000) && curl.exitCode() != 0;
}

} // namespace

class TestRefcoreConnectionTruth : public QObject {
    Q_OBJECT

    std::unique_ptr<Runner> runner;

private Q_SLOTS:
    void init() { runner = std::make_unique<Runner>(); }
    void cleanup()
    {
        runner->stop();
        runner.reset();
    }

    // Without any PROCESS-NAME rule, a request through either listener names its program, in the
    // recent records and in the active list.
    void everyClientNamesItsProgram_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::newRow("HTTP") << u"http"_s;
        QTest::newRow("SOCKS5") << u"socks"_s;
    }
    void everyClientNamesItsProgram()
    {
        QFETCH(QString, listener);
        if (QStandardPaths::findExecutable(u"curl"_s).isEmpty())
            QSKIP("curl is not installed");
        Origin origin(runner->io);
        Echo echo(runner->io);
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        QVERIFY(core.start());

        // curl's telnet client through the proxy to the echo, held open until it is ended: the name
        // is found off the connection's loop, and the record gets it when it is known.
        const QStringList proxy = listener == u"http"_s
            ? QStringList { u"-p"_s, u"-x"_s, u"http://127.0.0.1:%1"_s.arg(core.httpPort()) }
            : QStringList { u"--socks5"_s, u"127.0.0.1:%1"_s.arg(core.socksPort()) };
        QProcess curl;
        curl.start(u"curl"_s, QStringList { u"-sS"_s, u"--noproxy"_s, u""_s } + proxy
                                 + QStringList { u"telnet://127.0.0.1:%1"_s.arg(echo.port()) });
        QVERIFY(curl.waitForStarted());
        const std::string target = "127.0.0.1:" + std::to_string(echo.port());
        QTRY_COMPARE(recordText(core, "/v1/connections/active", target, "process"), std::string("curl"));
        curl.kill(); // its telnet session would wait for the echo to end it
        QVERIFY(curl.waitForFinished(20000));
        QCOMPARE(recordText(core, "/v1/connections", target, "process"), std::string("curl"));

        // This test's own tunnel, held open: the active list names this program.
        Client client;
        const std::string echoTarget = "127.0.0.1:" + std::to_string(echo.port());
        if (listener == u"http"_s)
            QCOMPARE(connectTunnel(client, core.httpPort(), echoTarget), 200);
        else
            QCOMPARE(socksConnect(client, core.socksPort(), "127.0.0.1", echo.port()), 0);
        QTRY_COMPARE(recordText(core, "/v1/connections/active", echoTarget, "process"), ownName());
    }

    // A PROCESS-NAME rule decides the route of a program the core has never seen: that route
    // waits for its name. curl is rejected; this test's own tunnel goes on to FINAL.
    void programRulesDecide_data() { everyClientNamesItsProgram_data(); }
    void programRulesDecide()
    {
        QFETCH(QString, listener);
        if (QStandardPaths::findExecutable(u"curl"_s).isEmpty())
            QSKIP("curl is not installed");
        Origin origin(runner->io);
        Echo echo(runner->io);
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                          "socks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nPROCESS-NAME,curl,REJECT\nFINAL,DIRECT\n");
        QVERIFY(core.start());

        const QString url = u"http://127.0.0.1:%1/hello"_s.arg(origin.port());
        QVERIFY(curlFails(core, listener, url));
        QCOMPARE(origin.requests.load(), 0);
        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        QCOMPARE(recordText(core, "/v1/connections", target, "rule"), std::string("PROCESS-NAME,curl"));
        QCOMPARE(recordText(core, "/v1/connections", target, "process"), std::string("curl"));

        Client client;
        const std::string echoTarget = "127.0.0.1:" + std::to_string(echo.port());
        if (listener == u"http"_s)
            QCOMPARE(connectTunnel(client, core.httpPort(), echoTarget), 200);
        else
            QCOMPARE(socksConnect(client, core.socksPort(), "127.0.0.1", echo.port()), 0);
        client.write("ping");
        QCOMPARE(client.readExactly(4), std::string("ping"));
        QCOMPARE(recordText(core, "/v1/connections/active", echoTarget, "rule"), std::string("FINAL"));
        QCOMPARE(recordText(core, "/v1/connections/active", echoTarget, "process"), ownName());
    }

    // A short-lived client refused, by a REJECT rule or an upstream that cannot be reached, ends
    // as soon as it reads the refusal: the refusal waits for its program's name, here looked up
    // 10 ms after the accept, so the record still names it.
    void refusedClientsKeepTheirNames_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::addColumn<bool>("rejected"); // else the target's port is closed
        QTest::newRow("REJECT through HTTP") << u"http"_s << true;
        QTest::newRow("REJECT through SOCKS5") << u"socks"_s << true;
        QTest::newRow("failed connect through HTTP") << u"http"_s << false;
        QTest::newRow("failed connect through SOCKS5") << u"socks"_s << false;
    }
    void refusedClientsKeepTheirNames()
    {
        QFETCH(QString, listener);
        QFETCH(bool, rejected);
        if (QStandardPaths::findExecutable(u"curl"_s).isEmpty())
            QSKIP("curl is not installed");
        Origin origin(runner->io);
        CoreHarness::Core core;
        core.writeProfile(QByteArray("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                                     "socks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,")
                          + (rejected ? "REJECT" : "DIRECT") + "\n");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_PROCESS_NAME_DELAY_MS"_s, u"10"_s);
        QVERIFY(core.start());

        const std::uint16_t port = rejected ? origin.port() : closedPort();
        const QString url = u"http://127.0.0.1:%1/hello"_s.arg(port);
        QVERIFY(curlFails(core, listener, url));
        QCOMPARE(origin.requests.load(), 0);
        const std::string target = "127.0.0.1:" + std::to_string(port);
        QTRY_COMPARE(recordText(core, "/v1/connections", target, "rule"), std::string("FINAL"));
        QTRY_COMPARE(recordText(core, "/v1/connections", target, "process"), std::string("curl"));
    }

    // Without a PROCESS-NAME rule the route never waits for the name: with names held back the
    // tunnel carries its bytes and its record has no program yet. Once the name is found, the
    // active list, the recent records and the event stream carry it: the whole record again
    // under the same id, as a conn_open while the connection is open, as a conn_close once it
    // has closed (closed here by the core, so the client's socket is still there to be found).
    // A closed connection's conn_close waits a while for a name still looked up: found within
    // that wait, the close itself carries it.
    void nameArrivesAfterTheRecord_data()
    {
        QTest::addColumn<bool>("closedFirst");
        QTest::addColumn<int>("closeWaitMs");
        QTest::newRow("while open") << false << -1;
        QTest::newRow("after its close") << true << 0;
        QTest::newRow("while its close waits") << true << 60000;
    }
    void nameArrivesAfterTheRecord()
    {
        QFETCH(bool, closedFirst);
        QFETCH(int, closeWaitMs);
        Echo echo(runner->io);
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        const QString gate = core.home().path() + u"/names-gate"_s;
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_PROCESS_NAME_GATE"_s, gate);
        if (closeWaitMs >= 0)
            core.setEnv(u"PALVEX_TEST_CLOSE_NAME_WAIT_MS"_s, QString::number(closeWaitMs));
        QVERIFY(core.start());

        const std::string named = "\"process\":\"" + ownName() + "\"";
        std::atomic<bool> streaming { false };
        std::atomic<bool> closeTold { false };
        std::string stream;
        std::thread events([&] {
            CoreHarness::HttpRequest r;
            r.target = "/v1/events";
            r.token = core.token();
            stream = CoreHarness::readStream(core.apiPort(), r, std::chrono::seconds(60), [&](const std::string &body) {
                if (body.find("event stream client connected") != std::string::npos)
                    streaming = true;
                if (body.find("event: conn_close") != std::string::npos)
                    closeTold = true;
                return body.find(named) != std::string::npos;
            }).body;
        });
        QTRY_VERIFY(streaming.load());

        Client client;
        const std::string target = "127.0.0.1:" + std::to_string(echo.port());
        QCOMPARE(connectTunnel(client, core.httpPort(), target), 200);
        client.write("ping");
        QCOMPARE(client.readExactly(4), std::string("ping"));
        QCOMPARE(recordText(core, "/v1/connections/active", target, "process"), std::string("<none>"));
        QCOMPARE(recordText(core, "/v1/connections", target, "process"), std::string("<none>"));
        if (closedFirst) {
            QCOMPARE(core.call("DELETE", "/v1/connections").status, 204);
            QTRY_COMPARE(recordText(core, "/v1/connections/active", target, "process"), std::string("<no record>"));
            if (closeWaitMs == 0)
                QTRY_VERIFY(closeTold.load()); // told without the name: the wait is over
            else
                QVERIFY(!closeTold.load()); // held for the name
        }

        QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
        QTRY_COMPARE(recordText(core, "/v1/connections", target, "process"), ownName());
        if (!closedFirst)
            QCOMPARE(recordText(core, "/v1/connections/active", target, "process"), ownName());
        events.join();
        // The stream's events for the tunnel, in order: the first without the program, the last
        // with it, all of one id; no conn_open follows a conn_close.
        std::vector<std::pair<std::string, boost::json::object>> told;
        for (auto at = stream.find("event: conn_"); at != std::string::npos; at = stream.find("event: conn_", at + 1)) {
            const auto nameEnd = stream.find('\n', at);
            const std::string name = stream.substr(at + 7, nameEnd - at - 7);
            const auto start = stream.find("data: ", nameEnd) + 6;
            const auto value = boost::json::parse(stream.substr(start, stream.find('\n', start) - start));
            if (text(value.as_object(), "target") == target)
                told.emplace_back(name, value.as_object());
        }
        std::vector<std::string> names;
        for (const auto &[name, record] : told)
            names.push_back(name);
        const std::vector<std::string> expected = !closedFirst      ? std::vector<std::string> { "conn_open", "conn_open" }
                                                  : closeWaitMs == 0 ? std::vector<std::string> { "conn_open", "conn_close", "conn_close" }
                                                                     : std::vector<std::string> { "conn_open", "conn_close" };
        QCOMPARE(names, expected);
        for (const auto &[name, record] : told)
            QCOMPARE(record.at("id"), told.front().second.at("id"));
        QCOMPARE(text(told.front().second, "process"), std::string("<none>"));
        QCOMPARE(text(told.back().second, "process"), ownName());
        if (closedFirst && closeWaitMs == 0)
            QCOMPARE(text(told[1].second, "process"), std::string("<none>"));
    }

    // A connection that cannot be opened writes one WARN line naming target, policy, outbound and
    // reason; a second failure to the same target within the minute writes none.
    void failuresAreWarned()
    {
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        QVERIFY(core.start());

        const auto refused = closedPort();
        const std::string refusedTarget = "127.0.0.1:" + std::to_string(refused);
        for (int i = 0; i < 2; ++i) {
            Client c;
            QCOMPARE(connectTunnel(c, core.httpPort(), refusedTarget), 502);
        }
        for (int i = 0; i < 2; ++i) {
            Client c;
            QCOMPARE(socksConnect(c, core.socksPort(), "no-such-host.invalid", 80), 4);
        }
        const QByteArray refusedLine = "connection to " + QByteArray::fromStdString(refusedTarget) + " failed (policy DIRECT, via DIRECT): ";
        QTRY_COMPARE(warnLinesContaining(core, refusedLine), 1);
        QVERIFY(warnLinesContaining(core, refusedLine + "127.0.0.1:" + QByteArray::number(refused) + ": connection refused") == 1);
        QTRY_COMPARE(warnLinesContaining(core, "connection to no-such-host.invalid:80 failed (policy DIRECT, via DIRECT): "), 1);
        QCOMPARE(warnLinesContaining(core, "failed to lookup host no-such-host.invalid"), 1);
    }

    // While a download runs, its recent record carries the same counters as its active one
    // (taken while the client pauses, so the bytes in flight stay put).
    void recentRecordsCarryLiveCounters()
    {
        Origin origin(runner->io);
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        QVERIFY(core.start());

        Client client;
        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        QCOMPARE(connectTunnel(client, core.httpPort(), target), 200);
        client.write("GET /bytes/" + std::to_string(256 * 1024 * 1024) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        for (int step = 0; step < 4; ++step) {
            QCOMPARE(client.readExactly(8 * 1024 * 1024).size(), std::size_t(8 * 1024 * 1024));
            QTest::qWait(100); // the relay fills the socket buffers and waits
            const auto active = core.call("GET", "/v1/connections/active").json();
            const auto recent = core.call("GET", "/v1/connections").json();
            const auto *a = recordFor(active, target);
            const auto *r = recordFor(recent, target);
            QVERIFY(a && r);
            const double activeDown = double(a->at("down").to_number<std::uint64_t>());
            const double recentDown = double(r->at("down").to_number<std::uint64_t>());
            QVERIFY2(activeDown >= 8.0 * 1024 * 1024 * (step + 1), QByteArray::number(activeDown).constData());
            QVERIFY2(std::abs(recentDown - activeDown) <= activeDown * 0.1,
                     QByteArray(QByteArray::number(recentDown) + " against " + QByteArray::number(activeDown)).constData());
        }
    }

    // 1,000 tunnels of 5 bytes each way, 20 at a time: once every one has closed, the totals hold
    // every byte, through both listeners.
    void everyByteOfShortTunnelsCounted_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::newRow("HTTP") << u"http"_s;
        QTest::newRow("SOCKS5") << u"socks"_s;
    }
    void everyByteOfShortTunnelsCounted()
    {
        QFETCH(QString, listener);
        Echo echo(runner->io);
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        QVERIFY(core.start());

        constexpr int kTunnels = 1000, kAtOnce = 20;
        std::atomic<int> done { 0 }, wrong { 0 };
        std::vector<std::thread> workers;
        for (int w = 0; w < kAtOnce; ++w)
            workers.emplace_back([&, w] {
                for (int i = w; i < kTunnels; i += kAtOnce) {
                    Client c;
                    const bool open = listener == u"http"_s
                        ? connectTunnel(c, core.httpPort(), "127.0.0.1:" + std::to_string(echo.port())) == 200
                        : socksConnect(c, core.socksPort(), "127.0.0.1", echo.port()) == 0;
                    if (!open) {
                        ++wrong;
                        continue;
                    }
                    c.write("hello");
                    if (c.readExactly(5) != "hello")
                        ++wrong;
                    boost::system::error_code ignored;
                    c.socket.shutdown(tcp::socket::shutdown_send, ignored);
                    c.readAll(); // until the core closes its end
                    ++done;
                }
            });
        // The event loop reads the core's output meanwhile: a full pipe would stall its log.
        QTRY_COMPARE_WITH_TIMEOUT(done.load() + wrong.load(), kTunnels, 60000);
        for (auto &t : workers)
            t.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(done.load(), kTunnels);
        // Every client has read the core's end of its tunnel: the bytes are counted already,
        // whether or not the records have closed yet.
        const auto seen = core.call("GET", "/v1/traffic").json();
        QVERIFY2(seen.is_object(), boost::json::serialize(seen).c_str());
        QCOMPARE(seen.at("up").to_number<std::uint64_t>(), std::uint64_t(5 * kTunnels));
        QCOMPARE(seen.at("down").to_number<std::uint64_t>(), std::uint64_t(5 * kTunnels));
        auto openCount = [&core] {
            const auto traffic = core.call("GET", "/v1/traffic").json();
            return traffic.is_object() ? traffic.at("active").to_number<int>() : -1;
        };
        QTRY_COMPARE(openCount(), 0);
        const auto traffic = core.call("GET", "/v1/traffic").json();
        QVERIFY2(traffic.is_object(), boost::json::serialize(traffic).c_str());
        QCOMPARE(traffic.at("up").to_number<std::uint64_t>(), std::uint64_t(5 * kTunnels));
        QCOMPARE(traffic.at("down").to_number<std::uint64_t>(), std::uint64_t(5 * kTunnels));
    }

    // Another user's requests to the owner's listeners are refused, one WARN line per user; the
    // owner's are answered while that user opens 5,000 connections, and the core holds none of
    // them.
    void listenersServeTheirOwner()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        if (QStandardPaths::findExecutable(u"curl"_s).isEmpty() || QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
            QSKIP("curl and setpriv are needed");
        constexpr int kFlood = 5000;
        if (!raiseOwnDescriptors(kFlood + 1024))
            QSKIP("this test needs 6,024 descriptors");
        Origin origin(runner->io);
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        QVERIFY(core.start());
        const QString url = u"http://127.0.0.1:%1/hello"_s.arg(origin.port());
        const QStringList viaHttp { u"-sS"_s, u"--noproxy"_s, u""_s, u"-x"_s, u"http://127.0.0.1:%1"_s.arg(core.httpPort()), url };
        const QStringList viaSocks { u"-sS"_s, u"--noproxy"_s, u""_s, u"--socks5"_s, u"127.0.0.1:%1"_s.arg(core.socksPort()), url };

        QVERIFY(curlAs(kOtherUid, viaHttp) != 0);
        QVERIFY(curlAs(kOtherUid, viaSocks) != 0);
        QCOMPARE(origin.requests.load(), 0);
        QTRY_COMPARE(warnLinesContaining(core, "refused a proxy connection from uid 65534"), 1);
        QCOMPARE(curlAs(0, viaHttp), 0);
        QCOMPARE(origin.requests.load(), 1);

        // The flood: a child as the other user connects kFlood times and holds every socket.
        const int baseline = descriptorsOf(core.pid());
        int ready[2];
        int release[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
        const quint16 httpPort = core.httpPort();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
                ::_exit(2);
            int opened = 0;
            for (int i = 0; i < kFlood; ++i)
                opened += connectTo(httpPort) >= 0;
            const char byte = opened == kFlood ? 'y' : 'n';
            (void)::write(ready[1], &byte, 1);
            char wait;
            (void)::read(release[0], &wait, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The owner is answered during the flood.
        QCOMPARE(curlAs(0, viaSocks), 0);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        QCOMPARE(byte, 'y');
        QCOMPARE(curlAs(0, viaHttp), 0);
        QCOMPARE(curlAs(0, viaSocks), 0);
        QVERIFY2(descriptorsOf(core.pid()) < baseline + 64, QByteArray::number(descriptorsOf(core.pid())).constData());
        ::close(release[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QCOMPARE(warnLinesContaining(core, "refused a proxy connection from uid 65534"), 1);
        QCOMPARE(origin.requests.load(), 4);
    }

    // A question about a peer that fails is asked once more on a fresh netlink socket; a peer
    // whose user is still unknown is refused with the listener's WARN line. The check never
    // falls open, and the owner is served again as soon as the kernel answers.
    void failedLookupsRefuse_data()
    {
        QTest::addColumn<int>("failing"); // sends to the kernel that fail, from the first peer on
        QTest::addColumn<QByteArray>("warning");
        QTest::addColumn<bool>("ownerServed");
        QTest::newRow("one send fails: asked again") << 1 << QByteArray("refused a proxy connection from uid 65534") << true;
        QTest::newRow("both sends fail") << 2 << QByteArray("refused a proxy connection whose user is unknown") << true;
        QTest::newRow("every send fails") << 1000000 << QByteArray("refused a proxy connection whose user is unknown") << false;
    }
    void failedLookupsRefuse()
    {
        QFETCH(int, failing);
        QFETCH(QByteArray, warning);
        QFETCH(bool, ownerServed);
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        if (QStandardPaths::findExecutable(u"curl"_s).isEmpty() || QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
            QSKIP("curl and setpriv are needed");
        Origin origin(runner->io);
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_SOCK_DIAG_FAIL"_s, QString::number(failing));
        QVERIFY(core.start());
        const QString url = u"http://127.0.0.1:%1/hello"_s.arg(origin.port());
        const QStringList viaHttp { u"-sS"_s, u"--noproxy"_s, u""_s, u"-x"_s, u"http://127.0.0.1:%1"_s.arg(core.httpPort()), url };
        const QStringList viaSocks { u"-sS"_s, u"--noproxy"_s, u""_s, u"--socks5"_s, u"127.0.0.1:%1"_s.arg(core.socksPort()), url };

        QVERIFY(curlAs(kOtherUid, viaHttp) != 0);
        QCOMPARE(origin.requests.load(), 0);
        QTRY_COMPARE(warnLinesContaining(core, warning), 1);
        QCOMPARE(curlAs(0, viaSocks) == 0, ownerServed);
        QCOMPARE(origin.requests.load(), ownerServed ? 1 : 0);
        // The other user stays refused, by its uid once the kernel answers.
        QVERIFY(curlAs(kOtherUid, viaSocks) != 0);
        QCOMPARE(origin.requests.load(), ownerServed ? 1 : 0);
        if (ownerServed)
            QTRY_COMPARE(warnLinesContaining(core, "refused a proxy connection from uid 65534"), 1);
    }

    // A refusal waits for its client's program only while the lookup runs: once the lookup has
    // finished, the refusal goes at once. The wait is stretched to a minute here, so a refusal
    // held to its bound would not come within the client's 20 s.
    void refusalAfterTheLookupGoesAtOnce()
    {
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,REJECT\n");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_REFUSAL_NAME_WAIT_MS"_s, u"60000"_s);
        QVERIFY(core.start());
        const quint16 socks = core.socksPort();
        constexpr int kClients = 3;
        std::vector<std::string> targets;
        for (int i = 0; i < kClients; ++i) {
            const std::uint16_t port = std::uint16_t(9 + i); // never connected to: the rule refuses
            targets.push_back("127.0.0.1:" + std::to_string(port));
            const pid_t child = ::fork();
            if (child == 0) { // system calls only
                const int fd = connectTo(socks);
                if (fd < 0)
                    ::_exit(2);
                ::usleep(200 * 1000); // the lookup begun at the accept is over, as a rule, before the request
                const unsigned char request[13] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(port >> 8), std::uint8_t(port & 0xFF)};
                if (::write(fd, request, sizeof request) != ssize_t(sizeof request))
                    ::_exit(3);
                unsigned char reply[4];
                std::size_t got = 0;
                while (got < sizeof reply) {
                    pollfd p { fd, POLLIN, 0 };
                    if (::poll(&p, 1, 20000) <= 0)
                        ::_exit(4); // no refusal within 20 s
                    const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
                    if (n <= 0)
                        ::_exit(5);
                    got += std::size_t(n);
                }
                ::_exit(reply[3] == 2 ? 0 : 6); // "not allowed by ruleset"
            }
            QVERIFY(child > 0);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        for (const std::string &target : targets)
            QTRY_COMPARE(recordText(core, "/v1/connections", target, "process"), ownName());
    }

    // A tunnel silent both ways closes after the (shortened) limit; one that keeps talking stays.
    void silentTunnelsClose()
    {
        Echo echo(runner->io);
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_SILENT_TUNNEL_MS"_s, u"400"_s);
        QVERIFY(core.start());

        Client silent, talking;
        const std::string target = "127.0.0.1:" + std::to_string(echo.port());
        QCOMPARE(connectTunnel(silent, core.httpPort(), target), 200);
        QCOMPARE(socksConnect(talking, core.socksPort(), "127.0.0.1", echo.port()), 0);
        QElapsedTimer clock;
        clock.start();
        // Talking every 100 ms for 1.2 s, three limits' worth.
        while (clock.elapsed() < 1200) {
            talking.write("x");
            QCOMPARE(talking.readExactly(1), std::string("x"));
            QTest::qWait(100);
        }
        QVERIFY(endsWithin(silent.socket.native_handle(), 5000));
        QVERIFY(!endsWithin(talking.socket.native_handle(), 0));
        QTRY_COMPARE(warnLinesContaining(core, "closed: silent both ways"), 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreConnectionTruth)
#include "tst_refcoreconnectiontruth.moc"
