// Reads the system proxy state of the daemon's backend as "Key : Value" lines: the HTTP, HTTPS
// and SOCKS entries' Enable, Proxy and Port keys.
#pragma once

#include "PalvexHelperShared/DesktopProxyStore.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class ToolRunner;

class ProxyStateReader {
public:
    virtual ~ProxyStateReader() = default;
    // None when the state cannot be read.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
};

namespace ProxyStateText {
// The lines for one service's proxy configuration; keys it lacks are left out.
QString fromConfiguration(const ProxyConfiguration &configuration);
} // namespace ProxyStateText

// The backend the daemon uses, chosen by the daemon's own variables read from this process's
// environment: the file backend's document (its first enabled service), read directly, or the
// store of this session's desktop (XDG_CURRENT_DESKTOP): the user's own GNOME settings through
// gsettings, or the Plasma settings in the user's kioslaverc, read directly.
class BackendProxyStateReader final : public ProxyStateReader {
public:
    static constexpr std::chrono::milliseconds gsettingsLimit { 2000 };

    BackendProxyStateReader(ToolRunner &tools, const QProcessEnvironment &environment,
        QString gsettings = QStringLiteral("/usr/bin/gsettings"));

    QCoro::Task<std::optional<QString>> read() override;

    // Whether the daemon's backend has a store for this session: false on a desktop without a
    // system proxy setting.
    static bool hasStore(const QProcessEnvironment &environment);

private:
    ToolRunner &m_tools;
    ProxyBackendSettings m_backend;
    QString m_gsettings;
    DesktopProxyStore m_store = DesktopProxyStore::gnome;
    QString m_kioslaverc; // the user's kioslaverc
};
