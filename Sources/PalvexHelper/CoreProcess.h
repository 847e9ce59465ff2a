// A core the daemon started: forked with fork(2), never Qt's vfork-style start (which suspends
// the forking thread until the child execs, so a launch child its user stops between its uid
// change and the exec would hold that thread), and watched through a pidfd on the creating
// thread. Reaped by us when it ends.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include <sys/types.h>

class QSocketNotifier;

class CoreProcess : public QObject {
    Q_OBJECT
public:
    // Forks; the child runs `child`, which must only make system calls and never return. None
    // when the fork fails (errno set).
    static std::unique_ptr<CoreProcess> start(const std::function<void()> &child);
    ~CoreProcess() override; // kills a child still running and reaps it (bounded)

    pid_t pid() const { return m_pid; }
    // Not reaped yet: its pid is still ours, so signals reach it and nobody else.
    bool running() const { return !m_reaped; }
    void signal(int sig);
    // Bounded wait for its end (then `finished` has been emitted).
    bool waitForFinished(int ms);

Q_SIGNALS:
    // Once, after it was reaped: its exit code, or the signal that ended it (crashed).
    void finished(int exitCode, bool crashed);

private:
    CoreProcess(pid_t pid, int pidfd);
    void reap();

    pid_t m_pid;
    int m_pidfd;
    QSocketNotifier *m_notifier = nullptr;
    bool m_reaped = false;
};
