// Interface texts of the request lists' shared parts, byte for byte; each has its English entry.
#pragma once

#include <QString>

namespace ListTexts {

// The context of a detail pane's headings and field names: one request, one rule (English
// singular where the page title is plural).
inline const QString detailContext = QStringLiteral("详情");
inline const QString copyTarget = QStringLiteral("复制目标");
inline const QString copyPolicyChain = QStringLiteral("复制策略链");
inline const QString closeConnection = QStringLiteral("断开连接");
// A detail value's menu.
inline const QString copy = QStringLiteral("复制");
inline const QString selectAll = QStringLiteral("全选");

// After the number of requests (the English table holds "%@ 个请求").
inline const QString requestCountSuffix = QStringLiteral(" 个请求");
inline const QString collapsed = QStringLiteral("已折叠");
inline const QString expanded = QStringLiteral("已展开");

inline const QString allApplications = QStringLiteral("全部应用");
// Around the number of requests the list offers (the English table holds "全部应用（%@）").
inline const QString allApplicationsOpen = QStringLiteral("全部应用（");
inline const QString allApplicationsClose = QStringLiteral("）");
inline const QString pickerHelp = QStringLiteral("按发起连接的应用筛选");

} // namespace ListTexts
