// Interface texts of the policy-group card and its chips, byte for byte; each has its English
// table entry.
#pragma once

#include <QString>

namespace GroupCardTexts {

// The kind labels chosen in `kind`; an unknown type shows its raw type string instead.
inline const QString kindSelect = QStringLiteral("手动选择");
inline const QString kindUrlTest = QStringLiteral("自动测试");
inline const QString kindFallback = QStringLiteral("故障转移");
inline const QString kindLoadBalance = QStringLiteral("负载均衡");
inline const QString kindSmart = QStringLiteral("智能策略");
// Shared by the subnet and ssid types.
inline const QString kindNetwork = QStringLiteral("网络环境");
inline const QString readOnlyPreview = QStringLiteral("只读预览");
// `description` picks this or the next one by run state, only for interactive select groups.
inline const QString clickToSwitch = QStringLiteral("点击选项切换");
inline const QString clickToTest = QStringLiteral("点击选项测速");
// `currentLine` joins prefix, selected label, " · ", count and suffix; the suffix starts with a
// space to set the number apart.
inline const QString currentPrefix = QStringLiteral("当前：");
inline const QString optionsSuffix = QStringLiteral(" 个选项");
// `usageTone` matches by containment, so editing this changes which usage lines get the accent.
inline const QString defaultExit = QStringLiteral("默认出口");
inline const QString edit = QStringLiteral("编辑策略组");
inline const QString copyAsMine = QStringLiteral("复制为我的组…");
inline const QString setDefault = QStringLiteral("设为默认出口");
inline const QString linkRule = QStringLiteral("关联专用规则…");
inline const QString references = QStringLiteral("查看引用与执行链");
// `result` puts these after the counts, joined by " · ".
inline const QString availableSuffix = QStringLiteral(" 个可用");
inline const QString failedSuffix = QStringLiteral(" 个失败");
inline const QString test = QStringLiteral("测试");
// Shared by the test button's title during a group test and by a chip's menu item while its node
// test runs.
inline const QString testing = QStringLiteral("测试中…");
inline const QString testHelp = QStringLiteral("测试这个策略组里每个选项的延迟");
inline const QString testingLabel = QStringLiteral("正在测试");
inline const QString expand = QStringLiteral("展开");
inline const QString collapse = QStringLiteral("折叠");
inline const QString groupPrefix = QStringLiteral("策略组 ");
inline const QString expandHelp = QStringLiteral("展开成员列表");
inline const QString collapseHelp = QStringLiteral("折叠成员列表");
inline const QString actionsSuffix = QStringLiteral(" 的操作");
inline const QString currentChoice = QStringLiteral("当前选择");
// "%@" is replaced by the chip's helpValue in `composedHelp`, here the option's label.
inline const QString switchTo = QStringLiteral("切换到 %@");
// "%@" becomes the label of the option the automatic group has selected.
inline const QString automaticCurrent = QStringLiteral("自动选择 · 当前：%@");
// These three hold "%@" for a group's name, to be filled the same way.
inline const QString expandGroup = QStringLiteral("展开策略组 %@");
inline const QString collapseGroup = QStringLiteral("折叠策略组 %@");
inline const QString groupActions = QStringLiteral("%@ 的操作");
// Help for chips while the core is not running, when a click tests instead of switching.
inline const QString clickToTestNode = QStringLiteral("点击测试节点；启动代理后可切换选择");
inline const QString testNode = QStringLiteral("测试节点");

} // namespace GroupCardTexts
