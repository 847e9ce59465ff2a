// One [Proxy Group] line of a profile as a record: name, strategy, members and key=value parameters.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class PackedStrings;

struct ConfigGroup {
    // One condition of a network-environment group, written as a parameter:
    // "KIND:pattern=policy", or the older "pattern=policy" meaning an SSID condition.
    struct NetworkMapping {
        QString kind; // "SSID", "BSSID", "ROUTER", "TYPE" or "IP-CIDR"
        QString pattern;
        QString policy;
        bool legacySSID = false;

        bool operator==(const NetworkMapping &) const = default;

        static const QStringList &kinds();
        static const QStringList &networkTypes(); // the patterns a TYPE condition may hold

        // Nothing when the parameter is a known key or of an unknown kind.
        static std::optional<NetworkMapping> fromParameter(QStringView parameter);
        QString serialised() const;
    };

    QString name;
    QString type;           // the strategy as written, compared in lower case
    QStringList members;    // in line order
    QStringList parameters; // every one holds "=", as written (trimmed), in line order

    bool operator==(const ConfigGroup &) const = default;

    // The six strategies followed by "relay"; the older "ssid" is parsed but not offered.
    static const QStringList &types();
    // Parameter keys the application knows; a parameter with one of them is never a mapping.
    static const QStringList &knownParameterKeys();

    // The parts after the name's "=": split at commas outside double quotes (quotes kept), each
    // trimmed, empty ones dropped.
    static QStringList splitParts(QStringView rest);

    // Nothing when the line is not a group line. With `strings`, the fields are copied into its
    // shared blocks (for listing many groups at once).
    static std::optional<ConfigGroup> fromLine(QStringView line, PackedStrings *strings = nullptr);
    // The name fromLine() would give the line, without reading its members and parameters.
    static std::optional<QStringView> nameOf(QStringView line);

    // "name = type, members…, parameters…": members always before parameters.
    QString serialised() const;

    // The value of the last parameter with that key (callers pass lower case), outer quotes removed.
    std::optional<QString> parameter(QStringView key) const;
    // Sets the last parameter with that key, appends it, or with an empty value removes them all.
    void setParameter(const QString &key, const QString &value);

    QString url() const;
    QString interval() const;
    QString defaultPolicy() const;
    QString nodeFilter() const;
    void setNodeFilter(const QString &pattern); // stored in double quotes; empty removes it
    QStringList sources() const;                // the "use" sources, split at "|"

    QList<NetworkMapping> networkMappings() const;
    void setNetworkMappings(const QList<NetworkMapping> &mappings);

    bool isRelay() const;              // a proxy chain
    bool isNetworkEnvironment() const; // "subnet" or the older "ssid"

    // Members, then for a network-environment group its default and every mapping's policy.
    QStringList referencedPolicies() const;
    void renamePolicy(const QString &from, const QString &to);

    // The first problem as a finished message, or nothing when the group is valid.
    std::optional<QString> strategyValidationError() const;
};
