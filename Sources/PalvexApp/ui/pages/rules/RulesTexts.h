// Texts of the rules page. Shown through Localization::translate unless a comment says
// translateKey (help texts, accessibility labels); rule texts and names stand as written.
#pragma once

#include <QString>

namespace RulesTexts {

// The page header's title, with the subtitle below it; RuleView passes both to PaneHeader.
inline const QString title = QStringLiteral("规则");
inline const QString subtitle = QStringLiteral("自上而下匹配，命中即停止");
// The placeholder of the search field that RuleView builds searchWidth wide.
inline const QString search = QStringLiteral("搜索规则");
inline const QString edit = QStringLiteral("在配置中编辑");
// Shown at the right of the section title line, level with the count at the bottom.
inline const QString hint = QStringLiteral("添加、编辑和排序请在配置中修改");

// The section title: "规则 (N)", or "规则 (shown / all)" while searching.
inline const QString countPrefix = QStringLiteral("规则 (");
// Used between the shown count and the total only while a search is active; with no search, the
// count stands alone inside the prefix and suffix.
inline const QString countSeparator = QStringLiteral(" / ");
inline const QString countSuffix = QStringLiteral(")");

// Column titles.
inline const QString columnIndex = QStringLiteral("序号");
inline const QString columnType = QStringLiteral("类型");
inline const QString columnTarget = QStringLiteral("匹配目标 / 选项");
inline const QString columnPolicy = QStringLiteral("出站策略");

inline const QString loading = QStringLiteral("正在加载规则…");
inline const QString everythingElse = QStringLiteral("其余所有请求");
inline const QString hit = QStringLiteral("命中");

// The noRules and noMatch situations each have a title, a detail and an action; emptyAction leads
// to openInProfile and clearSearch to an empty filter.
inline const QString emptyTitle = QStringLiteral("没有规则");
inline const QString emptyDetail = QStringLiteral("规则决定流量交给哪个策略组；在配置中添加第一条规则");
inline const QString emptyAction = QStringLiteral("在配置中添加");
inline const QString noMatchTitle = QStringLiteral("没有匹配的规则");
inline const QString noMatchDetail = QStringLiteral("试试其他关键词，或清除搜索查看全部规则");
inline const QString clearSearch = QStringLiteral("清除搜索");

// The route tester.
inline const QString exampleHost = QStringLiteral("www.example.com");
// Ends with a space, so whatever text is appended after it stands apart.
inline const QString placeholderPrefix = QStringLiteral("测试主机，如 ");
inline const QString targetLabel = QStringLiteral("测试主机"); // translateKey
inline const QString test = QStringLiteral("测试");
inline const QString testing = QStringLiteral("测试中…");
inline const QString enterTarget = QStringLiteral("先输入要测试的主机");                  // translateKey
inline const QString testHelp = QStringLiteral("查看目标会匹配哪条规则，不会真正建立连接"); // translateKey
inline const QString byCore = QStringLiteral("内核判定");
inline const QString offline = QStringLiteral("离线匹配");
inline const QString byCoreHelp = QStringLiteral("由运行中的内核判定"); // translateKey
inline const QString offlineHelp
    = QStringLiteral("内核未运行：按配置自上而下离线匹配，策略组的实际选择以运行时为准"); // translateKey
inline const QString offlineNote = QStringLiteral(
    "离线预览会跳过 GEOSITE、GEOIP、规则集和需要 DNS 解析的规则；实际路由以启动后的内核结果为准");

// Failures.
inline const QString loadFailedPrefix = QStringLiteral("无法读取规则：");
// RuleView puts this on its own line above the failure message the core returned.
inline const QString testFailed = QStringLiteral("规则测试失败");
inline const QString noRuleMatched = QStringLiteral("没有规则命中这个目标，且配置里没有 FINAL 规则");

} // namespace RulesTexts
