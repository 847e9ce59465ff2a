// What the rest of the application needs to know of a profile without its structured model: the
// listeners and API port, enhanced mode and its backend, IPv6, tunnel settings, the final policy
// and the numbers of proxies and subscriptions. Made from the text in one pass; never written back.
#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

struct ConfigSummary {
    std::optional<qint64> apiPort;       // last ":"-piece of api-listen as an integer; no range test
    std::optional<QString> apiListen;    // present but empty when the line has nothing after "="
    std::optional<QString> httpListen;
    std::optional<QString> socksListen;  // socks5-listen
    QString finalPolicy = QStringLiteral("DIRECT"); // policy of the last FINAL rule
    bool enhancedMode = false;
    bool networkExtension = false;       // enhanced-backend is exactly "network-extension"
    bool ipv6Enabled = true;
    QMap<QString, QString> tunSettings;  // only tun-mtu, fake-ip-range, dns-server, tun-included-routes, tun-excluded-routes
    qint64 proxyCount = 0;
    qint64 subscriptionCount = 0;        // [Subscription] entries plus legacy policy-path groups

    // Never fails: an empty text gives the default summary above. Lines end at LF; a CR right
    // before the LF belongs to the line end.
    static ConfigSummary fromText(QStringView text);

    // True when a core running this profile cannot take the other one without a restart: the
    // listeners, enhanced mode, its backend or the tunnel settings differ. Symmetric.
    bool requiresRestart(const ConfigSummary &other) const;

    bool operator==(const ConfigSummary &) const = default;
};
