// Interface texts of the activity page, byte for byte; each has its English table entry (the
// help texts and the accessibility label are looked up as exact keys).
#pragma once

#include <QString>

namespace ActivityPageTexts {

// Handed to PaneHeader by ActivityView as the page's subtitle.
inline const QString subtitle = QStringLiteral("运行状态与实时流量");

// Hero.
inline const QString stopped = QStringLiteral("已停止");
// stateTitle returns these four for the four CoreState kinds; stopped also covers any value
// outside them.
inline const QString starting = QStringLiteral("启动中…");
inline const QString running = QStringLiteral("运行中");
inline const QString failed = QStringLiteral("出错");
// detailLine joins it to the profile name with " · " while the core is stopped.
inline const QString stoppedDetail = QStringLiteral("打开系统代理或增强模式开始接管流量");
// Appended last to the detail line, only while starting or running with privilege.
inline const QString enhanced = QStringLiteral("增强模式");
// reloadHelp picks reload while running and reloadUnavailable otherwise.
inline const QString reload = QStringLiteral("重载配置");
inline const QString reloadUnavailable = QStringLiteral("内核未运行，无法重载");
inline const QString noNodesTitle = QStringLiteral("尚未添加代理节点");
inline const QString noNodesDetail = QStringLiteral("当前所有流量都会直连，添加订阅可以批量导入，也可以粘贴单个节点链接");
inline const QString addNode = QStringLiteral("添加节点");
inline const QString addSubscription = QStringLiteral("添加订阅");

// Route row.
inline const QString outboundMode = QStringLiteral("出站模式");
inline const QString currentNode = QStringLiteral("当前节点");
inline const QString systemProxy = QStringLiteral("系统代理");
// modeCell returns these for the exact mode strings "direct", "global" and "rule".
inline const QString modeDirect = QStringLiteral("直接连接");
inline const QString modeGlobal = QStringLiteral("全局代理");
inline const QString modeRule = QStringLiteral("规则判定");
// currentNode shows this in direct mode, and while running with nodes when the outbound reference
// is exactly "DIRECT".
inline const QString direct = QStringLiteral("直连");
inline const QString noNodes = QStringLiteral("无 · 直连");
inline const QString afterStart = QStringLiteral("启动后显示");
// systemProxyCell shows this with the warn tone when the proxy is on while the core is stopped or
// failed.
inline const QString proxyWithoutCore = QStringLiteral("已开启 · 内核未运行");
// The ok-toned value; notTakenOver below carries no tone.
inline const QString takenOver = QStringLiteral("已接管");
inline const QString notTakenOver = QStringLiteral("未接管");
// Takes precedence over every other system proxy value whenever the switch is on.
inline const QString noDesktopProxy = QStringLiteral("桌面无代理设置");

// Traffic and requests.
inline const QString sectionTitle = QStringLiteral("流量与请求");
inline const QString sectionNote = QStringLiteral("本次运行");
inline const QString connectionsTitle = QStringLiteral("活动连接");
inline const QString connectionsIcon = QStringLiteral("point.3.connected.trianglepath.dotted");
inline const QString connectionsNote = QStringLiteral("实时");
inline const QString connectionsUnit = QStringLiteral("个连接");
inline const QString recorded = QStringLiteral("已记录请求");
inline const QString rejected = QStringLiteral("已拒绝");
inline const QString policyGroups = QStringLiteral("策略组");
inline const QString rankingTitle = QStringLiteral("请求排行");
inline const QString rankingIcon = QStringLiteral("list.number");
// The count in this note matches ActivityRules::rankingSize, which keeps three entries.
inline const QString rankingNote = QStringLiteral("前 3 项");
// Labels for the two RankBy keys.
inline const QString byDomain = QStringLiteral("域名");
inline const QString byPolicy = QStringLiteral("策略");
inline const QString allRequests = QStringLiteral("全部请求");
inline const QString allRequestsHelp = QStringLiteral("查看全部请求");
inline const QString noRequests = QStringLiteral("暂无请求");
inline const QString noRequestsHint = QStringLiteral("经过 Palvex 的连接会出现在这里");

} // namespace ActivityPageTexts
