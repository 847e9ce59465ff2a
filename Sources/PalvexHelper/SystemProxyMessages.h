// The daemon's sentences about the system proxy and its backup, byte for byte.
#pragma once

#include <QString>

namespace SystemProxyMessages {
// Prefixes: the backend's own text follows.
inline const QString cannotOpen = QStringLiteral("无法读取网络设置: ");
inline const QString locked = QStringLiteral("网络设置正在被其他程序修改，请稍后重试: ");
inline const QString cannotCopyServices = QStringLiteral("无法读取网络服务: ");
inline const QString cannotSet = QStringLiteral("无法设置系统代理: ");
inline const QString cannotCommit = QStringLiteral("无法保存系统代理: ");
inline const QString cannotApply = QStringLiteral("无法应用系统代理: ");

inline const QString noEnabledService = QStringLiteral("没有可设置系统代理的网络服务。");
inline const QString rollbackFailed = QStringLiteral("；恢复原网络设置失败，已保留代理备份，请检查系统网络设置");

inline const QString unsafeAncestor = QStringLiteral("系统代理备份目录的上级路径不安全。");
inline const QString unsafeDirectory = QStringLiteral("系统代理备份目录必须由辅助程序拥有且仅所有者可访问。");
inline const QString unsafeFile = QStringLiteral("系统代理备份文件的权限或类型不安全。");
inline const QString invalidFormat = QStringLiteral("系统代理备份格式无效，未修改网络设置。");
inline const QString invalidContent = QStringLiteral("系统代理备份内容无效，未修改网络设置。");
} // namespace SystemProxyMessages
