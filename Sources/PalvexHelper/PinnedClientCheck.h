// The pinned-client check: whether a peer's executable has the pinned digest. The digest is
// computed on a worker thread, never on the accepting one, and remembered per file version
// (device, inode, size, modification and change time), so a client connecting again costs
// nothing. An executable larger than the installed client is refused without being read.
// Lives on the main thread.
#pragma once

#include "PeerCheck.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <map>
#include <tuple>
#include <vector>

class PinnedClientCheck : public QObject {
    Q_OBJECT
public:
    PinnedClientCheck(PeerPolicy policy, QObject *parent = nullptr);
    ~PinnedClientCheck() override;

    // Calls `done` with whether the candidate runs the pinned client: at once when the answer is
    // known, else later on this object's thread. Refusals are logged (throttled per person).
    void check(const PeerCandidate &peer, std::function<void(bool)> done);

private:
    using Key = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;
    struct Waiter {
        PeerIdentity identity;
        QString exePath;
        std::function<void(bool)> done;
    };
    static Key keyOf(const PeerCandidate &peer);
    void finished(const Key &key, bool matches);
    void conclude(const PeerIdentity &identity, const QString &exePath, bool matches, const std::function<void(bool)> &done);

    PeerPolicy m_policy;
    std::optional<QString> m_pinned; // none: the pin is not a valid digest, every peer is refused
    std::map<Key, bool> m_known;
    std::map<Key, std::vector<Waiter>> m_hashing;
    QThreadPool m_pool; // last: its destructor waits for the digests in progress
};
