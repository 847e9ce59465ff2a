// Texts of the logs page and its table. Shown through Localization::translate unless a comment
// says translateKey (help texts) or that they stand as written.
#pragma once

#include <QString>

namespace LogsTexts {

inline const QString title = QStringLiteral("日志");
inline const QString subtitlePrefix = QStringLiteral("内核输出 · ");
inline const QString problemsSuffix = QStringLiteral(" 条警告或错误");
inline const QString noProblems = QStringLiteral("内核输出 · 没有警告");

// The problem filter.
inline const QString all = QStringLiteral("全部");
inline const QString problems = QStringLiteral("问题");
inline const QString search = QStringLiteral("搜索");

// Header buttons; their help texts are translateKey.
inline const QString follow = QStringLiteral("跟随最新");
inline const QString followingHelp = QStringLiteral("正在跟随最新日志");
inline const QString followHelp = QStringLiteral("跟随最新日志");
inline const QString exportLabel = QStringLiteral("导出");
inline const QString exportHelp = QStringLiteral("导出当前筛选的日志");
inline const QString clear = QStringLiteral("清除日志");

// The footer.
inline const QString shownPrefix = QStringLiteral("显示 ");
inline const QString shownSeparator = QStringLiteral(" / ");
inline const QString shownSuffix = QStringLiteral(" 条 · 最多保留 2000 条");
inline const QString browsing = QStringLiteral("自由浏览");

// Empty states.
inline const QString noMatchTitle = QStringLiteral("没有匹配的日志");
inline const QString noMatchDetail = QStringLiteral("调整搜索或关闭问题筛选查看其他日志");
inline const QString clearFilters = QStringLiteral("清除筛选");
inline const QString emptyTitle = QStringLiteral("还没有日志");
inline const QString emptyDetail = QStringLiteral("内核输出和应用操作会显示在这里");

// Export: the chooser's proposed name stands as written; its message (the dialog's title) is
// translated.
inline const QString exportFileName = QStringLiteral("Palvex.log");
inline const QString exportMessagePrefix = QStringLiteral("导出当前显示的 ");
inline const QString exportMessageSuffix = QStringLiteral(" 条日志");
inline const QString exportFailedPrefix = QStringLiteral("日志导出失败：");

// The table's column titles and its menu item.
inline const QString timeColumn = QStringLiteral("时间");
inline const QString levelColumn = QStringLiteral("级别");
inline const QString messageColumn = QStringLiteral("内容");
inline const QString copyFullLog = QStringLiteral("复制完整日志");

} // namespace LogsTexts
