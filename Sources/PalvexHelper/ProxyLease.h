// Who owns the daemon's system proxy change, and the recovery that takes it back: when the
// owner's process exits or its connection ends, at daemon start, and after failed requests,
// retrying with growing pauses until a restore succeeds or a newer request supersedes it.
// Confined to the "system-proxy" thread; its actions are injected.
#pragma once

#include "PeerProcess.h"

#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class ProxyLease : public std::enable_shared_from_this<ProxyLease> {
public:
    using Cancel = std::function<void()>;
    // The owner's process: its pid, and the process its connection was accepted from (watched
    // through its own pidfd, so a process given the pid later is never taken for it).
    struct Process {
        pid_t pid = 0;
        std::shared_ptr<const PeerProcess> accepted;
    };
    // Starts watching a process; returns how to cancel the watch (empty: no watch).
    using Watch = std::function<Cancel(const Process &process, std::function<void()> onExit)>;
    // Takes the daemon's change back; the failure's message, or none on success.
    using Restore = std::function<std::optional<QString>()>;
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;
    using Report = std::function<void(const QString &line)>;

    static std::shared_ptr<ProxyLease> create(Watch watch, Restore restore, Schedule schedule, Report report);

    // The pause before attempt `attempt + 1`: 1, 2, 4, 8, 16, then 30 s.
    static std::chrono::milliseconds retryDelay(int attempt);

    void acquired(QUuid owner, Process process);
    void released();
    void connectionEnded(QUuid id);
    // Starts a recovery unless one is running; its first attempt runs at once.
    void beginRecovery();
    // A recovery waiting for its next attempt makes it now (what it waited for may be back).
    void retryNow();

    std::optional<QUuid> owner() const { return m_owner; }
    bool recovering() const { return m_recovering; }

private:
    ProxyLease(Watch watch, Restore restore, Schedule schedule, Report report);
    void recover(QUuid token, int attempt);

    Watch m_watch;
    Restore m_restore;
    Schedule m_schedule;
    Report m_report;
    Cancel m_cancelWatch;
    QUuid m_generation = QUuid::createUuid();
    std::optional<QUuid> m_owner;
    bool m_recovering = false;
    int m_nextAttempt = 0;
    quint64 m_attempts = 0; // a scheduled attempt runs only if none ran since it was scheduled
};
