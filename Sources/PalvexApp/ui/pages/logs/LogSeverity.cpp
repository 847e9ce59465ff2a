#include "LogSeverity.h"

#include <array>

namespace LogSeverities {

LogSeverity fromLevel(QStringView level)
{
    // Compared without making an upper-case copy: the page counts 2000 levels on every change.
    static constexpr std::array<QStringView, 2> warnings { u"WARN", u"WARNING" };
    static constexpr std::array<QStringView, 6> errors { u"ERROR", u"FATAL", u"CRITICAL", u"ALERT", u"EMERG", u"PANIC" };
    for (const QStringView word : warnings)
        if (level.compare(word, Qt::CaseInsensitive) == 0)
            return LogSeverity::warning;
    for (const QStringView word : errors)
        if (level.compare(word, Qt::CaseInsensitive) == 0)
            return LogSeverity::error;
    return LogSeverity::normal;
}

} // namespace LogSeverities
