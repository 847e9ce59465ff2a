// Checking a subscription's name, and renaming a subscription throughout a profile's text. Both throw
// APIError with a finished sentence and no status; a failed rename returns no text at all.
#pragma once

#include <QString>
#include <QStringView>

namespace SubscriptionChanges {

void validateName(QStringView name);

// Renames the declaration, the `use` sources, the node references into it in group members and
// rule policies, and, for a legacy group, the plain name where members and rules use it.
QString rename(const QString &from, const QString &to, const QString &text);

} // namespace SubscriptionChanges
