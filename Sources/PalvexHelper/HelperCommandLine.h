// `PalvexHelper client hello | status | start <config> [watch-pid] | stop`: one request to a
// running daemon, one line on standard output, status 0 (success), 1 (failure) or 2 (usage).
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <functional>

namespace HelperCommandLine {

inline constexpr std::chrono::milliseconds kReplyTimeout { 30000 };
inline const QString usageLine = QStringLiteral("usage: PalvexHelper client hello | status | start <config> [watch-pid] | stop");

// A decimal 32-bit integer with an optional leading "+" or "-"; anything else is 0.
qint32 parseWatchPid(const QString &text);

int run(const QStringList &arguments, const QProcessEnvironment &env, const std::function<void(const QString &)> &printLine);

} // namespace HelperCommandLine
