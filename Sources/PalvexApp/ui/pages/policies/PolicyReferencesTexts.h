// The references sheet's fixed texts, in Chinese; each passes through Localization where shown.
#pragma once

#include "config/PolicyMessages.h"

#include <QString>

namespace PolicyReferencesTexts {

inline const QString linkDetail = QStringLiteral("关联专用规则");
inline const QString referencesDetail = QStringLiteral("引用与执行链");
inline const QString saveRule = QStringLiteral("保存规则");
inline const QString done = QStringLiteral("完成");
inline const QString ruleType = QStringLiteral("规则类型");
inline const QString domainSuffix = QStringLiteral("域名及子域名");
inline const QString domain = QStringLiteral("精确域名");
inline const QString processName = QStringLiteral("进程名称");
inline const QString value = QStringLiteral("匹配值");
inline const QString examplePrefix = QStringLiteral("例如 ");
// A program's name; the shown text names one the user's desktop has.
inline const QString processExample = QStringLiteral("例如 Safari");
inline const QString domainExample = examplePrefix + PolicyMessages::exampleDomain;
inline const QString beforeFinal = QStringLiteral("规则插入在 FINAL 之前，只处理匹配的请求");
inline const QString unreferenced = QStringLiteral("此组尚未被规则或其他组引用，不承载流量");
inline const QString rulePrefix = QStringLiteral("规则：");
inline const QString parentPrefix = QStringLiteral("被策略组引用：");
inline const QString linkFailed = QStringLiteral("规则没有保存");
inline const QString chainSeparator = QStringLiteral(" → ");

} // namespace PolicyReferencesTexts
