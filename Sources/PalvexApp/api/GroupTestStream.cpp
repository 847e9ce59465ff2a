/*
 * Decodes a newline-delimited stream of group-test events and runs that stream from a child
 * process of the core executable. GroupTestStreamParser gathers bytes into lines, and
 * GroupTestEvent::decode turns each line into a per-option Result or the final GroupTestResult.
 * deliverGroupTestEvent hands each event to the caller's receiver and reports whether it ended the
 * test. GroupProbeStream::run starts the process, feeds its standard output byte by byte to the
 * parser, and returns at the first complete event. ProcessOwner stops and deletes the process
 * however the coroutine leaves.
 */
#include "api/GroupTestStream.h"

#include "Platform/Text.h"
#include "api/APIError.h"
#include "api/ReplyGuard.h"
#include "api/SignalWait.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"

#include <QPointer>
#include "Platform/ChildEnvironment.h"

#include <QProcess>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

GroupTestEvent GroupTestEvent::decode(QByteArrayView line)
{
    // Malformed JSON or a missing "kind" throws here. Any kind other than "result" or "complete"
    // throws DecodingError, so an unknown event ends the run instead of being skipped.
    const boost::json::value value = Wire::parse(line);
    const Wire::Path root;
    const Wire::ObjectReader object(value, root);
    const QString kind = object.required<QString>("kind");
    if (kind == u"result")
        return { Result { GroupOption::fromJson(object), object.optional<QString>("test_url") } };
    if (kind == u"complete")
        return { GroupTestResult::fromJson(object) };
    throw DecodingError { unknownKindMessage };
}

std::optional<GroupTestEvent> GroupTestStreamParser::append(char byte)
{
    if (byte == '\n') {
        if (m_line.isEmpty())
            return std::nullopt;
        // Emptied before decoding, so a bad line does not stick to the next one.
        const QByteArray line = std::exchange(m_line, {});
        return GroupTestEvent::decode(line);
    }
    // The size is checked before appending, so a line may hold exactly maxLineBytes (4 MiB) bytes.
    // The next byte that is not an LF throws APIError.
    if (m_line.size() >= maxLineBytes)
        throw APIError { tooLargeMessage, std::nullopt };
    m_line.append(byte);
    return std::nullopt;
}

// Called once the output has ended, so a last line written without an LF is still decoded.
std::optional<GroupTestEvent> GroupTestStreamParser::finish()
{
    if (m_line.isEmpty())
        return std::nullopt;
    const QByteArray line = std::exchange(m_line, {});
    return GroupTestEvent::decode(line);
}

QCoro::Task<std::optional<GroupTestResult>> deliverGroupTestEvent(const GroupTestReceiver &receive, GroupTestEvent event)
{
    // The completion is copied out first, because `event` is moved into the receiver below.
    std::optional<GroupTestResult> result;
    if (const GroupTestResult *complete = event.complete())
        result = *complete;
    // The receiver's task is awaited to its end, so events arrive one at a time, in stream order,
    // and no further byte is parsed meanwhile.
    QCoro::Task<> delivery = receive(std::move(event));
    co_await delivery;
    co_return result;
}

QString GroupTestMessages::requestFailed(int status)
{
    return u"测速请求失败 (HTTP "_s + QString::number(status) + u')';
}

namespace GroupProbeStream {

namespace {

// Ends the process when the run ends, without blocking: SIGTERM, then SIGKILL after a grace.
class ProcessOwner {
public:
    explicit ProcessOwner(QProcess *process)
        : m_process(process)
    { }
    ~ProcessOwner() { stop(m_process); }
    ProcessOwner(const ProcessOwner &) = delete;
    ProcessOwner &operator=(const ProcessOwner &) = delete;

    static void terminate(QProcess *process)
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        QTimer::singleShot(killGrace, process, [process] {
            if (process->state() != QProcess::NotRunning)
                process->kill();
        });
    }

private:
    static void stop(QProcess *process)
    {
        // Every signal connection from the process is cut first, so waiters of a run that has
        // ended no longer hear its later output or exit.
        QObject::disconnect(process, nullptr, nullptr, nullptr);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        // A running process is deleted only after it finishes, because destroying a running
        // QProcess blocks until the process is killed.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        terminate(process);
    }

    QProcess *m_process;
};

} // namespace

QCoro::Task<GroupTestResult> run(QString binary, QString config, QString group, GroupTestReceiver receive,
    std::chrono::milliseconds timeout, CancelToken cancel)
{
    cancel.throwIfCancelled();
    auto *process = new QProcess;
    const ProcessOwner owner(process);
    process->setProgram(binary);
    process->setArguments({ u"probe-group"_s, config, group, u"--stream"_s });
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setProcessEnvironment(ChildEnvironment::forChildren());
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(-1))
        throw APIError { process->errorString(), std::nullopt };
    process->closeWriteChannel();

    // The deadline handler only sets this flag and ends the process. The loop throws the time-out
    // at its next check.
    auto timedOut = std::make_shared<bool>(false);
    auto *deadline = new QTimer(process);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        ProcessOwner::terminate(process);
    });
    deadline->start(timeout);
    cancel.onCancel(process, [process] { ProcessOwner::terminate(process); });

    GroupTestStreamParser parser;
    // Checked before each read and each byte, so a cancellation or time-out wins over output that
    // is still buffered, even a complete result.
    auto stopped = [&] {
        cancel.throwIfCancelled();
        if (*timedOut)
            throw TransportError { QNetworkReply::TimeoutError, ReplyGuard::timedOutMessage };
    };
    for (;;) {
        stopped();
        const QByteArray chunk = process->readAllStandardOutput();
        if (chunk.isEmpty()) {
            if (process->state() == QProcess::NotRunning)
                break;
            SignalWait output([process] {
                return process->bytesAvailable() > 0 || process->state() == QProcess::NotRunning;
            });
            output.on(process, &QProcess::readyReadStandardOutput).on(process, &QProcess::finished);
            co_await output;
            continue;
        }
        for (const char byte : chunk) {
            stopped();
            std::optional<GroupTestEvent> event = parser.append(byte);
            if (!event)
                continue;
            QCoro::Task<std::optional<GroupTestResult>> delivery = deliverGroupTestEvent(receive, std::move(*event));
            const std::optional<GroupTestResult> result = co_await delivery;
            // The first complete event returns at once. Any bytes after it are ignored, and the
            // owner then terminates the process.
            if (result)
                co_return *result;
        }
    }
    stopped();
    if (std::optional<GroupTestEvent> event = parser.finish()) {
        QCoro::Task<std::optional<GroupTestResult>> delivery = deliverGroupTestEvent(receive, std::move(*event));
        const std::optional<GroupTestResult> result = co_await delivery;
        if (result)
            co_return *result;
    }
    // No complete event arrived. The child's trimmed standard error becomes the message, and an
    // empty one falls back to GroupTestMessages::incomplete.
    const QString errorText = QString::fromUtf8(process->readAllStandardError());
    const QStringView trimmed = Text::trimWhitespace(errorText);
    throw APIError { trimmed.isEmpty() ? GroupTestMessages::incomplete : trimmed.toString(), std::nullopt };
}

} // namespace GroupProbeStream
