// The core's output as it reaches the application: chunks of text cut into lines, each line sorted
// into a log line, the failure text remembered for the end of the run (`startupError`) and, while
// the control API gives no connection list, a connection record.
#pragma once

#include "engine/LogLine.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

class CoreOutput {
public:
    // Text after the last line feed is handed on as a line once it reaches this many UTF-8 bytes,
    // so a core that never ends a line cannot grow it without bound.
    static constexpr qsizetype maxPendingBytes = 1024 * 1024;
    // Where the sorted lines go; every member must be set.
    struct Sink {
        std::function<LogLine(std::optional<QString> time, QString level, QString message, bool coalesce)> appendLog;
        // The core's event stream delivers its log lines: the same lines from the output are dropped.
        std::function<bool()> eventsConnected;
        // Recent connections come from the control API rather than from log lines.
        std::function<bool()> usesConnectionAPI;
        // A log line that may describe a connection, handed on while connections are not read
        // from the control API.
        std::function<void(const LogLine &)> connectionLine;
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
    CoreOutput(Sink sink, QString &pending, std::optional<QString> &startupError)
        : m_sink(std::move(sink)), m_pending(pending), m_startupError(startupError),
          m_pendingBytes(utf8Length(pending))
    {
    }

    // A new run: nothing pending, no failure text.
    void beginRun();
    // One chunk of output; complete lines are parsed in order, the rest waits for the next chunk.
    void ingest(QStringView chunk);
    // The end of a run: a last line that no line feed ended is parsed.
    void finishRun();
    // One line of output.
    void parse(QStringView line);

    const QString &pending() const { return m_pending; }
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

private:
    void capPending();

    Sink m_sink;
    QString &m_pending;
    std::optional<QString> &m_startupError;
    qsizetype m_pendingBytes = 0;
};
