// Texts of the subscriptions page, its cards, banners and sheets. Shown through
// Localization::translate unless a comment says translateKey (help texts, titles of dialogs).
#pragma once

#include <QString>

namespace SubscriptionsTexts {

// The page.
inline const QString title = QStringLiteral("订阅");
// The subtitle puts numbers before both pieces, e.g. 3 subscriptions and 40 nodes read "3 个订阅 · 40
// 个节点"; with no cards the page shows empty instead.
inline const QString countSubscriptions = QStringLiteral(" 个订阅 · "); // "<n> 个订阅 · <m> 个节点"
inline const QString countNodes = QStringLiteral(" 个节点");
// Also the header's subtitle and the empty state's title when the profile lists no subscription.
inline const QString empty = QStringLiteral("尚未添加订阅");
inline const QString emptyDetail = QStringLiteral("订阅只导入节点，以及流量和到期信息");
inline const QString updateAll = QStringLiteral("全部更新");
inline const QString updating = QStringLiteral("正在更新…");
inline const QString add = QStringLiteral("添加订阅");
inline const QString guide
    = QStringLiteral("订阅只提供节点，并按设定间隔自动更新；要决定流量使用哪些节点，请在「策略」页编写策略组");
inline const QString toPolicies = QStringLiteral("前往策略");

// The delete confirmation: the title is "删除订阅「<name>」？".
inline const QString deleteTitlePrefix = QStringLiteral("删除订阅「");
// The page joins prefix, "%@" and suffix into one string, translates that whole string, and then
// fills in the name.
inline const QString deleteTitleSuffix = QStringLiteral("」？");
inline const QString deleteMessage = QStringLiteral("它的节点会从所有策略组中移除，并立即保存配置");
inline const QString deleteButton = QStringLiteral("删除订阅");
// Used as the delete confirmation's escape and default button, so Esc or Return never deletes.
inline const QString cancel = QStringLiteral("取消");

// After an edit that left a subscription without a node: the title "订阅「<name>」现在没有节点"
// (translateKey) and the message naming the groups that now reject, "「A」、「B」".
inline const QString emptySourceTitle = QStringLiteral("订阅「%@」现在没有节点");
// Chosen when there are two or more groups; "%@" takes the group names, each wrapped by
// emptySourceGroup and then joined.
inline const QString emptySourceMessage
    = QStringLiteral("策略组%@只使用这个订阅的节点，现在会拒绝所有连接。请修改节点过滤，或在这些策略组中加入其他节点。");
// The same for one group: "these groups" would not name it.
inline const QString emptySourceMessageOne
    = QStringLiteral("策略组%@只使用这个订阅的节点，现在会拒绝所有连接。请修改节点过滤，或在这个策略组中加入其他节点。");
// Each group is wrapped alone before joining, e.g. A and B become "「A」" and "「B」".
inline const QString emptySourceGroup = QStringLiteral("「%@」");
inline const QString understood = QStringLiteral("好");

// The change banner: "「<source>」已更新：<summary>".
inline const QString bannerPrefix = QStringLiteral("「");
// Between the source's name and the change summary in the banner's title.
inline const QString bannerInfix = QStringLiteral("」已更新：");
inline const QString showChanges = QStringLiteral("查看变动");
// The toggle's text while the change lists are unfolded.
inline const QString hideChanges = QStringLiteral("收起");
inline const QString closeNotice = QStringLiteral("关闭提示"); // translateKey
inline const QString addedList = QStringLiteral("新增");
inline const QString removedList = QStringLiteral("移除");
// "等 <total> 个"
inline const QString morePrefix = QStringLiteral("等 ");
// Closes "等 <total> 个" after a list's first names; the total is the whole count, not the hidden
// rest.
inline const QString moreSuffix = QStringLiteral(" 个");

// The card.
inline const QString edit = QStringLiteral("编辑");
inline const QString editItem = QStringLiteral("编辑…");
// translateKey, like the other tooltips marked so, rather than translate.
inline const QString editTip = QStringLiteral("修改地址、过滤条件和更新间隔"); // translateKey
// Legacy sources have no edit sheet: the page ignores an edit request for them.
inline const QString legacyTip = QStringLiteral("旧式订阅请在配置文本中修改"); // translateKey
inline const QString moreActions = QStringLiteral("更多操作"); // translateKey
inline const QString rename = QStringLiteral("修改名称…");
inline const QString copyAddress = QStringLiteral("复制订阅地址");
inline const QString copyDetails = QStringLiteral("复制详情");
inline const QString localFile = QStringLiteral("本地文件");

// Status words of the card, one per state of a source's fetch, expiry and traffic.
inline const QString waiting = QStringLiteral("等待更新");
inline const QString failed = QStringLiteral("更新失败");
inline const QString expired = QStringLiteral("已过期");
inline const QString trafficUsedUp = QStringLiteral("流量已用完");
inline const QString expiring = QStringLiteral("即将到期");
inline const QString trafficLow = QStringLiteral("流量即将用完");
inline const QString healthy = QStringLiteral("正常");

inline const QString usedTraffic = QStringLiteral("已用流量");
// Follows a percentage number, e.g. "80% 已用".
inline const QString percentSuffix = QStringLiteral("% 已用");
inline const QString notProvided = QStringLiteral("未提供");
// Precedes an amount of traffic still left in the period.
inline const QString remainingPrefix = QStringLiteral("剩余 ");
inline const QString usedUp = QStringLiteral("本期流量已用完");
inline const QString noTraffic = QStringLiteral("服务商未提供完整流量信息");

inline const QString expiryTitle = QStringLiteral("到期时间");
inline const QString noExpiry = QStringLiteral("服务商未提供到期信息");
// Precedes a day count that daySuffix closes, e.g. "已过期 3 天".
inline const QString expiredDaysPrefix = QStringLiteral("已过期 ");
inline const QString daySuffix = QStringLiteral(" 天");
inline const QString expiresToday = QStringLiteral("今天到期");
inline const QString daysLeftPrefix = QStringLiteral("剩余 ");
inline const QString nodesTitle = QStringLiteral("节点");
inline const QString nodesSuffix = QStringLiteral(" 个");
// Stands in for a count the provider did not give.
inline const QString noCount = QStringLiteral("—");
inline const QString filterPrefix = QStringLiteral("按「"); // "按「<filter>」过滤"
inline const QString filterSuffix = QStringLiteral("」过滤");
inline const QString noFilter = QStringLiteral("未设置过滤");
inline const QString updateTitle = QStringLiteral("自动更新");
// Precedes the update interval.
inline const QString everyPrefix = QStringLiteral("每 ");
inline const QString lastFetchPrefix = QStringLiteral("上次 ");
inline const QString neverFetched = QStringLiteral("尚未下载");
// Appended after a failure notice while the nodes of the last good download stay in use.
inline const QString keptNodes = QStringLiteral("；当前继续使用上次下载的节点");

// The sheets.
inline const QString editDetail = QStringLiteral("修改后会立即重新下载订阅");
// Shared by both sheets; the rename sheet shows the old name as this field's prompt.
inline const QString nameLabel = QStringLiteral("订阅名称");
inline const QString namePrompt = QStringLiteral("例如 工作、旅行");
inline const QString urlLabel = QStringLiteral("订阅地址");
inline const QString urlPrompt = QStringLiteral("https://…");
inline const QString filterLabel = QStringLiteral("节点过滤（正则，可选）");
// The filter is a regular expression, so "|" separates alternatives as in the example.
inline const QString filterPrompt = QStringLiteral("例如 香港|HK");
inline const QString agentLabel = QStringLiteral("User-Agent（可选）");
inline const QString agentPrompt = QStringLiteral("留空使用默认值");
inline const QString save = QStringLiteral("保存");
// The primary button's title while a save runs, in both sheets.
inline const QString saving = QStringLiteral("正在保存…");
inline const QString renameTitle = QStringLiteral("修改订阅名称");
// The rename sheet sends the address and other settings unchanged, as this promises.
inline const QString renameDetail = QStringLiteral("同步更新策略组和规则中的引用，订阅地址保持不变");
inline const QString saveName = QStringLiteral("保存名称");

} // namespace SubscriptionsTexts
