// The proxy configuration keys the daemon manages, by the names every backend's document uses.
#pragma once

#include <QString>

namespace ProxyKeys {
// The HTTP, HTTPS and SOCKS proxies each take three keys: an enable flag, a host and a port. These
// strings are the exact names stored in the documents, so renaming one stops existing documents
// from matching.
inline const QString httpEnable = QStringLiteral("HTTPEnable");
inline const QString httpProxy = QStringLiteral("HTTPProxy");
inline const QString httpPort = QStringLiteral("HTTPPort");
inline const QString httpsEnable = QStringLiteral("HTTPSEnable");
inline const QString httpsProxy = QStringLiteral("HTTPSProxy");
inline const QString httpsPort = QStringLiteral("HTTPSPort");
inline const QString socksEnable = QStringLiteral("SOCKSEnable");
inline const QString socksProxy = QStringLiteral("SOCKSProxy");
inline const QString socksPort = QStringLiteral("SOCKSPort");
// Automatic configuration takes a flag, a URL and a script text; discovery has its own flag.
inline const QString autoConfigEnable = QStringLiteral("ProxyAutoConfigEnable");
inline const QString autoConfigURLString = QStringLiteral("ProxyAutoConfigURLString");
inline const QString autoConfigJavaScript = QStringLiteral("ProxyAutoConfigJavaScript");
inline const QString autoDiscoveryEnable = QStringLiteral("ProxyAutoDiscoveryEnable");
} // namespace ProxyKeys
