// Text that an edit writes into a profile line (a rule, a group, a member, a parameter, a general
// value, a name) must stay on that line: a carriage return or line feed in it would start lines of
// its own, such as a second rule or a [General] header that moves the control API.
#pragma once

#include "api/APIError.h"
#include "config/EditMessages.h"

#include <QStringView>

namespace OneLineField {

inline bool hasLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// Throws APIError with the fields' format sentence, no status, when the text holds a line break.
inline void require(QStringView text)
{
    if (hasLineBreak(text))
        throw APIError { EditMessages::batchInvalidFields, std::nullopt };
}

} // namespace OneLineField
