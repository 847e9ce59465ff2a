// The control API transport against a scripted loopback peer: status handling, error texts,
// transport failures, the bearer token, escaping, proxies, deadlines and cancellation.
#include "ScriptedHttpServer.h"
#include "TaskOutcome.h"
#include "TestSupport.h"

#include "api/APIClient.h"
#include "api/APISession.h"
#include "api/WireDecoding.h"

#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

// Lets std::optional<QByteArray> serve as a data column, where absent means "no token file" or "no
// header".
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Dereferences make's result without a check, so the server's port must lie within 1–65535.
APIClient clientFor(const ScriptedHttpServer &server)
{
    return *APIClient::make(server.port());
}

// Every generic test call is GET /v1/probe with no body. It has a 5 s deadline and is not
// cancelled unless the caller passes a token.
QCoro::Task<QByteArray> get(
    const APIClient &client, std::chrono::milliseconds timeout = 5s, CancelToken cancel = {})
{
    return client.request("GET", u"/v1/probe"_s, timeout, nullptr, std::move(cancel));
}

// Wraps bytes, including expressions such as "Bearer " + token, into the optional column type.
std::optional<QByteArray> some(const QByteArray &bytes)
{
    return bytes;
}

} // namespace

class TestAPIClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portRange_data();
    void portRange();
    void urlHost_data();
    void urlHost();
    void statusTable_data();
    void statusTable();
    void transportErrorsPassThrough_data();
    void transportErrorsPassThrough();
    void tokenHeader_data();
    void tokenHeader();
    void tokenReadBeforeEveryRequest();
    void tokenDirectoryFromEnvironment();
    void escape_data();
    void escape();
    void escapedTextReachesRequestLine_data();
    void escapedTextReachesRequestLine();
    void requestsCarryNoBody();
    void applicationProxyIgnored();
    void deadlineIsOverall();
    void deadlineFiresWhileWaitingForHead();
    void cancellationAbortsRequest();
    void cancelledBeforeSendingSendsNothing();
    void measurementSessionRunsSixteenAtOnce();
};

void TestAPIClient::portRange_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("valid");
    // Port 0, negative ports and ports above 65535 give no client; 1 through 65535 do.
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("6170") << 6170 << true;
    QTest::newRow("65535") << 65535 << true;
    QTest::newRow("65536") << 65536 << false;
    QTest::newRow("negative") << -1 << false;
}

void TestAPIClient::portRange()
{
    QFETCH(int, port);
    QFETCH(bool, valid);
    const std::optional<APIClient> client = APIClient::make(port);
    QCOMPARE(client.has_value(), valid);
    if (client) {
        QCOMPARE(client->host(), u"127.0.0.1"_s);
        QCOMPARE(client->session(), APISession::control());
        QCOMPARE(client->url(u"/v1/status"_s).toString(),
            u"http://127.0.0.1:"_s + QString::number(port) + u"/v1/status"_s);
    }
}

void TestAPIClient::urlHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("IPv4") << u"127.0.0.1"_s << QByteArray("http://127.0.0.1:6170/v1/status");
    QTest::newRow("name") << u"localhost"_s << QByteArray("http://localhost:6170/v1/status");
    QTest::newRow("IPv6 bare") << u"::1"_s << QByteArray("http://[::1]:6170/v1/status");
    QTest::newRow("IPv6 bracketed") << u"[::1]"_s << QByteArray("http://[::1]:6170/v1/status");
}

void TestAPIClient::urlHost()
{
    // An IPv6 literal is bracketed once, whether or not the caller already did.
    QFETCH(QString, host);
    QFETCH(QByteArray, url);
    const QUrl made = APIClient::make(6170, host)->url(u"/v1/status"_s);
    QVERIFY2(made.isValid(), qPrintable(made.errorString()));
    QCOMPARE(made.toEncoded(), url);
}

void TestAPIClient::statusTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");

    // Any status from 200 to 299 returns the body unchanged, even when it is empty.
    QTest::newRow("200 returns the body") << 200 << QByteArray(R"({"a":1})") << true << QString();
    QTest::newRow("204 empty") << 204 << QByteArray() << true << QString();
    QTest::newRow("299") << 299 << QByteArray("x") << true << QString();
    QTest::newRow("199") << 199 << QByteArray() << false << u"HTTP 199"_s;
    // For a non-2xx status, the message is the string "error" member of a JSON object body, taken
    // exactly, including spaces and line breaks.
    QTest::newRow("300") << 300 << QByteArray(R"({"error":"moved"})") << false << u"moved"_s;
    QTest::newRow("302 without error body") << 302 << QByteArray() << false << u"HTTP 302"_s;
    QTest::newRow("500 string error, exactly")
        << 500 << QByteArray(R"({"error":"  boom: 配置 \n"})") << false << u"  boom: 配置 \n"_s;
    // A non-string "error" member, a body that is not JSON, a JSON array or an empty body all fall
    // back to "HTTP <status>".
    QTest::newRow("500 numeric error") << 500 << QByteArray(R"({"error":1})") << false << u"HTTP 500"_s;
    QTest::newRow("500 text body") << 500 << QByteArray("internal failure") << false << u"HTTP 500"_s;
    QTest::newRow("500 array body") << 500 << QByteArray(R"(["error"])") << false << u"HTTP 500"_s;
    QTest::newRow("500 empty body") << 500 << QByteArray() << false << u"HTTP 500"_s;
    QTest::newRow("400") << 400 << QByteArray(R"({"error":"unknown mode \"x\""})") << false
                         << u"unknown mode \"x\""_s;
    QTest::newRow("401 token") << 401 << QByteArray(R"({"error":"invalid API token"})") << false
                               << u"invalid API token"_s;
    QTest::newRow("404") << 404 << QByteArray(R"({"error":"no such group"})") << false << u"no such group"_s;
    QTest::newRow("409") << 409 << QByteArray(R"({"error":"restart required"})") << false
                         << u"restart required"_s;
    QTest::newRow("407") << 407 << QByteArray() << false << u"HTTP 407"_s;
    QTest::newRow("503") << 503 << QByteArray() << false << u"HTTP 503"_s;
    // An empty error string is used as it stands, not replaced by "HTTP 599".
    QTest::newRow("599") << 599 << QByteArray(R"({"error":""})") << false << QString();
}

void TestAPIClient::statusTable()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);

    ScriptedHttpServer server;
    ScriptedReply reply = ScriptedReply::json(status, body);
    // The reason phrase is unrelated to any expected message, which shows it never becomes the
    // error text.
    reply.reason = "Whatever";
    server.setReply(reply);
    const Outcome<QByteArray> outcome = runTask(get(clientFor(server)));
    if (succeeds) {
        QVERIFY(outcome.value);
        QCOMPARE(*outcome.value, body);
        return;
    }
    const std::optional<APIError> error = outcome.errorAs<APIError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(error->message, message);
    // The status travels with the error.
    QCOMPARE(error->status, std::optional<int>(status));
}

void TestAPIClient::transportErrorsPassThrough_data()
{
    QTest::addColumn<QByteArray>("raw"); // empty: nobody listens
    QTest::addColumn<int>("code");

    // A null QByteArray means no server is contacted, because the test then uses a port nobody
    // listens on; the empty but non-null "" in the next row instead makes the server close without
    // replying.
    QTest::newRow("refused") << QByteArray() << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("closed before any reply") << QByteArray("") << int(QNetworkReply::RemoteHostClosedError);
    // Content-Length promises 100 bytes, but far fewer arrive before the connection closes.
    QTest::newRow("closed inside the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":")
        << int(QNetworkReply::RemoteHostClosedError);
}

void TestAPIClient::transportErrorsPassThrough()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, code);

    std::optional<APIClient> client;
    ScriptedHttpServer server;
    if (raw.isNull()) {
        client = APIClient::make(TestSupport::freeLoopbackPort());
    } else {
        ScriptedReply reply;
        reply.raw = raw;
        server.setReply(reply);
        client = clientFor(server);
    }
    const Outcome<QByteArray> outcome = runTask(get(*client));
    // Transport failures must stay TransportError and never be reported as APIError.
    QVERIFY(!outcome.errorAs<APIError>());
    const std::optional<TransportError> error = outcome.errorAs<TransportError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(int(error->code), code);
    QVERIFY(!error->message.isEmpty());
}

void TestAPIClient::tokenHeader_data()
{
    QTest::addColumn<std::optional<QByteArray>>("file"); // absent: no token file
    // With fileFor 1 the file is named after port + 1, so the client must ignore it.
    QTest::addColumn<int>("fileFor"); // the port the file is named after, relative to the client's
    QTest::addColumn<std::optional<QByteArray>>("header");

    const auto none = std::optional<QByteArray>();
    const QByteArray token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    QTest::newRow("token") << some(token) << 0 << some("Bearer " + token);
    QTest::newRow("another port's token") << some(token) << 1 << none;
    QTest::newRow("no file") << none << 0 << none;
    // A file that is empty after trimming sends no Authorization header at all.
    QTest::newRow("empty file") << some(QByteArray("")) << 0 << none;
    QTest::newRow("only a line break") << some(QByteArray("\n")) << 0 << none;
    QTest::newRow("trailing LF") << some(token + "\n") << 0 << some("Bearer " + token);
    // Trailing spaces, tabs, CR and LF are trimmed, and so is a trailing no-break space (UTF-8 C2
    // A0).
    QTest::newRow("trailing CR LF and spaces") << some(token + " \t\r\n") << 0 << some("Bearer " + token);
    QTest::newRow("trailing no-break space") << some(token + "\xc2\xa0") << 0 << some("Bearer " + token);
    // Leading whitespace is not trimmed, so the header holds two spaces.
    QTest::newRow("leading space kept") << some(" " + token) << 0 << some("Bearer  " + token);
    QTest::newRow("LF inside") << some(QByteArray("abc\ndef")) << 0 << none;
    QTest::newRow("CR inside") << some(QByteArray("abc\rdef")) << 0 << none;
    QTest::newRow("NUL inside") << some(QByteArray("abc\0def", 7)) << 0 << none;
    QTest::newRow("invalid UTF-8") << some(QByteArray("abc\xff")) << 0 << none;
    QTest::newRow("truncated UTF-8") << some(QByteArray("abc\xe9\xa6")) << 0 << none;
    // A non-ASCII token is sent as its UTF-8 bytes.
    QTest::newRow("UTF-8 token") << some(QByteArray("令牌")) << 0 << some(QByteArray("Bearer 令牌"));
}

void TestAPIClient::tokenHeader()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(int, fileFor);
    QFETCH(std::optional<QByteArray>, header);

    QTemporaryDir directory;
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(204, {}));
    APIClient client = clientFor(server);
    client.tokenDirectory = directory.path();
    if (file)
        TestSupport::writeFile(
            directory.filePath(u"api-token-"_s + QString::number(server.port() + fileFor)), *file);

    const Outcome<QByteArray> outcome = runTask(get(client));
    QVERIFY(outcome.value);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests[0].header("Authorization"), header);
}

void TestAPIClient::tokenReadBeforeEveryRequest()
{
    // A core started anew writes a new token; the next call uses it.
    QTemporaryDir directory;
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(204, {}));
    APIClient client = clientFor(server);
    client.tokenDirectory = directory.path();
    const QString file = client.tokenFilePath();
    QCOMPARE(file, directory.filePath(u"api-token-"_s + QString::number(server.port())));

    TestSupport::writeFile(file, "first");
    // The file is read before each request, so rewriting it between calls changes the header.
    QVERIFY(runTask(get(client)).value);
    TestSupport::writeFile(file, "second");
    QVERIFY(runTask(get(client)).value);
    QFile::remove(file);
    // With the file gone, the call still succeeds, only without a header.
    QVERIFY(runTask(get(client)).value);

    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(server.requests[0].header("Authorization"), std::optional(QByteArray("Bearer first")));
    QCOMPARE(server.requests[1].header("Authorization"), std::optional(QByteArray("Bearer second")));
    QCOMPARE(server.requests[2].header("Authorization"), std::optional<QByteArray>());
}

void TestAPIClient::tokenDirectoryFromEnvironment()
{
    TestSupport::TempHome home;
    QTemporaryDir fromVariable;
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(204, {}));
    const APIClient client = clientFor(server);
    const QString name = u"api-token-"_s + QString::number(server.port());
    // Without the variable, tokens are looked up under <data home>/Palvex.
    TestSupport::writeFile(home.dataHome() + u"/Palvex/"_s + name, "from-data-home");
    TestSupport::writeFile(fromVariable.filePath(name), "from-variable");

    {
        // Set but empty counts as unset: it would name the working directory.
        ScopedEnv empty(APIClient::tokenDirectoryVariable, "");
        // An empty variable falls back to the data home, just like an unset one.
        QCOMPARE(APIClient::defaultTokenDirectory(), home.dataHome() + u"/Palvex"_s);
        QVERIFY(runTask(get(client)).value);
    }
    {
        ScopedEnv set(APIClient::tokenDirectoryVariable, fromVariable.path().toUtf8());
        QCOMPARE(APIClient::defaultTokenDirectory(), fromVariable.path());
        QVERIFY(runTask(get(client)).value);
        // The client's own directory wins over the variable.
        APIClient withDirectory = client;
        // The client's own tokenDirectory takes priority over the environment variable.
        withDirectory.tokenDirectory = home.dataHome() + u"/Palvex"_s;
        QVERIFY(runTask(get(withDirectory)).value);
    }
    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(server.requests[0].header("Authorization"), std::optional(QByteArray("Bearer from-data-home")));
    QCOMPARE(server.requests[1].header("Authorization"), std::optional(QByteArray("Bearer from-variable")));
    QCOMPARE(server.requests[2].header("Authorization"), std::optional(QByteArray("Bearer from-data-home")));
}

void TestAPIClient::escape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    // Reserved characters, including '+' and '%', are percent-encoded.
    QTest::newRow("reserved") << u"a b/c?d=e&f#g%h+i"_s << u"a%20b%2Fc%3Fd%3De%26f%23g%25h%2Bi"_s;
    // Unreserved characters are kept, along with ':', '@', '(' and ')'.
    QTest::newRow("kept") << u"proxy-1_(HK).x~y:z@w"_s << u"proxy-1_(HK).x~y:z@w"_s;
    QTest::newRow("Han") << u"香港"_s << u"%E9%A6%99%E6%B8%AF"_s;
    // These sub-delimiters also pass through unescaped.
    QTest::newRow("other kept") << u"!$'*,;"_s << u"!$'*,;"_s;
    QTest::newRow("brackets, quotes, controls")
        << u"[a]\"<>\\^`{|}\n"_s << u"%5Ba%5D%22%3C%3E%5C%5E%60%7B%7C%7D%0A"_s;
    QTest::newRow("astral") << u"😀"_s << u"%F0%9F%98%80"_s;
    // Existing percent signs are escaped again (%2F becomes %252F), so a single decode on the
    // server gives back the reference exactly.
    QTest::newRow("reference") << u"@A%2FB%2CC/HK%2001"_s << u"@A%252FB%252CC%2FHK%252001"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestAPIClient::escape()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(APIClient::escape(text), escaped);
}

void TestAPIClient::escapedTextReachesRequestLine_data()
{
    // Reuses escape's rows, so both tests cover the same texts.
    escape_data();
}

void TestAPIClient::escapedTextReachesRequestLine()
{
    // The URL layer must neither decode nor re-encode what escape wrote.
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(204, {}));
    const APIClient client = clientFor(server);
    // select puts the text into both the path and the query, and both must appear exactly as
    // escape wrote them.
    QVERIFY(runTask(client.select(text, text)).value);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests[0].requestLine,
        "POST /v1/policies/" + escaped.toUtf8() + "?select=" + escaped.toUtf8() + " HTTP/1.1");
}

void TestAPIClient::requestsCarryNoBody()
{
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(204, {}));
    const APIClient client = clientFor(server);
    // Bodiless POST and DELETE send "Content-Length: 0", GET sends no length header, and no
    // request carries a Cookie.
    QVERIFY(runTask(client.reload()).value);
    QVERIFY(runTask(client.closeAllConnections()).value);
    QVERIFY(runTask(get(client)).value);
    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(server.requests[0].requestLine, "POST /v1/reload HTTP/1.1");
    QCOMPARE(server.requests[0].header("Content-Length"), std::optional(QByteArray("0")));
    QCOMPARE(server.requests[1].requestLine, "DELETE /v1/connections HTTP/1.1");
    QCOMPARE(server.requests[1].header("Content-Length"), std::optional(QByteArray("0")));
    QCOMPARE(server.requests[2].header("Content-Length"), std::optional<QByteArray>());
    for (const RecordedRequest &request : std::as_const(server.requests))
        QCOMPARE(request.header("Cookie"), std::optional<QByteArray>());
}

void TestAPIClient::applicationProxyIgnored()
{
    // Qt itself skips proxies for loopback hosts; an attached core may sit on another address of
    // this machine, so the test talks to one of those.
    QHostAddress ownAddress;
    // Takes the first IPv4 address that is not loopback, because Qt bypasses proxies only for
    // loopback hosts.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            ownAddress = address;
            break;
        }
    }
    if (ownAddress.isNull())
        QSKIP("no IPv4 address besides loopback");

    // A proxy that refuses every request: the system proxy may point at the core itself.
    const quint16 deadPort = TestSupport::freeLoopbackPort();
    const QNetworkProxy previous = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, deadPort));
    // The http_proxy variable points at the same dead port, covering proxy lookups that read the
    // environment.
    ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + QByteArray::number(deadPort));

    // Listens on every IPv4 address so that ownAddress can reach it.
    ScriptedHttpServer server(QHostAddress::AnyIPv4);
    QVERIFY(server.port() != 0);
    server.setReply(ScriptedReply::json(200, "{}"));
    const APIClient client = *APIClient::make(server.port(), ownAddress.toString());
    const Outcome<QByteArray> outcome = runTask(get(client));
    // The second call runs with Qt's system proxy configuration enabled.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const Outcome<QByteArray> withSystemProxy = runTask(get(client));

    // Proxy settings are restored before any check, because a failing QVERIFY returns early and
    // would otherwise leave them set.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(previous);
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QVERIFY2(withSystemProxy.value, qPrintable(errorMessage(withSystemProxy.error)));
    // Both calls reached the server directly, so neither went through the proxy.
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.requests[0].requestLine, "GET /v1/probe HTTP/1.1");
}

void TestAPIClient::deadlineIsOverall()
{
    // Bytes keep arriving, but the call as a whole outlives its deadline.
    ScriptedHttpServer server;
    ScriptedReply reply;
    for (int i = 0; i < 40; ++i)
        reply.chunks.append({ 50, "x" });
    server.setReply(reply);
    // The 300 ms deadline covers the whole call, not each read, so a steady trickle of chunks
    // still times out.
    const Outcome<QByteArray> outcome = runTask(get(clientFor(server), 300ms));
    const std::optional<TransportError> error = outcome.errorAs<TransportError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(error->code, QNetworkReply::TimeoutError);
    // A timeout always gets this fixed message.
    QCOMPARE(error->message, u"The request timed out."_s);
}

void TestAPIClient::deadlineFiresWhileWaitingForHead()
{
    ScriptedHttpServer server;
    ScriptedReply reply;
    // The server never sends a reply head.
    reply.hang = true;
    server.setReply(reply);
    APIClient client = clientFor(server);
    // status() takes its deadline from timeouts.status instead of a parameter.
    client.timeouts.status = 200ms;
    const Outcome<CoreStatus> outcome = runTask(client.status());
    const std::optional<TransportError> error = outcome.errorAs<TransportError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(error->code, QNetworkReply::TimeoutError);
    // The aborted request closed its connection.
    QTRY_COMPARE(server.closedByClient, 1);
}

void TestAPIClient::cancellationAbortsRequest()
{
    // Cancelled once the peer holds the request, however long that took to arrive.
    ScriptedHttpServer server;
    const CancelToken token = CancelToken::create();
    // The handler runs once the request has fully arrived, and the zero-delay timer cancels on a
    // later event-loop turn, so the cancellation comes after sending.
    server.setHandler([token](const RecordedRequest &) {
        QTimer::singleShot(0, [token] { token.cancel(); });
        ScriptedReply reply;
        reply.hang = true;
        return reply;
    });
    // A 60 s deadline leaves cancellation as the only thing that can end the call.
    const Outcome<QByteArray> outcome = runTask(get(clientFor(server), 60s, token));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QTRY_COMPARE(server.closedByClient, 1);
}

void TestAPIClient::cancelledBeforeSendingSendsNothing()
{
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(204, {}));
    const CancelToken token = CancelToken::create();
    // The token is cancelled before the call starts.
    token.cancel();
    const Outcome<CoreStatus> outcome = runTask(clientFor(server).status(token));
    QVERIFY(outcome.errorAs<Cancelled>());
    // Waits 50 ms so that a request sent by mistake would have time to arrive before the count is
    // checked.
    QTest::qWait(50);
    QCOMPARE(server.requests.size(), 0);
}

void TestAPIClient::measurementSessionRunsSixteenAtOnce()
{
    // Every reply waits until the peer has seen the whole burst or a second has passed.
    ScriptedHttpServer server;
    ScriptedReply reply = ScriptedReply::json(200, R"({"node":"n","ok":true,"latency_ms":5})");
    // Delaying the head keeps each reply open long enough for all sixteen calls to be in flight
    // together.
    reply.headDelayMs = 1000;
    server.setReply(reply);
    const APIClient client = clientFor(server);
    int finished = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 16; ++i) {
        // The lambda takes the client by value and the counter by pointer, so each suspended
        // coroutine owns its own client, and the vector keeps every task alive.
        tasks.push_back([](APIClient client, int *finished) -> QCoro::Task<> {
            QCoro::Task<NodeTestResult> call = client.test(u"n"_s);
            const NodeTestResult result = co_await call;
            Q_UNUSED(result)
            ++*finished;
        }(client, &finished));
    }
    // Allows up to 10 s for all sixteen to finish.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 16, 10000);
    // All sixteen were in flight on the server at once, so none was held back to wait for another.
    QCOMPARE(server.maxInFlight, 16);
}

PALVEX_TEST_GUILESS_MAIN(TestAPIClient)
#include "tst_apiclient.moc"
