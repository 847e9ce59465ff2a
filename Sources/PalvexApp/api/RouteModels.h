// The outbound of global mode (GET /v1/global) and the answer of a rule test (GET /v1/route).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Wire {
class ObjectReader;
}

struct GlobalRoute {
    QString selected;
    QStringList options; // in the core's order

    static GlobalRoute fromJson(const Wire::ObjectReader &object);
    // {"selected":…,"options":[…]}, the same form it is read from.
    QByteArray toJson() const;
    bool operator==(const GlobalRoute &) const = default;
};

struct RouteResult {
    QString target; // as the core echoes it
    QString rule;
    QString policy;
    QString outbound;

    static RouteResult fromJson(const Wire::ObjectReader &object);
    bool operator==(const RouteResult &) const = default;
};
