/*
 * Carries out batch edits of the [Rule] and [Proxy Group] sections of a StructuredConfig, with
 * rows addressed by their entry ids. apply first builds every changed line through preparedRule or
 * preparedGroup. Each of these checks the edited row against the policy list, a write-and-read
 * round trip and the group's own validation, and apply writes nothing unless no row threw. remove
 * checks that every index is a row of the section, and that no rule or surviving group still names
 * a deleted group, before it removes anything. move shifts the selected rows one place by swapping
 * texts between the rows' own lines.
 */
#include "config/BatchEdits.h"

#include "config/EditMessages.h"

#include "Platform/Text.h"

#include <QHashFunctions>

#include <algorithm>

using namespace Qt::StringLiterals;

QString BatchError::description() const
{
    // Each kind maps to a fixed sentence; the trailing empty return is reached only by a value
    // outside the four enumerators.
    switch (kind) {
    case Kind::invalidSelection:
        return EditMessages::batchInvalidSelection;
    case Kind::invalidFields:
        return EditMessages::batchInvalidFields;
    case Kind::referencedGroups:
        return EditMessages::batchReferencedGroups;
    case Kind::networkStrategy:
        return EditMessages::batchNetworkStrategy;
    }
    return {};
}

size_t qHash(const BatchError &error, size_t seed)
{
    // Hashes only the kind, which is all that operator== compares.
    return ::qHash(int(error.kind), seed);
}

namespace BatchEdits {

namespace {

using Kind = BatchError::Kind;

bool isBatchSection(QStringView section)
{
    // Exact, case-sensitive names; apply and remove throw on any other section, and move returns
    // the selection unchanged.
    return section == u"Rule" || section == u"Proxy Group";
}

QString trimmed(const QString &text)
{
    return Text::trimWhitespace(text).toString();
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// A decimal number that fits 64 unsigned bits, with at most a leading "+".
bool isValidInterval(QStringView text)
{
    // Strips at most one leading plus, then refuses a second sign or a minus, so "+30" passes
    // while "++30" and "-1" fail.
    if (text.startsWith(u'+'))
        text = text.sliced(1);
    if (text.startsWith(u'-') || text.startsWith(u'+'))
        return false;
    return Text::parseInteger<quint64>(text).has_value();
}

// The row's new line, or nothing when it stays as it is.
std::optional<QString> preparedRule(const ConfigRule &current, const BatchPatch &patch, const QStringList &policies)
{
    // Works on a copy so that the untouched row can be compared at the end. The policy check runs
    // on the result, so a row whose existing policy is no longer listed fails even when the patch
    // only sets options.
    ConfigRule rule = current;
    if (patch.policy)
        rule.policy = trimmed(*patch.policy);
    if (patch.options)
        rule.options = trimmed(*patch.options);
    if (!policies.contains(rule.policy))
        throw BatchError{Kind::invalidFields};
    const QString line = rule.serialised();
    if (hasLineBreak(line))
        throw BatchError{Kind::invalidFields};
    // A field that does not survive being written and read again (a policy holding a comma, say)
    // would change the meaning of the line.
    if (ConfigRule::fromLine(line) != rule)
        throw BatchError{Kind::invalidFields};
    // A row the patch leaves identical yields no rewrite, so apply does not touch its line.
    if (rule == current)
        return std::nullopt;
    return line;
}

std::optional<QString> preparedGroup(const ConfigGroup &current, const BatchPatch &patch)
{
    // A network environment group (subnet or ssid) takes no type, URL or interval change; a patch
    // that sets any of these fails the whole batch, even with an empty value.
    if (current.isNetworkEnvironment() && (patch.groupType || patch.url || patch.interval))
        throw BatchError{Kind::networkStrategy};
    ConfigGroup group = current;
    if (patch.groupType) {
        if (*patch.groupType == u"subnet")
            throw BatchError{Kind::networkStrategy};
        // The new type is stored exactly as passed, not lower-cased.
        group.type = *patch.groupType;
    }
    if (patch.url)
        group.setParameter(u"url"_s, trimmed(*patch.url));
    if (patch.interval)
        group.setParameter(u"interval"_s, trimmed(*patch.interval));

    // Compared lower-cased, so "URL-Test" passes; relay and ssid are not in the list, so a row
    // ending with either type fails with invalidFields.
    static const QStringList strategies{u"select"_s, u"url-test"_s, u"fallback"_s,
                                        u"load-balance"_s, u"smart"_s, u"subnet"_s};
    if (!strategies.contains(group.type.toLower()))
        throw BatchError{Kind::invalidFields};
    const QString line = group.serialised();
    if (hasLineBreak(line))
        throw BatchError{Kind::invalidFields};
    // A URL holding a comma fails, since the unquoted value would be cut at that comma when the
    // line is read again.
    if (group.parameter(u"url").value_or(QString()).contains(u','))
        throw BatchError{Kind::invalidFields};
    // An empty interval counts as absent; any other value must pass isValidInterval, e.g. "600" or
    // "+600".
    if (const auto interval = group.parameter(u"interval"); interval && !interval->isEmpty()
        && !isValidInterval(*interval))
        throw BatchError{Kind::invalidFields};
    if (ConfigGroup::fromLine(line) != group)
        throw BatchError{Kind::invalidFields};
    if (group.strategyValidationError())
        throw BatchError{Kind::invalidFields};
    // The patch never touches name or members, so type and parameters decide whether the line
    // changed.
    if (group.type == current.type && group.parameters == current.parameters)
        return std::nullopt;
    return line;
}

template <typename Value>
QList<StructuredConfig::Entry<Value>> selected(const QList<StructuredConfig::Entry<Value>> &entries,
                                               const QSet<int> &indices)
{
    // Keeps the document's order, not the set's. Fewer matches than indices means some index is
    // not a row of this list, and the whole selection fails; this relies on each entry id
    // appearing once.
    QList<StructuredConfig::Entry<Value>> out;
    for (const auto &entry : entries) {
        if (indices.contains(entry.id))
            out.append(entry);
    }
    if (out.size() != indices.size())
        throw BatchError{Kind::invalidSelection};
    return out;
}

template <typename Value>
QList<int> idsOf(const QList<StructuredConfig::Entry<Value>> &entries)
{
    QList<int> ids;
    ids.reserve(entries.size());
    for (const auto &entry : entries)
        ids.append(entry.id);
    return ids;
}

// Whether every index names one of the rows; a set, so that selecting all of a large section stays
// linear.
bool allListed(const QSet<int> &indices, const QList<int> &rows)
{
    // An empty index set passes, because all_of over nothing is true; remove tests emptiness
    // itself, while move lets an empty set through and returns it empty.
    const QSet<int> listed(rows.cbegin(), rows.cend());
    return std::all_of(indices.cbegin(), indices.cend(), [&](int index) { return listed.contains(index); });
}

} // namespace

void apply(StructuredConfig &document, const BatchPatch &patch, const QSet<int> &indices, QStringView section)
{
    // Before any work: an unknown section, an empty selection or a patch with no field set is a
    // selection error.
    if (!isBatchSection(section) || indices.isEmpty() || patch.isEmpty())
        throw BatchError{Kind::invalidSelection};

    QList<std::pair<int, QString>> rewrites; // every row is prepared before the first is written
    if (section == u"Rule") {
        // selected throws on any index that is not a rule row before any line is prepared; the
        // policy names are read once for all rows.
        const auto rows = selected(document.rules(), indices);
        const QStringList policies = document.policies();
        for (const auto &row : rows) {
            if (auto line = preparedRule(row.value, patch, policies))
                rewrites.append({row.id, std::move(*line)});
        }
    } else {
        // Only strategy groups are selectable here, so an index naming another kind of group fails
        // with invalidSelection.
        for (const auto &row : selected(document.strategyGroups(), indices)) {
            if (auto line = preparedGroup(row.value, patch))
                rewrites.append({row.id, std::move(*line)});
        }
    }
    // Reached only when no row threw; each replace puts the prepared line at its row's index.
    for (const auto &[index, line] : rewrites)
        document.replace(line, index);
}

void remove(StructuredConfig &document, const QSet<int> &indices, QStringView section)
{
    if (!isBatchSection(section))
        throw BatchError{Kind::invalidSelection};
    // Rules are read for both sections, because the Proxy Group check needs their policies. Groups
    // are read only for that section, from groups() rather than strategyGroups(), so any group may
    // be deleted.
    const auto rules = document.rules();
    const auto groups = section == u"Rule" ? QList<StructuredConfig::Entry<ConfigGroup>>() : document.groups();
    if (indices.isEmpty() || !allListed(indices, section == u"Rule" ? idsOf(rules) : idsOf(groups)))
        throw BatchError{Kind::invalidSelection};

    // Example: deleting group A while a kept rule names A, or a kept group lists A, throws
    // referencedGroups; a deleted group that names another deleted group does not count.
    if (section == u"Proxy Group") {
        QSet<QString> deleted;
        for (const auto &entry : groups) {
            if (indices.contains(entry.id))
                deleted.insert(entry.value.name);
        }
        const bool usedByRule = std::any_of(rules.cbegin(), rules.cend(), [&](const auto &entry) {
            return deleted.contains(entry.value.policy);
        });
        const bool usedByGroup = std::any_of(groups.cbegin(), groups.cend(), [&](const auto &entry) {
            if (indices.contains(entry.id))
                return false;
            const QStringList referenced = entry.value.referencedPolicies();
            return std::any_of(referenced.cbegin(), referenced.cend(),
                               [&](const QString &name) { return deleted.contains(name); });
        });
        if (usedByRule || usedByGroup)
            throw BatchError{Kind::referencedGroups};
    }
    // Reached only after every check has passed, so a refused deletion leaves the document as it
    // was.
    document.removeEntries(indices);
}

QSet<int> move(StructuredConfig &document, const QSet<int> &indices, int offset, QStringView section)
{
    // Unlike apply and remove, this returns the selection unchanged instead of throwing when the
    // section is unknown, the offset is not ±1 or an index lies outside the section.
    if (!isBatchSection(section) || (offset != 1 && offset != -1))
        return indices;
    const QList<int> positions = section == u"Rule" ? idsOf(document.rules()) : idsOf(document.strategyGroups());
    if (!allListed(indices, positions))
        return indices;

    // One pass of adjacent swaps; isSelected reads order by reference and so sees each earlier
    // swap. Example with rows [a, b*, c*, d] and offset -1: at i=1, b swaps above a, giving [b, a,
    // c, d]; at i=2, c swaps above a, giving [b, c, a, d], so the block moves as one. A selected
    // first row, or a selected row below one that could not move, stays.
    QList<int> order = positions;
    const auto isSelected = [&](qsizetype i) { return indices.contains(order[i]); };
    if (offset < 0) {
        for (qsizetype i = 1; i < order.size(); ++i) {
            if (isSelected(i) && !isSelected(i - 1))
                order.swapItemsAt(i, i - 1);
        }
    } else {
        // The downward pass runs from the end, so a block moves down as one; a selected last row
        // stays.
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            if (isSelected(i) && !isSelected(i + 1))
                order.swapItemsAt(i, i + 1);
        }
    }

    // Only the texts move: every line keeps its own terminator, and the lines between the rows stay.
    QStringList texts;
    texts.reserve(order.size());
    // texts[k] is the text that now belongs at the k-th row position.
    for (int from : order)
        texts.append(document.lines[from].text);
    QSet<int> moved;
    // Example: rows at line indices 3, 5 and 9, selection {5} and offset -1 give order [5, 3, 9].
    // Index 3 gets the old text of 5, index 5 gets that of 3, and the result is {3}.
    for (qsizetype k = 0; k < positions.size(); ++k) {
        document.lines[positions[k]].text = texts[k];
        if (indices.contains(order[k]))
            moved.insert(positions[k]);
    }
    return moved;
}

} // namespace BatchEdits
