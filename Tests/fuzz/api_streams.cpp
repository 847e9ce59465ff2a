// The application's readers of what the core sends: the event stream (SSE), the group test stream
// (NDJSON), the strict JSON decoders of every reply model, and the core's console output.
//
// Properties: no exception but the documented ones (DecodingError, and APIError for an oversized
// group test line; an oversized event is skipped, never thrown); sizes stay within the readers' bounds; decoding UTF-8 in two pieces gives the
// text of decoding it whole. The first byte picks the reader.
#include "FuzzCheck.h"

#include "api/APIError.h"
#include "api/ActiveConnection.h"
#include "api/Connection.h"
#include "api/CoreStatus.h"
#include "api/DNSCache.h"
#include "api/GroupTestStream.h"
#include "api/LogEvent.h"
#include "api/PolicyGroup.h"
#include "api/PublicIPInfo.h"
#include "api/RouteModels.h"
#include "api/SSEParser.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"
#include "api/Traffic.h"
#include "api/WireDecoding.h"
#include "engine/CoreOutput.h"
#include "engine/Utf8Stream.h"

#include <cstdint>

namespace {

template <class T> void decodeAs(QByteArrayView bytes)
{
    try {
        (void)Wire::decode<T>(bytes);
    } catch (const DecodingError &) {
    }
}

void events(QByteArrayView bytes)
{
    SSEParser parser;
    QList<SSEFrame> frames;
    for (char c : bytes)
        if (const auto frame = parser.push(c)) {
            FUZZ_CHECK(frame->data.size() <= SSEParser::maxFrameBytes && !frame->event.isEmpty()
                && !(frame->skipped && !frame->data.isEmpty()));
            frames.append(*frame);
        }
    // Reading a line's bytes as one run gives the same frames.
    SSEParser runs;
    QList<SSEFrame> fromRuns;
    for (QByteArrayView rest = bytes; !rest.isEmpty();) {
        qsizetype taken = 0;
        const auto frame = runs.push(rest, taken);
        FUZZ_CHECK(taken > 0 && taken <= rest.size());
        rest = rest.sliced(taken);
        if (frame)
            fromRuns.append(*frame);
    }
    FUZZ_CHECK(fromRuns == frames);
}

void groupTests(QByteArrayView bytes)
{
    GroupTestStreamParser parser;
    try {
        for (char c : bytes)
            (void)parser.append(c);
        (void)parser.finish();
    } catch (const DecodingError &) {
    } catch (const APIError &error) {
        FUZZ_CHECK(error.message == GroupTestStreamParser::tooLargeMessage);
    }
}

void coreOutput(QByteArrayView bytes)
{
    CoreOutput::Pending pending;
    std::optional<QString> startupError;
    CoreOutput::Sink sink;
    sink.appendLog = [](std::optional<QString>, QString, QString, bool) { return LogLine {}; };
    sink.eventsConnected = [] { return false; };
    sink.usesConnectionAPI = [] { return false; };
    sink.connectionLine = [](const LogLine &) {};
    CoreOutput output(sink, pending, startupError);
    output.beginRun();
    // Cut where the input says (its second byte), as a pipe would.
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(std::uint8_t(bytes[0])) % (bytes.size() + 1);
    Utf8Stream stream;
    const QString first = stream.decode(bytes.first(cut)).value_or(QString());
    const QString second = stream.decode(bytes.sliced(cut)).value_or(QString());
    const QString tail = stream.finish();
    Utf8Stream whole;
    const QString wholeText = whole.decode(bytes).value_or(QString());
    FUZZ_CHECK(first + second + tail == wholeText + whole.finish());
    output.ingest(first);
    output.ingest(QString(second + tail));
    FUZZ_CHECK(CoreOutput::utf8Length(output.pending()) <= CoreOutput::maxLineBytes);
    output.finishRun();
    const QString text = first + second + tail;
    (void)CoreOutput::errorLine(text);
    if (const auto format = CoreOutput::matchLogFormat(text))
        (void)CoreOutput::parseCoreTime(format->time);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 20) {
    case 0: events(bytes); break;
    case 1: groupTests(bytes); break;
    case 2: coreOutput(bytes); break;
    case 3: decodeAs<CoreStatus>(bytes); break;
    case 4: decodeAs<QList<PolicyGroup>>(bytes); break;
    case 5: decodeAs<PolicyGroup>(bytes); break;
    case 6: decodeAs<QList<Connection>>(bytes); break;
    case 7: decodeAs<QList<ActiveConnection>>(bytes); break;
    case 8: decodeAs<DNSCache>(bytes); break;
    case 9: decodeAs<DNSFlushResult>(bytes); break;
    case 10: decodeAs<LogEvent>(bytes); break;
    case 11: decodeAs<PublicIPInfo>(bytes); break;
    case 12: decodeAs<RouteResult>(bytes); break;
    case 13: decodeAs<GlobalRoute>(bytes); break;
    case 14: decodeAs<GroupTestResult>(bytes); break;
    case 15: decodeAs<NodeTestResult>(bytes); break;
    case 16: decodeAs<TrafficStats>(bytes); break;
    case 17: decodeAs<TrafficEvent>(bytes); break;
    case 18: decodeAs<SubscriptionStatus>(bytes); break;
    case 19: decodeAs<Traffic>(bytes); break;
    }
    return 0;
}
