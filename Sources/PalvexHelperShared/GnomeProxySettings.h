// The GNOME proxy settings (gsettings org.gnome.system.proxy) and their mapping to the managed
// proxy keys, shared by the daemon's gnome backend and the application's reading of the state.
#pragma once

#include "ProxySettingsBackend.h"

#include <QByteArrayView>
#include <QString>

// One user's GNOME proxy settings, as far as the managed keys go.
struct GnomeProxySettings {
    QString mode = QStringLiteral("none"); // "none", "manual" or "auto"
    QString autoconfigUrl;
    QString hosts[3]; // http, https, socks
    qint64 ports[3] = { 0, 0, 0 };

    bool operator==(const GnomeProxySettings &) const;

    // An entry is on in "manual" mode with a host and a port; automatic configuration in "auto"
    // mode with a URL; discovery in "auto" mode without.
    ProxyConfiguration toConfiguration() const;
    // Manual if any entry is on, else auto if automatic configuration or discovery is on, else
    // none. In manual mode an entry that is off loses its host, or GNOME would use it.
    static GnomeProxySettings fromConfiguration(const ProxyConfiguration &configuration);
    // What `gsettings list-recursively org.gnome.system.proxy` printed.
    static GnomeProxySettings fromListing(QByteArrayView listing);
};


namespace GnomeProxyText {
// The schemas of the HTTP, HTTPS and SOCKS entries, in that order.
extern const char *const schemas[3];
// A GVariant text literal of a string, for `gsettings set`.
QString quoted(const QString &s);
} // namespace GnomeProxyText
