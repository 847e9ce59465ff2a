// The run state of the core (GET /v1/status).
#pragma once

#include <QString>

namespace Wire {
class ObjectReader;
}

struct CoreStatus {
    qint32 pid = 0;
    quint32 uid = 0; // the core's effective uid
    bool enhancedMode = false;
    QString config;
    // CAP_NET_ADMIN effective: a core the daemon or the tunnel unit started, though it runs as its
    // user. A core that does not report it is privileged when it runs as root.
    bool privileged = false;

    static CoreStatus fromJson(const Wire::ObjectReader &object);
    bool operator==(const CoreStatus &) const = default;
};
