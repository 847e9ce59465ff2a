// Runs a command-line tool to its end and hands back its exit status and everything it wrote.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

struct ToolResult {
    ToolResult(qint32 status = 0, QString output = {}, QString standardOutput = {})
        : status(status), output(std::move(output)), standardOutput(std::move(standardOutput))
    {
    }

    // The exit code, the number of the signal that ended the tool, launchFailed or timedOut.
    qint32 status = 0;
    // Standard output and standard error in the order written, decoded with replacement, untrimmed.
    QString output;
    // Standard output alone, decoded the same way: where a tool's result is the text it prints,
    // a stray line on standard error must not end up inside it.
    QString standardOutput;
    // The bytes of standard output as written, for results that must be decoded strictly (JSON);
    // empty when the runner kept none.
    QByteArray standardOutputBytes;

    // What a strict decoder reads: the bytes as written, else the decoded text encoded again.
    QByteArray standardOutputData() const { return standardOutputBytes.isEmpty() ? standardOutput.toUtf8() : standardOutputBytes; }

    bool operator==(const ToolResult &) const = default;
};

class ToolRunner {
public:
    static constexpr qint32 launchFailed = -1;
    static constexpr qint32 timedOut = 124;
    // What a run that outlived its time-out reports, whatever the tool wrote.
    static const QString timeoutMessage;

    virtual ~ToolRunner() = default;
    // Never fails: a tool that cannot start gives launchFailed and the reason as output. The extra
    // environment is laid over the application's own. Without a time-out the run lasts as long as
    // the tool does. `input` is written to the tool's standard input, which then closes; without
    // it the tool reads an empty input (secrets go this way, never on the command line).
    virtual QCoro::Task<ToolResult> run(QString program, QStringList arguments,
        QHash<QString, QString> environment = {},
        std::optional<std::chrono::milliseconds> timeout = std::nullopt,
        std::optional<QByteArray> input = std::nullopt)
        = 0;
};

// The real runner: one QProcess per run, on the caller's thread; both channels are read as they
// arrive, into the merged text and, for standard output, its own.
class ProcessToolRunner final : public ToolRunner {
public:
    struct Durations {
        std::chrono::milliseconds minimumTimeout { 100 };
        // A tool that ignores SIGTERM at its deadline gets SIGKILL this much later.
        std::chrono::milliseconds killGrace { 1000 };
    };

    ProcessToolRunner() = default;
    explicit ProcessToolRunner(Durations durations) : m_durations(durations) { }

    QCoro::Task<ToolResult> run(QString program, QStringList arguments, QHash<QString, QString> environment,
        std::optional<std::chrono::milliseconds> timeout, std::optional<QByteArray> input = std::nullopt) override;

private:
    Durations m_durations;
};
