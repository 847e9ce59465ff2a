/*
 * Reads a profile's text in one pass, line by line, tracking the current "[section]" header and
 * folding each entry into a ConfigSummary. [Rule] gives the policy of the last FINAL line, [Proxy]
 * and [Subscription] entries are counted, and [Proxy Group] lines are parsed with ConfigGroup only
 * to count policy-path groups. [General] supplies the listeners, flags and tunnel keys.
 * requiresRestart then compares two summaries field by field.
 */
#include "ConfigSummary.h"

#include "ConfigGroup.h"
#include "ConfigRule.h"

#include "Platform/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The last non-empty ":"-piece read as a decimal integer with an optional sign.
std::optional<qint64> portOf(QStringView value)
{
    QStringView last;
    for (const QStringView piece : value.tokenize(u':', Qt::SkipEmptyParts))
        last = piece;
    if (last.isEmpty())
        return std::nullopt;
    // "+80" becomes "80", while "+-80" is refused so that the value carries no second sign.
    if (last.startsWith(u'+')) {
        last = last.sliced(1);
        if (last.startsWith(u'-')) // the helper below takes a sign of its own
            return std::nullopt;
    }
    return Text::parseInteger<qint64>(last);
}

// Only the exact texts "true" and "1" count as on, so "TRUE" or "yes" read as off.
bool isOn(QStringView value) { return value == u"true" || value == u"1"; }

} // namespace

ConfigSummary ConfigSummary::fromText(QStringView text)
{
    ConfigSummary summary;
    QStringView section;
    if (text.startsWith(QChar(0xFEFF))) // a byte-order mark would hide a first header
        text = text.sliced(1);
    // Skipping empty parts drops blank lines; a line that is only a CR becomes empty after the
    // chop and is skipped below.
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
        // Comment lines are tested only after headers, and section names are compared
        // case-sensitively, so "[rule]" matches none of the branches.
        if (trimmed.startsWith(u'#') || trimmed.startsWith(u';'))
            continue;

        if (section == u"Rule") {
            // Upper-casing maps each character to one or more, so the first six decide the prefix.
            if (trimmed.first(std::min<qsizetype>(trimmed.size(), 6)).toString().toUpper().startsWith(u"FINAL,"_s)) {
                const QStringList parts = ConfigRule::split(trimmed);
                // Each later FINAL line overwrites the earlier one, so the last one wins; for
                // example, "FINAL, Proxy" gives "Proxy".
                summary.finalPolicy = parts.size() >= 2 ? parts[1] : u"DIRECT"_s;
            }
        } else if (section == u"Proxy") {
            // Any line holding "=" counts, whether or not it is a valid proxy.
            if (trimmed.contains(u'='))
                ++summary.proxyCount;
        } else if (section == u"Subscription") {
            if (trimmed.contains(u'='))
                ++summary.subscriptionCount;
        } else if (section == u"Proxy Group") {
            // A group with policy-path is a subscription of the older form.
            const std::optional<ConfigGroup> group = ConfigGroup::fromLine(trimmed);
            // A group line that fromLine rejects is never counted.
            if (group && group->parameter(u"policy-path").has_value())
                ++summary.subscriptionCount;
        } else if (section == u"General") {
            // The split is at the first "=", so a value may itself contain "=". A repeated key
            // takes the value of its last line.
            const qsizetype equals = trimmed.indexOf(u'=');
            if (equals < 0)
                continue;
            const QStringView key = Text::trimSpacesAndTabs(trimmed.first(equals));
            const QStringView value = Text::trimSpacesAndTabs(trimmed.sliced(equals + 1));
            if (key == u"api-listen") {
                summary.apiListen = value.toString();
                // An api-listen line with nothing after "=" gives an empty apiListen and no
                // apiPort.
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
    // Changes to ipv6Enabled, finalPolicy or the counts alone never ask for a restart.
    return apiListen != other.apiListen || httpListen != other.httpListen || socksListen != other.socksListen
        || enhancedMode != other.enhancedMode || networkExtension != other.networkExtension
        || tunSettings != other.tunSettings;
}
