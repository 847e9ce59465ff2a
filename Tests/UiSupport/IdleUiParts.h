// Core actions and a clipboard that do nothing, for views that are only drawn or whose test
// watches Core rather than the calls.
#pragma once

#include "ui/context/UiContext.h"

struct IdleCoreActions : CoreActions {

};

struct IdleClipboard : Clipboard {
    void setText(const QString &) override { }
};
