// The core run as the application's child: standard output and standard error in one pipe, decoded
// with one stateful decoder, handed on as text in the order written, then the exit status.
#pragma once

#include "engine/Utf8Stream.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class CoreProcess : public QProcess {
    Q_OBJECT
public:
    explicit CoreProcess(QObject *parent = nullptr);
    // Destroying a running child kills it: quitting ends the core through the ordered stop first.
    ~CoreProcess() override;

    // Launches the program; the child inherits the environment, working directory and standard
    // input, and is sent SIGTERM when this process dies. Main thread only (the parent-death signal
    // follows the forking thread). On failure returns the reason and nothing runs.
    std::optional<QString> launch(const QString &program, const QStringList &arguments);

    qint64 pid() const { return m_pid; }
    // True until the exit has been collected (a child that ended but was not reaped yet still runs).
    bool isRunning() const;
    bool hasExited() const { return m_exited; }

    // SIGINT, which QProcess has no call for; false when the child is no longer there.
    bool interrupt();
    // Blocks the calling thread, without the event loop, until the child's exit is collected or
    // the time has passed; true when it has exited. exited() is emitted from inside when it does.
    bool waitForExit(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void output(const QString &text);
    // The termination status: the exit code, or the number of the signal that ended the child.
    // Always after the last output().
    void exited(int code);

private:
    void readAvailable();
    void onFinished(int exitCode, QProcess::ExitStatus status);

    Utf8Stream m_decoder;
    qint64 m_pid = 0;
    bool m_exited = false;
};
