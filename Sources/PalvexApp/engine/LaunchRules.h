// The small decisions of a launch and of the poll loop, kept apart from Core so that their tables
// can be tested on their own.
#pragma once

#include "system/Takeover.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

namespace LaunchRules {

// The executable name of the core, against which every found process is compared: by the clear-up
// at launch and by the stop of a root core alike, whatever file the core was started from.
inline const QString coreExecutableName = QStringLiteral("palvex");

// The pid a core left in its process-identifier file: UTF-8 text, white space and line breaks
// around one decimal signed 32-bit number of at least 1. Anything else is none.
std::optional<qint32> pidFromFile(QByteArrayView content);

// Whether a process's command, given as a name or a path, is the core: the last path component
// must equal the core's name exactly. The kernel's " (deleted)" after the path of an executable that
// was replaced since it started (a rebuilt or updated core) is no part of the name.
bool isCoreCommand(const QString &command);

// The takeover that automatic start switches on: the stored last mode ("off" counts as the system
// proxy), or with none stored, enhanced mode when the profile turns it on.
TakeoverMode autoStartTarget(const std::optional<QString> &storedLastMode, bool profileEnhancedMode);

} // namespace LaunchRules
