// The latency of a policy: of whatever it leads to through the groups' selections, preferring the
// application's own measurements over what the core reports for the options. Built from one
// snapshot of the groups and the measurements; keeps no other state.
#pragma once

#include "api/PolicyGroup.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class PolicyLatencyLookup {
public:
    static inline const QString relayType = QStringLiteral("relay");
    static inline const QString direct = QStringLiteral("DIRECT");
    static inline const QString reject = QStringLiteral("REJECT");

    // `measurements` are the application's latencies per name (−1 a failed test); `explicitTests`
    // the names with a test result of their own, the keys of `measurements` when absent. Of
    // several groups of one name the first counts.
    PolicyLatencyLookup(const QList<PolicyGroup> &groups, QHash<QString, int> measurements = {},
        std::optional<QSet<QString>> explicitTests = std::nullopt);

    // The name the policy finally leads to (a node, a relay group, or a name no group bears);
    // none for a cycle of selections.
    std::optional<QString> leaf(const QString &name) const;
    // A group's own test result on the way, else the leaf's, the policy's, then the reported ones.
    std::optional<int> latency(const QString &name) const;
    // At least one DIRECT is reachable through any options and nothing but DIRECT and REJECT is.
    bool onlyDirect(const QString &name) const;

    // The first group of that name, valid as long as the lookup.
    const PolicyGroup *group(const QString &name) const;

private:
    QList<PolicyGroup> m_storage; // shared with the caller's list, never changed
    QHash<QString, qsizetype> m_groups; // name → first group of that name in m_storage
    QHash<QString, int> m_measurements;
    QSet<QString> m_explicitTests;
    QHash<QString, int> m_optionMeasurements;
};
