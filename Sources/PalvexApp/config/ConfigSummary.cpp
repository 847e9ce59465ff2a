#include "ConfigSummary.h"

#include "Platform/Text.h"

#include <QList>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

// A rule line cut at commas outside parentheses, each part trimmed; the depth is not clamped, so an
// unmatched ")" keeps later commas unsplit until a "(" brings it back to 0.
QList<QStringView> splitRule(QStringView line)
{
    QList<QStringView> parts;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0) {
            parts.append(Text::trimWhitespace(line.sliced(start, i - start)));
            start = i + 1;
        }
    }
    parts.append(Text::trimWhitespace(line.sliced(start)));
    return parts;
}

// Whether a [Proxy Group] line parses as a group line and carries a policy-path parameter: that
// makes it a subscription of the older form.
bool isLegacySubscriptionGroup(QStringView line)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0 || Text::trimWhitespace(line.first(equals)).isEmpty())
        return false;
    // Parts split at commas outside double quotes; trimmed; empty ones dropped.
    QList<QStringView> parts;
    const QStringView rest = line.sliced(equals + 1);
    bool quoted = false;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        const QStringView part = Text::trimWhitespace(rest.sliced(start, end - start));
        if (!part.isEmpty())
            parts.append(part);
    };
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'"')
            quoted = !quoted;
        else if (rest[i] == u',' && !quoted) {
            take(i);
            start = i + 1;
        }
    }
    take(rest.size());
    if (parts.isEmpty())
        return false;
    static constexpr std::array<QStringView, 8> types { u"select", u"url-test", u"fallback", u"load-balance",
                                                        u"smart", u"subnet", u"relay", u"ssid" };
    const QString type = parts.first().toString().toLower();
    if (std::find(types.begin(), types.end(), QStringView(type)) == types.end())
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(u'=');
        if (eq >= 0 && Text::trimWhitespace(parts[i].first(eq)).toString().toLower() == u"policy-path"_s)
            return true;
    }
    return false;
}

// The last non-empty ":"-piece read as a decimal integer with an optional sign.
std::optional<qint64> portOf(QStringView value)
{
    QStringView last;
    for (const QStringView piece : value.tokenize(u':', Qt::SkipEmptyParts))
        last = piece;
    if (last.isEmpty())
        return std::nullopt;
    if (last.startsWith(u'+')) {
        last = last.sliced(1);
        if (last.startsWith(u'-')) // the helper below takes a sign of its own
            return std::nullopt;
    }
    return Text::parseInteger<qint64>(last);
}

bool isOn(QStringView value) { return value == u"true" || value == u"1"; }

} // namespace

ConfigSummary ConfigSummary::fromText(QStringView text)
{
    ConfigSummary summary;
    QStringView section;
    for (QStringView line : text.tokenize(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = Text::trimSpacesAndTabs(line);
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']') && trimmed.size() >= 2) {
            section = trimmed.sliced(1, trimmed.size() - 2);
            continue;
        }
        if (trimmed.startsWith(u'#') || trimmed.startsWith(u';'))
            continue;

        if (section == u"Rule") {
            if (trimmed.toString().toUpper().startsWith(u"FINAL,"_s)) {
                const QList<QStringView> parts = splitRule(trimmed);
                summary.finalPolicy = parts.size() >= 2 ? parts[1].toString() : u"DIRECT"_s;
            }
        } else if (section == u"Proxy") {
            if (trimmed.contains(u'='))
                ++summary.proxyCount;
        } else if (section == u"Subscription") {
            if (trimmed.contains(u'='))
                ++summary.subscriptionCount;
        } else if (section == u"Proxy Group") {
            if (isLegacySubscriptionGroup(trimmed))
                ++summary.subscriptionCount;
        } else if (section == u"General") {
            const qsizetype equals = trimmed.indexOf(u'=');
            if (equals < 0)
                continue;
            const QStringView key = Text::trimSpacesAndTabs(trimmed.first(equals));
            const QStringView value = Text::trimSpacesAndTabs(trimmed.sliced(equals + 1));
            if (key == u"api-listen") {
                summary.apiListen = value.toString();
                summary.apiPort = portOf(value);
            } else if (key == u"http-listen") {
                summary.httpListen = value.toString();
            } else if (key == u"socks5-listen") {
                summary.socksListen = value.toString();
            } else if (key == u"ipv6") {
                summary.ipv6Enabled = isOn(value);
            } else if (key == u"enhanced-mode") {
                summary.enhancedMode = isOn(value);
            } else if (key == u"enhanced-backend") {
                summary.networkExtension = value == u"network-extension";
            } else if (key == u"tun-mtu" || key == u"fake-ip-range" || key == u"dns-server"
                       || key == u"tun-included-routes" || key == u"tun-excluded-routes") {
                summary.tunSettings.insert(key.toString(), value.toString());
            }
        }
    }
    return summary;
}

bool ConfigSummary::requiresRestart(const ConfigSummary &other) const
{
    return apiListen != other.apiListen || httpListen != other.httpListen || socksListen != other.socksListen
        || enhancedMode != other.enhancedMode || networkExtension != other.networkExtension
        || tunSettings != other.tunSettings;
}
