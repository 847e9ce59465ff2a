#include "Listener.h"

#include "ClientConnection.h"
#include "HelperService.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Listener::Listener(int listenFd, PeerPolicy policy, HelperService *service, QObject *parent)
    : QObject(parent)
    , m_fd(listenFd)
    , m_policy(std::move(policy))
    , m_service(service)
    , m_notifier(new QSocketNotifier(listenFd, QSocketNotifier::Read, this))
{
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
            if (errno == EINTR)
                continue;
            return; // EAGAIN, or a connection that went away before we took it
        }
        auto peer = checkPeer(fd, m_policy);
        if (!peer) {
            ::close(fd);
            continue;
        }
        auto *connection = new ClientConnection(fd, *peer, m_service, this);
        connect(connection, &ClientConnection::ended, m_service, &HelperService::connectionEnded);
    }
}
