// Every endpoint operation of the control API client against a scripted loopback peer: the raw
// request line, the call's deadline, the session it runs on, and how replies become results.
#include "ScriptedHttpServer.h"
#include "TaskOutcome.h"
#include "TestSupport.h"

#include "api/APIClient.h"
#include "api/APISession.h"
#include "api/WireDecoding.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

using Operation = std::function<QCoro::Task<>(const APIClient &)>;
// Needed so that Operation can serve as a QTest data column in endpoints_data.
Q_DECLARE_METATYPE(Operation)

namespace {

// Turns any client task into a task with no value, so rows with different result types share the
// Operation type. Awaiting the task keeps its failure in the returned task.
template <class T> QCoro::Task<> ignore(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        co_await task;
    } else {
        const T value = co_await task;
        Q_UNUSED(value)
    }
}

// Which session ended each request, and the deadline it carried.
struct SentRequest {
    APISession *session = nullptr;
    qint64 deadlineMs = -1;
};

// Records one entry each time a manager of a watched session finishes a reply. The entry holds the
// owning session and the deadline attribute set on the request. m_context is declared after sent,
// so it is destroyed first and disconnects the handlers before the list goes away.
class SessionRecorder {
public:
    explicit SessionRecorder(QList<APISession *> sessions)
    {
        for (APISession *session : sessions) {
            for (QNetworkAccessManager *manager : session->managers()) {
                QObject::connect(manager, &QNetworkAccessManager::finished, &m_context,
                    [this, session](QNetworkReply *reply) {
                        // The deadline is read from the request attribute slot that
                        // APIClient::deadlineAttribute names.
                        const QVariant deadline = reply->request().attribute(
                            QNetworkRequest::Attribute(APIClient::deadlineAttribute));
                        sent.append({ session, deadline.isValid() ? deadline.toLongLong() : -1 });
                    });
            }
        }
    }

    QList<SentRequest> sent;

private:
    QObject m_context;
};

} // namespace

class TestAPIEndpoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endpoints_data();
    void endpoints();
    void ownSessionForMeasurements();
    void modeReply_data();
    void modeReply();
    void missingFeature_data();
    void missingFeature();
    void diagnosticsPath_data();
    void diagnosticsPath();
    void decodedResults();
    void dnsCacheDecodedOnAWorker();
};

void TestAPIEndpoints::endpoints_data()
{
    QTest::addColumn<Operation>("operation");
    // An empty reply makes endpoints() answer 204. Any other reply is returned as 200 JSON.
    QTest::addColumn<QByteArray>("reply"); // empty: 204
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<qint64>("deadlineMs");
    QTest::addColumn<bool>("measurement");

    const QByteArray status = R"({"pid":1,"uid":0,"enhanced_mode":false,"config":"/p.conf"})";
    const QByteArray nodeTest = R"({"node":"n","ok":true,"latency_ms":1})";
    const QByteArray ipInfo = R"({"ip":"192.0.2.1","policy":"p","provider":"x"})";
    const QByteArray stats = R"({"up":0,"down":0,"active":0,"policies":[],"nodes":[],"history":[]})";
    const QByteArray route = R"({"target":"a","rule":"FINAL","policy":"DIRECT","outbound":"DIRECT"})";

    // The helper appends " HTTP/1.1" so each row states only the method and target. Only node
    // tests set measurement to true.
    auto row = [](const char *name, Operation op, QByteArray reply, QByteArray line, qint64 ms,
                   bool measurement = false) {
        QTest::newRow(name) << op << reply << line + " HTTP/1.1" << ms << measurement;
    };
    // status has a 2000 ms deadline and shutdown has 10000. updateSubscriptions has 120000 and
    // exportDiagnostics has 180000. Every other call uses 15000.
    row(
        "status", [](const APIClient &c) { return ignore(c.status()); }, status, "GET /v1/status", 2000);
    row(
        "policies", [](const APIClient &c) { return ignore(c.policies()); }, "[]", "GET /v1/policies", 15000);
    // The group goes into the path with both the space and the '/' escaped. The option goes into
    // the query, and its Han characters are sent as UTF-8 percent escapes.
    row(
        "select", [](const APIClient &c) { return ignore(c.select(u"Proxy / HK"_s, u"香港 01"_s)); }, {},
        "POST /v1/policies/Proxy%20%2F%20HK?select=%E9%A6%99%E6%B8%AF%2001", 15000);
    row(
        "test", [](const APIClient &c) { return ignore(c.test(u"香港 01"_s)); }, nodeTest,
        "POST /v1/nodes/%E9%A6%99%E6%B8%AF%2001/test", 15000, true);
    // In the url query value, ':' stays, '/' becomes %2F, '?' %3F, '=' %3D, '&' %26 and '%' %25.
    // So the core gets the URL back whole.
    row(
        "test with URL",
        [](const APIClient &c) { return ignore(c.test(u"n"_s, u"https://example.com/gen_204?a=1&b=%"_s)); },
        nodeTest, "POST /v1/nodes/n/test?url=https:%2F%2Fexample.com%2Fgen_204%3Fa%3D1%26b%3D%25", 15000,
        true);
    // A node reference is escaped once more as a single path segment. Each existing '%' becomes
    // %25 and the '/' becomes %2F. So "@A%2FB" is sent as "@A%252FB".
    row(
        "test of a node reference",
        [](const APIClient &c) { return ignore(c.test(u"@A%2FB%2CC/HK%2001"_s)); }, nodeTest,
        "POST /v1/nodes/@A%252FB%252CC%2FHK%252001/test", 15000, true);
    row(
        "activeConnections", [](const APIClient &c) { return ignore(c.activeConnections()); }, "[]",
        "GET /v1/connections/active", 15000);
    // The largest id is written out in full unsigned decimal.
    row(
        "closeConnection, largest id",
        [](const APIClient &c) { return ignore(c.closeConnection(std::numeric_limits<quint64>::max())); }, {},
        "DELETE /v1/connections/18446744073709551615", 15000);
    row(
        "closeConnection 0", [](const APIClient &c) { return ignore(c.closeConnection(0)); }, {},
        "DELETE /v1/connections/0", 15000);
    row(
        "switchProfile", [](const APIClient &c) { return ignore(c.switchProfile(u"/home/u/配置 A.conf"_s)); },
        {}, "POST /v1/profile?path=%2Fhome%2Fu%2F%E9%85%8D%E7%BD%AE%20A.conf", 15000);
    row(
        "ipInfo IPv4",
        [](const APIClient &c) { return ignore(c.ipInfo(u"Proxy A"_s, IPFamily::ipv4, u"zh-CN"_s)); }, ipInfo,
        "GET /v1/ip-info?policy=Proxy%20A&family=4&lang=zh-CN", 15000);
    row(
        "ipInfo IPv6",
        [](const APIClient &c) { return ignore(c.ipInfo(u"DIRECT"_s, IPFamily::ipv6, u"en"_s)); }, ipInfo,
        "GET /v1/ip-info?policy=DIRECT&family=6&lang=en", 15000);
    row(
        "mode", [](const APIClient &c) { return ignore(c.mode()); }, R"({"mode":"rule"})", "GET /v1/mode",
        15000);
    row(
        "globalRoute", [](const APIClient &c) { return ignore(c.globalRoute()); },
        R"({"selected":"DIRECT","options":["DIRECT"]})", "GET /v1/global", 15000);
    row(
        "selectGlobal", [](const APIClient &c) { return ignore(c.selectGlobal(u"A&B"_s)); }, {},
        "POST /v1/global?select=A%26B", 15000);
    row(
        "traffic", [](const APIClient &c) { return ignore(c.traffic()); }, R"({"up":0,"down":0,"active":0})",
        "GET /v1/traffic", 15000);
    row(
        "stats", [](const APIClient &c) { return ignore(c.stats()); }, stats, "GET /v1/stats", 15000);
    row(
        "connections", [](const APIClient &c) { return ignore(c.connections()); }, "[]",
        "GET /v1/connections", 15000);
    row(
        "flushDNS", [](const APIClient &c) { return ignore(c.flushDNS()); }, R"({"flushed":2})",
        "POST /v1/dns/flush", 15000);
    row(
        "subscriptions", [](const APIClient &c) { return ignore(c.subscriptions()); }, "[]",
        "GET /v1/subscriptions", 15000);
    row(
        "exportDiagnostics",
        [](const APIClient &c) { return ignore(c.exportDiagnostics(u"/tmp/d x.zip"_s)); },
        R"({"path":"/tmp/d x.zip"})", "GET /v1/diag?path=%2Ftmp%2Fd%20x.zip", 180000);
    // In the target query value, the colon before the port is left unescaped.
    row(
        "route", [](const APIClient &c) { return ignore(c.route(u"example.com:443"_s)); }, route,
        "GET /v1/route?target=example.com:443", 15000);
    row(
        "shutdown", [](const APIClient &c) { return ignore(c.shutdown()); }, {}, "POST /v1/shutdown", 10000);
    row(
        "setMode", [](const APIClient &c) { return ignore(c.setMode(u"global"_s)); }, {},
        "POST /v1/mode?set=global", 15000);
    row(
        "closeAllConnections", [](const APIClient &c) { return ignore(c.closeAllConnections()); }, {},
        "DELETE /v1/connections", 15000);
    row(
        "reload", [](const APIClient &c) { return ignore(c.reload()); }, {}, "POST /v1/reload", 15000);
    row(
        "updateSubscriptions", [](const APIClient &c) { return ignore(c.updateSubscriptions()); }, {},
        "POST /v1/subscriptions/update", 120000);
    row(
        "dnsCache", [](const APIClient &c) { return ignore(c.dnsCache()); }, R"({"entries":[]})",
        "GET /v1/dns", 15000);
}

void TestAPIEndpoints::endpoints()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, requestLine);
    QFETCH(qint64, deadlineMs);
    QFETCH(bool, measurement);

    ScriptedHttpServer server;
    // An empty reply column means 204, which the void-result calls must accept.
    server.setReply(ScriptedReply::json(reply.isEmpty() ? 204 : 200, reply));
    const APIClient client = *APIClient::make(server.port());
    // Both shared sessions are watched, so a request sent on the wrong one shows up in the
    // recorded session.
    SessionRecorder recorder({ APISession::control(), APISession::measurement() });

    const Outcome<void> outcome = runTask(operation(client));
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests[0].requestLine, requestLine);
    QCOMPARE(recorder.sent.size(), 1);
    QCOMPARE(recorder.sent[0].deadlineMs, deadlineMs);
    // Node tests must run on the measurement session, and every other call on the control session.
    QCOMPARE(recorder.sent[0].session, measurement ? APISession::measurement() : APISession::control());
}

void TestAPIEndpoints::ownSessionForMeasurements()
{
    // A client on a session of its own runs latency tests on that session too.
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(200, R"({"node":"n","ok":false,"error":"x"})"));
    APISession own;
    // The third argument makes this session the client's measurement session. The shared sessions
    // are recorded as well, so a request that strays onto them would show.
    const APIClient client = *APIClient::make(server.port(), APIClient::loopbackHost, &own);
    QCOMPARE(client.measurementSession(), &own);
    SessionRecorder recorder({ &own, APISession::control(), APISession::measurement() });
    const Outcome<NodeTestResult> outcome = runTask(client.test(u"n"_s));
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    // A reply with ok false is still a successful call that carries the node's error text.
    QCOMPARE(outcome.value->error, std::optional(u"x"_s));
    QCOMPARE(recorder.sent.size(), 1);
    QCOMPARE(recorder.sent[0].session, &own);
}

void TestAPIEndpoints::modeReply_data()
{
    QTest::addColumn<QByteArray>("body");
    // Any JSON object or array gives a mode. A missing, numeric or null "mode" falls back to
    // "rule", and unknown text is kept as sent. An empty body, a bare scalar, null or non-JSON
    // fails with a DecodingError.
    QTest::addColumn<QString>("mode"); // empty: the call fails with the parser's error

    QTest::newRow("global") << QByteArray(R"({"mode":"global"})") << u"global"_s;
    QTest::newRow("direct, other members") << QByteArray(R"({"x":1,"mode":"direct"})") << u"direct"_s;
    QTest::newRow("unknown text kept") << QByteArray(R"({"mode":"Fancy"})") << u"Fancy"_s;
    QTest::newRow("empty object") << QByteArray("{}") << u"rule"_s;
    QTest::newRow("array") << QByteArray("[]") << u"rule"_s;
    QTest::newRow("numeric mode") << QByteArray(R"({"mode":1})") << u"rule"_s;
    QTest::newRow("null mode") << QByteArray(R"({"mode":null})") << u"rule"_s;
    QTest::newRow("empty body") << QByteArray() << QString();
    QTest::newRow("bare string") << QByteArray(R"("global")") << QString();
    QTest::newRow("number") << QByteArray("1") << QString();
    QTest::newRow("null") << QByteArray("null") << QString();
    QTest::newRow("not JSON") << QByteArray("mode=global") << QString();
}

void TestAPIEndpoints::modeReply()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, mode);
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(200, body));
    const Outcome<QString> outcome = runTask(APIClient::make(server.port())->mode());
    if (mode.isEmpty()) {
        QVERIFY2(outcome.errorAs<DecodingError>(), qPrintable(errorMessage(outcome.error)));
        return;
    }
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(*outcome.value, mode);
}

void TestAPIEndpoints::missingFeature_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // For stats and connections, 404 with or without a body means the core lacks the feature. That
    // gives an empty value, not an error. A 500 becomes an APIError with the core's text. A
    // malformed 200 becomes a DecodingError.
    QTest::addColumn<QString>("result"); // "absent", "present", "APIError", "DecodingError"

    for (const QString &endpoint : { u"stats"_s, u"connections"_s }) {
        const QByteArray valid = endpoint == u"stats"_s
            ? R"({"up":0,"down":0,"active":0,"policies":[],"nodes":[],"history":[]})"
            : R"([{"id":1,"time_ms":2,"network":"tcp","target":"a:1","policy":"P","rule":"FINAL","outbound":"DIRECT"}])";
        const QByteArray name = endpoint.toUtf8();
        QTest::newRow(QByteArray(name + " 200").constData()) << endpoint << 200 << valid << u"present"_s;
        QTest::newRow(QByteArray(name + " 404").constData())
            << endpoint << 404 << QByteArray(R"({"error":"not found"})") << u"absent"_s;
        QTest::newRow(QByteArray(name + " 404 empty").constData())
            << endpoint << 404 << QByteArray() << u"absent"_s;
        QTest::newRow(QByteArray(name + " 500").constData())
            << endpoint << 500 << QByteArray(R"({"error":"test hook 500"})") << u"APIError"_s;
        QTest::newRow(QByteArray(name + " invalid").constData())
            << endpoint << 200 << QByteArray(R"({"up":-1})") << u"DecodingError"_s;
    }
}

void TestAPIEndpoints::missingFeature()
{
    QFETCH(QString, endpoint);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);

    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(status, body));
    const APIClient client = *APIClient::make(server.port());
    std::exception_ptr error;
    std::optional<bool> present;
    if (endpoint == u"stats"_s) {
        const Outcome<std::optional<TrafficStats>> outcome = runTask(client.stats());
        error = outcome.error;
        if (outcome.value)
            present = outcome.value->has_value();
    } else {
        const Outcome<std::optional<QList<Connection>>> outcome = runTask(client.connections());
        error = outcome.error;
        if (outcome.value)
            present = outcome.value->has_value() && (*outcome.value)->size() == 1;
    }
    if (result == u"present"_s || result == u"absent"_s) {
        QVERIFY2(present, qPrintable(errorMessage(error)));
        QCOMPARE(*present, result == u"present"_s);
        return;
    }
    QVERIFY(!present);
    // The error is wrapped in an Outcome<void> so that errorAs can be reused for either endpoint.
    Outcome<void> failed;
    failed.error = error;
    if (result == u"APIError"_s) {
        QCOMPARE(failed.errorAs<APIError>(), std::optional(APIError { u"test hook 500"_s, 500 }));
    } else {
        QVERIFY(failed.errorAs<DecodingError>());
    }
}

void TestAPIEndpoints::diagnosticsPath_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("path"); // empty: failure
    QTest::addColumn<QString>("message"); // of an APIError; empty: a DecodingError
    // An absolute path is returned as is. A relative or empty path becomes an APIError with
    // invalidDiagnosticsPathMessage and no status. A reply without "path" is a DecodingError. A
    // 404 keeps the core's text and its status.
    QTest::addColumn<std::optional<int>>("errorStatus");

    QTest::newRow("absolute") << 200 << QByteArray(R"({"path":"/var/tmp/a.zip"})") << u"/var/tmp/a.zip"_s
                              << QString() << std::optional<int>();
    QTest::newRow("relative") << 200 << QByteArray(R"({"path":"a.zip"})") << QString()
                              << APIClient::invalidDiagnosticsPathMessage << std::optional<int>();
    QTest::newRow("empty") << 200 << QByteArray(R"({"path":""})") << QString()
                           << APIClient::invalidDiagnosticsPathMessage << std::optional<int>();
    QTest::newRow("no path") << 200 << QByteArray(R"({"file":"/a.zip"})") << QString() << QString()
                             << std::optional<int>();
    QTest::newRow("not supported") << 404 << QByteArray(R"({"error":"nope"})") << QString() << u"nope"_s
                                   << std::optional<int>(404);
}

void TestAPIEndpoints::diagnosticsPath()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, path);
    QFETCH(QString, message);
    QFETCH(std::optional<int>, errorStatus);

    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(status, body));
    const Outcome<QString> outcome
        = runTask(APIClient::make(server.port())->exportDiagnostics(u"/var/tmp/a.zip"_s));
    if (!path.isEmpty()) {
        QCOMPARE(outcome.value, std::optional(path));
        return;
    }
    if (message.isEmpty()) {
        QVERIFY2(outcome.errorAs<DecodingError>(), qPrintable(errorMessage(outcome.error)));
        return;
    }
    QCOMPARE(outcome.errorAs<APIError>(), std::optional(APIError { message, errorStatus }));
}

void TestAPIEndpoints::decodedResults()
{
    // Replies are decoded strictly into their models; a 404 elsewhere is an ordinary error.
    ScriptedHttpServer server;
    // Status carries an extra member "x" that must be ignored. Traffic up is 2^64 - 1 and must
    // decode exactly. flushed is 1.5, which is not an integer and must be rejected. Every other
    // path gets 404.
    server.setHandler([](const RecordedRequest &request) {
        if (request.target == "/v1/status")
            return ScriptedReply::json(
                200, R"({"pid":42,"uid":501,"enhanced_mode":true,"config":"/p.conf","x":1})");
        if (request.target == "/v1/traffic")
            return ScriptedReply::json(200, R"({"up":18446744073709551615,"down":1,"active":2})");
        if (request.target == "/v1/dns/flush")
            return ScriptedReply::json(200, R"({"flushed":1.5})");
        return ScriptedReply::json(404, R"({"error":"unknown endpoint"})");
    });
    const APIClient client = *APIClient::make(server.port());

    const Outcome<CoreStatus> status = runTask(client.status());
    QCOMPARE(status.value, std::optional(CoreStatus { 42, 501, true, u"/p.conf"_s }));
    const Outcome<Traffic> traffic = runTask(client.traffic());
    QVERIFY(traffic.value);
    QCOMPARE(traffic.value->up, std::numeric_limits<quint64>::max());
    QVERIFY(runTask(client.flushDNS()).errorAs<DecodingError>());
    // A 404 from policies is an ordinary APIError, unlike the empty value that stats and
    // connections give.
    QCOMPARE(runTask(client.policies()).errorAs<APIError>(),
        std::optional(APIError { u"unknown endpoint"_s, 404 }));
}

void TestAPIEndpoints::dnsCacheDecodedOnAWorker()
{
    // The cache is decoded off the calling thread: its value, and a decoding error, come back to
    // the caller as from any other reply.
    ScriptedHttpServer server;
    // Each request takes the next body. The first body is valid, with two entries. The second
    // lacks ttl and answers and must fail to decode.
    auto bodies = std::make_shared<QList<QByteArray>>(QList<QByteArray> {
        R"({"entries":[{"name":"a.example","type":"AAAA","ttl":30,"answers":["2001:db8::1"]},)"
        R"({"name":"b.example","type":"A","ttl":0,"answers":[]}]})",
        R"({"entries":[{"name":"a.example","type":"A"}]})",
    });
    // The list is shared through a pointer, so every copy of the handler pops from the same list.
    server.setHandler([bodies](const RecordedRequest &) { return ScriptedReply::json(200, bodies->takeFirst()); });
    const APIClient client = *APIClient::make(server.port());

    const Outcome<DNSCache> read = runTask(client.dnsCache());
    QVERIFY2(read.value, qPrintable(errorMessage(read.error)));
    QCOMPARE(read.value->entries.size(), 2);
    QCOMPARE(read.value->entries.at(0).name, u"a.example"_s);
    // The AAAA answer and the A entry with ttl 0 and no answers are both kept as sent.
    QCOMPARE(read.value->entries.at(0).answers, QStringList { u"2001:db8::1"_s });
    QCOMPARE(read.value->entries.at(1).type, u"A"_s);
    QVERIFY(runTask(client.dnsCache()).errorAs<DecodingError>());
}

PALVEX_TEST_GUILESS_MAIN(TestAPIEndpoints)
#include "tst_apiendpoints.moc"
