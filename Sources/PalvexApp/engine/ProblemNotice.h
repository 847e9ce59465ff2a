// The friendly problem card the main window shows; a new id brings the main window forward.
#pragma once

#include "api/FriendlyError.h"

#include <QUuid>

struct ProblemNotice {
    QUuid id;
    FriendlyError error;

    bool operator==(const ProblemNotice &) const = default;
};
