// Edits of several selected [Rule] or [Proxy Group] rows at once, addressed by the line indices the
// editor listed them with. Applying and deleting check the whole selection first and change nothing
// when any row fails; moving changes nothing when the selection is not valid.
#pragma once

#include "config/StructuredConfig.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

// The fields to change; an absent field leaves that field of every row as it is.
struct BatchPatch {
    std::optional<QString> policy {}; // rules: the policy, trimmed
    std::optional<QString> options {}; // rules: the options, trimmed (empty clears them)
    std::optional<QString> groupType {}; // groups: the type, as passed
    std::optional<QString> url {}; // groups: the test URL, trimmed (empty removes it)
    std::optional<QString> interval {}; // groups: the test interval, trimmed (empty removes it)

    bool isEmpty() const { return !policy && !options && !groupType && !url && !interval; }
    bool operator==(const BatchPatch &) const = default;
};

struct BatchError {
    enum class Kind { invalidSelection, invalidFields, referencedGroups, networkStrategy };
    Kind kind = Kind::invalidSelection;

    QString description() const; // the sentence shown to the user
    bool operator==(const BatchError &) const = default;
};
size_t qHash(const BatchError &error, size_t seed = 0);

namespace BatchEdits {

// Rewrites the selected rows of "Rule" or "Proxy Group" (strategy groups only); throws BatchError.
void apply(StructuredConfig &document, const BatchPatch &patch, const QSet<int> &indices,
           QStringView section);

// Removes the selected rows (any group, proxy chains included); refuses to delete groups that rules
// or groups left behind still use. Throws BatchError.
void remove(StructuredConfig &document, const QSet<int> &indices, QStringView section);

// Moves the selected rows one step (offset +1 or -1) among the rows of the section, over any lines
// between them; returns their new line indices, or the set unchanged when it is not valid.
QSet<int> move(StructuredConfig &document, const QSet<int> &indices, int offset, QStringView section);

} // namespace BatchEdits
