// The capture device of enhanced mode and whose it is. The daemon's launcher keeps its own copy of
// the /dev/net/tun descriptor it hands an enhanced-mode core; once the core has attached the
// device through it, the daemon sets the device's owner (TUNSETOWNER) to the core's user, so that
// anyone can read the holder back from /sys/class/net/<device>/owner. Where no owner was set (a
// core started elsewhere), only known candidates are asked, never every process's descriptors.
#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace CaptureDevice {

// A core this daemon started, with its copy of the device descriptor.
struct Candidate {
    uid_t uid = 0;
    int tunFd = -1;
};

// None when the device is not up; else its holder: the owner the device names, else the
// candidate whose descriptor is attached to it, else unknown.
std::optional<std::optional<uid_t>> holder(const QByteArray &device, const std::vector<Candidate> &candidates = {});

// The device's owner as /sys shows it; none when unset (-1) or unreadable.
std::optional<uid_t> ownerOf(const QByteArray &device);

// The name of the device `tunFd` is attached to; none while it is not attached.
std::optional<QByteArray> attachedName(int tunFd);

// Makes `uid` the owner of the device `tunFd` is attached to (needs CAP_NET_ADMIN); false while
// it is not attached.
bool setOwner(int tunFd, uid_t uid);

} // namespace CaptureDevice
