// How the application words a failed action on one line: "<what failed>：<cause>", the cause often
// the network stack's or the core's own text.
#pragma once

#include <QStringView>

#include <optional>

struct ActionFailure {
    QStringView action; // without the colon
    QStringView cause;
};

// `text` split at its last full-width colon, as views into it; none for a text of several lines or
// without anything before the colon. The caller trims where it wants to.
std::optional<ActionFailure> splitActionFailure(QStringView text);
