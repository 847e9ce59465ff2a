// The run state of the core (GET /v1/status).
#pragma once

#include <QString>

namespace Wire {
class ObjectReader;
}

struct CoreStatus {
    qint32 pid = 0;
    quint32 uid = 0; // 0 when the core runs as root
    bool enhancedMode = false;
    QString config;

    static CoreStatus fromJson(const Wire::ObjectReader &object);
    bool operator==(const CoreStatus &) const = default;
};
