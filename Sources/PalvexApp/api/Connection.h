// One recent connection (GET /v1/connections), open or closed.
#pragma once

#include <QString>

#include <optional>

namespace Wire {
class ObjectReader;
}

struct Connection {
    qint64 id = 0; // grows with time
    QString network;
    QString target;
    std::optional<QString> src;
    QString policy;
    QString rule;
    QString outbound;
    std::optional<QString> process;
    std::optional<quint64> up;
    std::optional<quint64> down;
    qint64 timeMs = 0; // start time

    static Connection fromJson(const Wire::ObjectReader &object);
    bool operator==(const Connection &) const = default;
};
