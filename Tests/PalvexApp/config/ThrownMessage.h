// Checks of the local refusals the configuration edits throw as APIError (no HTTP status).
#pragma once

#include "api/APIError.h"

#include <QString>

// The message of the APIError the call throws, or a null string when it throws none; a refusal
// that carries an HTTP status is never a local one and reads "unexpected status".
template <typename Call>
QString thrownMessage(Call call)
{
    try {
        call();
    } catch (const APIError &error) {
        if (error.status)
            return QStringLiteral("unexpected status");
        return error.message;
    }
    return QString();
}
