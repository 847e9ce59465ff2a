// The pinned-client check: whether a peer's executable has the pinned digest. Run on the
// listener's identification workers, never on the accepting thread: the executable may be
// large, or live on the user's own FUSE mount; it is read by a child, bounded by `readLimit`. What was learnt is remembered per file version
// (device, inode, size, modification and change time), so a client connecting again costs
// nothing. An executable larger than the installed client is refused without being read.
// Thread-safe.
#pragma once

#include "PeerCheck.h"

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

class PinnedClientCheck {
public:
    PinnedClientCheck(PeerPolicy policy, std::chrono::milliseconds readLimit);

    // Whether the candidate runs the pinned client. Waits for its executable's read (bounded); a
    // refusal is logged (throttled per person).
    bool check(PeerCandidate &peer);

private:
    using Key = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;
    static Key keyOf(const PeerCandidate &peer);
    bool conclude(const PeerCandidate &peer, bool matches, const QString &why = QStringLiteral("not the pinned client"));

    PeerPolicy m_policy;
    std::chrono::milliseconds m_readLimit;
    std::optional<QString> m_pinned; // none: the pin is not a valid digest, every peer is refused
    std::mutex m_mutex;
    std::map<Key, bool> m_known;
};
