/*
 * Splits a one-line failure at its last full-width colon, rejecting texts without an action part.
 */
#include "api/ActionFailure.h"

std::optional<ActionFailure> splitActionFailure(QStringView text)
{
    const qsizetype colon = text.lastIndexOf(u'：');
    if (colon <= 0 || text.contains(u'\n'))
        return std::nullopt;
    return ActionFailure { text.first(colon), text.sliced(colon + 1) };
}
