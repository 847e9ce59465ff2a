// What the logs page derives from the log: which lines it shows, its counts and texts, and the
// text it copies and exports. Pure.
#pragma once

#include "engine/LogLine.h"

#include <QList>
#include <QString>

namespace LogsRules {

struct Filter {
    QString search; // untrimmed; empty passes every line
    bool problemsOnly = false;

    bool operator==(const Filter &) const = default;
};

// Problem lines only when asked; then the search in the message, else in the level, in any
// letter case. The time is never searched.
bool passes(const LogLine &line, const Filter &filter);
qsizetype problemCount(const QList<LogLine> &lines);

// "内核输出 · N 条警告或错误", or "内核输出 · 没有警告" without problems.
QString subtitle(qsizetype problems);
// "显示 N / M 条 · 最多保留 2000 条".
QString shownText(qsizetype shown, qsizetype total);
// "导出当前显示的 N 条日志".
QString exportMessage(qsizetype lines);

// The message as a table cell shows it: each line break as two spaces.
QString cellMessage(const QString &message);
// "time level message" per line (the message unchanged), joined by "\n", no final break.
QString copyText(const QList<LogLine> &lines);
// "[time] level message" per line (the message unchanged), joined by "\n", no final break.
QString exportText(const QList<LogLine> &lines);

} // namespace LogsRules
