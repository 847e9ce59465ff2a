// The fixed sentences of the policy-group edits, copied byte for byte wherever they are shown or tested.
#pragma once

#include <QString>

namespace PolicyMessages {

inline const QString invalidGroupName = QStringLiteral("请填写有效名称；@ 前缀保留给订阅策略");
inline const QString groupDeleted = QStringLiteral("原策略组已被删除，请刷新后重试");
inline const QString nameTaken = QStringLiteral("这个名称已被使用，请选择其他名称");
inline const QString groupCycle = QStringLiteral("策略组存在循环引用，请调整成员关系");
inline const QString invalidRuleValue = QStringLiteral("请填写有效的规则值");
inline const QString exampleDomain = QStringLiteral("example.com");
inline const QString invalidDomain = QStringLiteral("请填写域名，如 ") + exampleDomain;

// The usage texts of a policy.
inline const QString usageDefaultExit = QStringLiteral("默认出口");
inline const QString usageRulesPrefix = QStringLiteral("规则引用 ");
inline const QString usageGroupsPrefix = QStringLiteral("组引用 ");
inline const QString usageSeparator = QStringLiteral(" · ");
inline const QString usageNone = QStringLiteral("未引用");

// The steps of a path through the groups that are not names.
inline const QString chainCycle = QStringLiteral("循环引用");
inline const QString chainLoadBalance = QStringLiteral("按连接分配");
inline const QString chainSmart = QStringLiteral("按目标站点智能选择");

} // namespace PolicyMessages
