#include "PolicyRouting.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palvex::tun {
namespace {

std::string errnoText(int error)
{
    std::string text = std::strerror(error < 0 ? -error : error);
    if (!text.empty())
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Exactly the two rules apply() adds: another program's rule that happens to name our table or
// mark stays.
bool ours(const RuleInfo &rule)
{
    if (!rule.fwmark || *rule.fwmark != kSocketMark)
        return false;
    return (rule.priority == kMarkRulePriority && rule.table == 254 /* main */) || (rule.priority == kTableRulePriority && rule.table == kRouteTable);
}

// Traffic that never leaves through a gateway: link-local, multicast, broadcast.
const char *const kNeverCaptured[] = {"169.254.0.0/16", "224.0.0.0/4", "255.255.255.255/32", "fe80::/10", "ff00::/8"};

} // namespace

namespace {

// The node is root's 0600 without udev: a core started as its user gets it open from its launcher
// (PALVEX_TUN_FD), once; any further device is opened by path, which needs the rights to it.
int openNode()
{
    static bool taken = false;
    if (!std::exchange(taken, true)) {
        const char *handed = std::getenv("PALVEX_TUN_FD");
        char *end = nullptr;
        const long fd = handed && *handed ? std::strtol(handed, &end, 10) : -1;
        if (fd >= 0 && fd <= INT_MAX && end && *end == '\0' && ::fcntl(int(fd), F_GETFD) >= 0) {
            (void)::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
            (void)::fcntl(int(fd), F_SETFL, ::fcntl(int(fd), F_GETFL) | O_NONBLOCK);
            return int(fd);
        }
    }
    return ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int openDevice(short flags, std::string &error)
{
    const int fd = openNode();
    if (fd < 0) {
        error = "cannot open /dev/net/tun: " + errnoText(errno);
        return -1;
    }
    ifreq request{};
    request.ifr_flags = flags;
    std::strncpy(request.ifr_name, kDeviceName, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        const int code = errno;
        ::close(fd);
        error = code == EBUSY ? std::string("device ") + kDeviceName + " is in use by another process"
                              : std::string("cannot create device ") + kDeviceName + ": " + errnoText(code);
        return code == EBUSY ? -2 : -1;
    }
    // The device names its holder in /sys/class/net/<device>/owner, also when no launcher of the
    // daemon's is there to set it (a core that a unit runs): a second capture is refused by name.
    (void)::ioctl(fd, TUNSETOWNER, (unsigned long)::geteuid());
    return fd;
}

} // namespace

int openTunDevice(std::string &error, bool &offload)
{
    offload = false;
    const char *wanted = std::getenv("PALVEX_TUN_OFFLOAD");
    if (!wanted || std::strcmp(wanted, "0") != 0) {
        const int fd = openDevice(IFF_TUN | IFF_NO_PI | IFF_VNET_HDR, error);
        if (fd == -2)
            return -1;
        if (fd >= 0) {
            int headerSize = 10;
            if (::ioctl(fd, TUNSETVNETHDRSZ, &headerSize) == 0
                && ::ioctl(fd, TUNSETOFFLOAD, (unsigned long)(TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6)) == 0) {
                offload = true;
                return fd;
            }
            // Closing the only descriptor removes the device: it is made again without.
            ::close(fd);
        }
    }
    const int fd = openDevice(IFF_TUN | IFF_NO_PI, error);
    return fd < 0 ? -1 : fd;
}

int PolicyRouting::removeStale()
{
    int found = 0;
    Netlink netlink;
    for (const int family : {AF_INET, AF_INET6}) {
        for (const auto &rule : netlink.rules(family))
            if (ours(rule) && netlink.remove(rule) == 0)
                ++found;
        for (const auto &route : netlink.routes(family))
            if (route.table == kRouteTable && netlink.remove(route) == 0)
                ++found;
    }
    return found;
}

std::optional<std::string> PolicyRouting::apply(int index, const CaptureSettings &settings)
{
    Netlink netlink;
    auto fail = [this](const std::string &what, int code) -> std::optional<std::string> {
        m_applied = true;
        clear();
        return what + ": " + errnoText(code);
    };
    Prefix device4 = settings.fakeRange;
    device4.bytes[3] |= 1; // the range's first address
    if (const int rc = netlink.addAddress(index, device4); rc < 0)
        return fail("cannot give " + std::string(kDeviceName) + " the address " + device4.text(), rc);
    m_ipv6 = netlink.addAddress(index, settings.deviceV6) == 0;
    if (!m_ipv6 && m_warn)
        m_warn("enhanced mode: IPv6 is not available here; only IPv4 is captured");
    if (const int rc = netlink.setLinkUp(index, settings.mtu); rc < 0)
        return fail("cannot bring " + std::string(kDeviceName) + " up", rc);

    m_applied = true;
    std::vector<Prefix> toDevice = settings.included;
    if (toDevice.empty()) {
        toDevice.push_back(*Prefix::parse("0.0.0.0/0"));
        toDevice.push_back(*Prefix::parse("::/0"));
    }
    toDevice.push_back(settings.fakeRange); // the device's DNS answers always lead here
    for (const auto &prefix : toDevice) {
        if (prefix.family == AF_INET6 && !m_ipv6)
            continue;
        if (const int rc = netlink.addRoute(kRouteTable, prefix, index); rc < 0)
            return fail("cannot add the route " + prefix.text(), rc);
    }
    std::vector<Prefix> thrown = settings.excluded;
    for (const char *text : kNeverCaptured)
        thrown.push_back(*Prefix::parse(text));
    for (const auto &prefix : thrown) {
        if (prefix.family == AF_INET6 && !m_ipv6)
            continue;
        if (const int rc = netlink.addRoute(kRouteTable, prefix, 0); rc < 0)
            return fail("cannot exclude the route " + prefix.text(), rc);
    }
    for (const int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !m_ipv6)
            continue;
        if (const int rc = netlink.addRule(family, kMarkRulePriority, 254 /* main */, kSocketMark); rc < 0)
            return fail("cannot add the rule for the core's own sockets", rc);
        // Unmarked only: a marked packet the main table cannot route must fail, not loop back.
        if (const int rc = netlink.addRule(family, kTableRulePriority, kRouteTable, kSocketMark, true); rc < 0)
            return fail("cannot add the rule for the device's table", rc);
    }
    return std::nullopt;
}

void PolicyRouting::clear()
{
    if (!m_applied)
        return;
    m_applied = false;
    try {
        removeStale();
    } catch (...) {
        // No netlink socket at exit: the next start removes them.
    }
}

} // namespace palvex::tun
