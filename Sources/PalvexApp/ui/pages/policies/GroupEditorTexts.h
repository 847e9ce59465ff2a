// The group editor's fixed texts, in Chinese; each passes through Localization where it is shown.
#pragma once

#include <QString>

namespace GroupEditorTexts {

inline const QString newTitle = QStringLiteral("新建策略组");
inline const QString editTitle = QStringLiteral("编辑策略组");
inline const QString nameLabel = QStringLiteral("名称");
inline const QString namePrompt = QStringLiteral("例如 Proxy");
inline const QString typeLabel = QStringLiteral("类型");
inline const QString urlLabel = QStringLiteral("测速地址");
// The test URL's example: a documentation domain, so the prompt names no real service.
inline const QString urlPrompt = QStringLiteral("http://www.example.com/generate_204");
inline const QString intervalLabel = QStringLiteral("间隔（秒）");
inline const QString intervalPrompt = QStringLiteral("600");
inline const QString toleranceLabel = QStringLiteral("容差（毫秒）");
inline const QString tolerancePrompt = QStringLiteral("50");
inline const QString priorityLabel = QStringLiteral("策略优先级（可选）");
// An example of the priority format: patterns with weights separated by semicolons; setPriority
// stores what is typed inside double quotes.
inline const QString priorityPrompt = QStringLiteral("HK:0.9;JP:1.2");
// Tells the user that smart picks real proxy nodes, that priorities are positive with smaller
// values preferred, and that patterns may be regular expressions.
inline const QString smartHint
    = QStringLiteral("根据连接质量、失败记录和目标站点历史自动选择实际代理节点；优先级使用正数，较小值更优，支持正则匹配。");
inline const QString cancel = QStringLiteral("取消");

// Summary templates.
inline const QString membersCount = QStringLiteral("%1 个成员");
// Appended directly after membersCount, starting with its own " · " separator, and only when the
// group includes at least one subscription.
inline const QString sourcesCount = QStringLiteral(" · 动态包含 %1 个订阅");
// Used on its own for network kinds in place of the member and source counts.
inline const QString conditionsCount = QStringLiteral("%1 个网络条件 · 按顺序匹配");

// Candidate and member details.
inline const QString direct = QStringLiteral("直接连接");
inline const QString reject = QStringLiteral("拒绝");
inline const QString chainNode = QStringLiteral("链路节点");
inline const QString policyGroup = QStringLiteral("策略组");
inline const QString localNode = QStringLiteral("本地节点");
inline const QString builtIn = QStringLiteral("内置");

// The library.
inline const QString allSources = QStringLiteral("全部来源");
inline const QString localSource = QStringLiteral("本地节点与策略组");
// Takes "%@" as its placeholder rather than "%1", so QString::arg alone does not fill it; the same
// holds for wholeSubscription.
inline const QString subscriptionSource = QStringLiteral("订阅 · %@");
inline const QString searchPrompt = QStringLiteral("搜索节点");
inline const QString dynamicTitle = QStringLiteral("动态包含整个订阅");
inline const QString dynamicDetail = QStringLiteral("订阅更新后自动跟随节点变化");
inline const QString retry = QStringLiteral("重试");
inline const QString catalogFailed = QStringLiteral("读取节点目录失败");
// The save refused because the profile changed elsewhere since the editor opened.
inline const QString changedOnDisk
    = QStringLiteral("配置文件已被其他操作修改，没有覆盖，请关闭编辑器，在现在的配置上重新打开");
inline const QString catalogWarning = QStringLiteral("读取节点目录时有警告");
// A source the catalogue could not fetch: its name between head and tail, then what the cause
// means when that is known ("：" and the meaning).
inline const QString downloadHead = QStringLiteral("订阅「");
inline const QString failedTail = QStringLiteral("」下载失败");
inline const QString staleTail = QStringLiteral("」更新失败，列出的是已下载的节点");
// Same text as downloadHead, kept as a separate constant to pair with skippedTail.
inline const QString skippedHead = QStringLiteral("订阅「");
inline const QString skippedTail = QStringLiteral("」中有无法识别的条目，已跳过");
inline const QString itemsCount = QStringLiteral("%1 项");
inline const QString choose = QStringLiteral("批量选择");
inline const QString doneChoosing = QStringLiteral("完成选择");
inline const QString addAll = QStringLiteral("全部添加");
inline const QString selectAll = QStringLiteral("全选");
inline const QString deselectAll = QStringLiteral("取消全选");
// Placeholder %1 is meant for the number of selected rows, as is the one in removeSelected.
inline const QString addSelected = QStringLiteral("添加所选（%1）");
inline const QString noCandidates = QStringLiteral("此来源没有可用节点");
inline const QString noMatches = QStringLiteral("没有匹配的节点");
inline const QString selectPrefix = QStringLiteral("选择 ");
inline const QString wholeSubscription = QStringLiteral("整个订阅 · %@");

// The member list.
inline const QString members = QStringLiteral("成员");
inline const QString membersHint = QStringLiteral("按顺序优先，可拖动排序");
inline const QString clear = QStringLiteral("清空");
inline const QString removeSelected = QStringLiteral("移除所选（%1）");
inline const QString nodeFilter = QStringLiteral("节点过滤");
// An example filter pattern using regex alternation between two spellings of one region.
inline const QString nodeFilterPrompt = QStringLiteral("正则，可选，例如 香港|HK");
inline const QString noMembers = QStringLiteral("从左侧添加节点或策略组");
// The badge for a MemberRow whose missing flag is set; the next constant explains that such a node
// is skipped at run time.
inline const QString missing = QStringLiteral("已失效");
inline const QString missingHelp = QStringLiteral("订阅更新后找不到这个节点，运行时会跳过");
inline const QString remove = QStringLiteral("移除");

// The network conditions.
inline const QString defaultExit = QStringLiteral("默认出口");
inline const QString addCondition = QStringLiteral("添加条件");
// States the matching rule: conditions are tried top to bottom, the default exit applies when none
// matches, SSID and BSSID accept * and ?, and TYPE takes WIFI, WIRED or CELLULAR.
inline const QString conditionsHint = QStringLiteral(
    "从上到下使用第一个命中的出口；没有匹配项或无法读取网络信息时使用默认出口。SSID/BSSID 支持 * 和 ?；TYPE 为 WIFI、WIRED 或 CELLULAR。");
inline const QString conditionsNote = QStringLiteral(
    "系统可能要求定位权限才能提供 Wi-Fi 名称。读取不到的条件不会匹配；可用路由器地址或本地 IP 网段作为替代条件。");
inline const QString chooseExit = QStringLiteral("选择出口");
inline const QString conditionKind = QStringLiteral("条件类型");
// Example patterns: an SSID with a wildcard, a router address and an IP range in prefix notation.
inline const QString patternPrompt = QStringLiteral("例如 Home-* / 192.168.1.1 / 10.0.0.0/8");
inline const QString patternLabel = QStringLiteral("网络条件值");
inline const QString matchExit = QStringLiteral("匹配出口");
inline const QString removeCondition = QStringLiteral("移除条件");

// The footer and the checks of a submit.
inline const QString save = QStringLiteral("保存");
inline const QString savingTitle = QStringLiteral("正在保存…");
inline const QString saveFailed = QStringLiteral("保存失败");
// The name must not contain commas or equals signs, the characters that separate members and
// parameters.
inline const QString invalidName = QStringLiteral("请填写有效名称，不能包含逗号或等号");
inline const QString invalidType = QStringLiteral("请选择有效的策略组类型，链路节点请在首页或节点页管理");
inline const QString noContent = QStringLiteral("至少添加一个成员或订阅");
inline const QString unsavableLine = QStringLiteral("成员或参数包含无法保存的字符");
inline const QString invalidInterval = QStringLiteral("间隔需要填写非负整数秒");
inline const QString invalidTolerance = QStringLiteral("容差需要填写非负整数毫秒");
// Reported when smart members include policy groups or chain nodes, the same kinds that changeType
// strips when a group becomes smart.
inline const QString smartNodesOnly = QStringLiteral("智能策略仅支持实际代理节点，请移除策略组或链路节点");
inline const QString invalidFilter = QStringLiteral("节点过滤不是有效的正则表达式");

} // namespace GroupEditorTexts
