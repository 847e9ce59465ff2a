/*
 * Pure functions that turn Core's state, the config summary and connection lists into the activity
 * page's words, cells, counts and sizes; nothing here keeps state, so each result depends only on
 * its arguments. Several build on one another: detailLine reads profileName and port, currentNode
 * defers to currentNodeIsName and hasNodes and must stay in step with them, and ranking counts by
 * rankingKey, which reads domainKey for the domain view. A ranking's scale is what barWidth
 * divides by, so the top entry's bar spans the full track.
 */
#include "ActivityRules.h"

#include "ActivityPageTexts.h"

#include "api/NodeReference.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ActivityRules {

QString stateTitle(const CoreState &state)
{
    // Every kind has its own case; the return after the switch only catches a value outside the
    // enum.
    switch (state.kind()) {
    case CoreState::Kind::stopped: return ActivityPageTexts::stopped;
    case CoreState::Kind::starting: return ActivityPageTexts::starting;
    case CoreState::Kind::running: return ActivityPageTexts::running;
    case CoreState::Kind::failed: return ActivityPageTexts::failed;
    }
    return ActivityPageTexts::stopped;
}

QString profileName(const QString &configPath)
{
    // Keeps everything before the last dot: "/x/my.profile.yaml" gives "my.profile"; an empty path
    // gives an empty name, which detailLine then leaves out.
    return QFileInfo(configPath).completeBaseName();
}

QString port(const QString &listener)
{
    // Empty pieces are dropped, so "[::1]:7890" splits to "[", "1]", "7890" and yields "7890"; an
    // empty listener gives an empty port.
    const QStringList pieces = listener.split(u':', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

QString detailLine(const CoreState &state, const QString &configPath, const ConfigSummary &summary, bool privileged)
{
    const QString name = profileName(configPath);
    switch (state.kind()) {
    // A failure shows only Core's message, without the profile name, even when that message is
    // empty.
    case CoreState::Kind::failed: return state.message();
    case CoreState::Kind::stopped: return ActivityPageTexts::stoppedDetail + u" · "_s + name;
    case CoreState::Kind::starting:
    case CoreState::Kind::running: break;
    }
    QStringList listeners;
    const auto listener = [&listeners](const QString &prefix, const std::optional<QString> &text) {
        // A missing listener or one with no port adds nothing, so no bare "HTTP " prefix appears.
        const QString p = text ? port(*text) : QString();
        if (!p.isEmpty())
            listeners.append(prefix + p);
    };
    listener(u"HTTP "_s, summary.httpListen);
    listener(u"SOCKS5 "_s, summary.socksListen);
    QStringList parts;
    // Profile "default" with HTTP on 7890 and SOCKS5 on 7891, not privileged, gives "default ·
    // HTTP 7890 · SOCKS5 7891"; an empty name drops out, so the line never opens with a separator.
    for (const QString &part : { name, listeners.join(u" · "_s), privileged ? ActivityPageTexts::enhanced : QString() })
        if (!part.isEmpty())
            parts.append(part);
    return parts.join(u" · "_s);
}

bool reloadEnabled(const CoreState &state, bool reloading, bool takeoverBusy)
{
    // A pending or running takeover switch also disables reload, so the two never overlap.
    return state.kind() == CoreState::Kind::running && !reloading && !takeoverBusy;
}

QString reloadHelp(const CoreState &state)
{
    return state.kind() == CoreState::Kind::running ? ActivityPageTexts::reload : ActivityPageTexts::reloadUnavailable;
}

bool hasNodes(const ConfigSummary &summary)
{
    return summary.proxyCount + summary.subscriptionCount >= 1;
}

Cell modeCell(const QString &mode)
{
    if (mode == u"direct"_s)
        return { u"arrow.left.and.right"_s, ActivityPageTexts::modeDirect, std::nullopt };
    if (mode == u"global"_s)
        return { u"globe"_s, ActivityPageTexts::modeGlobal, std::nullopt };
    if (mode == u"rule"_s)
        return { u"arrow.triangle.branch"_s, ActivityPageTexts::modeRule, std::nullopt };
    // An unknown mode keeps the rule symbol and shows its own text as the value.
    return { u"arrow.triangle.branch"_s, mode, std::nullopt };
}

QString currentNode(const QString &mode, const ConfigSummary &summary, const CoreState &state,
    const QString &currentOutboundReference)
{
    // Checked first: a named outbound wins over every word below.
    if (currentNodeIsName(mode, summary, state, currentOutboundReference))
        return subscriptionNodeLabel(currentOutboundReference);
    if (mode == u"direct"_s)
        return ActivityPageTexts::direct;
    if (!hasNodes(summary))
        return ActivityPageTexts::noNodes;
    // Reached while running with nodes only when the outbound reference is exactly "DIRECT", so
    // the word for direct is shown instead of that name.
    if (state.kind() == CoreState::Kind::running)
        return ActivityPageTexts::direct;
    return ActivityPageTexts::afterStart;
}

bool currentNodeIsName(const QString &mode, const ConfigSummary &summary, const CoreState &state,
    const QString &currentOutboundReference)
{
    // The same conditions currentNode tests; change both together.
    return mode != u"direct"_s && hasNodes(summary) && state.kind() == CoreState::Kind::running
        && currentOutboundReference != u"DIRECT"_s;
}

bool proxyWithoutCore(bool systemProxyOn, const CoreState &state)
{
    return systemProxyOn && (state.kind() == CoreState::Kind::stopped || state.kind() == CoreState::Kind::failed);
}

Cell systemProxyCell(bool systemProxyOn, const CoreState &state, bool desktopHasSystemProxy)
{
    // Checked before the core's state, so a switch that is on with no desktop setting shows that
    // warning even while the core is stopped.
    if (systemProxyOn && !desktopHasSystemProxy)
        return { u"network"_s, ActivityPageTexts::noDesktopProxy, DS::ColorToken::warn };
    if (proxyWithoutCore(systemProxyOn, state))
        return { u"network"_s, ActivityPageTexts::proxyWithoutCore, DS::ColorToken::warn };
    if (systemProxyOn)
        return { u"network"_s, ActivityPageTexts::takenOver, DS::ColorToken::ok };
    return { u"network"_s, ActivityPageTexts::notTakenOver, std::nullopt };
}

Pane currentNodeTarget(const ConfigSummary &summary)
{
    return hasNodes(summary) ? Pane::policy : Pane::nodes;
}

qsizetype rejectedCount(const QList<Connection> &connections)
{
    // An exact, case-sensitive match; "reject" is not counted.
    return std::count_if(connections.cbegin(), connections.cend(),
        [](const Connection &c) { return c.outbound == u"REJECT"_s; });
}

QString domainKey(const QString &target)
{
    const qsizetype colon = target.lastIndexOf(u':');
    // No colon, or only a leading one (":443"), keeps the target whole.
    if (colon <= 0)
        return target;
    const QStringView rest = QStringView(target).left(colon);
    const bool bracketed = rest.startsWith(u'[') && rest.endsWith(u']');
    // "example.com:443" gives "example.com"; an unbracketed IPv6 address such as "2001:db8::1"
    // leaves a rest that still holds ":", so the full target is its own key.
    if (bracketed || !rest.contains(u':'))
        return rest.toString();
    return target;
}

QString rankingKey(const Connection &connection, RankBy by)
{
    return by == RankBy::domain ? domainKey(connection.target) : connection.policy;
}

Ranking ranking(const QList<Connection> &connections, RankBy by)
{
    QHash<QString, qint64> counts;
    counts.reserve(connections.size());
    for (const Connection &connection : connections)
        ++counts[rankingKey(connection, by)];
    QList<RankEntry> all;
    all.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        all.append({ it.key(), it.value() });
    const auto before = [](const RankEntry &a, const RankEntry &b) {
        // Higher counts come first; equal counts fall back to QString's code-unit order of the
        // keys.
        return a.count != b.count ? a.count > b.count : a.key < b.key;
    };
    const qsizetype kept = std::min<qsizetype>(rankingSize, all.size());
    // Only the first `kept` places are sorted, then the rest is dropped: counts a 5, b 5, c 2, d 1
    // give a, b, c, and a scale of 5.
    std::partial_sort(all.begin(), all.begin() + kept, all.end(), before);
    all.resize(kept);
    Ranking r;
    // An empty ranking gets a scale of 1, so barWidth never divides by zero.
    r.scale = all.isEmpty() ? 1 : all.first().count;
    r.entries = std::move(all);
    return r;
}

double barWidth(double track, qint64 count, qint64 scale)
{
    // Track 200, count 2, scale 5 gives 80; a count of 0 still gives the 3-pixel minimum bar.
    return std::max(track * double(count) / double(std::max<qint64>(scale, 1)), minimumBar);
}

bool dashboardGrid(int width)
{
    return width >= gridMinimumWidth;
}

int dashboardHeight(bool grid)
{
    // 464 pixels as a grid, 944 as a column.
    return grid ? 2 * cardHeight + cardSpacing : 4 * cardHeight + 3 * cardSpacing;
}

} // namespace ActivityRules
