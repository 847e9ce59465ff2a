// Policy groups as the core reports them (GET /v1/policies, the catalog's imported groups).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Wire {
class ObjectReader;
}

struct GroupOption {
    QString name; // a node, another group, or a subscription node reference
    std::optional<qint64> latencyMs;
    std::optional<QString> error;

    static GroupOption fromJson(const Wire::ObjectReader &object);
    bool operator==(const GroupOption &) const = default;
};
size_t qHash(const GroupOption &option, size_t seed = 0);

struct PolicyGroup {
    QString group {}; // the group's name and identity
    QString type {}; // the kind as the core names it ("select", "smart", …)
    QString selected {};
    QList<GroupOption> options {}; // in the core's order
    std::optional<QString> url {};
    std::optional<quint64> interval {};
    std::optional<quint64> tolerance {};
    std::optional<QStringList> parameters {};

    const QString &id() const { return group; }
    // The line that tells which option is in force.
    QString selectionDescription() const;

    static PolicyGroup fromJson(const Wire::ObjectReader &object);
    bool operator==(const PolicyGroup &) const = default;
};
size_t qHash(const PolicyGroup &group, size_t seed = 0);
