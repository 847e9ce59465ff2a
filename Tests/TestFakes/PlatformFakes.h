// Scripted stand-ins for the operating-system services: they answer what a test set up and record
// what they were asked.
#pragma once

#include "Platform/Clock.h"
#include "Platform/PortOwners.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/ProcessProbe.h"
#include "Platform/ToolRunner.h"
#include "Platform/UserNotifier.h"

#include <QHash>
#include <QList>
#include <QMutex>

#include <functional>

// Time that moves only when the test says so.
class ManualClock final : public Clock {
public:
    ManualClock();
    QDateTime now() const override { return m_now; }
    std::chrono::steady_clock::time_point monotonicNow() const override { return m_monotonic; }
    std::chrono::nanoseconds bootTimeNow() const override { return m_boot; }
    // Moves all three clocks on.
    void advance(std::chrono::milliseconds step);
    // The machine slept: wall and boot time move on, the monotonic clock does not.
    void suspend(std::chrono::milliseconds duration);
    void setNow(const QDateTime &now) { m_now = now; }
    // Waits for real, as the system clock does, and notes every wait asked for in `sleeps`.
    QCoro::Task<> sleep(std::chrono::milliseconds delay, CancelToken token) const override;
    mutable QList<std::chrono::milliseconds> sleeps;

private:
    QDateTime m_now;
    std::chrono::steady_clock::time_point m_monotonic;
    std::chrono::nanoseconds m_boot { std::chrono::hours(2) };
};

class FakeToolRunner final : public ToolRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        QHash<QString, QString> environment;
        std::optional<std::chrono::milliseconds> timeout;
        std::optional<QByteArray> input;
    };

    QCoro::Task<ToolResult> run(QString program, QStringList arguments, QHash<QString, QString> environment,
        std::optional<std::chrono::milliseconds> timeout, std::optional<QByteArray> input = std::nullopt) override;

    // Answers are taken in order; once they run out, `fallback` answers.
    QList<ToolResult> results;
    ToolResult fallback { 0, {} };
    // Computes the answer from the call when set (takes precedence over `results`).
    std::function<ToolResult(const Call &)> handler;
    // Like `handler`, but may suspend (a tool that takes its time); takes precedence over it.
    std::function<QCoro::Task<ToolResult>(Call)> asyncHandler;
    QList<Call> calls;
};

class FakePrivilegedRunner final : public PrivilegedRunner {
public:
    QCoro::Task<ServiceResult<QString>> run(QStringList command) override;

    ServiceResult<QString> result { QString() };
    QList<QStringList> commands;
    // Runs before answering, for example to end the process the command signals.
    std::function<void(const QStringList &)> effect;
};

class FakeProcessProbe final : public ProcessProbe {
public:
    struct Process {
        int signalZeroErrno = 0; // EPERM for another user's process
        QString commandName;
        QString executablePath;
        uid_t uid = 0;
        // Alive, but its name, path and owner cannot be read (another user's, under a hiding /proc).
        bool hidden = false;
    };

    int signalZero(pid_t pid) const override;
    std::optional<QString> commandName(pid_t pid) const override;
    std::optional<QString> executablePath(pid_t pid) const override;
    std::optional<uid_t> ownerUid(pid_t pid) const override;
    int sendSignal(pid_t pid, int signal) const override;

    // Pids not listed answer ESRCH.
    QHash<pid_t, Process> processes;
    // (pid, signal) of every signal other than 0.
    mutable QList<std::pair<pid_t, int>> signalsSent;
};

// Thread-safe: ListenConflict asks from a worker thread.
class FakePortOwners final : public PortOwners {
public:
    QList<PortOwner> listeners(quint16 port) const override;
    void set(quint16 port, QList<PortOwner> owners);
    int lookups() const;

private:
    mutable QMutex m_mutex;
    QHash<quint16, QList<PortOwner>> m_owners;
    mutable int m_lookups = 0;
};

// Records every notification instead of showing it.
class RecordingNotifier final : public UserNotifier {
public:
    void post(const QString &title, const QString &body) override { posted.append({ title, body }); }
    QList<std::pair<QString, QString>> posted;
};
