// The core's output as it reaches the application: chunks of text cut into lines, each line sorted
// into a log line, the failure text remembered for the end of the run (`startupError`) and, while
// the control API gives no connection list, a connection record. One line of output is one log
// line however long: past maxLineBytes its text is dropped up to the line feed, and the log line
// says how much went.
#pragma once

#include "engine/LogLine.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

class CoreOutput {
public:
    // A line keeps this many UTF-8 bytes at most, so a core that never ends a line cannot grow it
    // without bound; the rest up to its line feed is only counted.
    static constexpr qsizetype maxLineBytes = 1024 * 1024;
    // The line not yet ended by a line feed: what is kept of it and how much of it was dropped.
    struct Pending {
        QString text;
        qsizetype bytes = 0; // UTF-8 length of `text`
        qint64 dropped = 0; // UTF-8 bytes past maxLineBytes
        bool droppedCR = false; // the last byte dropped was a CR (it belongs to the line end)
    };
    // Where the sorted lines go; every member but takenFromOutput must be set.
    struct Sink {
        std::function<LogLine(std::optional<QString> time, QString level, QString message, bool coalesce)> appendLog;
        // The core's event stream delivers its log lines: the same lines from the output are dropped.
        std::function<bool()> eventsConnected;
        // Recent connections come from the control API rather than from log lines.
        std::function<bool()> usesConnectionAPI;
        // A log line that may describe a connection, handed on while connections are not read
        // from the control API.
        std::function<void(const LogLine &)> connectionLine;
        // A line in the core's log format taken from the output while the stream was not
        // connected (the stream, once open, may deliver it again).
        std::function<void(const LogLine &)> takenFromOutput = {};
    };

    // One line in the core's log format.
    struct LogFormat {
        QString time;
        QString level;
        QString message;
        bool operator==(const LogFormat &) const = default;
    };

    // The text after the last line feed and the last "error:" line of the run live with the run's
    // owner; this works on them.
    CoreOutput(Sink sink, Pending &pending, std::optional<QString> &startupError)
        : m_sink(std::move(sink)), m_pending(pending), m_startupError(startupError)
    {
    }

    // A new run: nothing pending, no failure text.
    void beginRun();
    // One chunk of output; complete lines are parsed in order, the rest waits for the next chunk.
    void ingest(QStringView chunk);
    // The end of a run: a last line that no line feed ended is parsed.
    void finishRun();
    // One line of output; `dropped` UTF-8 bytes of it past maxLineBytes were not kept.
    void parse(QStringView line, qint64 dropped = 0);

    const QString &pending() const { return m_pending.text; }
    const std::optional<QString> &startupError() const { return m_startupError; }

    // The whole line in the core's log format "[<time> <LEVEL>] <message>", or none.
    static std::optional<LogFormat> matchLogFormat(QStringView line);
    // A time the core wrote: ISO 8601 with seconds, a zone designator and no fractions. Anything
    // else is none (it is then shown as written).
    static std::optional<QDateTime> parseCoreTime(QStringView text);
    // The profile line a check error text of the core names ("… line 12 …"), or none.
    static std::optional<qint64> errorLine(const QString &text);

    // UTF-8 length of a text, without converting it.
    static qsizetype utf8Length(QStringView text);
    // What ends a line that lost `dropped` bytes: "…" and the count.
    static QString droppedMark(qint64 dropped);

private:
    // Adds text of the pending line, as much as the cap leaves room for.
    void take(QStringView piece);
    void endLine();

    Sink m_sink;
    Pending &m_pending;
    std::optional<QString> &m_startupError;
};
