// What the application may learn about a process that is not its own child.
#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

class ProcessProbe {
public:
    virtual ~ProcessProbe() = default;

    // errno of kill(pid, 0): 0 when the signal could be sent, EPERM for a process of another user
    // (alive), ESRCH when there is no such process.
    virtual int signalZero(pid_t pid) const = 0;
    // The kernel's command name (at most 15 characters), or none when the process is gone.
    virtual std::optional<QString> commandName(pid_t pid) const = 0;
    // Path of the executable, or none when it cannot be read (gone, or not ours to read).
    virtual std::optional<QString> executablePath(pid_t pid) const = 0;
    // Real user id of the process, or none when it is gone.
    virtual std::optional<uid_t> ownerUid(pid_t pid) const = 0;
    // errno of kill(pid, signal), 0 on success.
    virtual int sendSignal(pid_t pid, int signal) const = 0;

    // A process counts as alive unless the kernel says there is none; a pid below 1 never is.
    bool isAlive(pid_t pid) const;
};

// Reads /proc (or another root of the same shape, for tests) and signals with kill(2).
class SystemProcessProbe final : public ProcessProbe {
public:
    explicit SystemProcessProbe(QString procRoot = QStringLiteral("/proc")) : m_procRoot(std::move(procRoot)) { }

    int signalZero(pid_t pid) const override;
    std::optional<QString> commandName(pid_t pid) const override;
    std::optional<QString> executablePath(pid_t pid) const override;
    std::optional<uid_t> ownerUid(pid_t pid) const override;
    int sendSignal(pid_t pid, int signal) const override;

private:
    QString m_procRoot;
};
