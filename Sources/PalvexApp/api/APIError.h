// The error of a failed control call, and of other operations that report in the same form.
#pragma once

#include <QString>

#include <optional>

struct APIError {
    // The finished text for the user: the core's own error text, "HTTP <status>", or a fixed sentence.
    QString message;
    // HTTP status of the failed reply; 0 when the reply was not HTTP; absent when the client itself
    // found the fault (size limits, an early end, an unusable reply) or another layer raised it.
    std::optional<int> status;

    bool operator==(const APIError &) const = default;
};
