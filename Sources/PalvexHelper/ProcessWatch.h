// Calls back once when a process that is not our child exits: a pidfd in a QSocketNotifier on
// the creating thread. A process already gone calls back at once (queued).
#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include <sys/types.h>

class QSocketNotifier;

class ProcessWatch : public QObject {
    Q_OBJECT
public:
    // None for a pid below 1. Destroying the watch cancels it. Only for a pid just checked: a pid
    // read earlier may have been given to another process meanwhile.
    static std::unique_ptr<ProcessWatch> watch(pid_t pid, std::function<void()> onExit);
    // Watches the process a pidfd pinned (the watch takes the descriptor over; a negative one
    // calls back at once).
    static std::unique_ptr<ProcessWatch> watchPidfd(int pidfd, std::function<void()> onExit);
    ~ProcessWatch() override;

private:
    ProcessWatch(int pidfd, std::function<void()> onExit);
    void fire();

    int m_pidfd;
    std::function<void()> m_onExit;
    QSocketNotifier *m_notifier = nullptr;
    bool m_fired = false;
};
