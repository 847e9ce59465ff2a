/*
 * Turns the process names of requests into application keys. counts() tallies them for the picker,
 * and shows() filters rows by the picked key; both resolve names through AppNames.
 */
#include "ApplicationRequestFilter.h"

#include "engine/AppNames.h"

#include "Platform/LocalizedOrder.h"
#include "Platform/Text.h"

#include <QHash>

#include <algorithm>

namespace ApplicationRequestFilter {

QString key(const std::optional<QString> &process, AppNames &names)
{
    if (!process)
        return AppNames::unknownName;
    // Names made only of white space count as unknown, just like absent ones.
    const QStringView trimmed = Text::trimWhitespace(*process);
    if (trimmed.isEmpty())
        return AppNames::unknownName;
    return names.display(trimmed.toString());
}

QList<ApplicationRequestCount> counts(const QList<std::optional<QString>> &processes, AppNames &names)
{
    QList<ApplicationRequestCount> entries;
    QHash<QString, qsizetype> index;
    // Many requests share a process name: resolve each name once.
    QHash<QString, QString> keyOfName;
    // Absent names all share one key, resolved at most once per call.
    std::optional<QString> keyOfAbsent;
    for (const std::optional<QString> &process : processes) {
        QString k;
        if (!process) {
            if (!keyOfAbsent)
                keyOfAbsent = key(process, names);
            k = *keyOfAbsent;
        } else if (const auto known = keyOfName.constFind(*process); known != keyOfName.cend()) {
            k = *known;
        } else {
            k = key(process, names);
            keyOfName.insert(*process, k);
        }
        // index maps each key to its entry, so two process names with one display name add to the
        // same count.
        const auto found = index.constFind(k);
        if (found == index.cend()) {
            index.insert(k, entries.size());
            entries.append({ k, 1 });
        } else {
            ++entries[*found].count;
        }
    }
    LocalizedOrder order;
    // Counts of 5, 2 and 2 order the 5 first, then the two 2s by key in the localized order; the
    // stable sort keeps ties the comparator cannot separate in the order first seen.
    std::stable_sort(entries.begin(), entries.end(), [&order](const ApplicationRequestCount &a, const ApplicationRequestCount &b) {
        if (a.count != b.count)
            return a.count > b.count;
        return order.less(a.id, b.id);
    });
    return entries;
}

bool shows(const std::optional<QString> &selection, const std::optional<QString> &process, AppNames &names)
{
    // With no selection every row passes, without resolving any name.
    return !selection || key(process, names) == *selection;
}

} // namespace ApplicationRequestFilter
