// Every key the application keeps in its settings store, with its type and its value when the
// store holds none (or holds another type). Read and write settings through these, never through
// raw key strings.
#pragma once

#include "Platform/Defaults.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <type_traits>

template <class T> struct SettingKey {
    QString name;
    T fallback {};

    T read(const Defaults &defaults) const
    {
        std::optional<Stored> stored;
        if constexpr (std::is_same_v<Stored, bool>)
            stored = defaults.boolValue(name);
        else if constexpr (std::is_same_v<Stored, qint64>)
            stored = defaults.integer(name);
        else if constexpr (std::is_same_v<Stored, double>)
            stored = defaults.doubleValue(name);
        else if constexpr (std::is_same_v<Stored, QString>)
            stored = defaults.string(name);
        else
            stored = defaults.data(name);
        if (!stored)
            return fallback;
        return T(*stored);
    }

    // Writes the value; none removes the key.
    void write(Defaults &defaults, const T &value) const
    {
        if constexpr (isOptional) {
            if (!value) {
                defaults.remove(name);
                return;
            }
            defaults.setValue(name, Defaults::Value(*value));
        } else {
            defaults.setValue(name, Defaults::Value(value));
        }
    }

    void remove(Defaults &defaults) const { defaults.remove(name); }

private:
    template <class U> struct Unwrap {
        using type = U;
        static constexpr bool optional = false;
    };
    template <class U> struct Unwrap<std::optional<U>> {
        using type = U;
        static constexpr bool optional = true;
    };
    using Stored = typename Unwrap<T>::type;
    static constexpr bool isOptional = Unwrap<T>::optional;
};

// A family of keys: the prefix followed by a profile path.
struct SettingKeyPrefix {
    QString prefix;
    SettingKey<std::optional<QString>> operator()(const QString &suffix) const { return { prefix + suffix }; }
};

namespace SettingsKeys {

// The active profile's path; none means the legacy single profile.
inline const SettingKey<std::optional<QString>> configPath { QStringLiteral("configPath") };
inline const SettingKey<bool> autoStart { QStringLiteral("autoStart"), false };
// The takeover last switched on ("system" or "enhanced"), which automatic start restores.
inline const SettingKey<std::optional<QString>> lastTakeoverMode { QStringLiteral("takeover.lastMode") };
inline const SettingKey<std::optional<QString>> beforeEnhanced { QStringLiteral("takeover.beforeEnhanced") };
// Per profile path: the outbound mode and the global route the user chose.
inline const SettingKeyPrefix routingMode { QStringLiteral("routing.mode.") };
inline const SettingKeyPrefix routingGlobal { QStringLiteral("routing.global.") };
inline const SettingKey<std::optional<QByteArray>> seenSubscriptionChanges { QStringLiteral("subscriptions.seenChanges.v1") };
// The traffic counted per subscription and day, as JSON.
inline const SettingKey<std::optional<QByteArray>> subscriptionTraffic { QStringLiteral("subscriptionTraffic.v1") };
// The profile path the stale-resource notice was last published for.
inline const SettingKey<std::optional<QString>> resourceFailureProfile { QStringLiteral("notices.resourceFailureProfile") };

// Kept by the configuration layer under these names (ProfileStore, PolicyGroupCollapseState).
inline const SettingKey<std::optional<QString>> activeProfileName { QStringLiteral("activeProfileName") };
inline const SettingKey<std::optional<QByteArray>> collapsedPolicyGroups { QStringLiteral("policy.collapsedGroups.v1") };
// The log table's column widths and order: its header's saved state.
inline const SettingKey<std::optional<QByteArray>> logColumns { QStringLiteral("PalvexLogs.Columns.v2") };

} // namespace SettingsKeys
