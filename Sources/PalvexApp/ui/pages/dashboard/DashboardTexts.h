// Texts of the dashboard window and its clients and traffic tabs, shown through
// Localization::translate unless a comment says translateKey (help texts).
#pragma once

#include <QString>

namespace DashboardTexts {

// The tab strip and the header row.
inline const QString recent = QStringLiteral("最近请求");
inline const QString active = QStringLiteral("活动连接");
inline const QString dns = QStringLiteral("DNS 缓存");
inline const QString clients = QStringLiteral("客户端");
inline const QString traffic = QStringLiteral("流量统计");
inline const QString logs = QStringLiteral("日志");
inline const QString showMainWindow = QStringLiteral("显示主窗口"); // translateKey: label and tooltip
inline const QString requestsComing = QStringLiteral("即将推出");

// The clients tab.
inline const QString clientsSubtitle = QStringLiteral("按连接来源查看活动连接");
inline const QString sourceColumn = QStringLiteral("来源");
inline const QString connectionsColumn = QStringLiteral("活动连接");
inline const QString uploadColumn = QStringLiteral("上传");
inline const QString downloadColumn = QStringLiteral("下载");
inline const QString noClientsTitle = QStringLiteral("没有活动客户端");
inline const QString noClientsDetail = QStringLiteral("建立连接后会按来源地址显示在这里");
inline const QString noSource = QStringLiteral("—"); // stands as written

// The traffic tab.
inline const QString trafficSubtitle = QStringLiteral("累计流量 · 自内核启动");
inline const QString policyColumn = QStringLiteral("策略");
inline const QString noTrafficTitle = QStringLiteral("暂无流量统计");
inline const QString noTrafficDetail = QStringLiteral("经过策略的流量会显示在这里");

} // namespace DashboardTexts
