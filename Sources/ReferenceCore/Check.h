// `palvex check [--no-fetch] <file>`: validates a profile text and, without `--no-fetch`, fetches the
// subscriptions it has no copy of.
#pragma once

#include <chrono>

namespace refcore {

// The whole check, downloads included, ends within this (the application gives up at 30 s).
inline constexpr std::chrono::milliseconds kCheckBudget { 25000 };

int runCheckCommand(int argc, char **argv);

} // namespace refcore
