// A stand-in for a daemon that listens on a Unix socket and never accepts, its queue filled with
// connections of its own: every further connect waits (or, non-blocking, answers EAGAIN) until
// the listener takes one off its queue (acceptOne) or goes.
#pragma once

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class StalledListener {
public:
    explicit StalledListener(const QString &path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_fd, 1) != 0)
            return;
        // Backlog 1: the kernel queues a connection or two; the next non-blocking one is refused.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                m_queued.push_back(fd);
                continue;
            }
            const int error = errno;
            ::close(fd);
            m_full = error == EAGAIN;
            break;
        }
    }
    ~StalledListener()
    {
        for (const int fd : m_queued)
            ::close(fd);
        for (const int fd : m_accepted)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;

    // Listening, with a queue that takes no further connection.
    bool isFull() const { return m_fd >= 0 && m_full; }
    // Takes one queued connection: a connect that waited gets through.
    void acceptOne()
    {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_accepted.push_back(fd);
    }

private:
    int m_fd = -1;
    bool m_full = false;
    std::vector<int> m_queued;
    std::vector<int> m_accepted;
};
