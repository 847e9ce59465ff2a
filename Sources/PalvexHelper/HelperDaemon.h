// The daemon's entry: settings, the mode switch, the socket, the listener and the event loop.
#pragma once

int runHelper(int argc, char **argv);
