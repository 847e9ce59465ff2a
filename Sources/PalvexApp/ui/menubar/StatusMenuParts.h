// The pure parts of the status menu: its texts, the latency presentation of a row, the
// subscription lines, the busiest processes, the terminal proxy command and the global test list.
#pragma once

#include "ui/kit/DesignSystem.h"

#include "api/ActiveConnection.h"
#include "api/SubscriptionModels.h"
#include "config/ConfigSummary.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace StatusMenuTexts {
inline const QString showMainWindow = QStringLiteral("显示主窗口");
inline const QString openDashboard = QStringLiteral("打开面板");
inline const QString outboundMode = QStringLiteral("出站模式");
inline const QString direct = QStringLiteral("直接连接");
inline const QString global = QStringLiteral("全局代理");
inline const QString rule = QStringLiteral("规则判定");
inline const QString noGroups = QStringLiteral("配置中没有策略组 · 可在「策略」页新建");
inline const QString groupsHeading = QStringLiteral("策略组");
inline const QString testLatency = QStringLiteral("测试延迟");
inline const QString directOption = QStringLiteral("DIRECT · 本机直连");
inline const QString globalExit = QStringLiteral("全局出口");
inline const QString subscriptions = QStringLiteral("订阅");
inline const QString subscriptionsUpdated = QStringLiteral("订阅 · 有更新");
inline const QString noSubscriptions = QStringLiteral("尚未添加订阅");
inline const QString updateAll = QStringLiteral("全部更新");
inline const QString updating = QStringLiteral("正在更新…");
inline const QString manageSubscriptions = QStringLiteral("管理订阅…");
inline const QString networkQuality = QStringLiteral("网络质量");
inline const QString processesHeading = QStringLiteral("进程与客户端");
inline const QString noConnections = QStringLiteral("暂无活动连接");
inline const QString notRunning = QStringLiteral("—");
inline const QString otherProcess = QStringLiteral("其他");
inline const QString systemProxy = QStringLiteral("设置为系统代理");
inline const QString enhancedMode = QStringLiteral("增强模式");
inline const QString copyTerminalCommand = QStringLiteral("复制终端代理命令");
inline const QString features = QStringLiteral("功能");
inline const QString switchProfile = QStringLiteral("切换配置");
inline const QString reload = QStringLiteral("重载配置");
inline const QString quit = QStringLiteral("退出");
inline const QString quickAccess = QStringLiteral("快捷访问");
inline const QString viewRequests = QStringLiteral("查看请求");
inline const QString editGroups = QStringLiteral("编辑策略组");
inline const QString nodes = QStringLiteral("节点");
inline const QString rules = QStringLiteral("规则");
inline const QString logs = QStringLiteral("日志");
inline const QString dnsCache = QStringLiteral("DNS 缓存");
inline const QString editProfile = QStringLiteral("编辑当前配置");
inline const QString displaySettings = QStringLiteral("显示设置");
inline const QString menuBarDisplay = QStringLiteral("菜单栏显示");
inline const QString iconAndSpeed = QStringLiteral("显示图标和实时速度");
inline const QString iconOnly = QStringLiteral("仅显示图标");
inline const QString speedOnly = QStringLiteral("仅显示实时速度");
inline const QString showOutboundMode = QStringLiteral("显示当前的出站模式");
inline const QString maintenance = QStringLiteral("维护");
inline const QString exportDiagnostics = QStringLiteral("导出诊断信息…");
inline const QString updateTo = QStringLiteral("更新到 Palvex %@…");
inline const QString checkForUpdates = QStringLiteral("检查更新…");
inline const QString testing = QStringLiteral("测试中…");
inline const QString trafficUnknown = QStringLiteral("流量未提供");
inline const QString used = QStringLiteral("已用 ");
inline const QString expires = QStringLiteral("到期 ");
inline const QString nodeCount = QStringLiteral(" 个节点");
inline const QString lastUpdateFailed = QStringLiteral("上次更新失败：");
inline const QString subscriptionsNotUpdated = QStringLiteral("订阅没有更新\n");
inline const QString profileNotSwitched = QStringLiteral("配置没有切换\n");
inline const QString testPrefix = QStringLiteral("测试 ");
inline const QString testFailedSuffix = QStringLiteral(" 失败：");
} // namespace StatusMenuTexts

namespace StatusMenuParts {

// The detail text and colour of a row that shows a latency; `dot` is what latencyIcon draws
// (none while under test).
struct LatencyPresentation {
    QString detail;
    QColor color;
    bool testing = false;
};
LatencyPresentation present(std::optional<int> latency, bool testing, DS::Scheme scheme, const QPalette &palette);
// A 12 × 12 image with a 6-point dot in the latency's colour.
QIcon latencyIcon(std::optional<int> latency, DS::Scheme scheme, const QPalette &palette);
// A design symbol drawn 16 × 16 in `color`; a null icon for an unknown symbol.
QIcon symbolIcon(const QString &symbol, const QColor &color);

quint64 saturatingAdd(quint64 a, quint64 b);

// A byte count in the 1024-based style of the locale, counts past INT64_MAX as INT64_MAX.
QString amount(quint64 bytes);
// The local date of `seconds` since 1970 in the locale's order, four-digit year, two-digit month
// and day.
QString expiryDate(quint64 seconds);
// "<used> / <total>", "已用 <used>" or "流量未提供", then the expiry and the node count, " · "
// between them; untranslated.
QString subscriptionInfo(const SubscriptionStatus &subscription);

// The five busiest process names by summed rates (connections without a process under "其他"),
// largest first, equal sums by name.
QList<std::pair<QString, double>> busiestProcesses(const QList<ActiveConnection> &connections, int count);

// "export https_proxy=http://h:p http_proxy=http://h:p all_proxy=socks5://h:p" for the listeners
// the profile has (IPv6 hosts in brackets); none without any.
std::optional<QString> terminalProxyCommand(const ConfigSummary &summary);

// The names a test of the global exit measures: the selection, then the options, each once.
QStringList globalTestList(const QString &selected, const QStringList &options);

} // namespace StatusMenuParts

class MenuBarAction;
class QAction;
class QMenu;

namespace StatusMenuParts {
// An action item: the translated title, the shortcut letter (empty for none), the handler.
MenuBarAction *addAction(QMenu *menu, const QString &title, const QString &key, std::function<void()> handler,
    bool enabled = true);
// A plain item with the translated title and no action.
QAction *addPlain(QMenu *menu, const QString &title, bool enabled = true);
// A plain item opening `submenu` (titled with the untranslated title).
QAction *addSubmenu(QMenu *menu, QMenu *submenu, const QString &title, bool enabled = true);
} // namespace StatusMenuParts
