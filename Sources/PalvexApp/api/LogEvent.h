// The payload of a "log" event: one line the core wrote.
#pragma once

#include <QString>

namespace Wire {
class ObjectReader;
}

struct LogEvent {
    quint64 timeMs = 0;
    QString level; // as the core names it
    QString message;

    static LogEvent fromJson(const Wire::ObjectReader &object);
    bool operator==(const LogEvent &) const = default;
};
