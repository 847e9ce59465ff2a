// The control API's own HTTP/1.1 path against a scripted loopback peer: connections kept and
// shared between requests, the body framings, a kept connection the peer closed, and replies
// that are no HTTP.
#include "ScriptedHttpServer.h"
#include "TaskOutcome.h"

#include "api/APIClient.h"
#include "api/APISession.h"
#include "api/TransportError.h"

#include <QNetworkReply>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// Each call makes a new APIClient for the server's port on loopback but hands it the same session,
// so a later call can reuse a connection only if the session keeps it between requests.
QCoro::Task<QByteArray> get(APISession &session, const ScriptedHttpServer &server, QString path = u"/v1/probe"_s)
{
    const APIClient client = *APIClient::make(server.port(), u"127.0.0.1"_s, &session);
    return client.request("GET", path, 5s, &session, {});
}

// Wraps a full wire response in ScriptedReply.raw, with status line and headers written by the
// caller, for framings and broken replies that ScriptedReply::json does not produce.
ScriptedReply raw(QByteArray bytes)
{
    ScriptedReply reply;
    reply.raw = std::move(bytes);
    return reply;
}

} // namespace

class TestKeepAliveReply : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsShareOneConnection();
    void bodies_data();
    void bodies();
    void closedKeptConnectionIsRetriedOnce();
    void freshConnectionClosedFails();
    void notHttp_data();
    void notHttp();
};

void TestKeepAliveReply::requestsShareOneConnection()
{
    ScriptedHttpServer server;
    // The handler echoes the request target as the body, so each reply shows which of the five
    // requests it answers.
    server.setHandler([](const RecordedRequest &request) { return ScriptedReply::json(200, request.target); });
    APISession session;
    for (int i = 0; i < 5; ++i) {
        const Outcome<QByteArray> outcome = runTask(get(session, server, u"/v1/n"_s + QString::number(i)));
        QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
        QCOMPARE(*outcome.value, "/v1/n" + QByteArray::number(i));
    }
    // Five requests one after another, all on a single connection: the session kept it open after
    // each reply.
    QCOMPARE(server.requests.size(), 5);
    QCOMPARE(server.connections, 1);
    // Four at once take four connections, which then stay for the next ones.
    std::vector<QCoro::Task<QByteArray>> parallel;
    // All four tasks are made before the first is awaited, so no request can finish and free its
    // connection for another; one goes on the kept connection and three open new ones, which takes
    // the count from 1 to 4.
    for (int i = 0; i < 4; ++i)
        parallel.push_back(get(session, server));
    for (auto &task : parallel)
        QVERIFY(runTask(std::move(task)).value);
    QCOMPARE(server.connections, 4);
}

void TestKeepAliveReply::bodies_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("kept"); // the next request finds the connection open

    // Content-Length framing: the reply ends after exactly seven bytes, and the connection is left
    // ready for the next request.
    QTest::newRow("length") << ScriptedReply::json(200, "{\"a\":1}") << QByteArray("{\"a\":1}") << true;
    ScriptedReply chunked;
    // The body arrives in three chunks that must be joined in order, "ab", then "c", then 70000
    // 'x' bytes.
    chunked.chunks = { { 0, "ab" }, { 20, "c" }, { 20, QByteArray(70000, 'x') } };
    QTest::newRow("chunked, trickled") << chunked << QByteArray("abc" + QByteArray(70000, 'x')) << true;
    // The extension ";x=y" after the size must be ignored and the trailer line "X-T: 1" read past,
    // so the body is only "abc".
    QTest::newRow("chunk extension and trailer")
        << raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n")
        << QByteArray("abc") << false;
    // An HTTP/1.0 reply with no length ends its body only when the peer closes.
    QTest::newRow("until the peer closes") << raw("HTTP/1.0 200 OK\r\n\r\nuntil close") << QByteArray("until close") << false;
    QTest::newRow("Connection: close")
        << raw("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok") << QByteArray("ok") << false;
    // A 204 has no body even without Content-Length, so the read must stop after the head and not
    // wait for the peer to close.
    QTest::newRow("no body for 204") << raw("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray() << false;
    // The interim 100 response must be skipped; the body comes from the 200 that follows.
    QTest::newRow("100 Continue first")
        << raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz") << QByteArray("z") << false;
}

void TestKeepAliveReply::bodies()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QByteArray, body);
    QFETCH(bool, kept);

    ScriptedHttpServer server;
    server.setReply(reply);
    APISession session;
    const Outcome<QByteArray> outcome = runTask(get(session, server));
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(*outcome.value, body);
    // Rows with kept false check only the body; for the others, a second request on the same
    // session must leave the connection count at 1.
    if (kept) {
        QVERIFY(runTask(get(session, server)).value);
        QCOMPARE(server.connections, 1);
    }
}

void TestKeepAliveReply::closedKeptConnectionIsRetriedOnce()
{
    // The peer closes a kept connection as the second request arrives on it, as a server whose
    // idle time ran out does: the request goes again on a new connection.
    ScriptedHttpServer server;
    // The handler captures the server to count the requests so far. Request 1 gets "fine" on
    // connection 1, request 2 arrives on the kept connection and gets no bytes back, and the
    // resent request 3 gets "fine" on connection 2, giving 3 requests and 2 connections.
    server.setHandler([&server](const RecordedRequest &) {
        return server.requests.size() == 2 ? raw(QByteArray()) : ScriptedReply::json(200, "fine");
    });
    APISession session;
    QVERIFY(runTask(get(session, server)).value);
    const Outcome<QByteArray> outcome = runTask(get(session, server));
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(*outcome.value, "fine");
    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(server.connections, 2);
}

void TestKeepAliveReply::freshConnectionClosedFails()
{
    ScriptedHttpServer server;
    // Every request gets no bytes, and here the connection is new, so the closure is reported and
    // not retried.
    server.setReply(raw(QByteArray()));
    APISession session;
    const Outcome<QByteArray> outcome = runTask(get(session, server));
    const std::optional<TransportError> error = outcome.errorAs<TransportError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(error->message, u"Connection closed"_s);
    QCOMPARE(server.requests.size(), 1); // never sent twice on a new connection
}

void TestKeepAliveReply::notHttp_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not a status line") << QByteArray("SSH-2.0-x\r\n\r\n");
    // A head of about 70 KiB with no blank line to end it.
    QTest::newRow("head without end, too long") << QByteArray("HTTP/1.1 200 OK\r\nX: " + QByteArray(70 * 1024, 'a'));
    QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n");
    QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
}

void TestKeepAliveReply::notHttp()
{
    QFETCH(QByteArray, bytes);
    ScriptedHttpServer server;
    server.setReply(raw(bytes));
    APISession session;
    const Outcome<QByteArray> outcome = runTask(get(session, server));
    // Every row must fail, and the error must be a TransportError, not some other error type.
    QVERIFY(!outcome.value);
    QVERIFY2(outcome.errorAs<TransportError>(), qPrintable(errorMessage(outcome.error)));
}

PALVEX_TEST_GUILESS_MAIN(TestKeepAliveReply)
#include "tst_keepalivereply.moc"
