// Server-sent events of the core (GET /v1/events): one frame per event, cut from the byte stream.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

struct SSEFrame {
    QString event; // the last "event" line's value; "message" when there was none or it was empty
    QString data; // the "data" values joined with LF
    // The event outgrew maxFrameBytes: its bytes were passed over up to its blank line, `data` is
    // empty and `event` is the name read before the limit was hit.
    bool skipped = false;

    bool operator==(const SSEFrame &) const = default;
};

class SSEParser {
public:
    // The line being read plus the event's data gathered so far may not reach this many bytes.
    // Every record of a connection carries its node's and group's names whole, and a subscription
    // may name a node with megabytes: such an event is read like any other, and only one past
    // what any profile's names make (a broken stream) is passed over.
    static constexpr qsizetype maxFrameBytes = 64 * 1024 * 1024;

    // Another limit, for tests of what happens at it.
    explicit SSEParser(qsizetype frameLimit = maxFrameBytes) : m_frameLimit(frameLimit) { }

    // Takes one byte; returns the frame that byte completes. An event that grows too large is
    // not held: the rest of it is discarded up to its blank line, which returns it as skipped, so
    // one huge event neither ends the stream nor costs more than the limit in memory.
    std::optional<SSEFrame> push(char byte);
    // The same for the bytes at the start of `bytes`, up to and including the first that
    // completes a frame: `taken` says how many were used. A line's bytes are taken as one run.
    std::optional<SSEFrame> push(QByteArrayView bytes, qsizetype &taken);

private:
    std::optional<SSEFrame> consumeLine();
    // Bytes of the line being read, none of them CR or LF: kept, or the event skipped past its limit.
    void takeRun(const char *from, qsizetype run);

    qsizetype m_frameLimit;
    QByteArray m_line;
    QString m_eventName;
    QStringList m_dataLines;
    qsizetype m_dataBytes = 0;
    bool m_afterCR = false;
    bool m_atStart = true;
    // Discarding the rest of an oversized event; whether the line being discarded has bytes.
    bool m_skipping = false;
    bool m_skippedLineHasBytes = false;
};
