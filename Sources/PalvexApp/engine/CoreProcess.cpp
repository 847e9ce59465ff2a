#include "engine/CoreProcess.h"

#include "Platform/ChildEnvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

CoreProcess::CoreProcess(QObject *parent) : QProcess(parent)
{
    setProcessChannelMode(QProcess::MergedChannels);
    setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(this, &QProcess::readyReadStandardOutput, this, &CoreProcess::readAvailable);
    connect(this, &QProcess::finished, this, &CoreProcess::onFinished);
}

CoreProcess::~CoreProcess()
{
    // ~QProcess kills and waits as well, but would announce the end from a half-destroyed object.
    disconnect(this, nullptr, nullptr, nullptr);
    if (state() != QProcess::NotRunning) {
        QProcess::kill();
        waitForFinished(1000);
    }
}

std::optional<QString> CoreProcess::launch(const QString &program, const QStringList &arguments)
{
    setProgram(program);
    setArguments(arguments);
    setProcessEnvironment(ChildEnvironment::forChildren());
    // The core ends with the application, also when the application is killed: the kernel sends
    // the child SIGTERM (its graceful end) when the thread that forked it dies. That is the thread
    // calling here, so only the main thread, which lives as long as the process, may launch.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    const pid_t parent = ::getpid();
    setChildProcessModifier([parent] {
        // Between fork and exec: only async-signal-safe calls. A parent that died before prctl
        // took effect sent nothing, which the changed parent shows.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
    start(QIODevice::ReadOnly);
    if (!waitForStarted(-1)) {
        const QString reason = errorString();
        return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
    }
    m_pid = processId();
    return std::nullopt;
}

bool CoreProcess::isRunning() const
{
    return state() != QProcess::NotRunning;
}

bool CoreProcess::interrupt()
{
    if (!isRunning() || m_pid < 1)
        return false;
    // Qt reaps the child only through its own notifier, so the pid stays ours until then.
    return ::kill(pid_t(m_pid), SIGINT) == 0;
}

bool CoreProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!isRunning())
        return true;
    return waitForFinished(int(std::max<qint64>(timeout.count(), 0)));
}

void CoreProcess::readAvailable()
{
    const QByteArray bytes = readAllStandardOutput();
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
    // After a death by signal QProcess reports the signal's number, as the kernel's status does.
    Q_EMIT exited(exitCode);
}
