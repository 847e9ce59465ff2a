#include "Listener.h"

#include "HelperLog.h"
#include "HelperService.h"
#include "PinnedClientCheck.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

struct Listener::Identified {
    std::optional<PeerCandidate> peer; // none: gone, or its pid was reused
    uid_t person = 0;
    Source source = Source::uid;
    bool accepted = false;
};

namespace {

// The turn in which the subordinate ranges are first read.
constexpr KeyedWorkPool::Key kDirectoryKey = KeyedWorkPool::Key(1) << 33;

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

} // namespace

Listener::Listener(int listenFd, PeerPolicy policy, ConnectionLimits limits, int sharedConnections, HelperService *service, const Options &options,
                   QObject *parent)
    : QObject(parent)
    , m_fd(listenFd)
    , m_policy(std::move(policy))
    , m_limits(limits)
    , m_sharedLimit(sharedConnections)
    , m_service(service)
    , m_options(options)
    , m_notifier(new QSocketNotifier(listenFd, QSocketNotifier::Read, this))
    , m_persons(std::make_shared<PersonDirectory>(options.subuidPath))
    // Every connection waiting for its identification holds a place: the queue never holds more.
    , m_workers(std::make_unique<KeyedWorkPool>(kIdentifyThreads, kIdentifyPerUid, size_t(sharedConnections) + 2 * kConnectionsPerPerson + 16))
{
    if (m_policy.pinnedDigest)
        m_pinned = std::make_shared<PinnedClientCheck>(m_policy, m_options.identifyDeadline);
    m_sharedPolicy = std::make_shared<const PeerPolicy>(m_policy);
    // Non-blocking, so that a batch ends when the backlog is empty.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    connect(m_notifier, &QSocketNotifier::activated, this, &Listener::onAcceptable);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &Listener::onDeadline);
    m_workers->submit(kDirectoryKey, [persons = m_persons] { persons->refreshRanges(); });
}

Listener::~Listener()
{
    for (auto &[id, pending] : m_pending) {
        closeFd(pending.fd);
        pending.cancelled->store(true);
    }
    m_workers.reset();
    ::close(m_fd);
}

int Listener::waitingOf(uid_t uid) const
{
    const auto it = m_waiting.find(uid);
    return it == m_waiting.end() ? 0 : it->second;
}

int Listener::placesOf(uid_t person) const
{
    const auto it = m_perPerson.find(person);
    return it == m_perPerson.end() ? 0 : it->second;
}

QString Listener::sharedFull(int mine) const
{
    return QStringLiteral("%1 of the %2 places non-root persons share are taken, %3 of its person's %4")
        .arg(m_shared)
        .arg(m_sharedLimit)
        .arg(mine)
        .arg(kConnectionsPerPerson);
}

QString Listener::noRoomFor(uid_t person, bool countShared) const
{
    const int mine = placesOf(person);
    if (mine >= kConnectionsPerPerson)
        return QStringLiteral("all %1 places of its person are taken").arg(kConnectionsPerPerson);
    if (person != 0 && countShared && m_shared >= m_sharedLimit)
        return sharedFull(mine);
    return {};
}

void Listener::refuse(const ucred &cred, uid_t person, Source source, const QString &cause)
{
    const QString whose = source == Source::userNamespace ? QStringLiteral(", the owner of its user namespace") : QString();
    helperLogForUid(person, QStringLiteral("refused a connection of uid %1 (pid %2, person %3%4): %5")
                                .arg(cred.uid)
                                .arg(cred.pid)
                                .arg(m_persons->describeFor(cred.uid, person), whose, cause));
}

void Listener::onAcceptable()
{
    // A bounded batch: the notifier fires again on the next turn while the backlog holds more,
    // and the connections admitted meanwhile are served in between.
    for (int taken = 0; taken < kAcceptBatch;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // EAGAIN; or out of descriptors (EMFILE), when the next connection to end makes room.
            return;
        }
        ++taken;
        take(fd);
    }
}

void Listener::take(int fd)
{
    const std::optional<ucred> cred = peerCredentials(fd);
    if (!cred) {
        ::close(fd);
        return;
    }
    // From what is known already: no look-up, nothing of the peer read.
    const uid_t person = cred->uid == 0 ? 0 : m_persons->provisional(cred->uid);
    bool personCounted = true;
    QString cause = noRoomFor(person, true);
    // Counted as without an account until its namespace and account are known, it may be
    // another person: the full person without an account does not refuse it yet.
    if (!cause.isEmpty() && person == PersonDirectory::kWithoutAccount) {
        personCounted = false;
        cause = m_shared < m_sharedLimit ? QString() : sharedFull(placesOf(person));
    }
    // Whoever it turns out to be, no person takes more of one uid's connections than its
    // places: what waits for its check is bounded per uid too (the person without an account
    // would else let a uid's first look-up gather the whole shared total).
    if (cause.isEmpty() && cred->uid != 0 && waitingOf(cred->uid) >= kConnectionsPerPerson)
        cause = QStringLiteral("%1 connections of its uid wait for their check").arg(kConnectionsPerPerson);
    if (!cause.isEmpty()) {
        refuse(*cred, person, Source::uid, cause);
        ::close(fd);
        return;
    }
    ++m_waiting[cred->uid];
    if (personCounted)
        ++m_perPerson[person];
    if (person != 0)
        ++m_shared;

    const quint64 id = ++m_nextId;
    Pending pending { fd, *cred, person, personCounted, std::make_shared<std::atomic<bool>>(false) };
    QPointer<Listener> self(this);
    auto work = [self, id, peerCred = *cred, cancelled = pending.cancelled, persons = m_persons, pinned = m_pinned, policy = m_sharedPolicy] {
        auto result = std::make_shared<Identified>();
        if (!cancelled->load()) {
            persons->refreshRanges();
            result->peer = identifyPeer(peerCred);
            if (result->peer) {
                // The peer's own uid is looked up even when its namespace names the person: its
                // next connection then counts against the right person from the start.
                uid_t person = persons->resolve(peerCred.uid);
                if (peerCred.uid != 0) {
                    // A namespace and its owner are fixed when it is made; only root makes one owned by another.
                    if (const std::optional<uid_t> owner = userNamespaceOwner(peerCred.pid); owner && *owner != 0) {
                        person = persons->resolve(*owner);
                        result->source = Source::userNamespace;
                    }
                }
                result->person = person;
                result->peer->identity.person = person;
                result->accepted = pinned ? pinned->check(*result->peer) : runsAllowedClient(*result->peer, *policy);
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, result] {
                if (self)
                    self->identified(id, result);
                else if (result->peer)
                    result->peer->release(false);
            },
            Qt::QueuedConnection);
    };
    // Each uid's connections in their own turn and in order: one uid's peers that are slow to
    // identify hold up no other's, and a person's places go to its connections as they came.
    if (!m_workers->submit(cred->uid, std::move(work))) {
        refuse(*cred, person, Source::uid, QStringLiteral("too many connections wait for their check"));
        if (--m_waiting[cred->uid] <= 0)
            m_waiting.erase(cred->uid);
        releasePending(pending);
        ::close(fd);
        return;
    }
    m_pending.emplace(id, std::move(pending));
    m_deadlines.emplace_back(std::chrono::steady_clock::now() + m_options.identifyDeadline, id);
    if (!m_deadlineTimer.isActive())
        armDeadline();
}

void Listener::armDeadline()
{
    // Entries whose connections were decided already.
    while (!m_deadlines.empty() && !m_pending.contains(m_deadlines.front().second))
        m_deadlines.pop_front();
    if (m_deadlines.empty()) {
        m_deadlineTimer.stop();
        return;
    }
    const auto in = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.front().first - std::chrono::steady_clock::now());
    m_deadlineTimer.start(std::max(in, std::chrono::milliseconds(0)));
}

void Listener::onDeadline()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
        const quint64 id = m_deadlines.front().second;
        m_deadlines.pop_front();
        const auto it = m_pending.find(id);
        if (it == m_pending.end() || it->second.fd < 0)
            continue;
        Pending &pending = it->second;
        refuse(pending.cred, pending.person, Source::uid,
               QStringLiteral("its process was not identified within %1 ms").arg(m_options.identifyDeadline.count()));
        closeFd(pending.fd);
        // Its places stay taken until the worker is done with it: a person whose checks hang
        // holds no more workers than places.
        pending.cancelled->store(true);
    }
    armDeadline();
}

void Listener::releasePending(const Pending &pending)
{
    if (pending.personCounted) {
        if (const auto it = m_perPerson.find(pending.person); it != m_perPerson.end() && --it->second <= 0)
            m_perPerson.erase(it);
    }
    if (pending.person != 0)
        --m_shared;
}

void Listener::identified(quint64 id, std::shared_ptr<Identified> result)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        if (result->peer)
            result->peer->release(false);
        return;
    }
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    if (const auto waiting = m_waiting.find(pending.cred.uid); waiting != m_waiting.end() && --waiting->second <= 0)
        m_waiting.erase(waiting);
    if (!m_deadlines.empty() && m_deadlines.front().second == id)
        armDeadline();
    const auto drop = [&] {
        releasePending(pending);
        closeFd(pending.fd);
        if (result->peer)
            result->peer->release(false);
    };
    // Refused for its deadline meanwhile; or gone, when the namespace read may have been another's.
    if (pending.fd < 0 || !result->peer || pidfdExited(result->peer->identity.pidfd)) {
        drop();
        return;
    }
    const uid_t person = result->person;
    if (person != pending.person || !pending.personCounted) {
        // Moves to the person its namespace and account name; its share of the total stays.
        const QString cause = noRoomFor(person, false);
        if (!cause.isEmpty()) {
            refuse(pending.cred, person, result->source, cause);
            drop();
            return;
        }
        if (pending.personCounted) {
            if (const auto mine = m_perPerson.find(pending.person); mine != m_perPerson.end() && --mine->second <= 0)
                m_perPerson.erase(mine);
        }
        ++m_perPerson[person];
    }
    if (!result->accepted) {
        result->peer->release(false);
        closeFd(pending.fd);
        release(person);
        return;
    }
    admit(pending.fd, *result->peer, person);
}

void Listener::admit(int fd, PeerCandidate peer, uid_t person)
{
    peer.release(true);
    auto *connection = new ClientConnection(fd, peer.identity, person, m_limits, m_service, this);
    connect(connection, &ClientConnection::ended, m_service, &HelperService::connectionEnded);
    connect(connection, &QObject::destroyed, this, [this, person] { release(person); });
}

void Listener::release(uid_t person)
{
    auto it = m_perPerson.find(person);
    if (it != m_perPerson.end() && --it->second <= 0)
        m_perPerson.erase(it);
    if (person != 0)
        --m_shared;
}
