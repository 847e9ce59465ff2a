// Interface texts of the application shell, byte for byte; each has its English table entry.
#pragma once

#include <QString>

namespace ShellTexts {

// The tray and taskbar card.
inline const QString menuBarTitle = QStringLiteral("显示菜单栏图标");
inline const QString menuBarDetail = QStringLiteral("在屏幕顶部保留代理状态和快捷操作入口");
inline const QString dockTitle = QStringLiteral("显示 Dock 图标");
inline const QString dockDetail = QStringLiteral("在 Dock 中显示 Palvex，方便打开主窗口");
inline const QString visibilityFootnote = QStringLiteral("至少保留一个入口；关闭最后一个时会自动显示另一个");
inline const QString noTrayDetail = QStringLiteral("当前桌面没有系统托盘，任务栏入口会一直显示");

// The problem notice sheet.
inline const QString troubleshootingHeading = QStringLiteral("排查与解决");
inline const QString noticeFallbackHint = QStringLiteral("请查看日志中的具体错误，或在设置中导出诊断信息。");
inline const QString errorDetailHeading = QStringLiteral("错误详情");
inline const QString copyDetail = QStringLiteral("复制详情");
inline const QString showLogs = QStringLiteral("查看日志");
inline const QString acknowledge = QStringLiteral("知道了");

} // namespace ShellTexts
