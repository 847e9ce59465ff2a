// Where an entry's line is in a profile's text, as ConfigText's edits read the text (cut at line
// feeds, as the core counts lines): the line a removal takes out, and the entry a line holds.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace ConfigText {

// The 1-based number of the line that `remove` takes out for the same arguments; none when it
// takes none.
std::optional<qint64> removedLine(QStringView name, QStringView section, const QString &text, int occurrence = 0);

// The section and key of the entry line with that 1-based number, as `remove` reads them; none for
// a header, a "#" comment, a line without "=" or a number outside the text.
struct EntryAt {
    QString section;
    QString key;
    bool operator==(const EntryAt &) const = default;
};
std::optional<EntryAt> entryAt(qint64 line, const QString &text);

} // namespace ConfigText
