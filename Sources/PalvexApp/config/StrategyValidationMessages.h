// The messages of a policy group's strategy check, shown as they are in the group editors.
#pragma once

#include <QString>

namespace StrategyValidationMessages {

inline QString missingDefault() { return QStringLiteral("网络环境策略需要设置默认出口"); }
inline QString plainMembers() { return QStringLiteral("网络环境策略请使用条件出口，不支持普通成员或订阅来源"); }
inline QString invalidMapping() { return QStringLiteral("请填写有效的网络条件和出口"); }
inline QString invalidNetworkType() { return QStringLiteral("网络类型只能是 WIFI、WIRED 或 CELLULAR"); }
inline QString selfReference() { return QStringLiteral("网络环境策略不能引用自身"); }
inline QString smartDirectOrReject() { return QStringLiteral("智能策略仅支持实际代理节点，请移除直连或拒绝出口"); }
inline QString invalidPriority() { return QStringLiteral("策略优先级格式为 正则:正数，多项用分号分隔"); }

} // namespace StrategyValidationMessages
