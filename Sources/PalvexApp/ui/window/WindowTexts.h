// Texts of the main window's frame: banners, pills, sidebar and footer. Shown through
// Localization::translate unless a comment says translateKey.
#pragma once

#include <QString>

namespace WindowTexts {

inline const QString appName = QStringLiteral("Palvex");

// Banners.
inline const QString otherProxyTitle = QStringLiteral("系统代理正由其他程序使用");
inline const QString otherProxyPrefix = QStringLiteral("其他代理 (");
inline const QString otherProxyHelp = QStringLiteral("开启 Palvex 的系统代理会替换它"); // translateKey
inline const QString switchingOpen = QStringLiteral("正在切换到「");
inline const QString switchingClose = QStringLiteral("」…");
inline const QString coreStoppedTitle = QStringLiteral("系统代理已开启，但内核未运行");
inline const QString coreStoppedDetail = QStringLiteral("代理服务未就绪，重新开启系统代理，或关闭代理恢复直接上网");
inline const QString turnProxyOff = QStringLiteral("关闭系统代理");
inline const QString turnProxyOnAgain = QStringLiteral("重新开启系统代理");

// The system proxy pill.
inline const QString systemProxy = QStringLiteral("系统代理");
inline const QString systemProxyHelp = QStringLiteral("把系统的 HTTP/HTTPS/SOCKS 代理指向 Palvex"); // translateKey
inline const QString systemProxyNoDesktopHelp = QStringLiteral("此桌面没有系统代理设置：内核已运行，请在终端中使用代理命令"); // translateKey
inline const QString systemProxyFailingHelp = QStringLiteral("系统代理已开启，但内核未运行：网络请求会失败"); // translateKey
inline const QString systemProxyUnconfirmedHelp = QStringLiteral("与辅助程序的连接已断开，系统代理状态未确认，正在重新读取"); // translateKey

// Sidebar and footer.
inline const QString dashboard = QStringLiteral("面板");
inline const QString enhancedMode = QStringLiteral("增强模式"); // translateKey (help and accessibility)
inline const QString settingsHelp = QStringLiteral("设置  ⌘,"); // translateKey
inline const QString shortcutSeparator = QStringLiteral("  ⌘");

// The update banner.
inline const QString updateReady = QStringLiteral("Palvex %@ 已下载，退出时自动安装");
inline const QString updateAvailable = QStringLiteral("Palvex %@ 已发布");
inline const QString installNow = QStringLiteral("立即安装");
inline const QString viewUpdate = QStringLiteral("查看更新");
inline const QString dismissVersion = QStringLiteral("暂不提示这个版本"); // translateKey

} // namespace WindowTexts
