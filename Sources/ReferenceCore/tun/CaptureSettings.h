// What shapes enhanced mode, read from the profile's [General] keys.
#pragma once

#include "Netlink.h"

#include <map>
#include <string>
#include <vector>

namespace palvex::tun {

inline constexpr const char *kDeviceName = "palvex0";
// Found again at the next start to remove what a killed run left behind.
inline constexpr std::uint32_t kRouteTable = 0x7076;
inline constexpr std::uint32_t kSocketMark = 0x7076;
inline constexpr std::uint32_t kMarkRulePriority = 8970;  // marked sockets: the main table
inline constexpr std::uint32_t kTableRulePriority = 8971; // everything else: the device's table

struct CaptureSettings {
    // Larger packets cost fewer system calls; the device only carries this machine's own traffic.
    int mtu = 9000;
    Prefix fakeRange;     // answers of the device's DNS; the device holds its first address
    Prefix deviceV6;      // the device's IPv6 address
    std::vector<Prefix> included; // empty: everything
    std::vector<Prefix> excluded;
    std::vector<std::string> warnings; // values that were not understood (ignored)

    // From lower-case [General] keys: tun-mtu, fake-ip-range, tun-included-routes, tun-excluded-routes.
    static CaptureSettings fromGeneral(const std::map<std::string, std::string> &values);
};

} // namespace palvex::tun
