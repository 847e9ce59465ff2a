// Reads the system proxy state of the daemon's backend as "Key : Value" lines: the HTTP, HTTPS
// and SOCKS entries' Enable, Proxy and Port keys.
#pragma once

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
// user's own GNOME settings through gsettings.
class BackendProxyStateReader final : public ProxyStateReader {
public:
    static constexpr std::chrono::milliseconds gsettingsLimit { 2000 };

    BackendProxyStateReader(ToolRunner &tools, const QProcessEnvironment &environment,
        QString gsettings = QStringLiteral("/usr/bin/gsettings"));

    QCoro::Task<std::optional<QString>> read() override;

private:
    ToolRunner &m_tools;
    ProxyBackendSettings m_backend;
    QString m_gsettings;
};
