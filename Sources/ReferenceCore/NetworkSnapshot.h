// What the machine's network looked like when a diagnostics archive was made: the interfaces and
// their addresses, every route of every table and the policy rules (read over rtnetlink), and the
// resolver's configuration. Plain text; nothing in it is a secret.
#pragma once

#include <string>

namespace refcore {

std::string networkSnapshot(const std::string &resolvConf = "/etc/resolv.conf");

} // namespace refcore
