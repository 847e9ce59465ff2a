// Which processes listen on a TCP port of this machine.
#pragma once

#include <QList>
#include <QString>

#include <optional>

struct PortOwner {
    QString process; // the kernel's command name; empty when the process could not be named
    qint64 pid = 0;  // 0 when the process could not be named
    // Who owns the listening socket, from the kernel's table; none when not known.
    std::optional<uint> uid = std::nullopt;
    QString user = {}; // that uid's login name, when it has one

    bool operator==(const PortOwner &) const = default;
};

class PortOwners {
public:
    virtual ~PortOwners() = default;
    // The listeners of `port` on IPv4 and IPv6, each process once, ordered by pid. A socket whose
    // process cannot be found (another user's, when not root) is one owner with pid 0 and its
    // socket's uid. Blocking, but safe to call from any thread.
    virtual QList<PortOwner> listeners(quint16 port) const = 0;
};

// /proc/net/tcp{,6} give the inodes and uids of the listening sockets; /proc/<pid>/fd tells whose
// they are. Another user's socket whose process cannot be read is put down to that user's process
// named `likelyHolder` when they run one (the name and owner of any process can be read).
class ProcPortOwners final : public PortOwners {
public:
    explicit ProcPortOwners(QString procRoot = QStringLiteral("/proc"), QString likelyHolder = QString())
        : m_procRoot(std::move(procRoot)), m_likelyHolder(std::move(likelyHolder))
    {
    }
    QList<PortOwner> listeners(quint16 port) const override;

private:
    QString m_procRoot;
    QString m_likelyHolder;
};
