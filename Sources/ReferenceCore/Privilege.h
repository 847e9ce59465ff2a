// What the process may do on the network: a core started by the daemon runs as its user with at
// most CAP_NET_ADMIN, so privilege is read from the capability sets, never from the uid.
#pragma once

namespace refcore {

// CAP_NET_ADMIN in the effective set: enhanced mode may create its device and routes.
bool mayAdministerNetwork();

// CAP_NET_BIND_SERVICE in the effective set: a listener may take a port below 1024.
bool mayBindLowPorts();

// Started by the daemon or the tunnel unit (their launcher sets PALVEX_PRIVILEGED_LAUNCH=1): what
// `/v1/status` reports as `privileged`, so that the application tells such a core from its own.
bool launchedByDaemon();

// Names the process "palvex": one run from a descriptor is otherwise named after its number.
void nameProcess();

} // namespace refcore
