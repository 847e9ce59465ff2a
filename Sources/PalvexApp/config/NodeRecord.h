// One entry of a profile as the node lists show it: a [Proxy] node, a subscription, a proxy chain
// or a node a subscription imports. Every field is a finished display text (Chinese, translated
// where it is shown) or a flag; only the name and the reference point back into the profile. The
// engine reads only the name (a chain's allowed members are the names of the [Proxy] lines).
#pragma once

#include "config/ConfigGroup.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

struct SubscriptionNode;

struct NodeRecord {
    QString id;        // the list identity the caller gives; "Chain:" + name; a catalogue node's id
    QString name;      // the text left of the first "=", trimmed
    QString kind;      // "SS", "订阅", "链路节点", "订阅节点" or "未知"
    QString endpoint;  // "server:port" (IPv6 bracketed), a subscription's host, the chain's hops
    QString transport; // "TCP", "WebSocket / TLS", "QUIC / TLS"…; a catalogue node's source
    QString filter;    // a line's policy-regex-filter, else "不过滤"; empty for chains and imports
    QString interval;  // humanInterval of a line's update-interval; empty for chains and imports
    bool isSubscription = false; // the line carries a policy-path parameter
    QString section;   // the caller's section, else "Proxy Group" for a subscription and "Proxy";
                       // "Chain" and "Imported" for the other builders
    QString reference; // the key latency measurements are stored under: the name, a node's id
    bool importsGroups = false; // import-groups=true, or a [Subscription] line without the key

    static inline const QString subscriptionKind = QStringLiteral("订阅");
    static inline const QString chainKind = QStringLiteral("链路节点");
    static inline const QString importedKind = QStringLiteral("订阅节点");
    static inline const QString unknownKind = QStringLiteral("未知");
    static inline const QString localFileEndpoint = QStringLiteral("本地订阅文件");
    static inline const QString noFilter = QStringLiteral("不过滤");
    static inline const QString hopSeparator = QStringLiteral(" → ");
    static constexpr qint64 defaultIntervalSeconds = 86400;

    // Never fails: a line that is no entry still gives a record (an empty one reads "未知", ":").
    static NodeRecord fromLine(QStringView line, const QString &id, const std::optional<QString> &section);
    // A relay group: its members, by their display labels, joined with " → ".
    static NodeRecord fromChain(const ConfigGroup &chain);
    // A node of the core's catalogue.
    static NodeRecord fromCatalog(const SubscriptionNode &node);

    // The line split once at its first "=", empty pieces dropped, each trimmed of spaces, tabs and
    // the other space separators (never line breaks): "=abc" gives the single piece "abc".
    static QStringList splitOnce(QStringView line);
    // Cut at every comma outside double quotes; parts empty before trimming are dropped, the rest
    // trimmed: ",," yields nothing between the commas, ", ," one empty part.
    static QStringList splitParts(QStringView value);

    bool operator==(const NodeRecord &) const = default;
};

// "24 小时", "30 分钟", "90 秒": whole hours from an hour up, else seconds below a minute or when
// not whole minutes, else minutes.
QString humanInterval(qint64 seconds);
