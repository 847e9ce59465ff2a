#include "Listener.h"

#include "HelperLog.h"
#include "HelperService.h"
#include "PinnedClientCheck.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Listener::Listener(int listenFd, PeerPolicy policy, ConnectionLimits limits, HelperService *service, QObject *parent)
    : QObject(parent)
    , m_fd(listenFd)
    , m_policy(std::move(policy))
    , m_limits(limits)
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
        // Read through the pid: the peer must still be the process it names, so that its login
        // uid and namespace were its own.
        if (pidfdExited(peer->identity.pidfd)) {
            peer->release(false);
            ::close(fd);
            continue;
        }
        const uid_t uid = key.uid;
        int &mine = m_perUid[uid];
        const bool sharesTotal = uid != 0 && key.source != Key::Source::login;
        if (mine >= kConnectionsPerUid || (sharesTotal && m_total >= kConnections)) {
            const QString person = key.source == Key::Source::login ? QStringLiteral("login uid %1").arg(key.uid)
                : key.source == Key::Source::userNamespace      ? QStringLiteral("no login, user namespace of uid %1").arg(key.uid)
                                                                : QStringLiteral("no login");
            helperLogForUid(uid, QStringLiteral("refused a connection of uid %1 (pid %2, %3): %4 connections open, %5 of them its person's")
                                     .arg(peer->identity.uid)
                                     .arg(peer->identity.pid)
                                     .arg(person)
                                     .arg(m_total)
                                     .arg(mine));
            if (mine == 0)
                m_perUid.erase(uid);
            peer->release(false);
            ::close(fd);
            continue;
        }
        ++mine;
        ++m_total;
        if (!m_pinned) {
            const bool accepted = runsAllowedClient(*peer, m_policy);
            if (accepted)
                admit(fd, *peer, key);
            else {
                peer->release(false);
                ::close(fd);
                release(uid);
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
                self->release(key.uid);
        });
    }
}

Listener::Key Listener::keyOf(pid_t pid, uid_t uid)
{
    // Root's own places, even from a user's login (sudo keeps the login uid).
    if (uid == 0)
        return { 0, Key::Source::login };
    QFile file(QStringLiteral("/proc/%1/loginuid").arg(pid));
    bool ok = false;
    const quint64 login = file.open(QIODevice::ReadOnly) ? file.read(32).trimmed().toULongLong(&ok) : 0;
    // (uid_t)-1 or no file: no login (a service, a container, or a kernel without audit).
    if (ok && login < quint64(uid_t(-1)))
        return { uid_t(login), Key::Source::login };
    if (const std::optional<uid_t> owner = userNamespaceOwner(pid); owner && *owner != 0)
        return { *owner, Key::Source::userNamespace };
    return { uid, Key::Source::uid };
}

void Listener::admit(int fd, PeerCandidate peer, Key key)
{
    peer.release(true);
    auto *connection = new ClientConnection(fd, peer.identity, key.uid, key.source == Key::Source::login, m_limits, m_service, this);
    connect(connection, &ClientConnection::ended, m_service, &HelperService::connectionEnded);
    connect(connection, &QObject::destroyed, this, [this, uid = key.uid] { release(uid); });
}

void Listener::release(uid_t key)
{
    auto it = m_perUid.find(key);
    if (it != m_perUid.end() && --it->second <= 0)
        m_perUid.erase(it);
    --m_total;
}
