// The policies page's fixed texts, in Chinese; each passes through Localization where it is shown.
#pragma once

#include <QString>

namespace PolicyTexts {

// The page.
inline const QString title = QStringLiteral("策略");
inline const QString subtitleSeparator = QStringLiteral(" · ");
inline const QString subtitleGroups = QStringLiteral(" 个策略组");
inline const QString search = QStringLiteral("搜索策略组或节点");
inline const QString testAllHelp = QStringLiteral("测试当前配置的所有策略组");
inline const QString newGroup = QStringLiteral("新建策略组");
inline const QString guide = QStringLiteral("规则把流量交给策略组，策略组决定使用哪个节点；未命中规则的流量走默认出口");
inline const QString viewRules = QStringLiteral("查看规则");
inline const QString loading = QStringLiteral("正在读取策略组…");
inline const QString noMatchTitle = QStringLiteral("没有匹配的策略组");
inline const QString noMatchDetail = QStringLiteral("清除搜索后查看全部策略组");
inline const QString clearSearch = QStringLiteral("清除搜索");
inline const QString emptyTitle = QStringLiteral("还没有策略组");
inline const QString emptyDetail = QStringLiteral("新建策略组，从任意订阅挑选节点");
// The core could not read the profile: its groups are not gone, they are unknown.
inline const QString unreadableTitle = QStringLiteral("无法读取当前配置");
inline const QString unreadableDetail = QStringLiteral("按上方的错误修正配置后，策略组会重新显示");
inline const QString unused = QStringLiteral("未被规则引用的组");
// Copies of imported groups: the label loses this suffix and gains the copy suffix.
inline const QString importedSuffix = QStringLiteral(" · 策略组");
inline const QString copySuffix = QStringLiteral(" 副本");

// The execution card.
inline const QString outbound = QStringLiteral("出站");
inline const QString modeDirect = QStringLiteral("直接连接");
inline const QString modeGlobal = QStringLiteral("全局代理");
inline const QString modeRule = QStringLiteral("规则判定");
inline const QString noteStopped = QStringLiteral("内核未启动，可先编辑策略组和测速");
inline const QString noteDirect = QStringLiteral("直接连接模式不经过策略组");
inline const QString noteGlobal = QStringLiteral("全局模式：所有流量走所选全局出口");
inline const QString noteRule = QStringLiteral("未命中专用规则的流量走默认出口");

// The global outbound picker.
inline const QString globalExit = QStringLiteral("全局出口");
inline const QString directLabel = QStringLiteral("DIRECT · 本机直连");
inline const QString noMatchingNode = QStringLiteral("没有匹配的节点");

} // namespace PolicyTexts
