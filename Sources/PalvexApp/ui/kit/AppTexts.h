// Texts of the application's windows, commands and tray entry.
#pragma once

#include <QString>

namespace AppTexts {

// Window titles and the framework's command keys: exact table lookups (translateKey).
inline const QString mainTitle = QStringLiteral("Palvex");
// The value is the lookup key itself, so any change to one of these texts has to be matched in the
// table it is looked up in.
inline const QString dashboardTitle = QStringLiteral("Palvex 面板");
inline const QString openDashboard = QStringLiteral("打开面板");
inline const QString inspection = QStringLiteral("界面检查");

// Translated through Localization::translate.
inline const QString openStatusMenu = QStringLiteral("打开菜单栏菜单");
// The ellipsis belongs to the text, so it is translated together with the words.
inline const QString checkForUpdates = QStringLiteral("检查更新…");
inline const QString showMainWindow = QStringLiteral("显示主窗口");
inline const QString quit = QStringLiteral("退出 Palvex");
inline const QString windowMenu = QStringLiteral("窗口");

// The four state labels; only the starting one carries an ellipsis.
inline const QString stateStopped = QStringLiteral("已停止");
inline const QString stateStarting = QStringLiteral("启动中…");
inline const QString stateRunning = QStringLiteral("运行中");
inline const QString stateFailed = QStringLiteral("出错");
inline const QString start = QStringLiteral("启动");
inline const QString stop = QStringLiteral("停止");
inline const QString profile = QStringLiteral("配置");
inline const QString settings = QStringLiteral("设置");
inline const QString recentLog = QStringLiteral("最近日志");
inline const QString helper = QStringLiteral("辅助程序");
// The helper's three conditions each have their own full sentence rather than being built from the
// helper word.
inline const QString helperReady = QStringLiteral("辅助程序已就绪");
inline const QString helperNotInstalled = QStringLiteral("辅助程序未安装");
inline const QString helperNeedsApproval = QStringLiteral("辅助程序等待批准");
// Install and repair are separate labels for the same button position.
inline const QString helperInstall = QStringLiteral("安装辅助程序");
inline const QString helperRepair = QStringLiteral("修复辅助程序");
// The arrow is part of the translated text, so a translation has to keep it.
inline const QString upload = QStringLiteral("↑ 上传");
inline const QString download = QStringLiteral("↓ 下载");
inline const QString connectionCount = QStringLiteral("活动连接");

} // namespace AppTexts
