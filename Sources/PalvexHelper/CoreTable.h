// The machine-wide side of the daemon's cores, shared by every user's worker: which uid runs a
// core (its pid), enhanced mode one per machine (claimed once polkit said yes, atomically, so two
// users cannot both pass and a refused one never blocks another), the capture device and its owner, and the staged copy of the core. One short
// mutex guards it; nothing under it waits on anything a user controls.
#pragma once

#include "CoreStaging.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <optional>

#include <sys/types.h>

class CoreTable {
public:
    explicit CoreTable(QByteArray captureDevice);
    ~CoreTable();
    CoreTable(const CoreTable &) = delete;
    CoreTable &operator=(const CoreTable &) = delete;

    // The pid of the core of `uid`, 0 when none runs.
    qint32 pid(uid_t uid) const;

    // Claims enhanced mode for `uid`: none when it may go on (the claim then holds until
    // `ended`), else the refusal naming the holder (another user's core here, or the owner of a
    // capture device up already).
    std::optional<QString> claimEnhanced(uid_t uid);
    // The same refusal without a claim: whether enhanced mode is someone else's already.
    std::optional<QString> enhancedRefusal(uid_t uid);

    // The core of `uid` runs: its pid, a pidfd of it and the daemon's copy of the device
    // descriptor handed to it (-1: none). The table owns both descriptors from here.
    void launched(uid_t uid, qint32 pid, int pidfd, int tunFd);
    // The core of `uid` ended, or its start failed: its descriptors close, its claim goes.
    void ended(uid_t uid);
    // Once the core of `uid` has attached the device, makes the user its owner; true when set
    // (or when there is nothing to set).
    bool settleDeviceOwner(uid_t uid);
    // SIGKILL to every core (the daemon's end, past its limit).
    void killAll();

    CoreStaging::StagingCache &staging() { return m_staging; }

private:
    struct Entry {
        qint32 pid = 0;
        int pidfd = -1;
        int tunFd = -1;
        bool ownerSet = false;
    };
    void close(Entry &entry);
    std::optional<QString> lookAtEnhanced(uid_t uid, bool claim);

    const QByteArray m_captureDevice;
    mutable std::mutex m_mutex;
    std::map<uid_t, Entry> m_cores;
    std::optional<uid_t> m_enhanced;
    CoreStaging::StagingCache m_staging;
};
