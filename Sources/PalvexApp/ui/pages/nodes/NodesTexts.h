// The node page's, the node detail sheet's and the chain card's texts, as shown before
// translation. Keys (translateKey) are marked.
#pragma once

#include <QString>

namespace NodesTexts {

// The page.
inline const QString title = QStringLiteral("节点");
// Appended after a number to form the header's subtitle, from "0" at construction and from the
// entry count in later updates.
inline const QString countSuffix = QStringLiteral(" 个节点");
inline const QString refresh = QStringLiteral("刷新列表");
inline const QString testAll = QStringLiteral("测试全部");
// Replaces the test-all label while any node is testing, and labels a node's disabled test action
// in its menu while that node is under test.
inline const QString testing = QStringLiteral("测试中…");
inline const QString newChain = QStringLiteral("新建链路"); // key on the chain card
inline const QString addNode = QStringLiteral("添加节点");
inline const QString addSubscription = QStringLiteral("添加订阅");
// The segments "all", "manual", "from subscriptions" and "chains" carry the values 0 to 3.
// Clearing the filters goes back to 0.
inline const QString all = QStringLiteral("全部");
inline const QString manual = QStringLiteral("手动添加");
inline const QString fromSubscriptions = QStringLiteral("来自订阅");
inline const QString chains = QStringLiteral("链路节点");
inline const QString subscriptionSection = QStringLiteral("订阅 · %@");
// Appended after the visible node count; the whole string is translated together.
inline const QString itemsSuffix = QStringLiteral(" 项");
inline const QString search = QStringLiteral("名称、协议或服务器");
// The guide strip's text; its action opens the policy pane.
inline const QString guide = QStringLiteral("节点来自订阅或手动添加，加入策略组后才会承载流量；无需启动代理也能测速");
inline const QString guideAction = QStringLiteral("编写策略组");
inline const QString loadingCatalog = QStringLiteral("正在读取订阅节点…");
inline const QString loadingNodes = QStringLiteral("正在加载节点…");
// Kept untranslated as the prefix of a stored read error. The error display strips exactly this
// many characters and translates the prefix on its own.
inline const QString readFailed = QStringLiteral("无法读取节点列表：");
// The cover shown when entries exist but no row matches the search and category.
inline const QString noMatch = QStringLiteral("没有匹配的节点");
inline const QString noMatchDetail = QStringLiteral("试试其他名称、协议或服务器地址");
inline const QString clearFilters = QStringLiteral("清除筛选");
// The cover shown once the profile is read and it has no entries; its two actions open the
// add-subscription and add-node sheets.
inline const QString empty = QStringLiteral("尚未添加代理节点");
inline const QString emptyDetail = QStringLiteral("添加订阅批量导入节点，或粘贴单个分享链接");

// A row and its menu.
inline const QString rowHelp = QStringLiteral("查看 %@ 的详情"); // key
// The first menu action reads "edit chain" for a chain row and "show detail" for any other row.
inline const QString editChain = QStringLiteral("编辑链路");
inline const QString showDetail = QStringLiteral("查看详情");
inline const QString testNode = QStringLiteral("测试节点");
inline const QString copyName = QStringLiteral("复制名称");
// Offered only for rows that are not chains.
inline const QString copyServer = QStringLiteral("复制服务器");

// The detail sheet.
inline const QString detail = QStringLiteral("节点连接信息");
inline const QString kind = QStringLiteral("类型");
inline const QString server = QStringLiteral("服务器");
inline const QString source = QStringLiteral("来源");
inline const QString transport = QStringLiteral("传输方式");
inline const QString lastLatency = QStringLiteral("最近延迟");
inline const QString connectTime = QStringLiteral("连接耗时");
inline const QString responseTime = QStringLiteral("响应延迟");
inline const QString outbound = QStringLiteral("实际出站");
inline const QString httpStatus = QStringLiteral("HTTP 状态");
inline const QString testURL = QStringLiteral("测试地址");
inline const QString missing = QStringLiteral("—");
inline const QString milliseconds = QStringLiteral(" ms");
inline const QString importedNotePrefix = QStringLiteral("此节点由订阅「");
inline const QString importedNoteSuffix = QStringLiteral("」管理，随订阅自动更新");
inline const QString localNote = QStringLiteral("连接参数可在配置页编辑，切换节点请前往策略页");
inline const QString remove = QStringLiteral("删除");
inline const QString done = QStringLiteral("完成");
inline const QString confirmTitle = QStringLiteral("删除节点「%@」？"); // key
inline const QString confirmMessage = QStringLiteral("会同时从所有策略组中移除它，并立即保存配置");
inline const QString confirmRemove = QStringLiteral("删除节点");
inline const QString cancel = QStringLiteral("取消");

// The chain card.
inline const QString chainSubtitle = QStringLiteral("将多个节点串联，供策略组选择");
inline const QString chainHint = QStringLiteral("保存链路后，在策略组中选择使用，不会自动修改默认出口");
inline const QString hopsSuffix = QStringLiteral(" 跳");
inline const QString test = QStringLiteral("测试"); // key
inline const QString edit = QStringLiteral("编辑"); // key
inline const QString deleteChain = QStringLiteral("删除链路节点"); // key
inline const QString deleteChainTitle = QStringLiteral("删除链路节点？"); // key
inline const QString deleteChainMessage = QStringLiteral("被策略组或规则引用的链路无法删除");
inline const QString usesPrefix = QStringLiteral("引用：");
inline const QString usesSeparator = QStringLiteral("、");
inline const QString unused = QStringLiteral("尚未被策略组引用");

} // namespace NodesTexts
