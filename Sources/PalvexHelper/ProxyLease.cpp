/*
 * Holds the system proxy on behalf of one owner, whose process is watched from acquired onward.
 * When that process exits or the owner's connection ends, recovery calls m_restore and retries
 * with growing delays until it succeeds, after which the lease is released. Each acquire or
 * release sets a new m_generation, so watch and retry callbacks from earlier leases do nothing.
 * m_attempts numbers each restore so that a scheduled retry overtaken by retryNow does nothing.
 */
#include "ProxyLease.h"

#include <algorithm>

std::shared_ptr<ProxyLease> ProxyLease::create(Watch watch, Restore restore, Schedule schedule, Report report)
{
    return std::shared_ptr<ProxyLease>(new ProxyLease(std::move(watch), std::move(restore), std::move(schedule), std::move(report)));
}

ProxyLease::ProxyLease(Watch watch, Restore restore, Schedule schedule, Report report)
    : m_watch(std::move(watch))
    , m_restore(std::move(restore))
    , m_schedule(std::move(schedule))
    , m_report(std::move(report))
{
}

// Attempts 0 to 4 wait 1, 2, 4, 8 and 16 s; attempt 5 and later give 32, capped to 30 s.
std::chrono::milliseconds ProxyLease::retryDelay(int attempt)
{
    const int exponent = std::min(attempt, 5);
    return std::chrono::seconds(std::min(1 << exponent, 30));
}

void ProxyLease::acquired(QUuid owner, Process process)
{
    // Releasing first cancels any old watch and sets a new generation, which the new watch's
    // callback then captures.
    released();
    m_owner = owner;
    const QUuid generation = m_generation;
    std::weak_ptr<ProxyLease> weak = weak_from_this();
    m_cancelWatch = m_watch(process, [weak, generation] {
        auto self = weak.lock();
        if (self && self->m_generation == generation && !self->m_recovering)
            self->beginRecovery();
    });
}

void ProxyLease::released()
{
    if (Cancel cancel = std::exchange(m_cancelWatch, {}))
        cancel();
    m_owner.reset();
    m_recovering = false;
    // A new generation makes callbacks from before this point see a mismatch and return.
    m_generation = QUuid::createUuid();
}

void ProxyLease::connectionEnded(QUuid id)
{
    if (m_owner && *m_owner == id)
        beginRecovery();
}

void ProxyLease::beginRecovery()
{
    if (m_recovering)
        return;
    m_recovering = true;
    recover(m_generation, 0);
}

void ProxyLease::retryNow()
{
    // recover increments m_attempts, so the retry already scheduled finds a newer sequence and
    // does nothing.
    if (m_recovering)
        recover(m_generation, m_nextAttempt);
}

void ProxyLease::recover(QUuid token, int attempt)
{
    if (m_generation != token)
        return; // released or acquired since: superseded
    // Numbered before m_restore runs, so only the retry scheduled by the latest attempt may run.
    const quint64 sequence = ++m_attempts;
    const std::optional<QString> failure = m_restore();
    if (!failure) {
        released();
        return;
    }
    m_report(QStringLiteral("system proxy restore failed (will retry): ") + *failure);
    m_nextAttempt = attempt + 1;
    std::weak_ptr<ProxyLease> weak = weak_from_this();
    m_schedule(retryDelay(attempt), [weak, token, attempt, sequence] {
        auto self = weak.lock();
        if (self && self->m_attempts == sequence)
            self->recover(token, attempt + 1);
    });
}
