// Texts of the active connections list, its rows and its detail pane. Shown through
// Localization::translate unless a comment says translateKey.
#pragma once

#include <QString>

namespace ActiveConnectionsTexts {

inline const QString searchPrompt = QStringLiteral("目标、进程或策略链");
// The pause button's tooltip (translateKey).
inline const QString pauseHelp = QStringLiteral("仅暂停列表更新，网络流量继续运行");
inline const QString closeAll = QStringLiteral("全部断开");
// The confirmation: title translateKey, message and buttons translate.
inline const QString confirmTitle = QStringLiteral("断开全部活动连接？");
inline const QString confirmMessage = QStringLiteral("所有当前打开的连接和 UDP 会话都会断开，正在传输的请求可能中断");
inline const QString cancel = QStringLiteral("取消");

// The column header.
inline const QString destinationColumn = QStringLiteral("目标与路由");
inline const QString uploadColumn = QStringLiteral("↑ 上传");
inline const QString downloadColumn = QStringLiteral("↓ 下载");
inline const QString trafficColumn = QStringLiteral("速率 / 累计");
inline const QString totalSuffix = QStringLiteral(" 累计");
// A traffic cell for accessibility: direction, rateLabel, rate, totalLabel, total.
inline const QString rateLabel = QStringLiteral("，速率 ");
inline const QString totalLabel = QStringLiteral("，累计 ");

// States over the list.
inline const QString notRunningDetail = QStringLiteral("启动后可查看活动连接");
inline const QString emptyTitle = QStringLiteral("没有活动连接");
inline const QString emptyDetail = QStringLiteral("经过 Palvex 的连接和 UDP 会话会显示在这里");
inline const QString noMatchTitle = QStringLiteral("没有匹配的活动连接");
inline const QString noMatchDetail = QStringLiteral("清除筛选查看全部连接");
inline const QString errorTitle = QStringLiteral("无法读取活动连接");
inline const QString retryLater = QStringLiteral("请稍后重试");
// translateKey.
inline const QString loading = QStringLiteral("正在加载活动连接…");

// The status line.
inline const QString eventsStatus = QStringLiteral("实时事件流 · 活动连接");
inline const QString pollingStatus = QStringLiteral("轮询更新 · 活动连接");

// The detail pane.
inline const QString noSelectionTitle = QStringLiteral("未选择连接");
inline const QString noSelectionDetail = QStringLiteral("选择左侧的活动连接查看详情");
inline const QString policyChain = QStringLiteral("策略链");
inline const QString rule = QStringLiteral("规则");
inline const QString process = QStringLiteral("进程");
inline const QString source = QStringLiteral("来源");
inline const QString protocol = QStringLiteral("协议");
inline const QString started = QStringLiteral("开始时间");
inline const QString upload = QStringLiteral("上传");
inline const QString download = QStringLiteral("下载");
inline const QString absent = QStringLiteral("—");

} // namespace ActiveConnectionsTexts
