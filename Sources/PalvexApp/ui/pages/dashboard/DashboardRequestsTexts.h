// Texts of the dashboard's request tabs, their sidebar, table and inspector. Shown through
// Localization::translate unless a comment says translateKey.
#pragma once

#include <QString>

namespace DashboardRequestsTexts {

// The view's header shows one of these two titles, depending on whether it lists active
// connections.
inline const QString recentTitle = QStringLiteral("最近请求");
inline const QString activeTitle = QStringLiteral("活动连接");
// Placeholder of the view's search field, which is created 260 pixels wide.
inline const QString searchPrompt = QStringLiteral("应用、目标或策略");
// Button labels: accessible names and tooltips (translateKey).
inline const QString pause = QStringLiteral("暂停更新");
// Each time refresh runs, it labels the pause button with pause or resume according to the paused
// flag.
inline const QString resume = QStringLiteral("继续更新");
// Only the recent tab creates the clear button, so only that tab uses this label.
inline const QString clear = QStringLiteral("清除请求");
inline const QString inspector = QStringLiteral("连接详情");

// The sidebar.
inline const QString byApplication = QStringLiteral("按应用");
// Labels of the sidebar's two groupings, matching DashboardGrouping's application and host keys.
inline const QString byHost = QStringLiteral("按主机");
inline const QString allRequests = QStringLiteral("全部请求");
inline const QString applicationsSection = QStringLiteral("本机应用与客户端");
inline const QString hostsSection = QStringLiteral("目标主机");

// The table's columns.
inline const QString targetColumn = QStringLiteral("目标");
inline const QString applicationColumn = QStringLiteral("应用");
inline const QString policyColumn = QStringLiteral("策略");
inline const QString uploadColumn = QStringLiteral("上传");
inline const QString downloadColumn = QStringLiteral("下载");
inline const QString timeColumn = QStringLiteral("时间");
// Header of the number column; the table also orders rows with equal sort values by this number.
inline const QString numberColumn = QStringLiteral("编号");
inline const QString noMatchTitle = QStringLiteral("没有匹配的请求");
// Title and detail of the empty state that covers the table whenever no row is shown.
inline const QString noMatchDetail = QStringLiteral("请求建立后会显示在这里，可按应用或主机筛选");

// The footer.
inline const QString pausedStatus = QStringLiteral("列表已暂停 · 网络流量继续运行");
// This has the same text as activeTitle but is a separate constant, used as the footer status for
// the unpaused active tab.
inline const QString activeStatus = QStringLiteral("活动连接");
inline const QString recentStatus = QStringLiteral("仅记录最近 2000 条连接事件");

// The inspector.
inline const QString noSelectionTitle = QStringLiteral("未选择请求");
inline const QString noSelectionDetail = QStringLiteral("选择左侧的请求查看详情");
// Headings of the inspector's groups.
inline const QString routeGroup = QStringLiteral("路由");
inline const QString requestGroup = QStringLiteral("请求");
inline const QString trafficGroup = QStringLiteral("流量");
inline const QString rule = QStringLiteral("规则");
inline const QString policyChain = QStringLiteral("策略链");
inline const QString outbound = QStringLiteral("出站");
// Same text as timeColumn, kept apart for the inspector; upload and download below likewise repeat
// the column texts.
inline const QString timeField = QStringLiteral("时间");
inline const QString protocol = QStringLiteral("协议");
inline const QString process = QStringLiteral("进程");
inline const QString source = QStringLiteral("来源");
inline const QString upload = QStringLiteral("上传");
inline const QString download = QStringLiteral("下载");
inline const QString absent = QStringLiteral("—");

} // namespace DashboardRequestsTexts
