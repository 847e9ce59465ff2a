/*
 * Decides whether a peer runs the pinned client. A peer is refused outright when there is no valid
 * pin or its executable is larger than the installed client. Otherwise a verdict already
 * remembered for the same file version is reused, or ExecutableDigest reads the file within
 * m_readLimit. Reading children that outlive their read are held per person by pidfd and limit
 * that person's further reads. m_mutex guards m_known and m_stuck, and the read itself runs
 * without it.
 */
#include "PinnedClientCheck.h"

#include "ExecutableDigest.h"
#include "HelperLog.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bound for an executable when the installed client itself can't be examined.
constexpr off_t kFallbackSizeLimit = 256 * 1024 * 1024;
// Versions remembered before the memory is started afresh.
constexpr size_t kKnownLimit = 256;

} // namespace

PinnedClientCheck::PinnedClientCheck(PeerPolicy policy, std::chrono::milliseconds readLimit)
    : m_policy(std::move(policy))
    , m_readLimit(readLimit)
{
    if (m_policy.pinnedDigest)
        m_pinned = PalvexHelperInfo::pinnedRequirement(*m_policy.pinnedDigest);
}

// The key holds the device, inode, size, and mtime and ctime to the nanosecond, so any change to
// the file gives a new key.
PinnedClientCheck::Key PinnedClientCheck::keyOf(const PeerCandidate &peer)
{
    return { peer.identity.exeDevice, peer.identity.exeInode, peer.exeSize, long(peer.exeMtime.tv_sec), peer.exeMtime.tv_nsec,
             long(peer.exeCtime.tv_sec), peer.exeCtime.tv_nsec };
}

// Only refusals are logged; returning matches lets each caller return conclude's result directly.
bool PinnedClientCheck::conclude(const PeerCandidate &peer, bool matches, const QString &why)
{
    if (!matches)
        helperLogForUid(peer.identity.person, QStringLiteral("rejected pid ") + QString::number(peer.identity.pid) + QStringLiteral(" (")
                                                  + peer.exePath + QStringLiteral("): ") + why);
    return matches;
}

// Closes the pidfds still held for stuck children.
PinnedClientCheck::~PinnedClientCheck()
{
    for (auto &[person, pidfds] : m_stuck)
        for (const int pidfd : pidfds)
            ::close(pidfd);
}

// Closes and drops the person's children that have exited; with kStuckPerPerson (4) still alive
// the read is refused, and with 3 it is allowed. An emptied entry is erased.
bool PinnedClientCheck::mayRead(uid_t person)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_stuck.find(person);
    if (it == m_stuck.end())
        return true;
    std::erase_if(it->second, [](int pidfd) {
        if (!pidfdExited(pidfd))
            return false;
        ::close(pidfd);
        return true;
    });
    const bool room = it->second.size() < kStuckPerPerson;
    if (it->second.empty())
        m_stuck.erase(it);
    return room;
}

// From here the pidfd belongs to this object: mayRead or the destructor closes it.
void PinnedClientCheck::keepStuck(uid_t person, int pidfd)
{
    const std::lock_guard lock(m_mutex);
    m_stuck[person].push_back(pidfd);
}

bool PinnedClientCheck::check(PeerCandidate &peer)
{
    if (!m_pinned)
        return conclude(peer, false);
    struct stat client {};
    // If the installed client cannot be examined, executables of up to 256 MiB may be read.
    const off_t limit = ::stat(QFile::encodeName(m_policy.allowedClient).constData(), &client) == 0 ? client.st_size : kFallbackSizeLimit;
    if (peer.exeSize > limit)
        return conclude(peer, false);
    const Key key = keyOf(peer);
    {
        const std::lock_guard lock(m_mutex);
        if (const auto known = m_known.find(key); known != m_known.end())
            return conclude(peer, known->second);
    }
    if (const std::optional<QString> unread = unreadableFileSystem(peer))
        return conclude(peer, false, *unread);
    if (!mayRead(peer.identity.person))
        return conclude(peer, false, QStringLiteral("not read: %1 reads of its person's never ended").arg(kStuckPerPerson));
    // Out of the lock: another person's check never waits for this file.
    const ExecutableDigest::Result read = ExecutableDigest::of(peer.identity.pid, peer.identity.exeDevice, peer.identity.exeInode, limit, m_readLimit);
    // A non-negative stuck descriptor is kept here even when a digest came back.
    if (read.stuck >= 0)
        keepStuck(peer.identity.person, read.stuck);
    const bool matches = read.digest && *read.digest == *m_pinned;
    // Only results marked lasting are remembered; at kKnownLimit (256) the whole memory is cleared
    // before the insert.
    if (read.lasting) {
        const std::lock_guard lock(m_mutex);
        if (m_known.size() >= kKnownLimit)
            m_known.clear();
        m_known[key] = matches;
    }
    // Without a digest, the refusal is logged with the read's own reason.
    return read.digest ? conclude(peer, matches) : conclude(peer, false, read.why);
}
