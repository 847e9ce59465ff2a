/*
 * Tracks, for each uid, the pid, pidfd and capture-device descriptor of the core the daemon
 * started, plus the single uid holding enhanced mode, all under one mutex. launched replaces a
 * uid's entry and ended removes it, closing its descriptors and dropping its claim.
 * settleDeviceOwner hands the device to the user once the core has attached it. lookAtEnhanced
 * decides a claim under the lock and builds the refusal text only after releasing it.
 */
#include "CoreTable.h"

#include "CaptureDevice.h"
#include "EnhancedModeAuthority.h"

#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

CoreTable::CoreTable(QByteArray captureDevice)
    : m_captureDevice(std::move(captureDevice))
{
}

CoreTable::~CoreTable()
{
    for (auto &[uid, entry] : m_cores)
        close(entry);
}

qint32 CoreTable::pid(uid_t uid) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_cores.find(uid);
    return it == m_cores.end() ? 0 : it->second.pid;
}

std::optional<QString> CoreTable::claimEnhanced(uid_t uid)
{
    return lookAtEnhanced(uid, true);
}

std::optional<QString> CoreTable::enhancedRefusal(uid_t uid)
{
    return lookAtEnhanced(uid, false);
}

std::optional<QString> CoreTable::lookAtEnhanced(uid_t uid, bool claim)
{
    // Engaged means someone else holds enhanced mode; the held value is passed unchanged to
    // inUseRefusal.
    std::optional<std::optional<uid_t>> holder;
    {
        const std::lock_guard lock(m_mutex);
        // A claim already held by uid itself is no refusal; it goes through the device check like
        // an unclaimed state.
        if (m_enhanced && *m_enhanced != uid) {
            holder = std::optional<uid_t>(*m_enhanced);
        } else {
            // A core this daemon did not start (the tunnel unit's) may capture already; its
            // device says whose it is, else only our own cores are asked.
            std::vector<CaptureDevice::Candidate> candidates;
            for (const auto &[owner, entry] : m_cores)
                if (entry.tunFd >= 0)
                    candidates.push_back({ owner, entry.tunFd });
            holder = CaptureDevice::holder(m_captureDevice, candidates);
            // The check and the claim happen in one locked step, so two users cannot both find the
            // device free.
            if (!holder && claim)
                m_enhanced = uid;
        }
    }
    // The holder's name is looked up outside the lock (the account database may be remote).
    if (holder)
        return EnhancedModeAuthority::inUseRefusal(*holder);
    return std::nullopt;
}

void CoreTable::launched(uid_t uid, qint32 pid, int pidfd, int tunFd)
{
    const std::lock_guard lock(m_mutex);
    Entry &entry = m_cores[uid];
    // Any earlier entry for uid is closed first so its descriptors do not leak; ownerSet starts
    // true without a device, since there is nothing to own.
    close(entry);
    entry = { pid, pidfd, tunFd, tunFd < 0 };
}

void CoreTable::ended(uid_t uid)
{
    const std::lock_guard lock(m_mutex);
    // Dropped even when uid has no entry, so a failed start still releases its claim.
    if (m_enhanced == uid)
        m_enhanced.reset();
    const auto it = m_cores.find(uid);
    if (it == m_cores.end())
        return;
    close(it->second);
    m_cores.erase(it);
}

bool CoreTable::settleDeviceOwner(uid_t uid)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_cores.find(uid);
    if (it == m_cores.end() || it->second.ownerSet)
        return true;
    Entry &entry = it->second;
    // Until the core has attached the device this returns false and ownerSet stays false, so a
    // later call tries again.
    if (!CaptureDevice::attachedName(entry.tunFd))
        return false;
    entry.ownerSet = CaptureDevice::setOwner(entry.tunFd, uid);
    return entry.ownerSet;
}

void CoreTable::killAll()
{
    const std::lock_guard lock(m_mutex);
    for (const auto &[uid, entry] : m_cores) {
        // Through the pidfd: the process we started, never one that took its pid since.
        if (entry.pidfd >= 0)
            ::syscall(SYS_pidfd_send_signal, entry.pidfd, SIGKILL, nullptr, 0);
    }
}

void CoreTable::close(Entry &entry)
{
    if (entry.pidfd >= 0)
        ::close(entry.pidfd);
    if (entry.tunFd >= 0)
        ::close(entry.tunFd);
    // Reset to -1 so a later close or the destructor never closes them a second time.
    entry.pidfd = entry.tunFd = -1;
}
