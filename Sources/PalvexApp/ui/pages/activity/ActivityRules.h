// What the activity page decides, without any widget: the hero's title, detail line and reload
// gate, the route row's cells and where they lead, the connection statistics, the request ranking
// and whether the dashboard is a grid. The page's blocks draw what these return.
#pragma once

#include "api/Connection.h"
#include "config/ConfigSummary.h"
#include "engine/CoreState.h"
#include "engine/Pane.h"
#include "ui/kit/DesignSystem.h"

#include <QList>
#include <QString>

#include <optional>

namespace ActivityRules {

// "已停止", "启动中…", "运行中" or "出错".
QString stateTitle(const CoreState &state);
// The last path component without its extension.
QString profileName(const QString &configPath);
// The last non-empty piece between the ":" of a listener ("127.0.0.1:6252" and "6252" → "6252").
QString port(const QString &listener);
// Failed: the message as it is. Stopped: the call to take over, then the profile. Starting or
// running: the profile, the listeners' ports and "增强模式" when privileged, empty parts left out.
QString detailLine(const CoreState &state, const QString &configPath, const ConfigSummary &summary, bool privileged);
// Running, no reload under way and no takeover switch waiting or running.
bool reloadEnabled(const CoreState &state, bool reloading, bool takeoverBusy);
// The reload button's help key.
QString reloadHelp(const CoreState &state);

// Whether the profile has a proxy or a subscription.
bool hasNodes(const ConfigSummary &summary);

struct Cell {
    QString icon;
    QString value; // Chinese, translated when shown
    std::optional<DS::ColorToken> tone;
    bool operator==(const Cell &) const = default;
};
// "出站模式": the mode's symbol and name (an unknown mode shows its own text).
Cell modeCell(const QString &mode);
// "当前节点": direct mode, no nodes, the running core's outbound, or "启动后显示".
QString currentNode(const QString &mode, const ConfigSummary &summary, const CoreState &state,
    const QString &currentOutboundReference);
// Whether currentNode is the outbound's own label (a name, shown as written) rather than a word.
bool currentNodeIsName(const QString &mode, const ConfigSummary &summary, const CoreState &state,
    const QString &currentOutboundReference);
// The system proxy points at the core's listeners while the core is stopped or failed.
bool proxyWithoutCore(bool systemProxyOn, const CoreState &state);
// "系统代理": warn while it lacks a core, ok while taken over, else untoned.
// `desktopHasSystemProxy` false: the switch ran the core but no desktop setting points at it.
Cell systemProxyCell(bool systemProxyOn, const CoreState &state, bool desktopHasSystemProxy = true);
// Where "当前节点" leads: the nodes page to add some, else the policies.
Pane currentNodeTarget(const ConfigSummary &summary);

// Connections whose outbound is exactly "REJECT".
qsizetype rejectedCount(const QList<Connection> &connections);

// The ranking's key: 0 by domain, anything else by policy.
enum class RankBy { domain, policy };
// The host of a target: a final ":port" is cut where what is left is bracketed or holds no ":"
// ("[2001:db8::1]:443" → "[2001:db8::1]", "1.2.3.4:53" → "1.2.3.4"); anything else, and a
// target that would leave nothing, is its own key.
QString domainKey(const QString &target);
QString rankingKey(const Connection &connection, RankBy by);

struct RankEntry {
    QString key;
    qint64 count = 0;
    bool operator==(const RankEntry &) const = default;
};
struct Ranking {
    QList<RankEntry> entries; // at most three
    qint64 scale = 1; // the first entry's count, 1 without entries
    bool operator==(const Ranking &) const = default;
};
inline constexpr int rankingSize = 3;
// Counted by key, most first, equal counts in plain text order of the key, the first three kept.
Ranking ranking(const QList<Connection> &connections, RankBy by);
// track × count ÷ scale, never below 3.
inline constexpr double minimumBar = 3;
double barWidth(double track, qint64 count, qint64 scale);

// The four dashboard cards make a 2 × 2 grid from this width of the section on, else a column.
inline constexpr int gridMinimumWidth = 640;
inline constexpr int cardHeight = 224; // DashboardCard::cardHeight
inline constexpr int cardSpacing = 16;
bool dashboardGrid(int width);
// The cards' height under the section's header: 2 × 224 + 16 as a grid, 4 × 224 + 3 × 16 as a column.
int dashboardHeight(bool grid);

} // namespace ActivityRules
