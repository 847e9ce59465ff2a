// What the policies page shows and proposes, as pure functions of Core's groups, the page's search
// and its organization of the profile.
#pragma once

#include "api/PolicyGroup.h"
#include "config/PolicyOrganization.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace PolicyPageRules {

// The groups a search keeps, in their order: all for a query of only white space, else those
// whose name's label, or the label of one of their options, contains the query ignoring case.
// Labels only: "group/" never matches an imported group.
QList<PolicyGroup> visibleGroups(const QList<PolicyGroup> &groups, const QString &filter);

struct Lists {
    QList<PolicyGroup> referenced;
    QList<PolicyGroup> unreferenced;
    QHash<QString, QString> usage; // by group name
};
// The visible groups split by whether anything uses them ("未引用" is the usage of the others).
Lists split(const QList<PolicyGroup> &visible, const PolicyOrganization &organization);

// A group the profile owns outright: neither imported from a subscription nor an older
// subscription line's group.
bool isOwnGroup(const QString &name, const PolicyOrganization &organization);

// The name an own copy of the group is proposed under: its label without " · 策略组", then
// " 副本"; " 2", " 3" … after that while the name is taken.
QString copyName(const QString &group, const QSet<QString> &taken);

// "<profile> · <n> 个策略组".
QString subtitle(const QString &activeName, qsizetype groupCount);

} // namespace PolicyPageRules
