/*
 * Turns the kernel's interface address list into the addresses shown for Wi-Fi and Ethernet.
 * `LinuxLocalAddressSource::current` copies each getifaddrs entry into an Entry (name, flags and
 * raw socket address bytes) and frees the list. It then hands the entries to
 * `LocalAddresses::collect`, which filters them. There `numericHost` turns the bytes into numeric
 * text, and `describe` uses the sysfs tree to decide whether and how an interface is shown. Since
 * `collect` takes plain Entry values, it runs on entries made by hand as well as on live ones.
 */
#include "Platform/LocalAddressSource.h"

#include "Platform/PathSource.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace LocalAddresses {

namespace {

// The numeric text of an IPv4 or IPv6 socket address, each read with its family's own length.
std::optional<QString> numericHost(const QByteArray &bytes)
{
    sockaddr_storage storage {};
    // The bytes must hold at least the family field and fit in sockaddr_storage, so the copy stays
    // in bounds.
    if (bytes.size() < qsizetype(sizeof(sa_family_t)) || bytes.size() > qsizetype(sizeof storage))
        return std::nullopt;
    std::memcpy(&storage, bytes.constData(), size_t(bytes.size()));
    socklen_t length = 0;
    if (storage.ss_family == AF_INET)
        length = sizeof(sockaddr_in);
    else if (storage.ss_family == AF_INET6)
        length = sizeof(sockaddr_in6);
    else
        return std::nullopt;
    // The bytes must hold the whole structure of their family: an AF_INET6 family with only 16
    // bytes is refused, because sockaddr_in6 needs 28.
    if (bytes.size() < qsizetype(length))
        return std::nullopt;
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST writes the address as text without any name lookup.
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&storage), length, host, sizeof host, nullptr, 0,
            NI_NUMERICHOST)
        != 0)
        return std::nullopt;
    return QString::fromLatin1(host);
}

struct Described {
    std::optional<QString> name;
    QString symbol;
};

// How the interface is shown, or none when it is not listed at all.
std::optional<Described> describe(const QString &sysClassNet, const QString &interface)
{
    // An interface the sysfs tree does not know cannot be told apart: listed, without a name.
    if (!QFileInfo::exists(sysClassNet + u'/' + interface))
        return Described { std::nullopt, u"network"_s };
    const QString kind = PathSignature::interfaceKind(sysClassNet, interface);
    if (kind == PathSignature::wifi)
        return Described { u"Wi-Fi"_s, u"wifi"_s };
    if (kind == PathSignature::ethernet)
        return Described { u"以太网"_s, u"cable.connector"_s };
    return std::nullopt;
}

} // namespace

QList<LocalIPAddress> collect(const QList<Entry> &entries, const QString &sysClassNet)
{
    QList<LocalIPAddress> found;
    for (const Entry &entry : entries) {
        // Entries without an address, interfaces that are down and the loopback are dropped before
        // any text or sysfs work.
        if (entry.address.isEmpty() || !(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK))
            continue;
        const std::optional<QString> address = numericHost(entry.address);
        if (!address || address->startsWith(u"fe80:"_s))
            continue;
        const std::optional<Described> described = describe(sysClassNet, entry.interface);
        if (!described)
            continue;
        found.append({ entry.interface, *address, described->name, described->symbol });
    }
    // The sort is stable, so equal ids keep their getifaddrs order. Comparing interface plus
    // address as one text puts "eth10…" before "eth2…".
    std::stable_sort(found.begin(), found.end(),
        [](const LocalIPAddress &a, const LocalIPAddress &b) { return a.id() < b.id(); });
    return found;
}

} // namespace LocalAddresses

LinuxLocalAddressSource::LinuxLocalAddressSource(QString sysClassNet)
    : m_sysClassNet(std::move(sysClassNet))
{
}

QList<LocalIPAddress> LinuxLocalAddressSource::current()
{
    ifaddrs *list = nullptr;
    // If the list cannot be read, the result is empty rather than an error.
    if (::getifaddrs(&list) != 0)
        return {};
    QList<LocalAddresses::Entry> entries;
    for (const ifaddrs *item = list; item; item = item->ifa_next) {
        LocalAddresses::Entry entry { QString::fromLocal8Bit(item->ifa_name), item->ifa_flags, {} };
        if (item->ifa_addr) {
            const sa_family_t family = item->ifa_addr->sa_family;
            // Only IPv4 and IPv6 entries keep their bytes; other families are left with an empty
            // address, which `collect` skips.
            const size_t length = family == AF_INET ? sizeof(sockaddr_in)
                : family == AF_INET6                ? sizeof(sockaddr_in6)
                                                    : 0;
            if (length)
                entry.address = QByteArray(reinterpret_cast<const char *>(item->ifa_addr), qsizetype(length));
        }
        entries.append(std::move(entry));
    }
    ::freeifaddrs(list);
    return LocalAddresses::collect(entries, m_sysClassNet);
}
