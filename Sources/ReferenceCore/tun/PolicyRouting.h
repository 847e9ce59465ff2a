// The TUN device and the policy routing that sends the machine's traffic to it while the
// core's own (marked) sockets keep the main table.
#pragma once

#include "CaptureSettings.h"

#include <functional>
#include <optional>
#include <string>

namespace palvex::tun {

// Opens /dev/net/tun as `palvex0` (no packet information, non-blocking). Returns the descriptor,
// or -1 with `error` set. A device held by another running core is refused (EBUSY).
// `offload` tells whether every packet carries a virtio-net header with checksum and TCP
// segmentation offloads on (see VnetHeader.h); when the kernel refuses them, or
// PALVEX_TUN_OFFLOAD=0 is set, the device carries plain packets.
int openTunDevice(std::string &error, bool &offload);

class PolicyRouting {
public:
    using Warn = std::function<void(const std::string &)>;
    explicit PolicyRouting(Warn warn = {}) : m_warn(std::move(warn)) {}
    ~PolicyRouting() { clear(); }

    // Removes rules and routes of an earlier run (table kRouteTable, mark kSocketMark); returns
    // how many it found.
    static int removeStale();
    // Addresses and MTU on the device, then the table and the rules. On failure removes what it
    // made and returns the reason.
    std::optional<std::string> apply(int deviceIndex, const CaptureSettings &settings);
    // Whether IPv6 was set up too.
    bool ipv6() const { return m_ipv6; }
    // Rules and routes go; idempotent.
    void clear();

private:
    Warn m_warn;
    bool m_applied = false;
    bool m_ipv6 = false;
};

} // namespace palvex::tun
