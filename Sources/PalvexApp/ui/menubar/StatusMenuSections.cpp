// The status menu's submenus and sections: policy groups or the global exit, subscriptions,
// processes, features and profiles, with the updaters that keep their latencies current.
#include "ui/menubar/MenuBarStatusItem.h"

#include "ui/context/UiContext.h"
#include "ui/menubar/DBusMenuExporter.h"
#include "ui/menubar/MenuBarAction.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/MenuLatencyTestView.h"
#include "ui/menubar/MenuPalette.h"
#include "ui/menubar/StatusMenuParts.h"

#include "api/APIError.h"
#include "api/FriendlyError.h"
#include "api/NodeReference.h"
#include "engine/AppNames.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/LiveData.h"
#include "engine/MenuPolicyPresentation.h"
#include "engine/Routing.h"
#include "shell/DiagnosticsExporter.h"
#include "shell/Updater.h"
#include "system/HelperPrompt.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"
#include "Platform/ServiceResult.h"

#include <QDir>
#include <QWidgetAction>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace StatusMenuParts;
namespace Texts = StatusMenuTexts;

namespace {

// Row height shared by the group rows, the group option rows and the global exit rows. Process
// rows use MenuRows::rowHeight instead.
constexpr int policyRowHeight = 26;

// Kinds of the items whose titles are data (names of groups, nodes, programs, profiles): an
// exported menu keys its ids by them, so such an item never shares an id with a command.
namespace ItemKind {
// Each kind is passed to DBusMenuExporter::setItemKind right after its item is made. "exit" marks
// the global exit options, "subscription" the subscription headings and "option" the options
// inside a group submenu.
inline const QString group = QStringLiteral("group");
inline const QString option = QStringLiteral("option");
inline const QString exit = QStringLiteral("exit");
inline const QString subscription = QStringLiteral("subscription");
inline const QString process = QStringLiteral("process");
inline const QString profile = QStringLiteral("profile");
} // namespace ItemKind

// Narrows the option's reported latency to an int and clamps it to [-1, INT_MAX]. For example,
// 5000000000 becomes INT_MAX, -7 becomes -1 and 120 stays 120. A missing value stays nullopt.
std::optional<int> reported(const GroupOption &option)
{
    return option.latencyMs ? std::optional<int>(int(std::clamp<qint64>(*option.latencyMs, -1, INT_MAX))) : std::nullopt;
}

// The action is parented to `menu`. The view becomes its default widget, so the drawn row is the
// view itself. The handler holds the view through a QPointer, so the action can outlive the view.
QWidgetAction *addTestRow(QMenu *menu, MenuLatencyTestView *view)
{
    // The row's own button in the menu Qt draws; this handler where the host draws the menu
    // from the exported item, or where the keyboard chooses it.
    auto *action = new MenuBarAction(Texts::testLatency, QString(), [view = QPointer<MenuLatencyTestView>(view)] {
        // Choosing the item after the view is gone does nothing.
        if (view)
            view->runTest();
    }, menu);
    // The shown text is the translated title. The constructor above got the untranslated one.
    action->setText(Localization::translate(Texts::testLatency));
    action->setDefaultWidget(view);
    menu->addAction(action);
    return action;
}

// One row's latency as its updater last applied it.
struct RowMeasure {
    // A nullopt latency means no measure. Together with `testing`, it is everything the updaters
    // compare.
    std::optional<int> latency;
    bool testing = false;
    // Updaters compare the new measures with the remembered ones through this equality. When
    // nothing changed they skip applying and realigning.
    bool operator==(const RowMeasure &) const = default;
};

struct BuiltRow {
    // A QPointer, so rows whose action was deleted with its menu are skipped by applyMeasures.
    QPointer<QAction> item;
    QString name;
};

// Sets each row's image and detail from the measures and aligns the menu with the new rows.
void applyMeasures(QMenu *menu, const QList<BuiltRow> &rows, const QList<RowMeasure> &measures, bool images)
{
    // `rows` and `measures` are parallel: the measure at index i belongs to the row at index i.
    // `measures` must be at least as long as `rows`. Scheme and palette are read once from the
    // menu for the whole pass.
    const DS::Scheme scheme = DS::scheme(menu);
    const QPalette palette = menu->palette();
    QList<MenuRows::RightColumn> columns;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QAction *item = rows.at(i).item;
        // A dead row keeps its index, so the later rows still pair with their own measures. It is
        // only left out of the alignment.
        if (!item)
            continue;
        const RowMeasure &m = measures.at(i);
        const LatencyPresentation shown = present(m.latency, m.testing, scheme, palette);
        // With `images` false the icon is left untouched, which is how the global exit rows stay
        // bare. While a row is under test, its icon is cleared.
        if (images)
            item->setIcon(m.testing ? QIcon() : latencyIcon(m.latency, scheme, palette));
        columns.append({ item, rows.at(i).name, shown.detail, shown.color, false, std::nullopt, policyRowHeight, images });
    }
    // Only the live rows are realigned. Their right column gets the new detail and colour.
    MenuRows::alignRightColumn(menu, columns);
}

// True only when a banner error exists and begins with `prefix`. For example, prefix "测试 A 失败："
// matches "测试 A 失败：超时" but not "测试 B 失败：超时". The bare prefix "测试 " matches every test failure.
bool failureFor(const Core &core, const QString &prefix)
{
    const std::optional<QString> &error = core.lastActionError();
    return error && error->startsWith(prefix);
}

// A success takes back the banner of the same kind of failure this menu reported earlier, never
// another's.
void clearOwnBanner(Core &core, const QString &prefix)
{
    // Another kind of failure, or no banner at all, is left as it is.
    if (failureFor(core, prefix))
        core.setLastActionError(std::nullopt);
}

} // namespace

// Appends one row per group to the caller's `rows`, which the caller aligns. Each group of a live
// run gets a submenu: a test row, a separator, one checkable item per option and an updater. The
// updater is kept in m_measurementRefreshers and also drives the test view's refresh.
void MenuBarStatusItem::addPolicyGroups(QMenu *menu, QList<MenuRows::RightColumn> &rows, const PolicyLatencyLookup &lookup)
{
    const MenuBarState &s = m_snapshot;
    // Without groups there is only a disabled hint, and no heading.
    if (s.groups.isEmpty()) {
        addPlain(menu, Texts::noGroups, false);
        return;
    }
    sectionTitle(Texts::groupsHeading, menu);
    const DS::Scheme scheme = DS::scheme(menu);
    const QPalette palette = menu->palette();
    for (const PolicyGroup &group : s.groups) {
        const QString label = subscriptionShortLabel(group.group);
        // For groups of an ended run, the row is disabled with "—" in secondary colour, and no
        // submenu, test or updater is built.
        if (s.groupsOfEndedRun) {
            // What the ended run had selected and measured is no state of anything now: the
            // group is named, stopped, and offers nothing to choose.
            QAction *item = addPlain(menu, label, false);
            DBusMenuExporter::setItemKind(item, ItemKind::group);
            rows.append({ item, label, Texts::notRunning, MenuPalette::secondaryLabel(palette), false, std::nullopt,
                policyRowHeight });
            continue;
        }
        auto *submenu = new QMenu(menu);
        submenu->setObjectName(u"groupMenu"_s);
        submenu->setMinimumWidth(submenuMinimumWidth);
        QAction *item = addSubmenu(menu, submenu, label);
        DBusMenuExporter::setItemKind(item, ItemKind::group);
        // The proxy colour is the default. DIRECT and REJECT get their own colours only when the
        // lookup does not report the group as only direct. For example, a group selecting DIRECT
        // with other options shows the direct colour.
        QColor color = MenuPalette::color(MenuPalette::Role::proxy, scheme);
        if (!lookup.onlyDirect(group.group)) {
            if (group.selected == PolicyLatencyLookup::direct)
                color = MenuPalette::color(MenuPalette::Role::direct, scheme);
            else if (group.selected == PolicyLatencyLookup::reject)
                color = MenuPalette::color(MenuPalette::Role::reject, scheme);
        }
        rows.append({ item, label, MenuPolicyPresentation::selectionLabel(group, lookup), color, false, std::nullopt,
            policyRowHeight });

        const QString name = group.group;
        // The test view asks for three callbacks. The first reports whether core is testing this
        // group. The second reports whether the banner holds "测试 <name> 失败：". The third starts the
        // group test.
        auto *test = new MenuLatencyTestView([this, name] { return m_core.latency().testingGroups().contains(name); },
            [this, name] { return failureFor(m_core, Texts::testPrefix + name + Texts::testFailedSuffix); },
            [this, name] { m_services.latency->testGroup(name); });
        addTestRow(submenu, test);
        submenu->addSeparator();

        QList<BuiltRow> built;
        QList<RowMeasure> measures;
        QList<std::optional<int>> fallbacks;
        QList<MenuRows::RightColumn> optionRows;
        for (const GroupOption &option : group.options) {
            // The DIRECT option gets a fixed descriptive title. Every other option is shortened by
            // subscriptionShortLabel.
            const QString title = option.name == PolicyLatencyLookup::direct ? Texts::directOption
                                                                             : subscriptionShortLabel(option.name);
            const QString optionName = option.name;
            const bool select = group.type == u"select"_s;
            MenuBarAction *action = addAction(submenu, title, QString(), [this, name, optionName, select] {
                // On a running core, choosing an option of a "select" group selects it. Otherwise
                // it only tests that node. For example, an option of a url-test group, or any
                // option while core is stopped, is tested and not selected.
                if (m_core.state().kind() == CoreState::Kind::running && select)
                    m_services.routing->selectOption(name, optionName);
                else
                    m_services.latency->testNode(optionName);
            });
            DBusMenuExporter::setItemKind(action, ItemKind::option);
            action->setCheckable(true);
            // The check marks the group's current selection. Exactly one option is checked only
            // when `selected` is among the option names.
            action->setChecked(option.name == group.selected);
            // The reported latency stands in while the lookup has none, also in the updater.
            const std::optional<int> fallback = reported(option);
            // The lookup's latency wins. The reported one fills in only when the lookup has none
            // for this name.
            const std::optional<int> latency = lookup.latency(option.name) ? lookup.latency(option.name) : fallback;
            const bool testing = m_core.latency().isTestingGroupOption(name, option.name);
            const LatencyPresentation shown = present(latency, testing, scheme, palette);
            // Same rule as in applyMeasures: there is no dot while the option is under test.
            action->setIcon(testing ? QIcon() : latencyIcon(latency, scheme, palette));
            optionRows.append({ action, title, shown.detail, shown.color, false, std::nullopt, policyRowHeight });
            // `built`, `measures` and `fallbacks` get one entry per option in the same order. The
            // updater relies on this, pairing them with `optionNames` by index.
            built.append({ action, title });
            measures.append({ latency, testing });
            fallbacks.append(fallback);
        }
        MenuRows::alignRightColumn(submenu, optionRows);

        QStringList optionNames;
        for (const GroupOption &option : group.options)
            optionNames << option.name;
        // The updater owns copies of the built rows and names. Its `remembered` starts as the
        // measures drawn here. It does nothing once the item or the submenu is gone.
        auto updater = [self = QPointer<MenuBarStatusItem>(this), menu = QPointer<QMenu>(submenu), name, optionNames,
                           built, fallbacks, remembered = measures](const PolicyLatencyLookup &fresh) mutable {
            if (!self || !menu)
                return;
            const Core &core = self->m_core;
            const bool groupTesting = core.latency().testingGroups().contains(name);
            const auto pending = core.routing().groupPendingOptions().constFind(name);
            QList<RowMeasure> next;
            next.reserve(optionNames.size());
            for (qsizetype i = 0; i < optionNames.size(); ++i) {
                const QString &option = optionNames.at(i);
                const std::optional<int> measured = fresh.latency(option);
                // An option counts as testing only while its group is under test. It is testing
                // when core has no pending set for the group, or when the option is in that set.
                // For example, with pending {A}, A is testing and B is not; with no entry, both
                // are.
                const bool testing = groupTesting
                    && (pending == core.routing().groupPendingOptions().cend() || pending->contains(option));
                // The same precedence as when building: a fresh lookup value first, then the
                // reported fallback at the same index.
                next.append({ measured ? measured : fallbacks.at(i), testing });
            }
            // Unchanged measures cost nothing. No icons are reset and no relayout happens.
            if (next == remembered)
                return;
            remembered = next;
            applyMeasures(menu, built, next, true);
        };
        // Both the test view's refresh and the list of refreshers hold a copy of the updater. Each
        // copy compares against its own `remembered` measures.
        test->setRefreshResults([self = QPointer<MenuBarStatusItem>(this), updater]() mutable {
            if (self)
                updater(self->lookup());
        });
        m_measurementRefreshers.append(updater);
    }
}

// The submenu's item is enabled only while routing can change. Its row shows the shortened current
// selection in the proxy colour.
void MenuBarStatusItem::addGlobalExit(QMenu *menu, QList<MenuRows::RightColumn> &rows, const PolicyLatencyLookup &lookup)
{
    const GlobalRoute &route = m_snapshot.globalRoute;
    const DS::Scheme scheme = DS::scheme(menu);
    const QPalette palette = menu->palette();
    auto *submenu = new QMenu(menu);
    submenu->setObjectName(u"globalExitMenu"_s);
    submenu->setMinimumWidth(submenuMinimumWidth);
    QAction *item = addSubmenu(menu, submenu, Texts::globalExit, m_core.routing().canChangeRouting());
    rows.append({ item, Texts::globalExit, subscriptionShortLabel(route.selected),
        MenuPalette::color(MenuPalette::Role::proxy, scheme), false, std::nullopt, policyRowHeight });

    // The selection is usually among the options: measured once.
    const QStringList names = globalTestList(route.selected, route.options);
    // The test counts as running while any batch node is pending. Any banner beginning with "测试 "
    // counts as its failure, including one left by a group test.
    auto *test = new MenuLatencyTestView([this] { return !m_core.routing().batchPendingNodes().isEmpty(); },
        [this] { return failureFor(m_core, Texts::testPrefix); }, [this, names] { m_services.latency->testNodes(names); });
    addTestRow(submenu, test);
    submenu->addSeparator();

    // An exit is under test while it waits in the batch or is tested alone.
    const auto testingOf = [this](const QString &option) {
        return m_core.routing().batchPendingNodes().contains(option) || m_core.latency().isTestingNode(option);
    };
    QList<BuiltRow> built;
    QList<RowMeasure> measures;
    QList<MenuRows::RightColumn> optionRows;
    for (const QString &option : route.options) {
        const QString title = subscriptionShortLabel(option);
        MenuBarAction *action
            = addAction(submenu, title, QString(), [this, option] { m_services.routing->selectGlobal(option); });
        DBusMenuExporter::setItemKind(action, ItemKind::exit);
        action->setCheckable(true);
        action->setChecked(option == route.selected);
        // Exit rows have no reported fallback. Without a lookup value they show no latency.
        const std::optional<int> latency = lookup.latency(option);
        const LatencyPresentation shown = present(latency, false, scheme, palette);
        // The exits carry no image, not even the latency dot of an exported menu.
        optionRows.append({ action, title, shown.detail, shown.color, false, std::nullopt, policyRowHeight, false });
        built.append({ action, title });
        measures.append({ latency, testingOf(option) });
    }
    MenuRows::alignRightColumn(submenu, optionRows);

    auto updater = [self = QPointer<MenuBarStatusItem>(this), menu = QPointer<QMenu>(submenu), options = route.options,
                       built, remembered = measures](const PolicyLatencyLookup &fresh) mutable {
        if (!self || !menu)
            return;
        const Core &core = self->m_core;
        QList<RowMeasure> next;
        next.reserve(options.size());
        for (const QString &option : options)
            next.append({ fresh.latency(option), core.routing().batchPendingNodes().contains(option) || core.latency().isTestingNode(option) });
        if (next == remembered)
            return;
        remembered = next;
        applyMeasures(menu, built, next, false);
    };
    test->setRefreshResults([self = QPointer<MenuBarStatusItem>(this), updater]() mutable {
        if (self)
            updater(self->lookup());
    });
    m_measurementRefreshers.append(updater);
}

// The submenu's title marks pending subscription notices. It shows each subscription as a heading,
// an info line and, after a failed update, an error line. Then come up to maxNotices notices, then
// "update all" and "manage".
void MenuBarStatusItem::addSubscriptions(QMenu *menu)
{
    auto *submenu = new QMenu(menu);
    submenu->setObjectName(u"subscriptionsMenu"_s);
    const QList<SubscriptionNotice> &notices = m_core.config().subscriptionNotices();
    addSubmenu(menu, submenu, notices.isEmpty() ? Texts::subscriptions : Texts::subscriptionsUpdated);
    const QList<SubscriptionStatus> &subscriptions = m_core.config().subscriptions();
    const QPalette palette = submenu->palette();
    const DS::Scheme scheme = DS::scheme(menu);
    if (subscriptions.isEmpty())
        addPlain(submenu, Texts::noSubscriptions, false);
    for (const SubscriptionStatus &subscription : subscriptions) {
        // The name is data: a heading as it is.
        auto *heading = sectionTitle(QString(), submenu);
        heading->setText(subscription.group);
        DBusMenuExporter::setItemKind(heading, ItemKind::subscription);
        // When the heading draws through a MenuColumnView, that view also gets the name. Its width
        // is rounded up to whole pixels, for example 123.4 to 124, so the name fits.
        if (auto *view = qobject_cast<MenuColumnView *>(qobject_cast<QWidgetAction *>(heading)->defaultWidget())) {
            MenuColumnView::Content content = view->content();
            content.name = subscription.group;
            view->setContent(content);
            const double width = MenuColumnView::requiredWidth(heading, subscription.group, std::nullopt, false, std::nullopt);
            view->setRowSize(QSize(int(std::ceil(width)), MenuRows::rowHeight));
        }
        readableInfo(submenu, subscriptionInfo(subscription), MenuPalette::label(palette));
        // The error line uses the attention colour and the explained headline of the last error,
        // after the fixed prefix.
        if (subscription.lastError)
            readableInfo(submenu, Texts::lastUpdateFailed + FriendlyError::explain(*subscription.lastError).headline,
                MenuPalette::color(MenuPalette::Role::attention, scheme));
    }
    // At most maxNotices notices are listed, each disabled, as "「source」summary".
    for (qsizetype i = 0; i < notices.size() && i < maxNotices; ++i)
        addPlain(submenu, u"「"_s + notices.at(i).source + u"」"_s + notices.at(i).summary(), false);
    submenu->addSeparator();
    // While an update runs, the item reads "正在更新…" and is disabled. It is also disabled when there
    // is nothing to update.
    const bool updating = m_core.config().updatingSubscriptions();
    MenuBarAction *update = addAction(
        submenu, updating ? Texts::updating : Texts::updateAll, QString(),
        [self = QPointer<MenuBarStatusItem>(this)] {
            if (!self)
                return;
            // The lambda is invoked at once and receives its values as parameters, so they live in
            // the coroutine frame after the click handler returns. Core is held by QPointer
            // because it is checked after the await.
            [](QPointer<MenuBarStatusItem> item, SubscriptionCommands *subscriptions, QPointer<Core> core) -> QCoro::Task<> {
                std::optional<QString> message;
                try {
                    // If the update throws, the coroutine ends with no banner change.
                    message = co_await subscriptions->updateSubscriptions();
                } catch (...) {
                    co_return;
                }
                if (!core)
                    co_return;
                if (message)
                    core->setLastActionError(Texts::subscriptionsNotUpdated + *message);
                else
                    clearOwnBanner(*core, Texts::subscriptionsNotUpdated); // the sources answer again
                Q_UNUSED(item);
            }(self, &self->m_services.actions->commands().subscriptions, QPointer<Core>(&self->m_core));
        },
        !subscriptions.isEmpty() && !updating);
    update->setIcon(symbolIcon(u"arrow.triangle.2.circlepath"_s, MenuPalette::label(palette)));
    MenuBarAction *manage = addAction(submenu, Texts::manageSubscriptions, QString(), [this] { m_showWindow(Pane::subscriptions); });
    manage->setIcon(symbolIcon(u"link"_s, MenuPalette::label(palette)));
}

// An injected icon provider wins. Otherwise the name from AppNames is tried: as a file for an
// absolute path, else as a theme icon. AppNames' fallback name, or an icon that fails to load,
// gives the gear symbol in the menu's label colour.
QIcon MenuBarStatusItem::processIcon(const QString &process) const
{
    if (m_services.processIcon)
        return m_services.processIcon(process);
    QIcon icon;
    const QString name = AppNames::shared().icon(process);
    if (name != AppNames::fallbackIcon)
        icon = QDir::isAbsolutePath(name) ? QIcon(name) : QIcon::fromTheme(name);
    if (icon.isNull())
        icon = symbolIcon(u"gearshape"_s, MenuPalette::label(m_menu.palette()));
    return icon;
}

QList<std::pair<QString, double>> MenuBarStatusItem::busiestProcesses() const
{
    // The busiest processes are capped at maxProcesses, computed from core's live active
    // connections.
    return StatusMenuParts::busiestProcesses(m_core.live().activeConnections(), maxProcesses);
}

// With no busy process there is a single disabled line: "暂无活动连接" while running, "—" otherwise.
// Each process row opens the requests pane and shows its summed rate as a speed.
void MenuBarStatusItem::addProcesses(QMenu *menu, QList<MenuRows::RightColumn> &rows)
{
    const QList<std::pair<QString, double>> processes = busiestProcesses();
    if (processes.isEmpty()) {
        addPlain(menu,
            m_snapshot.state.kind() == CoreState::Kind::running ? Texts::noConnections : Texts::notRunning, false);
        return;
    }
    const QColor secondary = MenuPalette::secondaryLabel(menu->palette());
    for (const auto &[name, rate] : processes) {
        // The bucket for connections without a process keeps its fixed name. Real process names go
        // through AppNames' display name.
        const QString shown = name == Texts::otherProcess ? name : AppNames::shared().display(name);
        MenuBarAction *action = addAction(menu, shown, QString(), [this] { m_showWindow(Pane::requests); });
        DBusMenuExporter::setItemKind(action, ItemKind::process);
        action->setIcon(processIcon(name));
        rows.append({ action, shown, menuBarSpeed(rate), secondary, false, std::nullopt, MenuRows::rowHeight });
    }
}

std::optional<QString> MenuBarStatusItem::terminalProxyCommand() const
{
    return StatusMenuParts::terminalProxyCommand(m_core.config().summary());
}

void MenuBarStatusItem::copyTerminalCommand()
{
    // Nothing is copied when the profile has no listeners.
    if (const std::optional<QString> command = terminalProxyCommand())
        m_services.clipboard->setText(*command);
}

// Has three sections: pane shortcuts, the menu bar display submenu and maintenance items
// (diagnostics export, update).
void MenuBarStatusItem::addFeatures(QMenu *menu)
{
    auto *submenu = new QMenu(menu);
    submenu->setObjectName(u"featuresMenu"_s);
    addSubmenu(menu, submenu, Texts::features);
    const QColor ink = MenuPalette::label(submenu->palette());
    // Each item here gets a symbol drawn in the submenu's label colour. The helper captures by
    // reference and is used only within this function.
    const auto add = [&](const QString &title, const QString &symbol, std::function<void()> handler, bool enabled = true) {
        MenuBarAction *action = addAction(submenu, title, QString(), std::move(handler), enabled);
        action->setIcon(symbolIcon(symbol, ink));
        return action;
    };
    sectionTitle(Texts::quickAccess, submenu);
    // Each entry becomes an item that opens its pane in the main window.
    const struct {
        QString title;
        QString symbol;
        Pane pane;
    } pages[] = {
        { Texts::viewRequests, u"arrow.up.arrow.down.circle"_s, Pane::requests },
        { Texts::editGroups, u"square.stack.3d.up"_s, Pane::policy },
        { Texts::nodes, u"globe.asia.australia"_s, Pane::nodes },
        { Texts::rules, u"list.bullet.rectangle"_s, Pane::rule },
        { Texts::logs, u"doc.text"_s, Pane::logs },
        { Texts::dnsCache, u"network"_s, Pane::dns },
        { Texts::editProfile, u"curlybraces.square"_s, Pane::profile },
    };
    for (const auto &page : pages)
        add(page.title, page.symbol, [this, pane = page.pane] { m_showWindow(pane); });
    submenu->addSeparator();

    sectionTitle(Texts::displaySettings, submenu);
    auto *display = new QMenu(submenu);
    display->setObjectName(u"displayMenu"_s);
    QAction *displayItem = addSubmenu(submenu, display, Texts::menuBarDisplay);
    displayItem->setIcon(symbolIcon(u"menubar.rectangle"_s, ink));
    const struct {
        MenuBarDisplayMode mode;
        QString title;
    } modes[] = {
        { MenuBarDisplayMode::iconAndSpeed, Texts::iconAndSpeed },
        { MenuBarDisplayMode::iconOnly, Texts::iconOnly },
        { MenuBarDisplayMode::speedOnly, Texts::speedOnly },
    };
    for (const auto &mode : modes) {
        // The defaults object is captured by pointer when the menu is built, so the mode is stored
        // even after the item is gone. Refreshing needs the item.
        MenuBarAction *action = addAction(display, mode.title, QString(),
            [self = QPointer<MenuBarStatusItem>(this), defaults = &m_core.defaults(), mode = mode.mode] {
                // The setting is written whatever happened to the item.
                defaults->setString(MenuBarDisplayModes::storageKey, MenuBarDisplayModes::toString(mode));
                if (self)
                    self->refreshSettings();
            });
        action->setCheckable(true);
        action->setChecked(mode.mode == m_snapshot.displayMode);
        // Speeds alone only where the host draws text beside the icon; elsewhere the default
        // keeps them in the tooltip, so it stays a choice.
        action->setEnabled(mode.mode != MenuBarDisplayMode::speedOnly || m_tray->showsLabel());
    }
    display->addSeparator();
    MenuBarAction *showMode = addAction(display, Texts::showOutboundMode, QString(),
        [self = QPointer<MenuBarStatusItem>(this), shown = m_snapshot.showOutboundMode] {
            if (!self)
                return;
            self->m_core.defaults().setBool(MenuBarState::showOutboundModeKey, !shown);
            self->refreshSettings();
        });
    showMode->setCheckable(true);
    showMode->setChecked(m_snapshot.showOutboundMode);
    submenu->addSeparator();

    sectionTitle(Texts::maintenance, submenu);
    // Enabled only with a diagnostics service and while no export runs.
    add(Texts::exportDiagnostics, u"stethoscope"_s, [this] { exportDiagnostics(); },
        m_services.diagnostics && !m_snapshot.isExporting);
    // With an update available, one item offers it. Otherwise "check for updates" appears, enabled
    // only when an updater exists and can check.
    const std::optional<QString> version = m_services.updater ? m_services.updater->availableVersion() : std::nullopt;
    if (version) {
        QString title = Localization::translate(Texts::updateTo);
        // The translated title has its "%@" placeholder replaced by the available version.
        title.replace(u"%@"_s, *version);
        MenuBarAction *action = add(title, u"arrow.down.circle.fill"_s, [this] {
            if (m_services.updater)
                m_services.updater->showAvailable();
        });
        action->setText(Localization::translate(title));
    } else {
        add(Texts::checkForUpdates, u"arrow.down.circle"_s, [this] { checkForUpdates(); },
            m_services.updater && m_services.updater->canCheck());
    }
}

// Does nothing without a diagnostics service. A previous diagnostics failure banner is cleared
// before the new export starts.
void MenuBarStatusItem::exportDiagnostics()
{
    if (!m_services.diagnostics)
        return;
    if (failureFor(m_core, DiagnosticsTexts::failurePrefix))
        m_core.setLastActionError(std::nullopt);
    [](QPointer<MenuBarStatusItem> self, QPointer<DiagnosticsExporter> exporter, QPointer<Core> core) -> QCoro::Task<> {
        // The API client is passed only while core runs, otherwise nullopt. Exporter and core are
        // rechecked after the await, since either may be gone by then.
        const bool running = core->state().kind() == CoreState::Kind::running;
        const std::optional<APIClient> api = running ? core->api() : std::nullopt;
        co_await exporter->exportArchive(api, core->coreBinary(), core->config().configPath());
        if (!exporter || !core)
            co_return;
        const DiagnosticsExportState state = exporter->state();
        // Only a failed export leaves a trace: a banner with the diagnostics prefix, and the
        // overview pane if the item still exists.
        if (state.kind == DiagnosticsExportState::Kind::failed) {
            core->setLastActionError(DiagnosticsTexts::failurePrefix + state.value);
            if (self)
                self->m_showWindow(Pane::overview);
        }
    }(this, m_services.diagnostics, &m_core);
}

void MenuBarStatusItem::checkForUpdates()
{
    // Shows a found update again when it waits for the user, else asks for a check.
    if (m_services.updater)
        m_services.updater->check();
}

// The submenu is disabled when there are no profiles. Each profile is checkable, with the current
// one checked.
void MenuBarStatusItem::addProfiles(QMenu *menu)
{
    auto *submenu = new QMenu(menu);
    submenu->setObjectName(u"profilesMenu"_s);
    const QStringList &names = m_core.config().profileNames();
    addSubmenu(menu, submenu, Texts::switchProfile, !names.isEmpty());
    for (const QString &name : names) {
        // Profile names are data: shown as they are.
        auto *action = new MenuBarAction(name, QString(), [this, name] { switchProfile(name); }, submenu);
        DBusMenuExporter::setItemKind(action, ItemKind::profile);
        action->setCheckable(true);
        action->setChecked(name == m_snapshot.profileName);
        submenu->addAction(action);
    }
}

void MenuBarStatusItem::switchProfile(const QString &name)
{
    // Every failure becomes a ServiceError. APIError keeps its message, and anything else becomes
    // "未知错误". Success clears only a "配置没有切换" banner.
    [](ProfileCommands *profiles, QPointer<Core> core, QString name) -> QCoro::Task<> {
        std::optional<ServiceError> failure;
        try {
            co_await profiles->switchProfile(name);
        } catch (const ServiceError &error) {
            failure = error;
        } catch (const APIError &error) {
            failure = ServiceError { error.message };
        } catch (...) {
            failure = ServiceError { QStringLiteral("未知错误") };
        }
        if (!core)
            co_return;
        if (!failure) {
            clearOwnBanner(*core, Texts::profileNotSwitched); // a later switch succeeded
            co_return;
        }
        const std::shared_ptr<HelperPrompt> prompt = core->services().helperPrompt;
        // The retry captures the commands pointer and the name. Its own coroutine swallows every
        // exception, so a failed retry sets no banner.
        const auto retry = [profiles, name] {
            [](ProfileCommands *profiles, QString name) -> QCoro::Task<> {
                try {
                    co_await profiles->switchProfile(name);
                } catch (...) {
                }
            }(profiles, name);
        };
        // When the helper prompt takes the failure, it shows no banner. Otherwise the banner holds
        // the fixed prefix followed by the failure message.
        if (prompt && prompt->handle(*failure, retry))
            co_return;
        core->setLastActionError(Texts::profileNotSwitched + failure->message);
    }(&m_services.actions->commands().profiles, &m_core, name);
}
