// Finds the profile line that a check error of the core names ("… line 12: …").
#pragma once

#include <QString>

#include <optional>

// The number after the first "line " (lower case, one space) followed by digits. Digits that do not
// form a signed 64-bit number give none; a later match is not tried.
std::optional<qint64> configErrorLine(const QString &text);
