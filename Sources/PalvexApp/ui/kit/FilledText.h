// Interface words translated, data as it is: the pattern (with "%@" where the value goes) is
// translated first and the value put in afterwards, so that a node's name, a group's name or a
// core's error message is never taken for a word of the interface.
#pragma once

#include "Platform/Localization.h"

#include <QString>

namespace FilledText {

inline QString filled(const QString &pattern, const QString &value)
{
    QString shown = Localization::translate(pattern);
    return shown.replace(QStringLiteral("%@"), value);
}

} // namespace FilledText
