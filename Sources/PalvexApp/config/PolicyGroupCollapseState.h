// Which policy groups are folded on the policies page, per profile, remembered in the user defaults.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

class Defaults;

struct PolicyGroupCollapseState {
    // The user-defaults key; its data is the JSON object {"<profile path>": ["<group>", …], …}.
    static inline const QString defaultsKey = QStringLiteral("policy.collapsedGroups.v1");

    // Profile file path → its folded groups; a profile without folded groups has no entry.
    QMap<QString, QSet<QString>> profiles;

    bool operator==(const PolicyGroupCollapseState &) const = default;

    void setCollapsed(bool collapsed, const QString &group, const QString &profile);
    bool isCollapsed(const QString &group, const QString &profile) const;

    // Data that is not such a JSON object reads as no folded groups.
    static PolicyGroupCollapseState decode(const QByteArray &data);
    QByteArray encode() const;

    static PolicyGroupCollapseState load(const Defaults &defaults);
    void store(Defaults &defaults) const;
    // What the page does on every fold or unfold: read, change, write back.
    static void update(Defaults &defaults, bool collapsed, const QString &group, const QString &profile);
};
