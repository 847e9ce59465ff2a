// The environment of the programs this application starts: its own as it came, without what it
// set for itself alone (settings of its X11 connection, read by Qt when the display opens).
#pragma once

#include <QProcessEnvironment>

namespace ChildEnvironment {

// Sets `name` for this process only, unless the environment already holds it (the user's choice
// stands and is passed on). Only while the process has one thread: glibc's setenv is not safe
// against another thread's getenv, and QApplication starts the X event thread.
void setForThisProcess(const char *name, const char *value);
// The environment to give a started program.
QProcessEnvironment forChildren();

} // namespace ChildEnvironment
