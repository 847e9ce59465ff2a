// The texts of the IP information card, in the form they are looked up for translation.
#pragma once

#include <QString>

namespace IPInfoTexts {

// Like most texts here, looked up with Localization::translate where it is drawn.
inline const QString title = QStringLiteral("IP 与归属地");
inline const QString directExit = QStringLiteral("当前网络出口");
inline const QString proxyExit = QStringLiteral("默认代理出口");
// Passed to translateKey rather than translate.
inline const QString refresh = QStringLiteral("刷新"); // a key
inline const QString connected = QStringLiteral("已连接");
inline const QString lastResult = QStringLiteral("上次结果");
inline const QString ipv6SwitchLabel = QStringLiteral("启用 IPv6");
inline const QString ipv6SwitchTip = QStringLiteral("允许 IPv6 解析和出站连接"); // a key
inline const QString off = QStringLiteral("已关闭");
// 664 and 665 are address placeholders, and 666 to 669 are notes; IPInfoRules::tile picks among
// them.
inline const QString detecting = QStringLiteral("正在检测…");
inline const QString noAddress = QStringLiteral("未检测到地址");
inline const QString turnOnToDetect = QStringLiteral("打开上方开关以检测 IPv6");
inline const QString fetching = QStringLiteral("正在获取出口地址与归属地");
inline const QString noLocalIPv6 = QStringLiteral("本机网络未分配 IPv6 地址");
inline const QString unfinished = QStringLiteral("检测未完成，可点击刷新重试");
inline const QString noLocation = QStringLiteral("归属地暂不可用");
inline const QString localNetwork = QStringLiteral("本机网络");
inline const QString noLocalAddress = QStringLiteral("未找到活动网卡地址");
// Used when an interface row has no name.
inline const QString interfaceFallback = QStringLiteral("网络接口");
// Translated, then followed by the interface's identifier in the name's tooltip.
inline const QString interfaceTip = QStringLiteral("网络接口：");

} // namespace IPInfoTexts
