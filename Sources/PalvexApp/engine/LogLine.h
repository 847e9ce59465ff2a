// One line of the application log: the core's own lines and the application's notes alike.
#pragma once

#include <QString>
#include <QtGlobal>

struct LogLine {
    qint64 id = 0; // unique within one run of the application, only grows
    QString time; // "HH:mm:ss", or the core's own time text when it is not a readable date
    QString level; // the core's level word as written, or "OUT", "ERROR", "APP"
    QString message; // the text without time and level

    bool operator==(const LogLine &) const = default;
};
