/*
 * Pure rules behind the policies page: a search filter over groups and their options, a split of
 * the kept groups by usage, a test for groups the profile owns, a proposed copy name and the
 * header subtitle.
 */
#include "PolicyPageRules.h"

#include "PolicyTexts.h"

#include "api/NodeReference.h"
#include "config/PolicyMessages.h"

namespace PolicyPageRules {

QList<PolicyGroup> visibleGroups(const QList<PolicyGroup> &groups, const QString &filter)
{
    // Only a trimmed query is compared, and only against labels, never raw names.
    const QString query = filter.trimmed();
    if (query.isEmpty())
        return groups;
    const auto matches = [&](const QString &name) {
        return subscriptionNodeLabel(name).contains(query, Qt::CaseInsensitive);
    };
    QList<PolicyGroup> kept;
    for (const PolicyGroup &group : groups) {
        // A group stays if its own label or any option's label contains the query; the input order
        // is kept.
        if (matches(group.group)
            || std::any_of(group.options.cbegin(), group.options.cend(),
                           [&](const GroupOption &option) { return matches(option.name); }))
            kept.append(group);
    }
    return kept;
}

Lists split(const QList<PolicyGroup> &visible, const PolicyOrganization &organization)
{
    Lists lists;
    for (const PolicyGroup &group : visible) {
        const QString usage = organization.usage(group.group);
        // Usage is recorded for every visible group, whether it is referenced or not.
        lists.usage.insert(group.group, usage);
        (usage == PolicyMessages::usageNone ? lists.unreferenced : lists.referenced).append(group);
    }
    return lists;
}

bool isOwnGroup(const QString &name, const PolicyOrganization &organization)
{
    return !PolicyOrganization::importedSource(name) && !organization.legacySources().contains(name);
}

QString copyName(const QString &group, const QSet<QString> &taken)
{
    // `remove` drops every occurrence of the imported suffix from the label before the copy suffix
    // is added.
    const QString base = QString(subscriptionNodeLabel(group)).remove(PolicyTexts::importedSuffix) + PolicyTexts::copySuffix;
    if (!taken.contains(base))
        return base;
    // The loop ends because `taken` is finite: if base and "base 2" are taken, it returns "base
    // 3".
    for (int n = 2;; ++n) {
        const QString candidate = base + u' ' + QString::number(n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

QString subtitle(const QString &activeName, qsizetype groupCount)
{
    return activeName + PolicyTexts::subtitleSeparator + QString::number(groupCount) + PolicyTexts::subtitleGroups;
}

} // namespace PolicyPageRules
