/*
 * Finds out which user holds a tun capture device, and sets it. ownerOf reads the owner from
 * sysfs, attachedName asks a tun descriptor which interface it is attached to, and setOwner writes
 * the owner once attached. holder tries sysfs first and the candidates' descriptors after.
 */
#include "CaptureDevice.h"

#include <QFile>

#include <cstring>

#include <net/if.h>
// After <net/if.h>, which declares what <linux/if.h> would again.
#include <linux/if_tun.h>
#include <sys/ioctl.h>

namespace CaptureDevice {

std::optional<uid_t> ownerOf(const QByteArray &device)
{
    // Rejects names that would lead the sysfs path out of /sys/class/net, such as ones with a
    // slash or starting with a dot.
    if (device.isEmpty() || device.contains('/') || device.startsWith('.'))
        return std::nullopt;
    QFile file(QStringLiteral("/sys/class/net/") + QString::fromLatin1(device) + QStringLiteral("/owner"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qlonglong owner = file.read(64).trimmed().toLongLong(&ok);
    // Negative values, including the -1 of an unset owner, and anything above uid_t(-2) give none.
    if (!ok || owner < 0 || owner > qlonglong(uid_t(-2)))
        return std::nullopt;
    return uid_t(owner);
}

std::optional<QByteArray> attachedName(int tunFd)
{
    if (tunFd < 0)
        return std::nullopt;
    ifreq request {};
    if (::ioctl(tunFd, TUNGETIFF, &request) != 0)
        return std::nullopt;
    // The length is bounded by IFNAMSIZ, since ifr_name need not end in a NUL.
    return QByteArray(request.ifr_name, qsizetype(::strnlen(request.ifr_name, IFNAMSIZ)));
}

bool setOwner(int tunFd, uid_t uid)
{
    // Checks attachment first, so an unattached descriptor returns false without the TUNSETOWNER
    // call.
    return attachedName(tunFd) && ::ioctl(tunFd, TUNSETOWNER, (unsigned long)uid) == 0;
}

std::optional<std::optional<uid_t>> holder(const QByteArray &device, const std::vector<Candidate> &candidates)
{
    if (device.isEmpty() || ::if_nametoindex(device.constData()) == 0)
        return std::nullopt;
    if (const auto owner = ownerOf(device))
        return std::optional<uid_t>(*owner);
    for (const Candidate &candidate : candidates) {
        if (attachedName(candidate.tunFd) == device)
            return std::optional<uid_t>(candidate.uid);
    }
    // The device is up but no holder is known: the outer optional is set and the inner one is
    // empty.
    return std::optional<std::optional<uid_t>>(std::in_place); // built in place: GCC 12 warns on a copied empty one
}

} // namespace CaptureDevice
