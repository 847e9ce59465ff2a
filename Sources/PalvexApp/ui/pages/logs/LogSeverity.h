// How serious a log line is, from its level word alone; warning and error lines are the logs
// page's problem lines.
#pragma once

#include <QStringView>

enum class LogSeverity { normal, warning, error };

namespace LogSeverities {

// "WARN" and "WARNING" are warnings; "ERROR", "FATAL", "CRITICAL", "ALERT", "EMERG" and "PANIC"
// errors, in any letter case; every other level (the application's "APP", "") is normal.
LogSeverity fromLevel(QStringView level);
inline bool isProblem(QStringView level) { return fromLevel(level) != LogSeverity::normal; }

} // namespace LogSeverities
