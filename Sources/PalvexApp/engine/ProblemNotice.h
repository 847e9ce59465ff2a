// The friendly problem card the main window shows; a new id of a notice that is not passive brings
// the main window forward.
#pragma once

#include "api/FriendlyError.h"

#include <QUuid>

struct ProblemNotice {
    QUuid id;
    FriendlyError error;
    // A problem no action of the user's led to (a background download at the core's start): shown
    // as a banner over the page, never as a sheet that takes the window or brings it forward.
    bool passive = false;

    bool operator==(const ProblemNotice &) const = default;
};
