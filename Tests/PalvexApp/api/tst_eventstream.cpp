// The event stream: the line parser's table, and the reader against a scripted loopback peer
// (acceptance, delivery order, the end of the stream, silence, cancellation, callback errors).
#include "ScriptedHttpServer.h"
#include "TaskOutcome.h"
#include "TestSupport.h"

#include "api/APIClient.h"

#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registers QList<SSEFrame> as a metatype so the data-driven tests can carry whole expected frame
// lists through addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<SSEFrame>)

char *toString(const SSEFrame &frame)
{
    // QCOMPARE prints frames through this overload on failure. A skipped frame shows "skipped"
    // instead of its data, so it never reads like a frame whose data is empty.
    return QTest::toString(QString(frame.event + (frame.skipped ? u" | skipped"_s : u" | "_s + frame.data)));
}

namespace {

// The limit of the tests of what happens at it: any limit behaves alike.
constexpr qsizetype kLimit = 4096;

// Pushes one byte at a time through the single-byte overload. This is the baseline that parseAll
// compares every other way of reading against. A frame comes out only when push returns one, at
// the blank line that ends an event.
QList<SSEFrame> parseBytes(const QByteArray &bytes, qsizetype limit)
{
    // Each run gets a fresh parser, so no name, data or budget carries over between the runs that
    // parseAll compares.
    SSEParser parser(limit);
    QList<SSEFrame> frames;
    for (const char byte : bytes) {
        if (std::optional<SSEFrame> frame = parser.push(byte))
            frames.append(*frame);
    }
    return frames;
}

// As the stream reads: runs of a line at once, over reads of `size` bytes.
QList<SSEFrame> parseReads(const QByteArray &bytes, qsizetype size, qsizetype limit)
{
    SSEParser parser(limit);
    QList<SSEFrame> frames;
    // Cuts the input into reads of `size` bytes, the last one shorter. For example, 10 bytes at
    // size 7 give reads of 7 and 3. The inner loop keeps handing the parser what is left of the
    // current read until it is used up.
    for (qsizetype at = 0; at < bytes.size(); at += size) {
        for (QByteArrayView rest = QByteArrayView(bytes).sliced(at, std::min(size, bytes.size() - at)); !rest.isEmpty();) {
            qsizetype taken = 0;
            // Through `taken`, the view overload reports how many bytes it consumed. It may stop
            // short of the end of the read, so the loop calls it again on the rest.
            std::optional<SSEFrame> frame = parser.push(rest, taken);
            // A push that consumes nothing would spin forever. The "no progress" sentinel frame
            // ends the run instead and makes the comparison in parseAll fail.
            if (taken <= 0)
                return frames << SSEFrame { u"no progress"_s, QString() };
            rest = rest.sliced(taken);
            if (frame)
                frames.append(*frame);
        }
    }
    return frames;
}

// Byte by byte, and in reads of several sizes (a line break or CR LF pair split between two
// reads included): every way gives the same frames.
QList<SSEFrame> parseAll(const QByteArray &bytes, qsizetype limit = SSEParser::maxFrameBytes)
{
    const QList<SSEFrame> frames = parseBytes(bytes, limit);
    // Sizes 1, 2 and 7 cut CR LF pairs and multibyte characters at shifting offsets. 4096 and the
    // whole input put many lines in one read. qMax keeps the whole-input size at one byte or more.
    for (const qsizetype size : { qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(4096), qMax<qsizetype>(1, bytes.size()) }) {
        // Tiny reads of the frames at the size limit only cost time.
        if (size < 4096 && bytes.size() > 65536)
            continue;
        // On the first read size whose frames differ, the failure is recorded at this spot and an
        // empty list is returned to the caller.
        if (parseReads(bytes, size, limit) != frames) {
            QTest::qFail(qPrintable(u"reads of %1 bytes give other frames"_s.arg(size)), __FILE__, __LINE__);
            return {};
        }
    }
    return frames;
}

SSEFrame frame(const QString &event, const QString &data)
{
    return { event, data };
}

// A skipped frame carries only its event name, empty data and the flag. This is the shape the
// parser hands over for an event that went over the limit.
SSEFrame skipped(const QString &event)
{
    return { event, QString(), true };
}

// Builds a scripted event-stream reply from chunks, each paired with a delay. The content type can
// be overridden, so tests can check how the client matches it.
ScriptedReply eventStream(QList<ScriptedReply::Chunk> chunks, QByteArray contentType = "text/event-stream")
{
    ScriptedReply reply;
    reply.headers = { { "Content-Type", contentType }, { "Cache-Control", "no-cache" } };
    reply.chunks = std::move(chunks);
    return reply;
}

// A thrown type of its own lets errorAs tell a callback's error apart from APIError,
// TransportError or Cancelled in the outcome.
struct CallbackFailure {
    QString what;
};

// Follows the stream and keeps what the callbacks saw, in order ("opened", then each frame).
struct Follower {
    // The callback names in call order, so a test can check that "opened" came before any frame
    // and that nothing ran at all.
    QStringList calls;
    QList<SSEFrame> frames;
    // An optional hook run on each delivered frame; tests use it to cancel or to throw.
    std::function<void(const SSEFrame &)> onFrame;
    bool failOpen = false;

    QCoro::Task<> follow(const APIClient &client, CancelToken cancel = {})
    {
        return client.events(
            [this]() -> QCoro::Task<> {
                // Recorded before the throw, so a failing open still shows up in calls.
                calls.append(u"opened"_s);
                if (failOpen)
                    throw CallbackFailure { u"open"_s };
                co_return;
            },
            [this](SSEFrame frame) -> QCoro::Task<> {
                // The frame is recorded before the hook runs, so a frame whose hook throws or
                // cancels is still counted.
                calls.append(u"frame"_s);
                frames.append(frame);
                if (onFrame)
                    onFrame(frame);
                co_return;
            },
            std::move(cancel));
    }
};

} // namespace

class TestEventStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parser_data();
    void parser();
    void frameSizeLimit_data();
    void frameSizeLimit();
    void oversizedEventIsSkipped_data();
    void oversizedEventIsSkipped();
    void megabyteNamesAreRead();
    void deliversFramesInOrderThenEnds();
    void refusedStreams_data();
    void refusedStreams();
    void transportFailures();
    void silenceEndsTheStream();
    void healthyStreamOutlivesTheSilenceLimit();
    void oversizedFrameOnTheWire();
    void callbackErrorsEndTheStream();
    void cancellationWhileWaiting();
    void cancellationStopsBeforeTheNextByte();
};

// Each row gives raw bytes and the frames they must yield, read both byte by byte and in several
// read sizes. An event with no name is named "message".
void TestEventStream::parser_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<SSEFrame>>("frames");

    const QString message = u"message"_s;
    QTest::newRow("one data line") << QByteArray("data: a\n\n") << QList { frame(message, u"a"_s) };
    QTest::newRow("named") << QByteArray("event: traffic\ndata: 1\n\n")
                           << QList { frame(u"traffic"_s, u"1"_s) };
    // All three line-end forms give the same frame, and several data lines are joined with a
    // single LF.
    QTest::newRow("CR LF") << QByteArray("data: a\r\ndata: b\r\n\r\n") << QList { frame(message, u"a\nb"_s) };
    QTest::newRow("CR") << QByteArray("data: a\rdata: b\r\r") << QList { frame(message, u"a\nb"_s) };
    QTest::newRow("LF") << QByteArray("data: a\ndata: b\n\n") << QList { frame(message, u"a\nb"_s) };
    // "\n\r\n" is a line end followed by a blank CR LF line, so the first event ends before "data:
    // b".
    QTest::newRow("LF then CR LF") << QByteArray("data: a\n\r\ndata: b\n\n")
                                   << QList { frame(message, u"a"_s), frame(message, u"b"_s) };
    // "\r\n" counts as one line end and the next "\n" is the blank line. In "\r\r\n", the CR ends
    // the line and the CR LF is the blank line.
    QTest::newRow("CR LF split by nothing else") << QByteArray("data: a\r\n\ndata: b\r\r\n")
                                                 << QList { frame(message, u"a"_s), frame(message, u"b"_s) };
    QTest::newRow("no space") << QByteArray("data:x\n\n") << QList { frame(message, u"x"_s) };
    // Only the first space after the colon is stripped.
    QTest::newRow("two spaces keep one") << QByteArray("data:  x\n\n") << QList { frame(message, u" x"_s) };
    // A line without a colon is a field name with an empty value. "data" alone still makes an
    // event, with empty data.
    QTest::newRow("no colon") << QByteArray("data\n\n") << QList { frame(message, QString()) };
    QTest::newRow("colon in value") << QByteArray("data: a: b\n\n") << QList { frame(message, u"a: b"_s) };
    QTest::newRow("comment") << QByteArray(": keep-alive\n\n") << QList<SSEFrame>();
    // An event line with no data dispatches nothing, and its name is dropped, so the next event is
    // "message" again.
    QTest::newRow("name without data is forgotten")
        << QByteArray("event: log\n\ndata: z\n\n") << QList { frame(message, u"z"_s) };
    QTest::newRow("empty name") << QByteArray("event:\ndata: q\n\n") << QList { frame(message, u"q"_s) };
    QTest::newRow("last name wins") << QByteArray("event: a\nevent: b\ndata: 1\n\n")
                                    << QList { frame(u"b"_s, u"1"_s) };
    QTest::newRow("retry and id ignored")
        << QByteArray("retry: 1000\nid: 7\ndata: z\n\n") << QList { frame(message, u"z"_s) };
    // Field names are case sensitive: "Data" and "EVENT" are unknown fields and are ignored.
    QTest::newRow("field names keep case")
        << QByteArray("Data: x\nEVENT: y\ndata: z\n\n") << QList { frame(message, u"z"_s) };
    QTest::newRow("BOM at the start") << QByteArray("\xEF\xBB\xBF"
                                                    "data: a\n\n")
                                      << QList { frame(message, u"a"_s) };
    // The BOM is stripped only at the very start of the stream. On a later line it becomes part of
    // the field name, so that line is ignored; the same holds after a first comment line.
    QTest::newRow("BOM on a later line") << QByteArray("data: a\n\n\xEF\xBB\xBF"
                                                       "data: b\n\n")
                                         << QList { frame(message, u"a"_s) };
    QTest::newRow("BOM after a first comment line") << QByteArray(": hi\n\xEF\xBB\xBF"
                                                                  "data: b\n\n")
                                                    << QList<SSEFrame>();
    // Each invalid UTF-8 sequence becomes one U+FFFD replacement character, while the bytes around
    // it are kept.
    QTest::newRow("invalid UTF-8 replaced") << QByteArray("data: a\xff"
                                                          "b\xc3(\n\n")
                                            << QList { frame(message, u"a\uFFFDb\uFFFD("_s) };
    QTest::newRow("Han") << QByteArray("event: log\ndata: 中文\n\n") << QList { frame(u"log"_s, u"中文"_s) };
    // Without its closing blank line an event is never delivered.
    QTest::newRow("unfinished frame") << QByteArray("data: a\n") << QList<SSEFrame>();
    QTest::newRow("two frames") << QByteArray("data: a\n\nevent: x\ndata: b\n\n")
                                << QList { frame(message, u"a"_s), frame(u"x"_s, u"b"_s) };
    QTest::newRow("blank lines only") << QByteArray("\n\r\n\r\r") << QList<SSEFrame>();
}

void TestEventStream::parser()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<SSEFrame>, frames);
    // Uses the default limit, SSEParser::maxFrameBytes, which none of these rows reach.
    QCOMPARE(parseAll(bytes), frames);
}

void TestEventStream::frameSizeLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("deliveredDataSize"); // -1: the limit is hit, the event skipped

    // The data lines here begin with 6 bytes of "data: ". A 4096-byte line therefore holds 4090
    // bytes of data, and that is exactly what the first row expects to be delivered.
    constexpr qsizetype max = kLimit;
    const QByteArray prefix = "data: ";
    // The line itself, without its line end, may hold exactly the limit.
    QTest::newRow("line at the limit") << QByteArray(prefix + QByteArray(max - prefix.size(), 'x') + "\n\n")
                                   << max - prefix.size();
    QTest::newRow("line one over the limit")
        << QByteArray(prefix + QByteArray(max - prefix.size() + 1, 'x') + "\n\n") << qsizetype(-1);
    // Earlier data lines count with one byte for their line break.
    const QByteArray first = prefix + QByteArray(99, 'y') + "\n"; // 100 bytes of data gathered
    // The first line gathers 99 bytes of data and one byte for its break, 100 in all. The second
    // line then has 4096 - 100 = 3996 bytes, which is 3990 bytes of data. The delivered data is 99
    // + 1 + 3990 = 4090 bytes.
    QTest::newRow("with earlier data, at the limit")
        << QByteArray(first + prefix + QByteArray(max - 100 - prefix.size(), 'x') + "\n\n")
        << 99 + 1 + (max - 100 - prefix.size());
    // In the remaining rows, two full-limit events each come out whole with 4090 bytes of data. A
    // 4097-byte comment line hits the limit and still yields a skipped "message" frame, even
    // though it holds no data.
    QTest::newRow("with earlier data, one over")
        << QByteArray(first + prefix + QByteArray(max - 100 - prefix.size() + 1, 'x') + "\n\n")
        << qsizetype(-1);
    // A completed event frees its budget.
    QTest::newRow("two big frames") << QByteArray(prefix + QByteArray(max - prefix.size(), 'x') + "\n\n"
        + prefix + QByteArray(max - prefix.size(), 'x') + "\n\n")
                                    << max - prefix.size();
    // Comments count as the line being read, too.
    QTest::newRow("long comment") << QByteArray(":" + QByteArray(max, 'c') + "\n\n") << qsizetype(-1);
}

// A size of -1 means exactly one skipped "message" frame is expected. Otherwise every frame must
// arrive whole with that data size. The non-empty check keeps a row with no frames from passing
// the loop without checking anything.
void TestEventStream::frameSizeLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, deliveredDataSize);
    const QList<SSEFrame> frames = parseAll(bytes, kLimit);
    if (deliveredDataSize < 0) {
        QCOMPARE(frames, QList { skipped(u"message"_s) });
        return;
    }
    QVERIFY(!frames.isEmpty());
    for (const SSEFrame &f : frames) {
        QVERIFY(!f.skipped);
        QCOMPARE(f.data.size(), deliveredDataSize);
    }
}

void TestEventStream::oversizedEventIsSkipped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<SSEFrame>>("frames");

    // "data: " followed by kLimit bytes makes a line of kLimit + 6 bytes, over the limit. Each row
    // expects the skipped event to keep its name, with the ordinary events around it untouched.
    const QByteArray big(kLimit, 'x');
    const QList<SSEFrame> around { frame(u"log"_s, u"a"_s), skipped(u"conn_open"_s), frame(u"log"_s, u"b"_s) };
    // The lines after the one that hit the limit belong to the skipped event up to its blank line.
    QTest::newRow("LF") << QByteArray("event: log\ndata: a\n\nevent: conn_open\ndata: " + big
                               + "\nid: 3\ndata: tail\n\nevent: log\ndata: b\n\n")
                        << around;
    QTest::newRow("CR LF") << QByteArray("event: log\r\ndata: a\r\n\r\nevent: conn_open\r\ndata: " + big
                                  + "\r\ndata: tail\r\n\r\nevent: log\r\ndata: b\r\n\r\n")
                           << around;
    // With bare CR line ends the lines after the oversized one are left out, so the blank CR line
    // ends the skipped event right away.
    QTest::newRow("CR") << QByteArray("event: log\rdata: a\r\revent: conn_open\rdata: " + big
                               + "\r\revent: log\rdata: b\r\r")
                        << around;
    // The name is the one read before the limit; a later event line is passed over with the rest.
    QTest::newRow("name after the data")
        << QByteArray("data: " + big + "\nevent: conn_close\n\ndata: c\n\n")
        << QList { skipped(u"message"_s), frame(u"message"_s, u"c"_s) };
    // The next event starts afresh: no name, no data and no budget carried over.
    QTest::newRow("two in a row") << QByteArray("event: log\ndata: " + big + "\n\ndata: " + big
                                         + "\n\ndata: " + QByteArray(kLimit - 7, 'y')
                                         + "\n\n")
                                  << QList { skipped(u"log"_s), skipped(u"message"_s),
                                         frame(u"message"_s, QString(kLimit - 7, u'y')) };
    // An oversized event that never reaches its blank line produces no skipped frame at all.
    QTest::newRow("unfinished") << QByteArray("data: a\n\ndata: " + big) << QList { frame(u"message"_s, u"a"_s) };
}

void TestEventStream::oversizedEventIsSkipped()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<SSEFrame>, frames);
    QCOMPARE(parseAll(bytes, kLimit), frames);
}

void TestEventStream::deliversFramesInOrderThenEnds()
{
    // The token file lives in a temporary directory that is removed when the test ends.
    QTemporaryDir tokens;
    ScriptedHttpServer server;
    // Lines and a Han character split across chunks, a keep-alive, an event left unfinished.
    server.setReply(eventStream(
        { { 0, ": keep-alive\n\nevent: log\nda" }, { 30, "ta: {\"m\":\"\xe4\xb8" },
            { 30, "\xad\"}\n\nevent: traffic\r\ndata: 1\r\n\r\n" }, { 30, "data: never delivered\n" } },
        "Text/Event-Stream; charset=utf-8"));
    APIClient client = *APIClient::make(server.port());
    client.tokenDirectory = tokens.path();
    // The token is written with a trailing newline, yet the request carries "Bearer secret", so
    // the newline is not part of the header.
    TestSupport::writeFile(client.tokenFilePath(), "secret\n");

    Follower follower;
    const Outcome<void> outcome = runTask(follower.follow(client));
    // A stream that the server closes normally still ends the task with an APIError, which carries
    // no HTTP status.
    QCOMPARE(outcome.errorAs<APIError>(), std::optional(APIError { u"事件流已结束"_s, std::nullopt }));
    QCOMPARE(follower.calls, (QStringList { u"opened"_s, u"frame"_s, u"frame"_s }));
    QCOMPARE(follower.frames, (QList { frame(u"log"_s, u"{\"m\":\"中\"}"_s), frame(u"traffic"_s, u"1"_s) }));

    QCOMPARE(server.requests.size(), 1);
    const RecordedRequest &request = server.requests[0];
    QCOMPARE(request.requestLine, "GET /v1/events HTTP/1.1");
    QCOMPARE(request.header("Accept"), std::optional(QByteArray("text/event-stream")));
    // The stream carries the token like every other request.
    QCOMPARE(request.header("Authorization"), std::optional(QByteArray("Bearer secret")));
}

// A stream is refused by status or by content type, and the message names the status in each row.
// A 204 is refused even with the right type. "x-text/event-stream" shows that the type must start
// with the event-stream type, not merely contain it.
void TestEventStream::refusedStreams_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("message");

    QTest::newRow("JSON") << 200 << QByteArray("application/json") << u"事件流不可用 (HTTP 200)"_s;
    QTest::newRow("no content type") << 200 << QByteArray() << u"事件流不可用 (HTTP 200)"_s;
    QTest::newRow("prefix elsewhere")
        << 200 << QByteArray("x-text/event-stream") << u"事件流不可用 (HTTP 200)"_s;
    QTest::newRow("204") << 204 << QByteArray("text/event-stream") << u"事件流不可用 (HTTP 204)"_s;
    QTest::newRow("401") << 401 << QByteArray("application/json") << u"事件流不可用 (HTTP 401)"_s;
    QTest::newRow("404 with error body")
        << 404 << QByteArray("application/json") << u"事件流不可用 (HTTP 404)"_s;
}

void TestEventStream::refusedStreams()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, message);

    ScriptedHttpServer server;
    ScriptedReply reply = ScriptedReply::json(status, R"({"error":"nope"})");
    // The JSON helper's own headers are cleared, so only the row's content type, if any, is sent.
    reply.headers.clear();
    if (!contentType.isEmpty())
        reply.headers.append({ "Content-Type", contentType });
    server.setReply(reply);
    Follower follower;
    const Outcome<void> outcome = runTask(follower.follow(*APIClient::make(server.port())));
    QCOMPARE(outcome.errorAs<APIError>(), std::optional(APIError { message, status }));
    // A refused stream never calls the open callback.
    QVERIFY(follower.calls.isEmpty());
}

void TestEventStream::transportFailures()
{
    // Nobody listens.
    {
        Follower follower;
        const Outcome<void> outcome
            = runTask(follower.follow(*APIClient::make(TestSupport::freeLoopbackPort())));
        const std::optional<TransportError> error = outcome.errorAs<TransportError>();
        QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
        QCOMPARE(error->code, QNetworkReply::ConnectionRefusedError);
        QVERIFY(follower.calls.isEmpty());
    }
    // The connection drops inside the stream: the frames before it were delivered.
    {
        ScriptedHttpServer server;
        // The connection drops while "data: b" is unfinished. Unlike the normal end, which gives
        // an APIError, this ends in a TransportError, and only the completed frame "a" is
        // delivered.
        ScriptedReply reply = eventStream({ { 0, "data: a\n\n" }, { 20, "data: b" } });
        reply.closeAfterChunks = true;
        server.setReply(reply);
        Follower follower;
        const Outcome<void> outcome = runTask(follower.follow(*APIClient::make(server.port())));
        const std::optional<TransportError> error = outcome.errorAs<TransportError>();
        QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
        QCOMPARE(follower.frames, QList { frame(u"message"_s, u"a"_s) });
    }
}

void TestEventStream::silenceEndsTheStream()
{
    ScriptedHttpServer server;
    ScriptedReply reply = eventStream({ { 0, "data: a\n\n" } });
    // keepOpen leaves the connection open after the frame, so no more bytes arrive and the silence
    // limit must end the stream.
    reply.keepOpen = true;
    server.setReply(reply);
    APIClient client = *APIClient::make(server.port());
    // Long enough for the head and the first frame to arrive on a loaded machine.
    client.timeouts.eventSilence = 1s;
    Follower follower;
    const Outcome<void> outcome = runTask(follower.follow(client));
    const std::optional<TransportError> error = outcome.errorAs<TransportError>();
    QVERIFY2(error, qPrintable(errorMessage(outcome.error)));
    QCOMPARE(error->code, QNetworkReply::TimeoutError);
    QCOMPARE(follower.frames.size(), 1);
    // QTRY_COMPARE waits because the client's close reaches the server asynchronously.
    QTRY_COMPARE(server.closedByClient, 1);

    // The reply head itself may not take longer either.
    ScriptedReply hung;
    // A hung reply never sends its head. The same silence limit also bounds the wait for the head,
    // and value_or keeps an absent error from being dereferenced.
    hung.hang = true;
    server.setReply(hung);
    const Outcome<void> headless = runTask(Follower().follow(client));
    QCOMPARE(
        headless.errorAs<TransportError>().value_or(TransportError {}).code, QNetworkReply::TimeoutError);
}

void TestEventStream::healthyStreamOutlivesTheSilenceLimit()
{
    // Keep-alives every 100 ms for well over the 1 s limit: the limit is on silence only. The
    // gaps stay far below the limit, so a loaded machine's late timers do not cut the stream.
    ScriptedHttpServer server;
    QList<ScriptedReply::Chunk> chunks;
    // 15 chunks at 100 ms each, about 1.5 s in all. Indices 0, 3, 6, 9 and 12 carry data, which
    // gives the 5 frames expected; the others are comments that produce no frame.
    for (int i = 0; i < 15; ++i)
        chunks.append({ 100, i % 3 == 0 ? QByteArray("data: tick\n\n") : QByteArray(": keep-alive\n\n") });
    server.setReply(eventStream(chunks));
    APIClient client = *APIClient::make(server.port());
    client.timeouts.eventSilence = 1s;
    Follower follower;
    const Outcome<void> outcome = runTask(follower.follow(client));
    // Without keepOpen the server closes after the last chunk, so the stream ends normally.
    QCOMPARE(outcome.errorAs<APIError>(), std::optional(APIError { u"事件流已结束"_s, std::nullopt }));
    QCOMPARE(follower.frames.size(), 5);
}

void TestEventStream::oversizedFrameOnTheWire()
{
    // An event of a megabyte-long node name between two ordinary ones, over several reads: the
    // stream reads on past it, and only the cancel after the second ordinary event ends it.
    ScriptedHttpServer server;
    // Two chunks of maxFrameBytes each put the conn_open line well over the limit. The event must
    // come out skipped, while the reader keeps going.
    const QByteArray big(SSEParser::maxFrameBytes, 'x');
    ScriptedReply reply = eventStream({ { 0, "event: log\ndata: a\n\nevent: conn_open\ndata: {\"outbound\":\"" },
        { 20, big }, { 20, big + "\"}\n\nevent: log\nda" }, { 20, "ta: b\n\n" } });
    reply.keepOpen = true;
    server.setReply(reply);
    const CancelToken token = CancelToken::create();
    Follower follower;
    follower.onFrame = [token](const SSEFrame &f) {
        // Cancelling on the frame "b" is the only way this kept-open stream ends. The single
        // recorded request shows that the client did not reconnect.
        if (f.data == u"b"_s)
            token.cancel();
    };
    const Outcome<void> outcome = runTask(follower.follow(*APIClient::make(server.port()), token));
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QCOMPARE(follower.frames, (QList { frame(u"log"_s, u"a"_s), skipped(u"conn_open"_s), frame(u"log"_s, u"b"_s) }));
    QCOMPARE(server.requests.size(), 1);
}

void TestEventStream::megabyteNamesAreRead()
{
    // A connection's event names its node twice (outbound and chain): with a name of a few
    // megabytes the event is read whole like any other, over reads that cut it anywhere.
    ScriptedHttpServer server;
    // Twice a 3 MiB name makes data of more than 6 MiB. It is delivered whole, not skipped, so it
    // must fit under SSEParser::maxFrameBytes.
    const QByteArray name(3 * 1024 * 1024, 'n');
    const QByteArray data = "{\"outbound\":\"" + name + "\",\"chain\":[\"" + name + "\"]}";
    // The first chunk cuts the data after 1000 bytes. The second chunk ends with CR and the third
    // starts with LF, so a CR LF pair is split across reads before the blank line.
    ScriptedReply reply = eventStream({ { 0, "event: conn_open\ndata: " + data.first(1000) }, { 20, data.sliced(1000) + "\r" },
        { 20, "\n\r\nevent: log\ndata: b\n\n" } });
    reply.keepOpen = true;
    server.setReply(reply);
    const CancelToken token = CancelToken::create();
    Follower follower;
    follower.onFrame = [token](const SSEFrame &f) {
        if (f.data == u"b"_s)
            token.cancel();
    };
    const Outcome<void> outcome = runTask(follower.follow(*APIClient::make(server.port()), token));
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QCOMPARE(follower.frames.size(), 2);
    QVERIFY(!follower.frames.first().skipped);
    QCOMPARE(follower.frames.first().event, u"conn_open"_s);
    // QVERIFY is used here instead of QCOMPARE, so a failure does not print megabyte-long strings.
    // fromLatin1 is enough because the data is all ASCII.
    QVERIFY(follower.frames.first().data == QString::fromLatin1(data));
    QCOMPARE(server.requests.size(), 1);
}

void TestEventStream::callbackErrorsEndTheStream()
{
    ScriptedHttpServer server;
    ScriptedReply reply = eventStream({ { 0, "data: a\n\ndata: b\n\n" } });
    reply.keepOpen = true;
    server.setReply(reply);
    const APIClient client = *APIClient::make(server.port());

    Follower failingReceive;
    // The frame callback throws on the first frame. Its exception comes out unchanged as the
    // outcome's error, and frame "b", sent in the same chunk, is never delivered.
    failingReceive.onFrame = [](const SSEFrame &f) { throw CallbackFailure { f.data }; };
    const Outcome<void> fromReceive = runTask(failingReceive.follow(client));
    QVERIFY(fromReceive.errorAs<CallbackFailure>());
    QCOMPARE(fromReceive.errorAs<CallbackFailure>()->what, u"a"_s);
    QCOMPARE(failingReceive.frames.size(), 1);
    QTRY_COMPARE(server.closedByClient, 1);

    // The same client and reply are used again. A throw in the open callback ends the stream
    // before any frame is delivered.
    Follower failingOpen;
    failingOpen.failOpen = true;
    const Outcome<void> fromOpen = runTask(failingOpen.follow(client));
    QCOMPARE(fromOpen.errorAs<CallbackFailure>()->what, u"open"_s);
    QCOMPARE(failingOpen.calls, QStringList { u"opened"_s });
}

void TestEventStream::cancellationWhileWaiting()
{
    ScriptedHttpServer server;
    ScriptedReply reply = eventStream({ { 0, "data: a\n\n" } });
    reply.keepOpen = true;
    server.setReply(reply);
    const CancelToken token = CancelToken::create();
    Follower follower;
    // The cancel fires 50 ms after the first frame, while the reader is waiting on the open
    // connection with nothing more to read. Cancelling still ends the task and closes the
    // connection.
    follower.onFrame = [token](const SSEFrame &) { QTimer::singleShot(50, [token] { token.cancel(); }); };
    const Outcome<void> outcome = runTask(follower.follow(*APIClient::make(server.port()), token));
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QCOMPARE(follower.frames.size(), 1);
    QTRY_COMPARE(server.closedByClient, 1);
}

void TestEventStream::cancellationStopsBeforeTheNextByte()
{
    // Both frames arrive in one piece; cancelling inside the first delivery stops the second.
    ScriptedHttpServer server;
    ScriptedReply reply = eventStream({ { 0, "data: a\n\ndata: b\n\n" } });
    reply.keepOpen = true;
    server.setReply(reply);
    const CancelToken token = CancelToken::create();
    Follower follower;
    // Frame "b" is already in the same read when the token is cancelled inside the first delivery.
    // It is still not delivered, so cancellation is checked between frames and not only while
    // waiting.
    follower.onFrame = [token](const SSEFrame &) { token.cancel(); };
    const Outcome<void> outcome = runTask(follower.follow(*APIClient::make(server.port()), token));
    QVERIFY2(outcome.errorAs<Cancelled>(), qPrintable(errorMessage(outcome.error)));
    QCOMPARE(follower.frames, QList { frame(u"message"_s, u"a"_s) });
}

// Runs the test class without a GUI application object.
PALVEX_TEST_GUILESS_MAIN(TestEventStream)
#include "tst_eventstream.moc"
