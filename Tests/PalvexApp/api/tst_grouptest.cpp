// Streamed group latency tests: the line parser, the deadline formula, the control API variant
// against a scripted loopback peer, and the executable variant against small stand-in scripts.
#include "ScriptedHttpServer.h"
#include "TaskOutcome.h"
#include "TestSupport.h"

#include "api/APIClient.h"
#include "api/APISession.h"
#include "api/WireDecoding.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A successful result event that carries a test URL, with latency 84.
const QByteArray resultHK
    = R"({"kind":"result","name":"HK","latency_ms":84,"test_url":"http://www.example.com/generate_204"})";
// A failed result, with latency -1 and an error. The "%20" in the name is kept verbatim, as
// expectedComplete shows.
const QByteArray resultJP
    = R"({"kind":"result","name":"@Sub/JP%2001","latency_ms":-1,"error":"connect timed out"})";
// The final event of a stream. Its tested, selected and results fields match expectedComplete.
const QByteArray complete
    = R"({"kind":"complete","tested":"Auto","selected":"HK","results":[{"name":"HK","latency_ms":84},)"
      R"({"name":"@Sub/JP%2001","latency_ms":-1,"error":"connect timed out"}]})";
// The result without a "kind" member, used as a one-piece reply body.
const QByteArray plainResult
    = R"({"tested":"Auto","selected":"HK","results":[{"name":"HK","latency_ms":84}]})";

// The GroupTestResult decoded from complete. Its last field is nullopt.
GroupTestResult expectedComplete()
{
    return { u"Auto"_s, u"HK"_s,
        { GroupOption { u"HK"_s, 84, std::nullopt },
            GroupOption { u"@Sub/JP%2001"_s, -1, u"connect timed out"_s } },
        std::nullopt };
}

// What the parser makes of a byte stream: one text per event, or the error that stopped it.
QStringList describeAll(const QByteArray &bytes, bool finish = true)
{
    // The bytes go to the parser one at a time, so every possible split point inside a line is
    // exercised.
    GroupTestStreamParser parser;
    QStringList out;
    // A result is written as "result NAME LATENCY [URL]", with -99 standing for a missing latency.
    // Any other event is treated as complete.
    auto describe = [](const GroupTestEvent &event) -> QString {
        if (const GroupTestEvent::Result *r = event.result())
            return u"result "_s + r->option.name + u' ' + QString::number(r->option.latencyMs.value_or(-99))
                + (r->testURL ? u" "_s + *r->testURL : QString());
        return u"complete "_s + event.complete()->tested;
    };
    // The first exception stops the feeding, so the list holds the events that came before it,
    // followed by the error.
    try {
        for (const char byte : bytes) {
            if (std::optional<GroupTestEvent> event = parser.append(byte))
                out.append(describe(*event));
        }
        // With finish false, a last line without a line feed is never delivered. lineSizeLimit
        // relies on this so that only the terminated line counts.
        if (finish) {
            if (std::optional<GroupTestEvent> event = parser.finish())
                out.append(describe(*event));
        }
    } catch (const DecodingError &error) {
        out.append(u"DecodingError "_s + error.message);
    } catch (const APIError &error) {
        out.append(u"APIError "_s + error.message);
    }
    return out;
}

// Gathers what `receive` is given.
struct Receiver {
    // Events are kept in arrival order. onEvent runs after the append, so an event still counts
    // when onEvent throws.
    QList<GroupTestEvent> events;
    std::function<void(const GroupTestEvent &)> onEvent;

    // The returned coroutine captures this, so the Receiver must outlive the task. runTask only
    // returns once the task has finished.
    GroupTestReceiver callback()
    {
        return [this](GroupTestEvent event) -> QCoro::Task<> {
            events.append(event);
            if (onEvent)
                onEvent(event);
            co_return;
        };
    }
};

// Thrown from a receiver so that the outcome's error can be recognised by its type.
struct ReceiverFailure { };

// Builds a reply sent as an NDJSON stream in the chunks given.
ScriptedReply ndjson(QList<ScriptedReply::Chunk> chunks)
{
    ScriptedReply reply;
    reply.headers = { { "Content-Type", "application/x-ndjson" } };
    reply.chunks = std::move(chunks);
    return reply;
}

// A stand-in for the core executable: a shell script.
QString writeScript(const QTemporaryDir &dir, const QByteArray &body)
{
    // The script is named palvex and made readable, writable and executable by its owner only, so
    // the run can execute it.
    const QString path = dir.filePath(u"palvex"_s);
    TestSupport::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Signal 0 only probes whether the process exists. A missing or empty pid file reads as 0 and
// returns false, so QTRY_VERIFY keeps polling until the pid is written and the process has ended.
bool processGone(const QString &pidFile)
{
    const qint64 pid = TestSupport::readFile(pidFile).trimmed().toLongLong();
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

} // namespace

class TestGroupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deadlineFormula_data();
    void deadlineFormula();
    void parser_data();
    void parser();
    void decodedEvents();
    void lineSizeLimit();

    void streamedReplyReturnsAtComplete();
    void streamedReplyWithoutFinalLineFeed();
    void streamedReplyWithoutComplete();
    void streamedReplyWithUnknownKind();
    void replyInOnePiece();
    void replyInOnePieceTooLarge();
    void refusedRequests_data();
    void refusedRequests();
    void receiverErrorEndsTheTest();
    void deadlineAndCancellation();

    void probeReturnsAtComplete();
    void probeLastLineWithoutLineFeed();
    void probeFailures_data();
    void probeFailures();
    void probeTimesOutAndIsStopped();
    void probeCancelled();
};

// The rows fit 5 s plus 10 s for each started group of four options, with a floor of 15 s. For
// example, 13 options give 5 + 4 × 10 = 45 s and 100 give 255 s, while 0 and negative counts fall
// to 15 s.
void TestGroupTest::deadlineFormula_data()
{
    QTest::addColumn<qsizetype>("options");
    QTest::addColumn<int>("seconds");
    QTest::newRow("0") << qsizetype(0) << 15;
    QTest::newRow("1") << qsizetype(1) << 15;
    QTest::newRow("4") << qsizetype(4) << 15;
    QTest::newRow("5") << qsizetype(5) << 25;
    QTest::newRow("8") << qsizetype(8) << 25;
    QTest::newRow("9") << qsizetype(9) << 35;
    QTest::newRow("12") << qsizetype(12) << 35;
    QTest::newRow("13") << qsizetype(13) << 45;
    QTest::newRow("100") << qsizetype(100) << 255;
    QTest::newRow("negative") << qsizetype(-3) << 15;
}

void TestGroupTest::deadlineFormula()
{
    QFETCH(qsizetype, options);
    QFETCH(int, seconds);
    // A default-constructed APITimeouts, so the rows pin its default fields.
    QCOMPARE(APITimeouts().groupTest(options), std::chrono::milliseconds(seconds * 1000));
}

void TestGroupTest::parser_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("events");

    // A blank line between events yields no event.
    QTest::newRow("result, empty line, complete")
        << QByteArray(resultHK + "\n\n" + complete + "\n")
        << QStringList { u"result HK 84 http://www.example.com/generate_204"_s, u"complete Auto"_s };
    QTest::newRow("CR LF lines") << QByteArray(resultJP + "\r\n" + complete + "\r\n")
                                 << QStringList { u"result @Sub/JP%2001 -1"_s, u"complete Auto"_s };
    // The last line, without a line feed, is delivered by finish().
    QTest::newRow("last line without LF")
        << QByteArray(resultHK + "\n" + complete)
        << QStringList { u"result HK 84 http://www.example.com/generate_204"_s, u"complete Auto"_s };
    QTest::newRow("blank lines only") << QByteArray("\n\n\n") << QStringList();
    // An unknown kind is an error, not a line that is skipped.
    QTest::newRow("unknown kind") << QByteArray(R"({"kind":"done"})"
                                                "\n")
                                  << QStringList { u"DecodingError Unknown group-test event"_s };
    QTest::newRow("no kind") << QByteArray(R"({"name":"HK"})"
                                           "\n")
                             << QStringList { u"DecodingError Invalid reply: \"kind\" is missing"_s };
    // A latency sent as a JSON string is refused with a DecodingError.
    QTest::newRow("latency of the wrong type")
        << QByteArray(R"({"kind":"result","name":"HK","latency_ms":"84"})"
                      "\n")
        << QStringList { u"DecodingError Invalid reply: \"latency_ms\" must be a signed 64-bit integer"_s };
    // A bare "DecodingError" stands for any DecodingError message, and parser() checks only that
    // prefix.
    QTest::newRow("not JSON") << QByteArray("oops\n") << QStringList { u"DecodingError"_s };
    // A lone CR joins the two objects into one line, which then fails to decode.
    QTest::newRow("a CR alone is not a line end")
        << QByteArray(resultHK + "\r" + resultHK + "\n") << QStringList { u"DecodingError"_s };
}

void TestGroupTest::parser()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, events);
    const QStringList got = describeAll(bytes);
    if (events.size() == 1 && events[0] == u"DecodingError"_s) {
        QCOMPARE(got.size(), 1);
        QVERIFY2(got[0].startsWith(u"DecodingError"_s), qPrintable(got[0]));
        return;
    }
    QCOMPARE(got, events);
}

void TestGroupTest::decodedEvents()
{
    // decode takes the bytes of one line, without its line feed.
    QCOMPARE(GroupTestEvent::decode(complete), GroupTestEvent { expectedComplete() });
    QCOMPARE(GroupTestEvent::decode(resultJP),
        (GroupTestEvent {
            GroupTestEvent::Result { { u"@Sub/JP%2001"_s, -1, u"connect timed out"_s }, std::nullopt } }));

    // A bad line is dropped: the next one decodes on its own.
    GroupTestStreamParser parser;
    // The first line throws because its kind is a number. The result after it must still decode,
    // which shows that append drops the bad line and goes on.
    bool failed = false;
    for (const char byte : QByteArray("{\"kind\":1}\n" + resultHK + "\n")) {
        try {
            if (std::optional<GroupTestEvent> event = parser.append(byte))
                QCOMPARE(event->result()->option.name, u"HK"_s);
        } catch (const DecodingError &) {
            failed = true;
        }
    }
    QVERIFY(failed);
}

// maxLineBytes counts a line without its line feed. One byte more gives an APIError, not a
// DecodingError.
void TestGroupTest::lineSizeLimit()
{
    // A line of exactly 4 MiB is read; one more byte on it is refused.
    const QByteArray head = R"({"kind":"result","name":")";
    const QByteArray tail = R"("})";
    // The padding is sized so that head, padding and tail together come to exactly maxLineBytes.
    const QByteArray line
        = head + QByteArray(GroupTestStreamParser::maxLineBytes - head.size() - tail.size(), 'n') + tail;
    QCOMPARE(line.size(), GroupTestStreamParser::maxLineBytes);
    const QStringList accepted = describeAll(line + "\n", false);
    QCOMPARE(accepted.size(), 1);
    QVERIFY(accepted[0].startsWith(u"result nnnn"_s));
    QCOMPARE(describeAll(line + " \n", false), QStringList { u"APIError 测速结果过大"_s });
}

void TestGroupTest::streamedReplyReturnsAtComplete()
{
    // The peer keeps the body open after the final line: nothing after it is waited for.
    QTemporaryDir tokens;
    ScriptedHttpServer server;
    // complete is split across two chunks. The line after it is not JSON and would fail if it were
    // ever parsed.
    ScriptedReply reply = ndjson({ { 0, resultHK + "\n\n" }, { 20, complete.left(30) },
        { 20, complete.mid(30) + "\n" }, { 20, "not even JSON\n" } });
    // The server never ends the body, so the call must return on the complete event rather than at
    // the end of the stream.
    reply.keepOpen = true;
    server.setReply(reply);
    APIClient client = *APIClient::make(server.port());
    // The token file in a temporary directory is what puts "Bearer t0ken" in the request.
    client.tokenDirectory = tokens.path();
    TestSupport::writeFile(client.tokenFilePath(), "t0ken");

    QList<QVariant> deadlines;
    QObject context;
    // Every manager of the measurement session records the deadline attribute of its finished
    // replies. This shows which session ran the request.
    for (QNetworkAccessManager *manager : APISession::measurement()->managers()) {
        QObject::connect(manager, &QNetworkAccessManager::finished, &context, [&](QNetworkReply *r) {
            deadlines.append(
                r->request().attribute(QNetworkRequest::Attribute(APIClient::deadlineAttribute)));
        });
    }

    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(client.testGroupStream(u"Proxy / HK"_s, 5, receiver.callback()));
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(*outcome.value, expectedComplete());
    QCOMPARE(receiver.events.size(), 2);
    QCOMPARE(receiver.events[0].result()->testURL, std::optional(u"http://www.example.com/generate_204"_s));
    QCOMPARE(receiver.events[1], GroupTestEvent { expectedComplete() });

    QCOMPARE(server.requests.size(), 1);
    const RecordedRequest &request = server.requests[0];
    // The group name is percent-encoded as one path segment, with the space as %20 and the slash
    // as %2F.
    QCOMPARE(request.requestLine, "POST /v1/policies/Proxy%20%2F%20HK/test?stream=1 HTTP/1.1");
    QCOMPARE(request.header("Accept"), std::optional(QByteArray("application/x-ndjson")));
    QCOMPARE(request.header("Authorization"), std::optional(QByteArray("Bearer t0ken")));
    // Ran on the measurement session, with the deadline for 5 options.
    QTRY_COMPARE(deadlines.size(), 1);
    // 5 options give 5 + 2 × 10 = 25 s by the formula.
    QCOMPARE(deadlines[0].toLongLong(), 25000);
    // The client closes the connection itself once complete arrives.
    QTRY_COMPARE(server.closedByClient, 1);
}

void TestGroupTest::streamedReplyWithoutFinalLineFeed()
{
    ScriptedHttpServer server;
    // The end of the body flushes the complete line that has no line feed.
    server.setReply(ndjson({ { 0, resultJP + "\r\n" }, { 10, complete } }));
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(APIClient::make(server.port())->testGroupStream(u"Auto"_s, 2, receiver.callback()));
    QCOMPARE(outcome.value, std::optional(expectedComplete()));
    QCOMPARE(receiver.events.size(), 2);
}

// Results with no complete event end in an APIError without a status. The results already received
// were still delivered.
void TestGroupTest::streamedReplyWithoutComplete()
{
    ScriptedHttpServer server;
    server.setReply(ndjson({ { 0, resultHK + "\n" }, { 10, resultJP + "\n" } }));
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(APIClient::make(server.port())->testGroupStream(u"Auto"_s, 2, receiver.callback()));
    QCOMPARE(
        outcome.errorAs<APIError>(), std::optional(APIError { u"测速未完整结束，请重试"_s, std::nullopt }));
    QCOMPARE(receiver.events.size(), 2);
}

// The unknown kind in the middle ends the test with a DecodingError. The complete after it is
// never delivered, so only one event arrives.
void TestGroupTest::streamedReplyWithUnknownKind()
{
    ScriptedHttpServer server;
    server.setReply(ndjson({ { 0,
        resultHK
            + "\n"
              R"({"kind":"done"})"
              "\n"
            + complete + "\n" } }));
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(APIClient::make(server.port())->testGroupStream(u"Auto"_s, 2, receiver.callback()));
    QCOMPARE(
        outcome.errorAs<DecodingError>(), std::optional(DecodingError { u"Unknown group-test event"_s }));
    QCOMPARE(receiver.events.size(), 1);
}

void TestGroupTest::replyInOnePiece()
{
    ScriptedHttpServer server;
    // A JSON body made by dropping complete's first member, its kind. The one-piece reply is still
    // handed to the receiver as a single complete event.
    server.setReply(ScriptedReply::json(200, complete.mid(complete.indexOf(",") + 1).prepend("{")));
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(APIClient::make(server.port())->testGroupStream(u"Auto"_s, 2, receiver.callback()));
    QCOMPARE(outcome.value, std::optional(expectedComplete()));
    QCOMPARE(receiver.events, QList { GroupTestEvent { expectedComplete() } });
}

void TestGroupTest::replyInOnePieceTooLarge()
{
    // A one-piece body is held to the same limit as a line.
    const QByteArray padding(GroupTestStreamParser::maxLineBytes, ' ');
    ScriptedHttpServer server;
    // 4 MiB is allowed; a byte more is not.
    server.setReply(
        ScriptedReply::json(200, plainResult + padding.left(padding.size() - plainResult.size())));
    Receiver receiver;
    const APIClient client = *APIClient::make(server.port());
    // A body of exactly maxLineBytes is accepted. The second reply is one byte larger and fails,
    // so only the first run delivers an event.
    QVERIFY(runTask(client.testGroupStream(u"Auto"_s, 1, receiver.callback())).value);
    server.setReply(
        ScriptedReply::json(200, plainResult + padding.left(padding.size() - plainResult.size() + 1)));
    QCOMPARE(runTask(client.testGroupStream(u"Auto"_s, 1, receiver.callback())).errorAs<APIError>(),
        std::optional(APIError { u"测速结果过大"_s, std::nullopt }));
    QCOMPARE(receiver.events.size(), 1);
}

void TestGroupTest::refusedRequests_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // The non-200 statuses here, including 201 with a valid result body and 204, are all refused
    // before any event is delivered.
    QTest::newRow("404 with an error body") << 404 << QByteArray(R"({"error":"no such group \"Auto\""})");
    QTest::newRow("500") << 500 << QByteArray();
    QTest::newRow("204") << 204 << QByteArray();
    QTest::newRow("201 with a result") << 201 << plainResult;
}

void TestGroupTest::refusedRequests()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    ScriptedHttpServer server;
    server.setReply(ScriptedReply::json(status, body));
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(APIClient::make(server.port())->testGroupStream(u"Auto"_s, 2, receiver.callback()));
    QCOMPARE(outcome.errorAs<APIError>(),
        std::optional(APIError { u"测速请求失败 (HTTP "_s + QString::number(status) + u')', status }));
    QVERIFY(receiver.events.isEmpty());
}

void TestGroupTest::receiverErrorEndsTheTest()
{
    ScriptedHttpServer server;
    ScriptedReply reply = ndjson({ { 0, resultHK + "\n" + resultJP + "\n" } });
    reply.keepOpen = true;
    server.setReply(reply);
    Receiver receiver;
    // The exception thrown by the receiver becomes the outcome's error. No later event is
    // delivered and the client closes the connection.
    receiver.onEvent = [](const GroupTestEvent &) { throw ReceiverFailure {}; };
    const Outcome<GroupTestResult> outcome
        = runTask(APIClient::make(server.port())->testGroupStream(u"Auto"_s, 2, receiver.callback()));
    QVERIFY(outcome.errorAs<ReceiverFailure>());
    QCOMPARE(receiver.events.size(), 1);
    QTRY_COMPARE(server.closedByClient, 1);
}

void TestGroupTest::deadlineAndCancellation()
{
    ScriptedHttpServer server;
    ScriptedReply reply = ndjson({ { 0, resultHK + "\n" } });
    reply.keepOpen = true;
    server.setReply(reply);
    APIClient client = *APIClient::make(server.port());
    // Long enough for the first result to arrive on a loaded machine.
    client.timeouts.groupTestMinimum = 1s;
    client.timeouts.groupTestPerFourOptions = 1ms;
    client.timeouts.groupTestBase = 1ms;
    Receiver receiver;
    const Outcome<GroupTestResult> timedOut
        = runTask(client.testGroupStream(u"Auto"_s, 2, receiver.callback()));
    // The deadline shows up as a TransportError with TimeoutError, after the first result was
    // delivered.
    QCOMPARE(
        timedOut.errorAs<TransportError>().value_or(TransportError {}).code, QNetworkReply::TimeoutError);
    QCOMPARE(receiver.events.size(), 1);

    const CancelToken token = CancelToken::create();
    // A second client with default timeouts is cancelled 20 ms after the first event, so
    // cancellation ends the run and not the deadline.
    receiver.onEvent
        = [token](const GroupTestEvent &) { QTimer::singleShot(20, [token] { token.cancel(); }); };
    const Outcome<GroupTestResult> cancelled
        = runTask(APIClient::make(server.port())->testGroupStream(u"Auto"_s, 2, receiver.callback(), token));
    QVERIFY2(cancelled.errorAs<Cancelled>(), qPrintable(errorMessage(cancelled.error)));
    // Both runs close their connections, one after the timeout and one after the cancellation.
    QTRY_COMPARE(server.closedByClient, 2);
}

void TestGroupTest::probeReturnsAtComplete()
{
    // Prints its events, then would run on: it is stopped once the result is in.
    QTemporaryDir dir;
    const QString arguments = dir.filePath(u"arguments"_s);
    const QString pid = dir.filePath(u"pid"_s);
    // The script records its arguments and its pid. It prints a result and a blank line, then
    // complete after 0.1 s. Then it execs sleep under the same pid, so the run must stop it.
    const QString script = writeScript(dir,
        "printf '%s\\n' \"$@\" > '" + arguments.toUtf8()
            + "'\n"
              "echo $$ > '"
            + pid.toUtf8()
            + "'\n"
              "printf '%s\\n\\n' '"
            + resultHK
            + "'\n"
              "sleep 0.1\n"
              "printf '%s\\n' '"
            + complete
            + "'\n"
              "exec sleep 30\n");
    Receiver receiver;
    const Outcome<GroupTestResult> outcome = runTask(
        GroupProbeStream::run(script, u"/profiles/Work 1.conf"_s, u"Proxy / HK"_s, receiver.callback(), 10s));
    QVERIFY2(outcome.value, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(*outcome.value, expectedComplete());
    QCOMPARE(receiver.events.size(), 2);
    // Each argument arrives separately and keeps its spaces: probe-group, the profile path, the
    // group name, then --stream.
    QCOMPARE(TestSupport::readFile(arguments), "probe-group\n/profiles/Work 1.conf\nProxy / HK\n--stream\n");
    QTRY_VERIFY(processGone(pid));
}

void TestGroupTest::probeLastLineWithoutLineFeed()
{
    QTemporaryDir dir;
    // printf '%s' leaves off the final line feed, and the end of output flushes the complete line.
    const QString script = writeScript(dir, "printf '%s' '" + complete + "'\n");
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(GroupProbeStream::run(script, u"/p.conf"_s, u"Auto"_s, receiver.callback(), 10s));
    QCOMPARE(outcome.value, std::optional(expectedComplete()));
    QCOMPARE(receiver.events.size(), 1);
}

void TestGroupTest::probeFailures_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // The number of events the receiver must have seen before the failure.
    QTest::addColumn<int>("received");

    // When the script fails, its stderr becomes the message.
    QTest::newRow("stderr is the message")
        << QByteArray("echo 'no such group' >&2\nexit 1\n") << u"no such group"_s << 0;
    // Spaces, CR and LF are trimmed at both ends. The script exits 0, yet with no complete event
    // the run still fails.
    QTest::newRow("stderr trimmed at both ends")
        << QByteArray("printf '\\n  test hook: stream truncated \\r\\n' >&2\n")
        << u"test hook: stream truncated"_s << 0;
    // Results without a complete event and without stderr give the message for an unfinished test.
    QTest::newRow("results only, silent")
        << QByteArray("printf '%s\\n' '" + resultHK + "'\n") << u"测速未完整结束，请重试"_s << 1;
    QTest::newRow("nothing at all, exit 0") << QByteArray("exit 0\n") << u"测速未完整结束，请重试"_s << 0;
    // An invalid UTF-8 byte on stderr turns into U+FFFD.
    QTest::newRow("invalid UTF-8 on stderr")
        << QByteArray("printf 'bad \\377 byte\\n' >&2\n") << u"bad \uFFFD byte"_s << 0;
}

void TestGroupTest::probeFailures()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(int, received);
    QTemporaryDir dir;
    const QString script = writeScript(dir, body);
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(GroupProbeStream::run(script, u"/p.conf"_s, u"Auto"_s, receiver.callback(), 10s));
    QCOMPARE(outcome.errorAs<APIError>(), std::optional(APIError { message, std::nullopt }));
    QCOMPARE(receiver.events.size(), received);
}

void TestGroupTest::probeTimesOutAndIsStopped()
{
    QTemporaryDir dir;
    const QString pid = dir.filePath(u"pid"_s);
    // Ignores SIGTERM, so the run has to follow up with SIGKILL. The deadline leaves the shell
    // time to set the trap and write its pid first, also on a loaded machine.
    const QString script
        = writeScript(dir, "trap '' TERM\necho $$ > '" + pid.toUtf8() + "'\nwhile :; do sleep 0.05; done\n");
    Receiver receiver;
    const Outcome<GroupTestResult> outcome
        = runTask(GroupProbeStream::run(script, u"/p.conf"_s, u"Auto"_s, receiver.callback(), 1s));
    const std::optional<TransportError> error = outcome.errorAs<TransportError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(error->code, QNetworkReply::TimeoutError);
    QTRY_VERIFY(processGone(pid));

    // A core path that does not exist gives an APIError with a non-empty message.
    const Outcome<GroupTestResult> missing = runTask(GroupProbeStream::run(
        dir.filePath(u"no-such-core"_s), u"/p.conf"_s, u"Auto"_s, receiver.callback(), 10s));
    QVERIFY(missing.errorAs<APIError>());
    QVERIFY(!missing.errorAs<APIError>()->message.isEmpty());
}

void TestGroupTest::probeCancelled()
{
    QTemporaryDir dir;
    const QString pid = dir.filePath(u"pid"_s);
    const QString script = writeScript(
        dir, "echo $$ > '" + pid.toUtf8() + "'\nprintf '%s\\n' '" + resultHK + "'\nexec sleep 30\n");
    const CancelToken token = CancelToken::create();
    Receiver receiver;
    // Cancels 20 ms after the first result. The script then sleeps under the same pid, which must
    // be gone afterwards.
    receiver.onEvent
        = [token](const GroupTestEvent &) { QTimer::singleShot(20, [token] { token.cancel(); }); };
    const Outcome<GroupTestResult> outcome
        = runTask(GroupProbeStream::run(script, u"/p.conf"_s, u"Auto"_s, receiver.callback(), 10s, token));
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QCOMPARE(receiver.events.size(), 1);
    QTRY_VERIFY(processGone(pid));
}

PALVEX_TEST_GUILESS_MAIN(TestGroupTest)
#include "tst_grouptest.moc"
