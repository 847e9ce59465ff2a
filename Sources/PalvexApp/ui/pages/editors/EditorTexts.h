// The texts of the configuration editors' tables and sheets, byte for byte, in Chinese; they are
// translated where they are shown.
#pragma once

#include <QString>

namespace EditorTexts {

inline const QString add = QStringLiteral("添加");
inline const QString edit = QStringLiteral("编辑");
inline const QString selectAllHelp = QStringLiteral("全选 / 取消全选");
inline const QString noRules = QStringLiteral("还没有规则");
inline const QString noRulesDetail = QStringLiteral("添加规则后，流量将按从上到下的顺序匹配");
inline const QString noGroups = QStringLiteral("还没有策略组");
inline const QString noGroupsDetail = QStringLiteral("添加策略组，将节点组合为手动或自动策略");

// The sheets.
inline const QString applyDraft = QStringLiteral("更新草稿");
inline const QString newRule = QStringLiteral("添加规则");
inline const QString editRule = QStringLiteral("编辑规则");
inline const QString typeLabel = QStringLiteral("类型");
inline const QString valueLabel = QStringLiteral("值");
inline const QString policyLabel = QStringLiteral("策略");
inline const QString optionsLabel = QStringLiteral("选项");
inline const QString optionsPrompt = QStringLiteral("no-resolve");
inline const QString nestingHint = QStringLiteral("嵌套条件示例：((DOMAIN,example.com),(DST-PORT,443))");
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

} // namespace EditorTexts
