// Texts of the requests page, its rows and its detail pane. Shown through
// Localization::translate unless a comment says translateKey (help texts, accessible labels).
#pragma once

#include <QString>

namespace RequestsTexts {

inline const QString title = QStringLiteral("请求");
// The header's switch between the recent list and the active connections.
inline const QString recent = QStringLiteral("最近");
inline const QString active = QStringLiteral("活动");
// The switch's titles are looked up in this context first: its "活动" is the open connections,
// not the activity page.
inline const QString switchContext = QStringLiteral("请求切换");
// "<n> 个活动连接"; "显示 <n> / <m> 个请求"; "<n> 个请求" (ListTexts::requestCountSuffix).
inline const QString activeSuffix = QStringLiteral(" 个活动连接");
inline const QString shownPrefix = QStringLiteral("显示 ");
inline const QString shownSeparator = QStringLiteral(" / ");

// The kind filter.
inline const QString kindAll = QStringLiteral("全部");
inline const QString kindProxy = QStringLiteral("代理");
inline const QString kindDirect = QStringLiteral("直连");
inline const QString kindReject = QStringLiteral("拒绝");

inline const QString searchPrompt = QStringLiteral("目标、进程、策略或出站");
// Pause and clear; the help texts are translateKey.
inline const QString pause = QStringLiteral("暂停更新");
inline const QString pauseHelp = QStringLiteral("暂停列表更新以查看请求，流量不受影响");
inline const QString resume = QStringLiteral("继续更新");
inline const QString resumeHelp = QStringLiteral("继续更新请求列表");
inline const QString clear = QStringLiteral("清除");

// The footer.
inline const QString pausedFooter = QStringLiteral("列表已暂停 · 网络流量继续运行");
inline const QString liveFooter = QStringLiteral("仅记录最近 2000 条连接事件");

// The row menu.
inline const QString copyRule = QStringLiteral("复制匹配规则");

// Empty states of the list.
inline const QString notRunningTitle = QStringLiteral("Palvex 未运行");
inline const QString notRunningDetail = QStringLiteral("启动后，经过 Palvex 的连接会实时显示在这里");
inline const QString turnOnProxy = QStringLiteral("开启系统代理");
inline const QString loading = QStringLiteral("正在加载请求…");
inline const QString emptyTitle = QStringLiteral("还没有请求");
inline const QString noMatchTitle = QStringLiteral("没有匹配的请求");
inline const QString filteredDetail = QStringLiteral("试试其他关键词，或清除筛选查看全部请求");
inline const QString clearFilters = QStringLiteral("清除筛选");
inline const QString emptyDetail = QStringLiteral("经过 Palvex 的连接会实时显示在这里");

// The detail pane.
inline const QString noSelectionTitle = QStringLiteral("未选择请求");
inline const QString noSelectionDetail = QStringLiteral("选择左侧的请求查看详情");
inline const QString routeGroup = QStringLiteral("路由");
inline const QString trafficGroup = QStringLiteral("流量");
inline const QString requestGroup = QStringLiteral("请求");
inline const QString rule = QStringLiteral("规则");
inline const QString policyChain = QStringLiteral("策略链");
inline const QString outbound = QStringLiteral("出站");
inline const QString time = QStringLiteral("时间");
inline const QString process = QStringLiteral("进程");
inline const QString source = QStringLiteral("来源");
inline const QString target = QStringLiteral("目标");
inline const QString absent = QStringLiteral("—");
inline const QString chainArrow = QStringLiteral(" → ");
// The destination tile's accessible label (translateKey).
inline const QString destination = QStringLiteral("网络目标");

} // namespace RequestsTexts
