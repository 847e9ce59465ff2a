// Server-sent events of the core (GET /v1/events): one frame per event, cut from the byte stream.
#pragma once

#include <QByteArray>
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
    static constexpr qsizetype maxFrameBytes = 0x100000;

    // Takes one byte; returns the frame that byte completes. An event that grows too large is
    // not held: the rest of it is discarded up to its blank line, which returns it as skipped, so
    // one huge event neither ends the stream nor costs more than the limit in memory.
    std::optional<SSEFrame> push(char byte);

private:
    std::optional<SSEFrame> consumeLine();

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
