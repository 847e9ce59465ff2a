// The texts of the configuration editors' tables and sheets, byte for byte, in Chinese; they are
// translated where they are shown.
#pragma once

#include <QString>

namespace EditorTexts {

inline const QString add = QStringLiteral("添加");
// Label of the only action in EditorTableView's row context menu; choosing it emits editRequested
// with the row's id.
inline const QString edit = QStringLiteral("编辑");
inline const QString selectAllHelp = QStringLiteral("全选 / 取消全选");
inline const QString noRules = QStringLiteral("还没有规则");
inline const QString noRulesDetail = QStringLiteral("添加规则后，流量将按从上到下的顺序匹配");
inline const QString noGroups = QStringLiteral("还没有策略组");
inline const QString noGroupsDetail = QStringLiteral("添加策略组，将节点组合为手动或自动策略");

// The sheets.
inline const QString applyDraft = QStringLiteral("更新草稿");
// RuleConfigSheet titles itself with this, translated, for a new rule and with editRule otherwise,
// and repeats the title as its heading.
inline const QString newRule = QStringLiteral("添加规则");
inline const QString editRule = QStringLiteral("编辑规则");
// These four label the rule sheet's form rows in order, each one translated.
inline const QString typeLabel = QStringLiteral("类型");
inline const QString valueLabel = QStringLiteral("值");
inline const QString policyLabel = QStringLiteral("策略");
inline const QString optionsLabel = QStringLiteral("选项");
// Set as the options field's placeholder without translation.
inline const QString optionsPrompt = QStringLiteral("no-resolve");
// Shown under the rule form only while the type is AND, OR or NOT. Its label is selectable, so the
// example can be copied.
inline const QString nestingHint = QStringLiteral("嵌套条件示例：((DOMAIN,example.com),(DST-PORT,443))");
// The error RuleConfigSheet::attempt shows when checked() rejects a rule; the next edit clears it.
inline const QString invalidRule = QStringLiteral("请填写有效的值和策略，字段不能包含换行或多余的逗号");

inline const QString batchRules = QStringLiteral("批量编辑规则");
inline const QString batchGroups = QStringLiteral("批量编辑策略组");
// "已选 " + count + this.
inline const QString batchSubtitleTail = QStringLiteral(" 项；仅修改勾选的字段，其他内容保持原样");
inline const QString changePolicy = QStringLiteral("修改策略");
inline const QString changeOptions = QStringLiteral("修改选项");
inline const QString clearOptionsPrompt = QStringLiteral("留空会清除所选规则的选项");
inline const QString changeType = QStringLiteral("修改类型");
inline const QString changeURL = QStringLiteral("修改测速地址");
inline const QString defaultURLPrompt = QStringLiteral("留空使用默认地址");
inline const QString changeInterval = QStringLiteral("修改测试间隔（秒）");
inline const QString defaultIntervalPrompt = QStringLiteral("留空使用默认间隔");

// The table editors' card.
inline const QString rulesTitle = QStringLiteral("规则");
inline const QString groupsTitle = QStringLiteral("策略组");
// "已选 " + count + " 项".
inline const QString selectedHead = QStringLiteral("已选 ");
inline const QString selectedTail = QStringLiteral(" 项");
inline const QString clearSelection = QStringLiteral("取消选择");
inline const QString batchEdit = QStringLiteral("批量编辑");
inline const QString remove = QStringLiteral("删除");
inline const QString moveUp = QStringLiteral("上移");
inline const QString moveDown = QStringLiteral("下移");
inline const QString draftHint = QStringLiteral("修改会同步到文本草稿；完成后点击下方的保存按钮");
inline const QString unparsedLines = QStringLiteral("部分行无法显示为表格，已保留原文，请在文本中编辑");

// The draft's subscriptions.
inline const QString subscriptions = QStringLiteral("订阅");
inline const QString manageSubscriptions = QStringLiteral("在订阅页管理");
inline const QString subscriptionsHint = QStringLiteral("删除会同步到文本草稿；完成后点击下方的保存按钮");
inline const QString noSubscriptions = QStringLiteral("还没有订阅");
inline const QString noSubscriptionsDetail = QStringLiteral("在订阅页添加订阅，再到策略页编写策略组");
inline const QString goToSubscriptions = QStringLiteral("前往订阅");
// endpoint + " · 过滤：" + filter + " · 每 " + interval + "更新".
inline const QString filterPart = QStringLiteral(" · 过滤：");
inline const QString intervalPart = QStringLiteral(" · 每 ");
inline const QString intervalTail = QStringLiteral("更新");
// "删除订阅「" + name + "」？"
inline const QString deleteSubscriptionHead = QStringLiteral("删除订阅「");
inline const QString deleteSubscriptionTail = QStringLiteral("」？");
inline const QString deleteSubscriptionMessage = QStringLiteral("订阅及其节点引用会从草稿中移除；没有剩余成员的策略组会拒绝连接");
inline const QString deleteSubscription = QStringLiteral("删除订阅");
inline const QString cancel = QStringLiteral("取消");

} // namespace EditorTexts
