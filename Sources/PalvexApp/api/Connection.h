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
    qint64 timeMs = 0; // start time; 0 for records parsed from the core's output
    QString time; // "HH:mm:ss" local time of timeMs, or the log line's time for parsed records

    static Connection fromJson(const Wire::ObjectReader &object);
    bool operator==(const Connection &) const = default;
};
