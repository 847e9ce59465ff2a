// The machine's own addresses on its physical Wi-Fi and Ethernet interfaces, each with the name and
// the symbol of its interface, as the IP information card lists them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct LocalIPAddress {
    QString interface; // the kernel's name, e.g. wlan0
    QString address; // numeric host form, as getnameinfo writes it
    // "Wi-Fi" or "以太网" (shown translated); none for an interface the system does not describe.
    std::optional<QString> interfaceName;
    QString interfaceSymbol; // "wifi", "cable.connector" or "network"

    QString id() const { return interface + address; }
    bool operator==(const LocalIPAddress &) const = default;
};

class LocalAddressSource {
public:
    virtual ~LocalAddressSource() = default;
    // Read afresh at every call; empty when the address list cannot be read. Never fails.
    virtual QList<LocalIPAddress> current() = 0;
};

namespace LocalAddresses {

// One entry of the kernel's interface address list (getifaddrs).
struct Entry {
    QString interface;
    unsigned flags = 0; // IFF_*
    QByteArray address; // the socket address's bytes; empty when the entry has none
};

// The listed addresses of `entries`: an entry counts when its interface is up, is not the loopback
// and is Wi-Fi or Ethernet by its <sysClassNet>/<interface> entry (an interface missing there is
// kept, without a name), and its address is IPv4 or IPv6 and not link-local ("fe80:", scoped ones
// too). Sorted by interface and address as plain text ("eth10" before "eth2"); repeats are kept.
QList<LocalIPAddress> collect(const QList<Entry> &entries, const QString &sysClassNet);

} // namespace LocalAddresses

// getifaddrs over the sysfs tree at `sysClassNet`.
class LinuxLocalAddressSource final : public LocalAddressSource {
public:
    explicit LinuxLocalAddressSource(QString sysClassNet = QStringLiteral("/sys/class/net"));
    QList<LocalIPAddress> current() override;

private:
    QString m_sysClassNet;
};
