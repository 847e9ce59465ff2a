#include "PinnedClientCheck.h"

#include "HelperLog.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QFile>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bound for an executable when the installed client itself can't be examined.
constexpr off_t kFallbackSizeLimit = 256 * 1024 * 1024;
// Versions remembered before the memory is started afresh.
constexpr size_t kKnownLimit = 256;

} // namespace

PinnedClientCheck::PinnedClientCheck(PeerPolicy policy, QObject *parent)
    : QObject(parent)
    , m_policy(std::move(policy))
{
    if (m_policy.pinnedDigest)
        m_pinned = PalvexHelperInfo::pinnedRequirement(*m_policy.pinnedDigest);
    m_pool.setMaxThreadCount(2);
}

PinnedClientCheck::~PinnedClientCheck()
{
    m_pool.waitForDone();
}

PinnedClientCheck::Key PinnedClientCheck::keyOf(const PeerCandidate &peer)
{
    return { peer.identity.exeDevice, peer.identity.exeInode, peer.exeSize, long(peer.exeMtime.tv_sec), peer.exeMtime.tv_nsec,
             long(peer.exeCtime.tv_sec), peer.exeCtime.tv_nsec };
}

void PinnedClientCheck::conclude(const PeerIdentity &identity, const QString &exePath, bool matches, const std::function<void(bool)> &done)
{
    if (!matches)
        helperLogForUid(identity.person, QStringLiteral("rejected pid ") + QString::number(identity.pid) + QStringLiteral(" (") + exePath
                                          + QStringLiteral("): not the pinned client"));
    done(matches);
}

void PinnedClientCheck::check(const PeerCandidate &peer, std::function<void(bool)> done)
{
    if (!m_pinned) {
        conclude(peer.identity, peer.exePath, false, done);
        return;
    }
    struct stat client {};
    const off_t limit = ::stat(QFile::encodeName(m_policy.allowedClient).constData(), &client) == 0 ? client.st_size : kFallbackSizeLimit;
    if (peer.exeSize > limit) {
        conclude(peer.identity, peer.exePath, false, done);
        return;
    }
    const Key key = keyOf(peer);
    if (auto known = m_known.find(key); known != m_known.end()) {
        conclude(peer.identity, peer.exePath, known->second, done);
        return;
    }
    auto [waiting, first] = m_hashing.try_emplace(key);
    waiting->second.push_back({ peer.identity, peer.exePath, std::move(done) });
    if (!first)
        return; // the same file is being read already
    const int fd = ::dup(peer.exeFd);
    if (fd < 0) {
        finished(key, false);
        return;
    }
    QPointer<PinnedClientCheck> self(this);
    const QString pinned = *m_pinned;
    m_pool.start([self, fd, key, pinned] {
        const std::optional<QString> digest = PalvexHelperInfo::fileDigest(fd);
        ::close(fd);
        const bool matches = digest && *digest == pinned;
        QMetaObject::invokeMethod(
            self.data(),
            [self, key, matches] {
                if (self)
                    self->finished(key, matches);
            },
            Qt::QueuedConnection);
    });
}

void PinnedClientCheck::finished(const Key &key, bool matches)
{
    if (m_known.size() >= kKnownLimit)
        m_known.clear();
    m_known[key] = matches;
    auto node = m_hashing.extract(key);
    if (node.empty())
        return;
    for (const Waiter &waiter : node.mapped())
        conclude(waiter.identity, waiter.exePath, matches, waiter.done);
}
