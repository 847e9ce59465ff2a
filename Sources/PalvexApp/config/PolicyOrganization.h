// The policies page's view of a profile: its structured model joined with the groups the running core
// reports and the node catalog; and the text edits that save, rename and use policy groups.
#pragma once

#include "api/PolicyGroup.h"
#include "api/SubscriptionModels.h"
#include "config/StructuredConfig.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// How the group editor asks for a saved group to be used.
struct PolicyGroupUse {
    enum class Mode { available, defaultExit, rule };

    Mode mode = Mode::available;
    QString ruleType; // for Mode::rule
    QString value;    // for Mode::rule

    bool operator==(const PolicyGroupUse &) const = default;

    static const QList<Mode> &allModes();
    static QString rawValue(Mode mode);
    static std::optional<Mode> modeFromRawValue(QStringView rawValue);
};

// A read-only index, fixed when built.
class PolicyOrganization {
public:
    PolicyOrganization(StructuredConfig document, QList<PolicyGroup> groups, QList<SubscriptionNode> nodes);

    const StructuredConfig &document() const { return m_document; }
    const QList<PolicyGroup> &groups() const { return m_groups; }
    const QList<SubscriptionNode> &nodes() const { return m_nodes; }
    // The policy of the first FINAL rule.
    const std::optional<QString> &defaultPolicy() const { return m_defaultPolicy; }
    // Live groups by name; the first of a repeated name.
    const QHash<QString, PolicyGroup> &byName() const { return m_byName; }
    // The document's rules by their exact policy, in text order, FINAL rules included.
    const QHash<QString, QList<ConfigRule>> &rulesByPolicy() const { return m_rulesByPolicy; }
    // For every option name of a live group, the live groups offering it, in the order of `groups`.
    const QHash<QString, QStringList> &parentsByPolicy() const { return m_parentsByPolicy; }
    // Names of the document's groups with a `policy-path` parameter (older subscription groups).
    const QSet<QString> &legacySources() const { return m_legacySources; }

    // "默认出口 · 规则引用 N · 组引用 M", the parts that apply, or "未引用".
    QString usage(const QString &policy) const;

    // The names traffic passes through from that policy, following the live selections. Walks stop
    // at a repeated name, past 15 names deep or past 256 names in all with "循环引用".
    QStringList chain(const QString &policy) const;
    // Where traffic leaves in an outbound mode ("direct", "global", "rule"; any other text counts as
    // "rule"): "DIRECT" alone, the chain of the global selection, or that of the default exit
    // ("DIRECT" without a FINAL rule).
    QStringList outboundPath(const QString &mode, const QString &globalSelection) const;

    // The subscription a "@source/name" reference comes from, decoded; none for any other name or a
    // malformed escape.
    static std::optional<QString> importedSource(QStringView name);

    // A group line the profile can own in place of the live group, under the new name.
    ConfigGroup ownedCopy(const PolicyGroup &live, const QString &newName) const;

private:
    QStringList walk(const QString &name, const QStringList &seen, qsizetype &budget) const;

    StructuredConfig m_document;
    QList<PolicyGroup> m_groups;
    QList<SubscriptionNode> m_nodes;
    std::optional<QString> m_defaultPolicy;
    QHash<QString, PolicyGroup> m_byName;
    QHash<QString, QList<ConfigRule>> m_rulesByPolicy;
    QHash<QString, QStringList> m_parentsByPolicy;
    QSet<QString> m_legacySources;
};

// Text edits of policy groups. Every refusal throws APIError with a finished sentence and no status,
// before any text is returned.
class PolicyChanges {
public:
    PolicyChanges() = delete;

    // Saves the edited group: a new line at the end of [Proxy Group] without `originalName`, else
    // the line of the first group of that name, renaming the references to it when the name changed.
    static QString upsert(const ConfigGroup &group, const std::optional<QString> &originalName,
                          const PolicyGroupUse &use, const QString &text, const QList<PolicyGroup> &knownGroups);

    // Points every FINAL rule at the policy, or adds one at the end of [Rule].
    static QString setDefault(const QString &policy, const QString &text);

    // Adds a DOMAIN, DOMAIN-SUFFIX or PROCESS-NAME rule for the policy in front of the first FINAL rule.
    static QString associate(const QString &policy, const PolicyGroupUse &use, const QString &text);

    // Points rule policies, members, defaults and network mappings named `from` at `to`, leaving
    // the line `exceptLine` alone.
    static void renameReferences(const QString &from, const QString &to, StructuredConfig &document,
                                 std::optional<int> exceptLine);

private:
    static void validateName(const QString &name);
    static void rejectCycles(const QString &start, const StructuredConfig &document,
                             const QList<PolicyGroup> &knownGroups, const std::optional<QString> &removed);
};
