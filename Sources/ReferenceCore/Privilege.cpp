/*
 * Reads the calling thread's effective capability set through the raw capget system call, reports
 * whether the launch environment variable is exactly "1", and renames the process.
 */
#include "Privilege.h"

#include <cstdlib>
#include <string_view>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace refcore {

namespace {

bool effective(int cap)
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] = {};
    // A failed call reads as lacking the capability.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Version 3 fills two 32-bit words, so capability 33 would sit in data[1] at bit 1.
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

} // namespace

bool mayAdministerNetwork()
{
    return effective(CAP_NET_ADMIN);
}

bool mayBindLowPorts()
{
    return effective(CAP_NET_BIND_SERVICE);
}

bool launchedByDaemon()
{
    const char *value = std::getenv("PALVEX_PRIVILEGED_LAUNCH");
    return value && std::string_view(value) == "1";
}

void nameProcess()
{
    (void)::prctl(PR_SET_NAME, "palvex", 0, 0, 0);
}

} // namespace refcore
