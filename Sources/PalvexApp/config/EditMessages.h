// The fixed sentences of the profile edits, copied byte for byte wherever they are shown or tested.
#pragma once

#include <QString>

namespace EditMessages {

// Subscription names and renames.
inline const QString invalidSubscriptionName = QStringLiteral("请填写有效的订阅名称，不能包含 |、逗号、等号或换行");
inline const QString subscriptionChanged = QStringLiteral("订阅已被修改，请刷新后重试");
inline const QString subscriptionNotFound = QStringLiteral("找不到这个订阅，请刷新后重试");
inline QString nameInUse(const QString &name)
{
    return QStringLiteral("名称「") + name + QStringLiteral("」已被使用");
}

// Batch edits.
inline const QString batchInvalidSelection = QStringLiteral("选择已失效，请重新选择");
inline const QString batchInvalidFields =
    QStringLiteral("请填写有效字段；字段不能包含换行，测试间隔必须为非负整数");
inline const QString batchReferencedGroups = QStringLiteral("所选策略组仍被规则或其他策略组引用，请先修改引用");
inline const QString batchNetworkStrategy = QStringLiteral("网络环境策略请单独编辑，设置默认出口和匹配条件");

} // namespace EditMessages
