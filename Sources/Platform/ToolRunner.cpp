/*
 * Runs one QProcess per call inside a coroutine. RunWatch folds a finish and a failed start into
 * one done signal. Output is drained into the merged and standard-output buffers as it arrives. A
 * deadline timer sends SIGTERM and arms a kill timer for SIGKILL. After done, both timers stop,
 * late output is drained, and the result reports launch failure first, then time-out, then the
 * exit code with the texts.
 */
#include "Platform/ToolRunner.h"

#include "ChildEnvironment.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

using namespace Qt::StringLiterals;

const QString ToolRunner::timeoutMessage = u"操作超时，已停止配置检查，请检查订阅或规则集是否可访问后重试"_s;

namespace {

// Turns the two ways a run can end (it never started, or it finished) into one signal to await.
class RunWatch : public QObject {
    Q_OBJECT
public:
    explicit RunWatch(QProcess *process)
    {
        connect(process, &QProcess::finished, this, [this] { end(); });
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                failedToStart = true;
                end();
            }
        });
    }

    bool ended = false;
    bool failedToStart = false;
    bool expired = false;

Q_SIGNALS:
    void done();

private:
    void end()
    {
        // finished and errorOccurred can both arrive, so done is emitted at most once.
        if (ended)
            return;
        ended = true;
        Q_EMIT done();
    }
};

} // namespace

QCoro::Task<ToolResult> ProcessToolRunner::run(QString program, QStringList arguments,
    QHash<QString, QString> environment, std::optional<std::chrono::milliseconds> timeout,
    std::optional<QByteArray> input)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    if (!input)
        process->setStandardInputFile(QProcess::nullDevice()); // a tool waiting for input would hang
    // Both channels as they arrive: the merged text keeps the order in which the tool wrote.
    QByteArray merged;
    QByteArray standardOutput;
    QProcess *raw = process.get();
    // The lambdas hold references to locals. They are connected with watch as context, and watch
    // is declared after the buffers, so it is destroyed first and the connections end before the
    // buffers do.
    const auto drainOutput = [raw, &merged, &standardOutput] {
        raw->setReadChannel(QProcess::StandardOutput);
        const QByteArray bytes = raw->readAll();
        merged += bytes;
        standardOutput += bytes;
    };
    const auto drainError = [raw, &merged] {
        raw->setReadChannel(QProcess::StandardError);
        merged += raw->readAll();
    };
    QProcessEnvironment env = ChildEnvironment::forChildren();
    // The extra entries replace same-named ones inherited from forChildren.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process->setProcessEnvironment(env);

    RunWatch watch(process.get());
    QObject::connect(raw, &QProcess::readyReadStandardOutput, &watch, drainOutput);
    QObject::connect(raw, &QProcess::readyReadStandardError, &watch, drainError);
    QTimer deadline;
    QTimer killTimer;
    deadline.setSingleShot(true);
    killTimer.setSingleShot(true);
    QObject::connect(&killTimer, &QTimer::timeout, &watch, [p = process.get()] {
        if (p->state() != QProcess::NotRunning)
            p->kill();
    });
    QObject::connect(&deadline, &QTimer::timeout, &watch, [&watch, &killTimer, p = process.get()] {
        if (p->state() == QProcess::NotRunning)
            return;
        // expired is set before terminate, so the run reports timedOut even though finished
        // follows.
        watch.expired = true;
        p->terminate();
        killTimer.start();
    });
    killTimer.setInterval(m_durations.killGrace);

    process->start();
    // If the start has already failed, nothing is written and done is not awaited.
    if (input && !watch.ended) {
        process->write(*input);
        process->closeWriteChannel();
    }
    if (!watch.ended) {
        if (timeout) {
            // The deadline is at least minimumTimeout: with the default durations a 10 ms time-out
            // becomes 100 ms.
            deadline.setInterval(std::max(*timeout, m_durations.minimumTimeout));
            deadline.start();
        }
        co_await qCoro(&watch, &RunWatch::done);
    }
    deadline.stop();
    killTimer.stop();

    if (watch.failedToStart)
        co_return ToolResult { launchFailed, process->errorString() };
    if (watch.expired)
        co_return ToolResult { timedOut, timeoutMessage };
    // Output still buffered after the last readyRead signal is collected here, before the texts
    // are built.
    drainOutput();
    drainError();
    // After a signal death Qt reports the signal number as the exit code.
    ToolResult result { process->exitCode(), QString::fromUtf8(merged), QString::fromUtf8(standardOutput) };
    // The raw bytes are kept so that standardOutputData gives strict decoders what the tool wrote.
    result.standardOutputBytes = standardOutput;
    co_return result;
}

#include "ToolRunner.moc"
