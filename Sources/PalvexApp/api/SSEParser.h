// Server-sent events of the core (GET /v1/events): one frame per event, cut from the byte stream.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct SSEFrame {
    QString event; // the last "event" line's value; "message" when there was none or it was empty
    QString data; // the "data" values joined with LF

    bool operator==(const SSEFrame &) const = default;
};

class SSEParser {
public:
    // The line being read plus the event's data gathered so far may not reach this many bytes.
    static constexpr qsizetype maxFrameBytes = 0x100000;
    static inline const QString frameTooLargeMessage = QStringLiteral("事件流帧过大");

    // Takes one byte; returns the frame that byte completes. Throws APIError when the event
    // grows too large.
    std::optional<SSEFrame> push(char byte);

private:
    std::optional<SSEFrame> consumeLine();

    QByteArray m_line;
    QString m_eventName;
    QStringList m_dataLines;
    qsizetype m_dataBytes = 0;
    bool m_afterCR = false;
    bool m_atStart = true;
};
