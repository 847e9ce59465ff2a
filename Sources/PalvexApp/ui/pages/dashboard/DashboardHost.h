// The host a connection target names, for the dashboard's host grouping and its clients.
#pragma once

#include <QString>

namespace DashboardHost {

// "host:port" → "host", "[v6]:port" → "v6"; anything else (a bare IPv6 address, a name without
// a port, text with spaces) is the whole target. Split by hand: QUrl would lower-case the host,
// turn "127.1" into "127.0.0.1" and refuse some targets the core shows.
QString of(const QString &target);

}
