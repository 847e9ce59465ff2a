// A checked import preview: the new profile's text as the core made it, and the numbers shown to
// the user before it is stored.
#pragma once

#include <QString>

struct PreparedProfileImport {
    QString text;
    qsizetype nodes = 0;  // catalog nodes plus the entry lines of [Proxy]
    qsizetype groups = 0; // the catalog's policy groups
    qsizetype rules = 0;

    bool operator==(const PreparedProfileImport &) const = default;
};
