// Pictures of the tray menu's rows: badges, latencies, rates, information lines, headings, a
// submenu, a shortcut, the latency-test row's captions and a highlighted row.
#include "ShowcaseViews.h"

#include "ui/menubar/MenuBarAction.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/MenuLatencyTestView.h"
#include "ui/menubar/MenuPalette.h"
#include "ui/menubar/MenuRows.h"
#include "Platform/Localization.h"

#include <QMenu>
#include <QVBoxLayout>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace {

// The action is added with no default widget, only its text and enabled state.
QWidgetAction *row(QMenu *menu, const QString &name, bool enabled = true)
{
    auto *action = new QWidgetAction(menu);
    action->setText(name);
    action->setEnabled(enabled);
    menu->addAction(action);
    return action;
}

void addTestRow(QMenu *menu, bool testing, bool failure, bool ran)
{
    // Both flags are captured by value, so each row reports a fixed state. The third callback does
    // nothing.
    auto *view = new MenuLatencyTestView([testing] { return testing; }, [failure] { return failure; }, [] { });
    // Only the fourth test row runs its test, once, before it is placed in the menu.
    if (ran)
        view->runTest();
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(view);
    menu->addAction(action);
}

void menuRows(QWidget *page)
{
    auto *menu = new QMenu(page);
    // With the Qt::Widget flag, the menu becomes an ordinary child that the page layout can hold,
    // instead of a popup window.
    menu->setWindowFlags(Qt::Widget);
    QList<MenuRows::RightColumn> rows;
    // Heading rows get no right-column entry, so they are left out of the alignment below.
    row(menu, u"出站模式"_s, false); // a heading: a disabled, dimmed row
    rows << MenuRows::RightColumn { row(menu, u"直接连接"_s), u"直接连接"_s, std::nullopt, {}, false, MenuModeBadge::direct };
    rows << MenuRows::RightColumn { row(menu, u"全局代理"_s), u"全局代理"_s, std::nullopt, {}, false, MenuModeBadge::global };
    rows << MenuRows::RightColumn { row(menu, u"规则判定"_s), u"规则判定"_s, std::nullopt, {}, false, MenuModeBadge::rule };
    menu->addSeparator();
    row(menu, u"节点"_s, false);
    // Besides the untested and timed-out texts, the values sit on both sides of 300 and 500, from
    // 0 up to 99999.
    const QList<std::pair<QString, QString>> latencies {
        { u"香港 01"_s, u"未测试"_s }, { u"香港 02"_s, u"超时"_s }, { u"日本 01"_s, u"0 ms"_s }, { u"日本 02"_s, u"299 ms"_s },
        { u"新加坡 01"_s, u"300 ms"_s }, { u"新加坡 02"_s, u"499 ms"_s }, { u"美国 01"_s, u"500 ms"_s },
        { u"美国 02"_s, u"99999 ms"_s },
    };
    QAction *highlighted = nullptr;
    for (const auto &[name, detail] : latencies) {
        QWidgetAction *action = row(menu, name);
        // The ternary keeps the first node row it sees, so only the first node ("香港 01") is
        // highlighted.
        highlighted = highlighted ? highlighted : action;
        rows << MenuRows::RightColumn { action, name, detail };
    }
    menu->addSeparator();
    // Sample items of this view's own, in the language of the run (the node names above are data).
    const auto sample = [](const QString &chinese, const QString &english) {
        return Localization::isEnglish() ? english : chinese;
    };
    const QString speed = sample(u"下载速度"_s, u"Download Speed"_s);
    // The rate's colour is taken from the menu palette's proxy role under the page's colour
    // scheme.
    rows << MenuRows::RightColumn { row(menu, speed), speed, u"1 MB/s"_s,
        MenuPalette::color(MenuPalette::Role::proxy, DS::scheme(page)) };
    row(menu, sample(u"订阅已于 2 小时前更新"_s, u"Subscriptions updated 2 hours ago"_s), false); // an information line
    QMenu *display = menu->addMenu(sample(u"显示方式"_s, u"Display"_s));
    display->addAction(sample(u"图标和速度"_s, u"Icon and Speeds"_s));
    menu->addAction(new MenuBarAction(sample(u"重新载入配置"_s, u"Reload Profile"_s), u"r"_s, [] { }, menu));
    menu->addSeparator();
    addTestRow(menu, false, false, false);
    addTestRow(menu, true, false, false);
    addTestRow(menu, false, true, false);
    addTestRow(menu, false, false, true);
    // Alignment runs after every row has been added, and before the highlight is looked up.
    MenuRows::alignRightColumn(menu, rows);
    // If the first node's action has no MenuColumnView as its widget, the casts give null and no
    // row is highlighted.
    if (auto *action = qobject_cast<QWidgetAction *>(highlighted)) {
        if (auto *view = qobject_cast<MenuColumnView *>(action->defaultWidget()))
            view->setForcedHighlight(true);
    }
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(menu, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
}

} // namespace

std::vector<ShowcaseView> menuViews()
{
    return {
        { u"menu-rows"_s, { 420, 580 }, menuRows },
    };
}
