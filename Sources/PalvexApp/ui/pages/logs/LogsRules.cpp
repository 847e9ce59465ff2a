/*
 * Decides which log lines the logs page shows and builds the page's texts from them. The texts are
 * plain concatenations of the LogsTexts strings with numbers, along with the copy and export
 * formats. Everything here is a pure function of its arguments.
 */
#include "LogsRules.h"

#include "LogSeverity.h"
#include "LogsTexts.h"

using namespace Qt::StringLiterals;

namespace LogsRules {

bool passes(const LogLine &line, const Filter &filter)
{
    // The problem filter is checked first, so the search only runs on lines it keeps.
    if (filter.problemsOnly && !LogSeverities::isProblem(line.level))
        return false;
    if (filter.search.isEmpty())
        return true;
    // The search is used untrimmed and matched anywhere in the message or the level, in any letter
    // case.
    return line.message.contains(filter.search, Qt::CaseInsensitive)
        || line.level.contains(filter.search, Qt::CaseInsensitive);
}

qsizetype problemCount(const QList<LogLine> &lines)
{
    qsizetype count = 0;
    for (const LogLine &line : lines)
        if (LogSeverities::isProblem(line.level))
            ++count;
    return count;
}

QString subtitle(qsizetype problems)
{
    // Zero or negative counts both give the no-problems text.
    if (problems <= 0)
        return LogsTexts::noProblems;
    return LogsTexts::subtitlePrefix + QString::number(problems) + LogsTexts::problemsSuffix;
}

QString shownText(qsizetype shown, qsizetype total)
{
    return LogsTexts::shownPrefix + QString::number(shown) + LogsTexts::shownSeparator + QString::number(total)
        + LogsTexts::shownSuffix;
}

QString exportMessage(qsizetype lines)
{
    return LogsTexts::exportMessagePrefix + QString::number(lines) + LogsTexts::exportMessageSuffix;
}

QString cellMessage(const QString &message)
{
    QString cell = message;
    // replace() changes the local copy; each "\n" becomes two spaces, while "\r" stays as it is.
    return cell.replace(u'\n', u"  "_s);
}

QString copyText(const QList<LogLine> &lines)
{
    QStringList parts;
    parts.reserve(lines.size());
    for (const LogLine &line : lines)
        parts.append(line.time + u' ' + line.level + u' ' + line.message);
    // Joined with "\n" between lines, so there is no trailing newline and no lines give an empty
    // string.
    return parts.join(u'\n');
}

QString exportText(const QList<LogLine> &lines)
{
    QStringList parts;
    parts.reserve(lines.size());
    for (const LogLine &line : lines)
        parts.append(u'[' + line.time + u"] "_s + line.level + u' ' + line.message);
    return parts.join(u'\n');
}

} // namespace LogsRules
