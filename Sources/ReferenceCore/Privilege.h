// What the process may do on the network: a core started by the daemon runs as its user with a
// few capabilities, so privilege is read from the capability sets, never from the uid.
#pragma once

namespace refcore {

// CAP_NET_ADMIN in the effective set: enhanced mode may create its device and routes.
bool mayAdministerNetwork();

// Names the process "palvex": one run from a descriptor is otherwise named after its number.
void nameProcess();

} // namespace refcore
