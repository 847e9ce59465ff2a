// Which processes listen on a TCP port of this machine.
#pragma once

#include <QList>
#include <QString>

struct PortOwner {
    QString process; // the kernel's command name
    qint64 pid = 0;

    bool operator==(const PortOwner &) const = default;
};

class PortOwners {
public:
    virtual ~PortOwners() = default;
    // The listeners of `port` on IPv4 and IPv6, each process once, ordered by pid. Processes whose
    // descriptors cannot be read (another user's, when not root) are missing. Blocking, but safe
    // to call from any thread.
    virtual QList<PortOwner> listeners(quint16 port) const = 0;
};

// /proc/net/tcp{,6} give the inodes of the listening sockets; /proc/<pid>/fd tells whose they are.
class ProcPortOwners final : public PortOwners {
public:
    explicit ProcPortOwners(QString procRoot = QStringLiteral("/proc")) : m_procRoot(std::move(procRoot)) { }
    QList<PortOwner> listeners(quint16 port) const override;

private:
    QString m_procRoot;
};
