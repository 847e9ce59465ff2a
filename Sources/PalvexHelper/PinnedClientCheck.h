// The pinned-client check: whether a peer's executable has the pinned digest. Run on the
// listener's identification workers, never on the accepting thread: the executable may be
// large, or live on the user's own FUSE mount; it is read by a child (ExecutableDigest),
// bounded by `readLimit`. What was learnt is remembered per file version (device, inode, size,
// modification and change time), so a client connecting again costs nothing. An executable larger than the installed client is refused without being read.
// Thread-safe.
#pragma once

#include "PeerCheck.h"

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

class PinnedClientCheck {
public:
    // Reading children of one person left stuck in the kernel before its next peers' are
    // refused unread.
    static constexpr size_t kStuckPerPerson = 4;

    PinnedClientCheck(PeerPolicy policy, std::chrono::milliseconds readLimit);
    ~PinnedClientCheck();
    PinnedClientCheck(const PinnedClientCheck &) = delete;
    PinnedClientCheck &operator=(const PinnedClientCheck &) = delete;

    // Whether the candidate runs the pinned client. Waits for its executable's read (bounded); a
    // refusal is logged (throttled per person).
    bool check(PeerCandidate &peer);

private:
    using Key = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;
    static Key keyOf(const PeerCandidate &peer);
    bool conclude(const PeerCandidate &peer, bool matches, const QString &why = QStringLiteral("not the pinned client"));

    // Drops the person's children that went; whether it may have another read.
    bool mayRead(uid_t person);
    void keepStuck(uid_t person, int pidfd);

    PeerPolicy m_policy;
    std::chrono::milliseconds m_readLimit;
    std::optional<QString> m_pinned; // none: the pin is not a valid digest, every peer is refused
    std::mutex m_mutex;
    std::map<Key, bool> m_known;
    // Per person, pidfds of the reading children killed that are still in the kernel: each is
    // a process of root's, so a person has few of them, and no one's bar another's reads.
    std::map<uid_t, std::vector<int>> m_stuck;
};
