// The pages of the main window; Core asks the window to show one through requestedPane.
#pragma once

#include <QString>

#include <optional>
#include <vector>

enum class Pane { activity, overview, requests, policy, subscriptions, nodes, rule, logs, dns, profile };

// The pages' titles and section titles, in Chinese; shown through Localization::translate.
namespace PaneTexts {
inline const QString activity = QStringLiteral("活动");
inline const QString overview = QStringLiteral("设置");
inline const QString requests = QStringLiteral("请求");
inline const QString policy = QStringLiteral("策略");
inline const QString subscriptions = QStringLiteral("订阅");
inline const QString nodes = QStringLiteral("节点");
inline const QString rule = QStringLiteral("规则");
inline const QString logs = QStringLiteral("日志");
inline const QString dns = QStringLiteral("DNS 缓存");
inline const QString profile = QStringLiteral("配置");
inline const QString proxySection = QStringLiteral("代理");
inline const QString toolsSection = QStringLiteral("工具");
} // namespace PaneTexts

namespace Panes {

struct Section {
    std::optional<QString> title;
    std::vector<Pane> panes;
};

// Declaration order.
const std::vector<Pane> &all();
// The case name, which is also the page's text value; an exact, case-sensitive match back.
QString toString(Pane pane);
std::optional<Pane> fromString(const QString &text);

QString title(Pane pane);
QString symbol(Pane pane);
// The sidebar: (untitled: activity), ("代理": requests … rule), ("工具": logs, dns, profile).
const std::vector<Section> &sections();
// The sections flattened, then overview: the navigation order.
const std::vector<Pane> &ordered();
// Position in `ordered` plus one for the first nine (their Ctrl+number); none for overview.
std::optional<int> number(Pane pane);

} // namespace Panes
