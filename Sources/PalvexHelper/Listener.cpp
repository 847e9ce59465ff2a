#include "Listener.h"

#include "HelperLog.h"
#include "HelperService.h"
#include "PinnedClientCheck.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Listener::Listener(int listenFd, PeerPolicy policy, ConnectionLimits limits, int sharedConnections, HelperService *service, QObject *parent)
    : QObject(parent)
    , m_fd(listenFd)
    , m_policy(std::move(policy))
    , m_limits(limits)
    , m_sharedLimit(sharedConnections)
    , m_service(service)
    , m_notifier(new QSocketNotifier(listenFd, QSocketNotifier::Read, this))
{
    if (m_policy.pinnedDigest)
        m_pinned = new PinnedClientCheck(m_policy, this);
    // Non-blocking, so that the accept loop ends when the backlog is empty.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    connect(m_notifier, &QSocketNotifier::activated, this, &Listener::onAcceptable);
}

Listener::~Listener()
{
    ::close(m_fd);
}

void Listener::onAcceptable()
{
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // EAGAIN; or out of descriptors (EMFILE), when the next connection to end makes room.
            return;
        }
        auto peer = identifyPeer(fd);
        if (!peer) {
            ::close(fd);
            continue;
        }
        const Key key = keyOf(peer->identity.pid, peer->identity.uid);
        // Read through the pid: the peer must still be the process it names, so that the
        // namespace read was its own.
        if (pidfdExited(peer->identity.pidfd)) {
            peer->release(false);
            ::close(fd);
            continue;
        }
        const uid_t person = key.person;
        peer->identity.person = person;
        int &mine = m_perPerson[person];
        const bool shares = person != 0;
        if (mine >= kConnectionsPerPerson || (shares && m_shared >= m_sharedLimit)) {
            const QString whose = key.source == Key::Source::userNamespace ? QStringLiteral(", the owner of its user namespace") : QString();
            helperLogForUid(person, QStringLiteral("refused a connection of uid %1 (pid %2, person uid %3%4): "
                                                   "%5 of the %6 places non-root persons share taken, %7 of its person's %8")
                                        .arg(peer->identity.uid)
                                        .arg(peer->identity.pid)
                                        .arg(person)
                                        .arg(whose)
                                        .arg(m_shared)
                                        .arg(m_sharedLimit)
                                        .arg(mine)
                                        .arg(kConnectionsPerPerson));
            if (mine == 0)
                m_perPerson.erase(person);
            peer->release(false);
            ::close(fd);
            continue;
        }
        ++mine;
        if (shares)
            ++m_shared;
        if (!m_pinned) {
            const bool accepted = runsAllowedClient(*peer, m_policy);
            if (accepted)
                admit(fd, *peer, key);
            else {
                peer->release(false);
                ::close(fd);
                release(person);
            }
            continue;
        }
        QPointer<Listener> self(this);
        PeerCandidate candidate = *peer;
        m_pinned->check(candidate, [self, fd, candidate, key](bool accepted) mutable {
            // Checked again: the peer may have gone while its executable was read.
            if (self && accepted && !pidfdExited(candidate.identity.pidfd)) {
                self->admit(fd, candidate, key);
                return;
            }
            candidate.release(false);
            ::close(fd);
            if (self)
                self->release(key.person);
        });
    }
}

Listener::Key Listener::keyOf(pid_t pid, uid_t uid)
{
    // Root's own places: the peer's uid, as the kernel gave it, is root's.
    if (uid == 0)
        return { 0, Key::Source::uid };
    // A namespace and its owner are fixed when it is made; only root makes one owned by another.
    if (const std::optional<uid_t> owner = userNamespaceOwner(pid); owner && *owner != 0)
        return { *owner, Key::Source::userNamespace };
    return { uid, Key::Source::uid };
}

void Listener::admit(int fd, PeerCandidate peer, Key key)
{
    peer.release(true);
    auto *connection = new ClientConnection(fd, peer.identity, key.person, m_limits, m_service, this);
    connect(connection, &ClientConnection::ended, m_service, &HelperService::connectionEnded);
    connect(connection, &QObject::destroyed, this, [this, person = key.person] { release(person); });
}

void Listener::release(uid_t person)
{
    auto it = m_perPerson.find(person);
    if (it != m_perPerson.end() && --it->second <= 0)
        m_perPerson.erase(it);
    if (person != 0)
        --m_shared;
}
