#include "GnomeProxySettings.h"

#include "ProxyKeys.h"

#include <algorithm>

namespace GnomeProxyText {

const char *const schemas[3] = { "org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks" };

QString quoted(const QString &s)
{
    QString out = QStringLiteral("'");
    for (QChar c : s) {
        if (c == u'\\' || c == u'\'')
            out += u'\\';
        out += c;
    }
    return out + u'\'';
}

} // namespace GnomeProxyText

namespace {

using GnomeProxyText::schemas;

struct EntryKeys {
    const QString &enable;
    const QString &proxy;
    const QString &port;
};

const EntryKeys kEntries[3] = {
    { ProxyKeys::httpEnable, ProxyKeys::httpProxy, ProxyKeys::httpPort },
    { ProxyKeys::httpsEnable, ProxyKeys::httpsProxy, ProxyKeys::httpsPort },
    { ProxyKeys::socksEnable, ProxyKeys::socksProxy, ProxyKeys::socksPort },
};

bool isOn(const ProxyConfiguration &c, const QString &key)
{
    const auto n = c.value(key).number();
    return n && *n != 0;
}

// The value of a printed GVariant string ('…' or "…", backslash escapes), or of an integer.
QString unquoted(QStringView v)
{
    if (v.size() < 2 || (v.front() != u'\'' && v.front() != u'"'))
        return v.toString();
    QString out;
    for (qsizetype i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == u'\\' && i + 2 < v.size())
            ++i;
        out += v[i];
    }
    return out;
}

} // namespace

bool GnomeProxySettings::operator==(const GnomeProxySettings &o) const
{
    for (int i = 0; i < 3; ++i)
        if (hosts[i] != o.hosts[i] || ports[i] != o.ports[i])
            return false;
    return mode == o.mode && autoconfigUrl == o.autoconfigUrl;
}

ProxyConfiguration GnomeProxySettings::toConfiguration() const
{
    ProxyConfiguration c;
    const bool manual = mode == u"manual";
    for (int i = 0; i < 3; ++i) {
        c.insert(kEntries[i].enable, ProxyValue(manual && !hosts[i].isEmpty() && ports[i] > 0 ? 1 : 0));
        c.insert(kEntries[i].proxy, ProxyValue(hosts[i]));
        c.insert(kEntries[i].port, ProxyValue(std::int64_t(ports[i])));
    }
    const bool automatic = mode == u"auto";
    c.insert(ProxyKeys::autoConfigEnable, ProxyValue(automatic && !autoconfigUrl.isEmpty() ? 1 : 0));
    c.insert(ProxyKeys::autoConfigURLString, ProxyValue(autoconfigUrl));
    c.insert(ProxyKeys::autoDiscoveryEnable, ProxyValue(automatic && autoconfigUrl.isEmpty() ? 1 : 0));
    return c;
}

GnomeProxySettings GnomeProxySettings::fromConfiguration(const ProxyConfiguration &c)
{
    GnomeProxySettings s;
    bool anyOn = false;
    bool on[3] = {};
    for (int i = 0; i < 3; ++i) {
        s.hosts[i] = c.value(kEntries[i].proxy).text().value_or(QString());
        s.ports[i] = std::clamp<std::int64_t>(c.value(kEntries[i].port).integer().value_or(0), 0, 65535);
        on[i] = isOn(c, kEntries[i].enable) && !s.hosts[i].isEmpty() && s.ports[i] > 0;
        anyOn = anyOn || on[i];
    }
    const QString url = c.value(ProxyKeys::autoConfigURLString).text().value_or(QString());
    const bool pac = isOn(c, ProxyKeys::autoConfigEnable) && !url.isEmpty();
    const bool discovery = isOn(c, ProxyKeys::autoDiscoveryEnable);
    if (anyOn) {
        s.mode = QStringLiteral("manual");
        for (int i = 0; i < 3; ++i)
            if (!on[i])
                s.hosts[i].clear();
        s.autoconfigUrl = url;
    } else if (pac) {
        s.mode = QStringLiteral("auto");
        s.autoconfigUrl = url;
    } else if (discovery) {
        s.mode = QStringLiteral("auto"); // discovery is "auto" without a URL
    } else {
        s.mode = QStringLiteral("none");
        s.autoconfigUrl = url;
    }
    return s;
}

GnomeProxySettings GnomeProxySettings::fromListing(QByteArrayView listing)
{
    GnomeProxySettings s;
    for (const QByteArray &raw : QByteArray(listing.data(), listing.size()).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QString schema = line.section(u' ', 0, 0);
        const QString key = line.section(u' ', 1, 1);
        const QString value = unquoted(line.section(u' ', 2));
        if (schema == u"org.gnome.system.proxy") {
            if (key == u"mode")
                s.mode = value;
            else if (key == u"autoconfig-url")
                s.autoconfigUrl = value;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (schema != QLatin1StringView(schemas[i]))
                continue;
            if (key == u"host")
                s.hosts[i] = value;
            else if (key == u"port")
                s.ports[i] = value.toLongLong();
        }
    }
    return s;
}
