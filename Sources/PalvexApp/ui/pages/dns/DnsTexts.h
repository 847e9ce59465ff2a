// Texts of the DNS cache page, shown through Localization::translate unless a comment says
// translateKey (help texts). Names, types, answers and client texts are shown as the core sent them.
#pragma once

#include <QString>

namespace DnsTexts {

inline const QString title = QStringLiteral("DNS 缓存");
inline const QString subtitle = QStringLiteral("缓存的域名解析与剩余有效期");
inline const QString search = QStringLiteral("域名、类型或解析结果");
inline const QString refresh = QStringLiteral("刷新");
inline const QString refreshHelp = QStringLiteral("刷新 DNS 缓存"); // translateKey
inline const QString flush = QStringLiteral("清空缓存");

// Columns and their menus.
inline const QString nameColumn = QStringLiteral("域名");
inline const QString typeColumn = QStringLiteral("类型");
inline const QString answersColumn = QStringLiteral("解析结果");
inline const QString ttlColumn = QStringLiteral("剩余 TTL");
// Starts with a space, so appended to a number such as 30 it reads "30 秒".
inline const QString secondsSuffix = QStringLiteral(" 秒");
inline const QString copyName = QStringLiteral("复制域名");
inline const QString copyAnswers = QStringLiteral("复制解析结果");

// The footer.
inline const QString shownPrefix = QStringLiteral("显示 ");
inline const QString shownSeparator = QStringLiteral(" / ");
inline const QString shownSuffix = QStringLiteral(" 条缓存");
// Placed around a count, as in "已清空 5 条缓存"; the suffix has the same text as shownSuffix but is a
// separate constant.
inline const QString flushedPrefix = QStringLiteral("已清空 ");
inline const QString flushedSuffix = QStringLiteral(" 条缓存");
// Ends in a full-width colon, so text placed after it needs no separator of its own.
inline const QString flushFailedPrefix = QStringLiteral("清空缓存失败：");
inline const QString everySecond = QStringLiteral("每秒自动刷新");
inline const QString pausedWhileStopped = QStringLiteral("内核停止时暂停刷新");

// Like flushFailedPrefix, it ends in a full-width colon.
inline const QString readFailedPrefix = QStringLiteral("读取 DNS 缓存失败：");

// Placeholders over the table.
inline const QString loading = QStringLiteral("正在加载 DNS 缓存…");
// Titles and details come in pairs, one pair each for the error, no-match, empty, starting and
// stopped placeholders.
inline const QString errorTitle = QStringLiteral("无法读取 DNS 缓存");
inline const QString errorDetail = QStringLiteral("请稍后重试");
inline const QString retry = QStringLiteral("重试");
inline const QString noMatchTitle = QStringLiteral("没有匹配的缓存");
inline const QString noMatchDetail = QStringLiteral("试试其他域名、类型或解析结果");
inline const QString clearFilter = QStringLiteral("清除筛选");
inline const QString emptyTitle = QStringLiteral("暂无 DNS 缓存");
inline const QString emptyDetail = QStringLiteral("域名解析后，缓存记录会自动显示在这里");
inline const QString startingTitle = QStringLiteral("Palvex 启动中");
inline const QString startingDetail = QStringLiteral("内核运行后会自动加载 DNS 缓存");
inline const QString stoppedTitle = QStringLiteral("Palvex 未运行");
inline const QString stoppedDetail = QStringLiteral("启动后可查看和清空 DNS 缓存");
inline const QString turnOnSystemProxy = QStringLiteral("开启系统代理");

} // namespace DnsTexts
