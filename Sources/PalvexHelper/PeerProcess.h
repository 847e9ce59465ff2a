// The process at the other end of a connection, pinned as it was accepted: its pid, its start
// time (which, with the pid, names one process for good: polkit's subjects carry both) and the
// connection's pidfd of it, through which a later step learns whether that very process still
// lives. Shared by every copy of its session; the pidfd is closed with the last of them.
#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

#include <sys/types.h>

class PeerProcess {
public:
    // Reads the process's start time through /proc and takes over `pidfd`; none (and `pidfd` left
    // to the caller) when the process exited before the read was known to be its own (then the
    // pid may name another).
    static std::shared_ptr<const PeerProcess> take(pid_t pid, int pidfd);

    // The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat, as
    // polkit reads it); none when there is no such process.
    static std::optional<quint64> startTime(pid_t pid);

    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    pid_t pid() const { return m_pid; }
    quint64 startTime() const { return m_startTime; }
    // Whether the accepted process has not exited (a recycled pid does not count).
    bool alive() const;
    // A descriptor of its own on the accepted process (close-on-exec), for a watch that must
    // follow this process and never one that took its pid later; -1 when none could be made.
    int duplicatePidfd() const;

private:
    PeerProcess(pid_t pid, quint64 startTime, int pidfd);

    pid_t m_pid;
    quint64 m_startTime;
    int m_pidfd;
};
