// The control API client against the real reference core over loopback HTTP: the token the core
// writes, every endpoint family, refusals with the core's own texts, the event stream and the
// streamed group test.
#include "CoreHarness.h"
#include "ScriptedHttpServer.h"
#include "TaskOutcome.h"
#include "TestSupport.h"

#include "api/APIClient.h"
#include "api/LogEvent.h"
#include "api/WireDecoding.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Equals the id written into fixture(), 18446744073709551615, which is 2^64 - 1. The id has to
// survive JSON decoding and the DELETE path without losing precision.
constexpr quint64 fixtureConnection = std::numeric_limits<quint64>::max();

// The core loads this document through PALVEX_TEST_FIXTURE. It holds one active connection with
// the largest id, plus traffic of up 5 and down 6, which liveFigures checks.
QByteArray fixture()
{
    return R"({"active":[{"id":18446744073709551615,"start_ms":1735787045000,"network":"tcp","target":"example.com:443",)"
           R"("src":"127.0.0.1:50000","rule":"FINAL","policy":"Proxy","chain":["Proxy"],"outbound":"DIRECT",)"
           R"("up":1,"down":2,"rate_up":0,"rate_down":0}],"recent":[],"dns":[],"traffic":{"up":5,"down":6}})";
}

} // namespace

// Each private slot is a test that QTest runs in declaration order, and all of them share one core
// started in initTestCase. State carries from slot to slot: selections, mode, profile and the
// closed fixture connection. For that reason shutdownEndsTheCore has to stay the last slot.
class TestAPICore : public QObject {
    Q_OBJECT

private:
    // Owns the core process. It is reset in cleanupTestCase.
    std::unique_ptr<CoreHarness::Core> m_core;
    // Optional because APIClient::make returns one. Slots copy it to change the token directory
    // without touching the shared client.
    std::optional<APIClient> m_client;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void statusOfTheStartedCore();
    void tokenIsRequired();
    void policiesAndSelection();
    void refusalsCarryTheCoresText_data();
    void refusalsCarryTheCoresText();
    void modeAndGlobalRoute();
    void liveFigures();
    void closeFixtureConnectionWithLargestId();
    void nodeTests();
    void routeAndDiagnostics();
    void profileSwitchAndReload();
    void eventStreamDelivers();
    void eventStreamNeedsTheToken();
    void groupTestStreams();
    void connectionEventsThroughTheProxyListener();
    void megabyteNodeKeepsTheStream();
    void probeGroupCommand_data();
    void probeGroupCommand();
    void shutdownEndsTheCore();
};

void TestAPICore::initTestCase()
{
    // The reference core binary must already be built. Otherwise every later slot would fail for
    // an unrelated reason.
    QVERIFY2(QFileInfo(TestSupport::referenceCorePath()).isExecutable(), "build the palvex target first");
    m_core = std::make_unique<CoreHarness::Core>();
    m_core->writeProfile(CoreHarness::standardProfile());
    const QString probe = m_core->home().path() + u"/probe.json"_s;
    // This probe file drives the node results. HK gives latency 12, and "JP 01" gives error
    // "boom". nodeTests reads these back.
    TestSupport::writeFile(
        probe, R"({"HK":{"latency_ms":12,"delay_ms":30},"JP 01":{"error":"boom","delay_ms":60}})");
    const QString fixtureFile = m_core->home().path() + u"/fixture.json"_s;
    TestSupport::writeFile(fixtureFile, fixture());
    const QString ipinfo = m_core->home().path() + u"/ipinfo.json"_s;
    // The public IP answer for family "4" that liveFigures expects.
    TestSupport::writeFile(ipinfo, R"({"4":{"ip":"203.0.113.7","policy":"DIRECT","provider":"fixture"}})");
    // The hook variables go into the core's environment, so they must be set before start()
    // launches it.
    m_core->setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
    m_core->setEnv(u"PALVEX_TEST_PROBE"_s, probe);
    m_core->setEnv(u"PALVEX_TEST_FIXTURE"_s, fixtureFile);
    m_core->setEnv(u"PALVEX_TEST_IPINFO"_s, ipinfo);
    // On failure the message carries both of the core's output streams.
    QVERIFY2(m_core->start(), QByteArray(m_core->stdoutText() + m_core->stderrText()).constData());
    // The client finds the token where the core wrote it: $XDG_DATA_HOME/Palvex of this home.
    m_client = APIClient::make(m_core->apiPort());
    QVERIFY(m_client);
    // Shows that the client's own derivation of the token path lands on the file the core wrote.
    QCOMPARE(m_client->tokenFilePath(), m_core->tokenPath());
}

void TestAPICore::cleanupTestCase()
{
    m_core.reset();
}

// The core runs as this test's child, so its pid matches the harness pid and its uid matches this
// process's effective uid.
void TestAPICore::statusOfTheStartedCore()
{
    const Outcome<CoreStatus> status = runTask(m_client->status());
    QVERIFY2(status.value, qPrintable(errorMessage(status.error)));
    QCOMPARE(status.value->pid, qint32(m_core->pid()));
    QCOMPARE(status.value->uid, quint32(::geteuid()));
    QCOMPARE(status.value->enhancedMode, false);
    QCOMPARE(status.value->config, m_core->profilePath());
}

void TestAPICore::tokenIsRequired()
{
    QTemporaryDir empty;
    // The copy keeps the port and changes only where the token is read. An empty directory means
    // no token is sent, and the core answers 401 with its own text.
    APIClient withoutToken = *m_client;
    withoutToken.tokenDirectory = empty.path();
    QCOMPARE(runTask(withoutToken.status()).errorAs<APIError>(),
        std::optional(APIError { u"invalid API token"_s, 401 }));

    // A token file written by hand with a line break still works.
    QTemporaryDir edited;
    APIClient withEditedToken = *m_client;
    withEditedToken.tokenDirectory = edited.path();
    TestSupport::writeFile(
        withEditedToken.tokenFilePath(), QByteArray::fromStdString(m_core->token()) + "\n");
    // The token the core wrote, with a trailing newline added, must still authenticate.
    QVERIFY(runTask(withEditedToken.status()).value);
}

// A selection is made and then read back through the policies listing. This proves that the write
// and the read agree.
void TestAPICore::policiesAndSelection()
{
    QVERIFY(runTask(m_client->select(u"Proxy / HK"_s, u"DIRECT"_s)).value);
    const Outcome<QList<PolicyGroup>> policies = runTask(m_client->policies());
    QVERIFY2(policies.value, qPrintable(errorMessage(policies.error)));
    auto group = std::find_if(policies.value->begin(), policies.value->end(),
        [](const PolicyGroup &g) { return g.group == u"Proxy / HK"_s; });
    QVERIFY(group != policies.value->end());
    QCOMPARE(group->type, u"select"_s);
    QCOMPARE(group->selected, u"DIRECT"_s);
    QCOMPARE(group->options.size(), 3);
    // Option names can be node references made of percent-escaped parts. The client must return
    // them verbatim, without decoding.
    QCOMPARE(group->options[2].name, u"@A%2FB%20C/HK%2001"_s);

    // A name with a Han character and an option with a space.
    QVERIFY(runTask(m_client->select(u"香港"_s, u"HK"_s)).value);
    QVERIFY(runTask(m_client->select(u"Proxy"_s, u"JP 01"_s)).value);
    const Outcome<QList<PolicyGroup>> after = runTask(m_client->policies());
    QVERIFY(after.value);
    // Groups are found by name. The Han-named group and the option with a space must both
    // round-trip through the path and the query.
    for (const PolicyGroup &g : *after.value) {
        if (g.group == u"香港"_s)
            QCOMPARE(g.selected, u"HK"_s);
        if (g.group == u"Proxy"_s)
            QCOMPARE(g.selected, u"JP 01"_s);
    }
}

// Only the unknown-group row pins the exact text. For the other rows, the core's wording is
// checked just for being present.
void TestAPICore::refusalsCarryTheCoresText_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown group") << u"Nope"_s << u"HK"_s << 404 << u"no such group \"Nope\""_s;
    QTest::newRow("unknown option") << u"Proxy"_s << u"Nope"_s << 400 << QString();
    QTest::newRow("not a select group") << u"Auto"_s << u"HK"_s << 400 << QString();
}

void TestAPICore::refusalsCarryTheCoresText()
{
    QFETCH(QString, group);
    QFETCH(QString, option);
    QFETCH(int, status);
    QFETCH(QString, message);
    const Outcome<void> outcome = runTask(m_client->select(group, option));
    const std::optional<APIError> error = outcome.errorAs<APIError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(error->status, std::optional(status));
    QVERIFY(!error->message.isEmpty());
    // A message that starts with "HTTP " would be the client's generic fallback. This line proves
    // that the core's own error body was used instead.
    QVERIFY(!error->message.startsWith(u"HTTP "_s));
    if (!message.isEmpty())
        QCOMPARE(error->message, message);
}

void TestAPICore::modeAndGlobalRoute()
{
    QCOMPARE(runTask(m_client->mode()).value, std::optional(u"rule"_s));
    QVERIFY(runTask(m_client->setMode(u"global"_s)).value);
    QCOMPARE(runTask(m_client->mode()).value, std::optional(u"global"_s));
    QCOMPARE(runTask(m_client->setMode(u"x"_s)).errorAs<APIError>(),
        std::optional(APIError { u"unknown mode \"x\""_s, 400 }));
    QVERIFY(runTask(m_client->setMode(u"rule"_s)).value);

    QVERIFY(runTask(m_client->selectGlobal(u"Proxy / HK"_s)).value);
    const Outcome<GlobalRoute> global = runTask(m_client->globalRoute());
    QVERIFY2(global.value, qPrintable(errorMessage(global.error)));
    QCOMPARE(global.value->selected, u"Proxy / HK"_s);
    // In the global route listing, DIRECT comes first and REJECT is left out. Selecting REJECT is
    // refused with 400.
    QCOMPARE(global.value->options.value(0), u"DIRECT"_s);
    QVERIFY(!global.value->options.contains(u"REJECT"_s));
    // value_or lets a call that unexpectedly succeeds compare as a default APIError instead of
    // dereferencing an empty optional.
    QCOMPARE(runTask(m_client->selectGlobal(u"REJECT"_s)).errorAs<APIError>().value_or(APIError {}).status,
        std::optional(400));
}

void TestAPICore::liveFigures()
{
    const Outcome<Traffic> traffic = runTask(m_client->traffic());
    QVERIFY2(traffic.value, qPrintable(errorMessage(traffic.error)));
    // The fixture reports up 5. The check is >= because the core may also count bytes of its own.
    QVERIFY(traffic.value->up >= 5);
    // stats and connections give an optional inside the outcome. The outer optional is success,
    // and the inner one says whether the core has the feature.
    const Outcome<std::optional<TrafficStats>> stats = runTask(m_client->stats());
    QVERIFY2(stats.value && stats.value->has_value(), qPrintable(errorMessage(stats.error)));
    const Outcome<std::optional<QList<Connection>>> recent = runTask(m_client->connections());
    QVERIFY2(recent.value && recent.value->has_value(), qPrintable(errorMessage(recent.error)));
    QVERIFY(runTask(m_client->dnsCache()).value);
    QVERIFY(runTask(m_client->flushDNS()).value);
    const Outcome<QList<SubscriptionStatus>> subscriptions = runTask(m_client->subscriptions());
    QVERIFY2(subscriptions.value, qPrintable(errorMessage(subscriptions.error)));
    QCOMPARE(subscriptions.value->size(), 1);
    // The only subscription comes from the standard profile's group "A/B C".
    QCOMPARE(subscriptions.value->at(0).group, u"A/B C"_s);
    // Matches the family "4" entry of ipinfo.json that initTestCase wrote.
    const Outcome<PublicIPInfo> ip = runTask(m_client->ipInfo(u"DIRECT"_s, IPFamily::ipv4, u"zh-CN"_s));
    QVERIFY2(ip.value, qPrintable(errorMessage(ip.error)));
    QCOMPARE(ip.value->ip, u"203.0.113.7"_s);
}

void TestAPICore::closeFixtureConnectionWithLargestId()
{
    const Outcome<QList<ActiveConnection>> active = runTask(m_client->activeConnections());
    QVERIFY2(active.value, qPrintable(errorMessage(active.error)));
    QVERIFY(std::any_of(active.value->begin(), active.value->end(),
        [](const ActiveConnection &c) { return c.id == fixtureConnection; }));
    // The first close succeeds. The second close gets 404 because the id is already gone.
    QVERIFY(runTask(m_client->closeConnection(fixtureConnection)).value);
    QCOMPARE(runTask(m_client->closeConnection(fixtureConnection))
                 .errorAs<APIError>()
                 .value_or(APIError {})
                 .status,
        std::optional(404));
    const Outcome<QList<ActiveConnection>> after = runTask(m_client->activeConnections());
    QVERIFY(after.value);
    QVERIFY(std::none_of(after.value->begin(), after.value->end(),
        [](const ActiveConnection &c) { return c.id == fixtureConnection; }));
    // Runs after the single close, so closing everything also works once the fixture connection is
    // gone.
    QVERIFY(runTask(m_client->closeAllConnections()).value);
}

void TestAPICore::nodeTests()
{
    // HK succeeds with the 12 ms latency taken from probe.json.
    const Outcome<NodeTestResult> ok = runTask(m_client->test(u"HK"_s));
    QVERIFY2(ok.value, qPrintable(errorMessage(ok.error)));
    QCOMPARE(ok.value->ok, true);
    QCOMPARE(ok.value->latencyMs, std::optional<qint64>(12));
    // A failed probe is still a successful call. The outcome holds a result with ok false and the
    // probe's error text. The custom URL with '&' in its query must reach the core intact.
    const Outcome<NodeTestResult> failed
        = runTask(m_client->test(u"JP 01"_s, u"http://127.0.0.1:9/?a=1&b=2"_s));
    QVERIFY2(failed.value, qPrintable(errorMessage(failed.error)));
    QCOMPARE(failed.value->ok, false);
    QCOMPARE(failed.value->error, std::optional(u"boom"_s));
    // An unknown node is a refusal: 404 with the core's message.
    QCOMPARE(runTask(m_client->test(u"Nope"_s)).errorAs<APIError>(),
        std::optional(APIError { u"unknown policy \"Nope\""_s, 404 }));
}

void TestAPICore::routeAndDiagnostics()
{
    // The answer depends on the standard profile and on the selections made by earlier slots.
    const Outcome<RouteResult> route = runTask(m_client->route(u"example.com:443"_s));
    QVERIFY2(route.value, qPrintable(errorMessage(route.error)));
    QCOMPARE(route.value->policy, u"Proxy / HK"_s);

    // The archive name contains a space, so it must survive query encoding. The core returns the
    // same absolute path and writes the file there.
    const QString archive = m_core->home().path() + u"/diag 1.zip"_s;
    const Outcome<QString> diagnostics = runTask(m_client->exportDiagnostics(archive));
    QVERIFY2(diagnostics.value, qPrintable(errorMessage(diagnostics.error)));
    QCOMPARE(*diagnostics.value, archive);
    QVERIFY(QFileInfo(archive).isFile());
}

void TestAPICore::profileSwitchAndReload()
{
    // The profile name has a space and Han characters, so it tests path encoding. After the
    // switch, status reports the new path.
    const QString second = m_core->writeProfile(CoreHarness::standardProfile(), u"Second 配置.conf"_s);
    QVERIFY(runTask(m_client->switchProfile(second)).value);
    QCOMPARE(runTask(m_client->status()).value.value_or(CoreStatus {}).config, second);
    QVERIFY(runTask(m_client->reload()).value);
    // A missing profile file is refused with 400.
    const Outcome<void> missing = runTask(m_client->switchProfile(m_core->home().path() + u"/none.conf"_s));
    QCOMPARE(missing.errorAs<APIError>().value_or(APIError {}).status, std::optional(400));
    // Switching back restores the original profile that the later slots expect.
    QVERIFY(runTask(m_client->switchProfile(m_core->profilePath())).value);
}

void TestAPICore::eventStreamDelivers()
{
    // The core greets every stream with a log line, and sends traffic once a second.
    const CancelToken token = CancelToken::create();
    bool opened = false;
    QList<SSEFrame> frames;
    // The first callback runs once when the stream opens, and the second runs for every frame. The
    // stream ends only when the token is cancelled.
    const Outcome<void> outcome = runTask(m_client->events(
        [&]() -> QCoro::Task<> {
            opened = true;
            co_return;
        },
        [&](SSEFrame frame) -> QCoro::Task<> {
            frames.append(frame);
            const bool greeted = std::any_of(frames.begin(), frames.end(), [](const SSEFrame &f) {
                return f.event == u"log"_s && f.data.contains(u"event stream client connected"_s);
            });
            const bool traffic = std::any_of(
                frames.begin(), frames.end(), [](const SSEFrame &f) { return f.event == u"traffic"_s; });
            // Cancels only after both the greeting log line and at least one traffic frame have
            // arrived.
            if (greeted && traffic)
                token.cancel();
            co_return;
        },
        token));
    // Cancellation is the expected end, so a Cancelled error counts as success here.
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QVERIFY(opened);
    // Every traffic and log frame that was collected must decode into its model, with a real time
    // or message.
    for (const SSEFrame &frame : std::as_const(frames)) {
        if (frame.event == u"traffic"_s)
            QVERIFY(Wire::decode<TrafficEvent>(frame.data.toUtf8()).timeMs > 0);
        if (frame.event == u"log"_s)
            QVERIFY(!Wire::decode<LogEvent>(frame.data.toUtf8()).message.isEmpty());
    }
}

void TestAPICore::eventStreamNeedsTheToken()
{
    QTemporaryDir empty;
    APIClient withoutToken = *m_client;
    withoutToken.tokenDirectory = empty.path();
    const Outcome<void> outcome = runTask(withoutToken.events(
        []() -> QCoro::Task<> { co_return; }, [](SSEFrame) -> QCoro::Task<> { co_return; }));
    // The refusal carries the client's own localized text with the status, not the core's body.
    QCOMPARE(outcome.errorAs<APIError>(), std::optional(APIError { u"事件流不可用 (HTTP 401)"_s, 401 }));
}

void TestAPICore::groupTestStreams()
{
    // Each result event adds its option name. The final event without a result adds "complete".
    QStringList received;
    const Outcome<GroupTestResult> outcome
        = runTask(m_client->testGroupStream(u"Proxy"_s, 3, [&](GroupTestEvent event) -> QCoro::Task<> {
              if (const GroupTestEvent::Result *result = event.result())
                  received.append(result->option.name);
              else
                  received.append(u"complete"_s);
              co_return;
          }));
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(received.size(), 4);
    QCOMPARE(received.last(), u"complete"_s);
    // Results may arrive in any order. So all entries except the last are compared as a set
    // against the three options of Proxy.
    QCOMPARE(QSet<QString>(received.begin(), received.end() - 1),
        (QSet<QString> { u"DIRECT"_s, u"HK"_s, u"JP 01"_s }));
    QCOMPARE(outcome.value->tested, u"Proxy"_s);
    // The final result also carries all three results.
    QCOMPARE(outcome.value->results.size(), 3);

    const Outcome<GroupTestResult> unknown = runTask(
        m_client->testGroupStream(u"Nope"_s, 1, [](GroupTestEvent) -> QCoro::Task<> { co_return; }));
    // For an unknown group, the client builds the message from its own text plus the HTTP status.
    QCOMPARE(unknown.errorAs<APIError>(), std::optional(APIError { u"测速请求失败 (HTTP 404)"_s, 404 }));
}

void TestAPICore::connectionEventsThroughTheProxyListener()
{
    // A client fetches a page from a loopback origin through the core's HTTP listener while the
    // stream is open: the stream reports the connection opening and closing.
    ScriptedHttpServer origin;
    ScriptedReply page;
    page.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    origin.setReply(page);
    QVERIFY(runTask(m_client->select(u"Proxy"_s, u"DIRECT"_s)).value);
    const QString target = u"127.0.0.1:"_s + QString::number(origin.port());

    const CancelToken token = CancelToken::create();
    QTimer::singleShot(10000, [token] { token.cancel(); }); // never hangs the test
    QTcpSocket client;
    QByteArray received;
    // The origin's body is "{}". Once it arrives, the client closes, and that makes the core
    // report conn_close.
    QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] {
        received += client.readAll();
        if (received.endsWith("{}"))
            client.disconnectFromHost();
    });
    QList<ActiveConnection> opened, closed;
    QStringList seen;
    // The open callback sends an absolute-form GET through the core's HTTP listener only after the
    // stream is up. This way, no event for the connection can be missed.
    const Outcome<void> outcome = runTask(m_client->events(
        [&]() -> QCoro::Task<> {
            client.connectToHost(QHostAddress::LocalHost, m_core->httpPort());
            client.write("GET http://" + target.toUtf8() + "/page HTTP/1.1\r\nHost: " + target.toUtf8()
                + "\r\nConnection: close\r\n\r\n");
            co_return;
        },
        [&](SSEFrame frame) -> QCoro::Task<> {
            seen.append(frame.event + u' ' + frame.data.left(200));
            // Only events whose target is this origin are kept, so unrelated connections are
            // ignored.
            if (frame.event == u"conn_open"_s || frame.event == u"conn_close"_s) {
                const ActiveConnection connection = Wire::decode<ActiveConnection>(frame.data.toUtf8());
                if (connection.target == target)
                    (frame.event == u"conn_open"_s ? opened : closed).append(connection);
            }
            // Cancels once at least one open and one close have been recorded.
            if (!opened.isEmpty() && !closed.isEmpty())
                token.cancel();
            co_return;
        },
        token));
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    // One conn_open, and a second one of the same id when the client's program was named after
    // the connection opened (the whole record again, now with the name); then the close, told
    // again likewise when the name came after it.
    const std::optional<QString> ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // On failure, the message lists every frame seen, trimmed to 200 characters each.
    QVERIFY2(opened.size() == 1 || opened.size() == 2, qPrintable(seen.join(u'\n')));
    QVERIFY2(closed.size() == 1 || closed.size() == 2, qPrintable(seen.join(u'\n')));
    if (opened.size() == 2) {
        QCOMPARE(opened[0].process, std::nullopt);
        QCOMPARE(opened[1].process, ownName);
    }
    // Every open and close record, repeats included, must carry the id of the first open.
    for (const QList<ActiveConnection> *told : { &opened, &closed })
        for (const ActiveConnection &connection : *told)
            QCOMPARE(connection.id, opened[0].id);
    if (closed.size() == 2)
        QCOMPARE(closed[1].process, ownName);
    QCOMPARE(closed[0].outbound, u"DIRECT"_s);
    // The origin received exactly one request, for /page, and the client got the 200 reply.
    QCOMPARE(origin.requests.size(), 1);
    QCOMPARE(origin.requests[0].target, "/page");
    QVERIFY(received.startsWith("HTTP/1.1 200"));
}

void TestAPICore::megabyteNodeKeepsTheStream()
{
    // Connections through a node whose name is a megabyte: each one's events carry it whole.
    // The stream reads them and stays up (the core keeps a stream that reads), and the lists
    // read afterwards hold every connection with the name whole.
    std::string name(1 << 20, 'n');
    // Index 0 stays 'n'. Every other index picks from the 37-character alphabet at (i*7 + i/37) %
    // 37. For example, i=1 gives 7 ('h'), and i=37 gives (259+1) % 37 = 1 ('b').
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = "abcdefghijklmnopqrstuvwxyz0123456789-"[(i * 7 + i / 37) % 37];
    // A separate core is used, so the shared core's profile and state stay untouched. It lives
    // only for this slot.
    CoreHarness::Core core;
    core.writeProfile(QByteArray::fromStdString("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n[Proxy]\n"
                                                + name + " = direct\n[Proxy Group]\nProxy = select, " + name
                                                + ", DIRECT\n[Rule]\nFINAL,Proxy\n"));
    QVERIFY(core.start());
    std::optional<APIClient> client = APIClient::make(core.apiPort());
    QVERIFY(client);
    ScriptedHttpServer origin;
    ScriptedReply page;
    page.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    origin.setReply(page);
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());

    constexpr int kConnections = 4;
    const CancelToken token = CancelToken::create();
    QTimer::singleShot(30000, [token] { token.cancel(); }); // never hangs the test
    std::thread requests;
    int wholeCloses = 0;
    int skipped = 0;
    const QString nameText = QString::fromStdString(name);
    const Outcome<void> outcome = runTask(client->events(
        [&]() -> QCoro::Task<> {
            // Blocking requests one after another, off this thread: the origin answers on it.
            if (requests.joinable())
                co_return; // a stream opened again: the requests are under way
            // The port and target are captured by value. The thread makes the connections one
            // after another, and each waits for the origin to close before the next starts.
            requests = std::thread([port = core.httpPort(), target] {
                for (int i = 0; i < kConnections; ++i) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a {};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(port);
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                        const std::string request = "GET http://" + target + "/page HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
                        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                        char buffer[4096];
                        // Reads until the peer closes, so the next connection starts only after
                        // this one has ended.
                        while (::recv(fd, buffer, sizeof buffer, 0) > 0) { }
                    }
                    ::close(fd);
                }
            });
            co_return;
        },
        [&](SSEFrame frame) -> QCoro::Task<> {
            // Counts frames marked as skipped. None may be skipped, or the whole name would not
            // have reached the reader.
            skipped += frame.skipped ? 1 : 0;
            // Only closes that carry the full name count toward the total. Cancelling at the
            // fourth one ends the stream.
            if (frame.event == u"conn_close"_s && frame.data.contains(nameText) && ++wholeCloses == kConnections)
                token.cancel();
            co_return;
        },
        token));
    // A std::thread that is still joinable when destroyed calls std::terminate. So the requests
    // are joined before any check can return.
    if (requests.joinable())
        requests.join();
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QCOMPARE(wholeCloses, kConnections);
    QCOMPARE(skipped, 0);
    // The core must not have dropped the stream while these large events were being sent.
    QCOMPARE(core.stdoutText().count("event stream client dropped"), 0);
    QCOMPARE(origin.requests.size(), kConnections);

    const std::optional<QList<Connection>> recent = runTask(client->connections()).value.value_or(std::nullopt);
    QVERIFY(recent);
    QCOMPARE(recent->size(), kConnections);
    for (const Connection &c : *recent)
        QVERIFY(c.outbound == QString::fromStdString(name));
}

void TestAPICore::probeGroupCommand_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QByteArray>("groupTestHook");
    QTest::addColumn<int>("results");
    QTest::addColumn<QString>("error");

    // Rows give the group, an optional value for PALVEX_TEST_GROUP_TEST, the expected result
    // count, and an expected error text. An empty text means success. The relay group Chain is
    // measured as one result. The truncate hook still delivers 3 results before it fails.
    QTest::newRow("group") << u"Proxy"_s << QByteArray() << 3 << QString();
    QTest::newRow("relay group measured whole") << u"Chain"_s << QByteArray() << 1 << QString();
    QTest::newRow("empty group") << u"Empty"_s << QByteArray() << 0 << QString();
    QTest::newRow("unknown group") << u"Nope"_s << QByteArray() << 0 << u"no such group \"Nope\""_s;
    QTest::newRow("truncated stream")
        << u"Proxy"_s << QByteArray("truncate") << 3 << u"test hook: stream truncated"_s;
}

void TestAPICore::probeGroupCommand()
{
    QFETCH(QString, group);
    QFETCH(QByteArray, groupTestHook);
    QFETCH(int, results);
    QFETCH(QString, error);

    // The command inherits the application's environment: the temporary home and the hooks.
    TestSupport::ScopedEnv hooks("PALVEX_TEST_HOOKS", "1");
    TestSupport::ScopedEnv probe("PALVEX_TEST_PROBE", (m_core->home().path() + u"/probe.json"_s).toUtf8());
    // An empty groupTestHook is passed through as is. Only the truncate row sets a value.
    TestSupport::ScopedEnv truncate("PALVEX_TEST_GROUP_TEST", groupTestHook);
    int received = 0;
    // GroupProbeStream::run launches the reference core binary with the shared profile and streams
    // the group test from it. This path bypasses the HTTP client.
    const Outcome<GroupTestResult> outcome = runTask(GroupProbeStream::run(
        TestSupport::referenceCorePath(), m_core->profilePath(), group,
        [&](GroupTestEvent event) -> QCoro::Task<> {
            if (event.result())
                ++received;
            co_return;
        },
        APITimeouts().groupTest(3)));
    // The results are counted before the error is checked. This shows that the truncated stream
    // delivered all three before it failed.
    QCOMPARE(received, results);
    if (!error.isEmpty()) {
        // These errors come from the command, not from an HTTP reply, so they carry no status.
        QCOMPARE(outcome.errorAs<APIError>(), std::optional(APIError { error, std::nullopt }));
        return;
    }
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(outcome.value->tested, group);
    QCOMPARE(outcome.value->results.size(), results);
}

void TestAPICore::shutdownEndsTheCore()
{
    // Must run last, because the shared core exits here with code 0.
    QVERIFY(runTask(m_client->shutdown()).value);
    QVERIFY(m_core->waitExit(5000));
    QCOMPARE(m_core->exitCode(), 0);
    // Once the core has exited, a call fails at the transport level with connection refused
    // instead of with an APIError.
    const std::optional<TransportError> error = runTask(m_client->status()).errorAs<TransportError>();
    QVERIFY(error);
    QCOMPARE(error->code, QNetworkReply::ConnectionRefusedError);
}

PALVEX_TEST_GUILESS_MAIN(TestAPICore)
#include "tst_apicore.moc"
