// What one change of the application log did: lines appended at the end and lines trimmed from the
// front (trimmed first, then appended). A replacement of the whole list (cleared) says so instead.
#pragma once

#include <QMetaType>
#include <QtGlobal>

struct LogsDelta {
    qsizetype appended = 0;
    qsizetype trimmed = 0;
    bool replaced = false;

    bool operator==(const LogsDelta &) const = default;
};

Q_DECLARE_METATYPE(LogsDelta)
