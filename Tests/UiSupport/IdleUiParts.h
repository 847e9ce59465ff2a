// Core actions and a clipboard that do nothing, for views that are only drawn or whose test
// watches Core rather than the calls.
#pragma once

#include "ui/context/UiContext.h"

struct IdleCoreActions : CoreActions {
    void testAll() override { }
    void selectOption(const QString &, const QString &) override { }
    void testGroup(const QString &) override { }
    void testNode(const QString &) override { }
};

struct IdleClipboard : Clipboard {
    void setText(const QString &) override { }
};
