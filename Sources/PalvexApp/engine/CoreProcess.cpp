#include "engine/CoreProcess.h"

#include <csignal>
#include <sys/types.h>

CoreProcess::CoreProcess(QObject *parent) : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &CoreProcess::readAvailable);
    connect(&m_process, &QProcess::finished, this, &CoreProcess::onFinished);
}

CoreProcess::~CoreProcess()
{
    // ~QProcess would kill and wait as well; disconnecting first keeps signals from a half-destroyed
    // object away from the receivers.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

std::optional<QString> CoreProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted(-1)) {
        const QString reason = m_process.errorString();
        return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
    }
    m_pid = m_process.processId();
    return std::nullopt;
}

bool CoreProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

bool CoreProcess::interrupt()
{
    if (!isRunning() || m_pid < 1)
        return false;
    // Qt reaps the child only through its own notifier, so the pid stays ours until then.
    return ::kill(pid_t(m_pid), SIGINT) == 0;
}

void CoreProcess::terminate()
{
    if (isRunning())
        m_process.terminate();
}

void CoreProcess::kill()
{
    if (isRunning())
        m_process.kill();
}

bool CoreProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!isRunning())
        return true;
    return m_process.waitForFinished(int(std::max<qint64>(timeout.count(), 0)));
}

void CoreProcess::readAvailable()
{
    const QByteArray bytes = m_process.readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    const QString text = m_decoder.decode(bytes).value_or(QString());
    if (!text.isEmpty())
        Q_EMIT output(text);
}

void CoreProcess::onFinished(int exitCode, QProcess::ExitStatus)
{
    if (m_exited)
        return;
    readAvailable();
    const QString rest = m_decoder.finish();
    m_exited = true;
    if (!rest.isEmpty())
        Q_EMIT output(rest);
    // After a crash QProcess reports the signal number as the exit code, as the kernel's status does.
    Q_EMIT exited(exitCode);
}
