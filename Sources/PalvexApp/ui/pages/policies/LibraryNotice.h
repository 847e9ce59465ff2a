// What the group editor's library says of a catalogue that failed or came with warnings: a
// sentence a line in the interface's words (before translation), the core's own text as detail.
#pragma once

#include <QString>

struct LibraryNotice {
    QString text;
    QString detail;

    bool operator==(const LibraryNotice &) const = default;

    // `failed`: the catalogue could not be read at all, rather than read with warnings.
    static LibraryNotice of(const QString &raw, bool failed);
};
