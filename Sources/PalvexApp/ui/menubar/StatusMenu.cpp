// The status menu's main list, rebuilt from one snapshot each time it is about to show.
#include "ui/menubar/MenuBarStatusItem.h"

#include "ui/context/UiContext.h"
#include "ui/menubar/MenuBarAction.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/MenuPalette.h"
#include "ui/menubar/StatusMenuParts.h"

#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "engine/TakeoverOperations.h"
#include "shell/DiagnosticsExporter.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QPainter>
#include <QWidgetAction>

using namespace Qt::StringLiterals;
using namespace StatusMenuParts;
namespace Texts = StatusMenuTexts;

namespace {

// An information line: its text in a colour of its own, not greyed out; a click only closes the
// menu.
class InfoLineView : public QWidget {
public:
    InfoLineView(QString text, QColor color, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_text(std::move(text))
        , m_color(std::move(color))
    {
        // The size is fixed at construction from the text's advance in the name font plus both
        // insets, rounded up, at one standard row height.
        const QFontMetricsF metrics(MenuColumnView::nameFont());
        setFixedSize(int(std::ceil(MenuColumnView::leftInset + metrics.horizontalAdvance(m_text) + MenuColumnView::rightInset)),
            MenuRows::rowHeight);
    }

protected:
    // Draws the text in the stored colour, left-aligned and vertically centred from the left
    // inset, without regard to the action's enabled state.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(MenuColumnView::nameFont());
        p.setPen(m_color);
        p.drawText(QRectF(MenuColumnView::leftInset, 0, width() - MenuColumnView::leftInset, height()),
            Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        // Walks the whole parent chain and closes each QMenu on it, so a line inside a submenu
        // also closes the menus above it.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *menu = qobject_cast<QMenu *>(w))
                menu->close();
    }

private:
    QString m_text;
    QColor m_color;
};

} // namespace

// Adds a disabled row that shows the title dimmed in the secondary label colour, sized first to
// its own required width. Because it is disabled and carries a MenuColumnView, alignRightColumn
// later picks it up as an information line and resizes it to the common width.
QAction *MenuBarStatusItem::sectionTitle(const QString &title, QMenu *menu)
{
    const QString shown = Localization::translate(title);
    auto *action = new QWidgetAction(menu);
    action->setText(shown);
    action->setEnabled(false);
    const MenuColumnView::Content content { title, std::nullopt, MenuPalette::secondaryLabel(menu->palette()), false,
        std::nullopt, true };
    const double width = MenuColumnView::requiredWidth(action, title, std::nullopt, false, std::nullopt);
    action->setDefaultWidget(new MenuColumnView(action, content, QSize(int(std::ceil(width)), MenuRows::rowHeight)));
    action->setProperty("accessibleName", shown);
    menu->addAction(action);
    return action;
}

// The action stays enabled and its widget is not a MenuColumnView, so alignRightColumn adds no row
// for it. The line keeps its own colour and width, and only widens the column if it is wider.
QAction *MenuBarStatusItem::readableInfo(QMenu *menu, const QString &text, const QColor &color)
{
    const QString shown = Localization::translate(text);
    auto *action = new QWidgetAction(menu);
    action->setText(shown);
    action->setDefaultWidget(new InfoLineView(shown, color));
    menu->addAction(action);
    return action;
}

void MenuBarStatusItem::menuNeedsUpdate(QMenu *menu)
{
    // A menu on screen keeps its items; only the updaters change its rows.
    if (!menu || (m_menuIsTracking && menu->isVisible()))
        return;
    m_services.latency->scheduleAutomaticTests(false);
    build(menu);
}

void MenuBarStatusItem::build(QMenu *menu)
{
    // The refreshers point at the previous items, so they are dropped before those items go; build
    // refills the list at its end.
    m_measurementRefreshers.clear();
    m_menuModel.refresh();
    // One snapshot feeds every section, so all rows describe the same moment; only the main menu's
    // snapshot is also kept as the exported state.
    m_snapshot = MenuBarState::make(m_core, diagnosticsExporting());
    if (menu == &m_menu)
        m_exportedState = m_snapshot;
    const MenuBarState &s = m_snapshot;
    const PolicyLatencyLookup latencies = lookup();

    // Old items may be running one of their own slots: they go once control returns.
    const QList<QAction *> old = menu->actions();
    // Each action leaves the menu at once but is deleted later. Only actions and submenus whose
    // parent is this menu are deleted; others are just detached.
    for (QAction *action : old) {
        menu->removeAction(action);
        if (QMenu *submenu = action->menu(); submenu && submenu->parent() == menu)
            submenu->deleteLater();
        if (action->parent() == menu)
            action->deleteLater();
    }
    // Resets the minimum width so that a shorter new list can make the menu narrower, since
    // alignRightColumn only ever raises it.
    menu->setMinimumWidth(menuMinimumWidth);

    QList<MenuRows::RightColumn> modeRows;
    QList<MenuRows::RightColumn> policyRows;
    QList<MenuRows::RightColumn> processRows;

    addAction(menu, Texts::showMainWindow, u"m"_s, [this] { m_showWindow(std::nullopt); });
    addAction(menu, Texts::openDashboard, u"d"_s, [this] { m_showDashboard(); });
    menu->addSeparator();
    addModeSubmenu(menu, modeRows);
    menu->addSeparator();
    // Policy rows appear only in rule or global mode; in direct mode nothing stands between the
    // two separators.
    if (s.mode == OutboundMode::rule)
        addPolicyGroups(menu, policyRows, latencies);
    else if (s.mode == OutboundMode::global)
        addGlobalExit(menu, policyRows, latencies);
    menu->addSeparator();
    addSubscriptions(menu);
    menu->addSeparator();

    const DS::Scheme scheme = DS::scheme(menu);
    const QPalette palette = menu->palette();
    // What an ended run measured is no state of the network now: "—", and nothing to test, as
    // the groups of an ended run.
    const bool running = s.state.kind() == CoreState::Kind::running;
    // Network latency is read only while running; otherwise the row shows the not-running text in
    // the secondary colour, and the item is disabled.
    const std::optional<int> network = running ? m_core.routing().networkLatency() : std::nullopt;
    // Clicking tests all nodes; the item is enabled only while running and node tests are
    // possible.
    QAction *quality = addAction(menu, Texts::networkQuality, QString(), [this] { m_services.latency->testAll(); },
        running && m_core.latency().canTestNodes());
    const LatencyPresentation networkShown = running
        ? present(network, false, scheme, palette)
        : LatencyPresentation { Texts::notRunning, MenuPalette::secondaryLabel(palette) };
    // The quality row is kept aside so it can be placed between the policy rows and the process
    // rows below.
    const MenuRows::RightColumn qualityRow { quality, Texts::networkQuality, networkShown.detail, networkShown.color, false, std::nullopt, MenuRows::rowHeight };
    menu->addSeparator();
    sectionTitle(Texts::processesHeading, menu);
    addProcesses(menu, processRows);
    menu->addSeparator();

    // The toggles turn from what is true when they are clicked: an exported menu the host drew
    // earlier may show an older state.
    QAction *proxy = addAction(
        menu, Texts::systemProxy, u"s"_s,
        [this] {
            // Inverts the state shown by the takeover at click time, not s.systemProxyOn captured
            // at build time.
            const bool on = m_core.takeoverOperations().displayedSystemProxyOn();
            m_services.actions->commands().takeover.setSystemProxy(!on);
        },
        s.canSetSystemProxy);
    proxy->setCheckable(true);
    proxy->setChecked(s.systemProxyOn);
    QAction *enhanced = addAction(
        menu, Texts::enhancedMode, u"e"_s,
        [this] {
            const TakeoverOperations &takeover = m_core.takeoverOperations();
            // Turning the mode off asks for whatever mode the takeover gives as its return target;
            // turning it on always asks for enhanced.
            const TakeoverMode target
                = takeover.displayedEnhancedModeOn() ? takeover.enhancedModeReturnTarget() : TakeoverMode::enhanced;
            m_services.actions->commands().takeover.requestTakeover(target, TakeoverControl::enhancedMode, false);
        },
        s.canSetSystemProxy);
    enhanced->setCheckable(true);
    enhanced->setChecked(s.enhancedMode);
    // The command points a terminal at the listeners: only while a core listens on them.
    addAction(menu, Texts::copyTerminalCommand, u"c"_s, [this] { copyTerminalCommand(); },
        running && terminalProxyCommand().has_value());
    menu->addSeparator();
    addFeatures(menu);
    menu->addSeparator();
    addProfiles(menu);
    // Reload is offered only while running and while no reload is in progress.
    addAction(
        menu, Texts::reload, u"r"_s, [this] { m_services.actions->commands().profiles.reload(); },
        s.state.kind() == CoreState::Kind::running && !s.reloading);
    menu->addSeparator();
    // Without a quit hook, quitting is queued on the application, so it runs only after control
    // returns to the event loop.
    addAction(menu, Texts::quit, u"q"_s, [this] {
        if (m_services.quit)
            m_services.quit();
        else
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });

    QList<MenuRows::RightColumn> rows = modeRows + policyRows;
    rows << qualityRow;
    rows += processRows;
    // This is the quality row's index in rows, after all mode and policy rows; e.g. one mode row
    // and four policy rows put it at 5.
    const qsizetype qualityIndex = modeRows.size() + policyRows.size();

    // The main menu's updater: the network-quality row follows the current policy's latency.
    m_measurementRefreshers.append([self = QPointer<MenuBarStatusItem>(this), menu = QPointer<QMenu>(menu),
                                       item = QPointer<QAction>(quality), rows, qualityIndex,
                                       remembered = network](const PolicyLatencyLookup &fresh) mutable {
        // Does nothing once the status item, the menu or the action is gone, or once the core is
        // no longer running, so an ended run keeps its not-running text.
        if (!self || !menu || !item || self->m_core.state().kind() != CoreState::Kind::running)
            return;
        const std::optional<int> latency = fresh.latency(self->m_core.routing().currentPolicyReference());
        // remembered starts at the latency shown at build time and is mutable, so only a change
        // causes a realignment; e.g. 120 followed by 120 does nothing.
        if (latency == remembered)
            return;
        remembered = latency;
        const LatencyPresentation shown = present(latency, false, DS::scheme(menu), menu->palette());
        // Works on a copy of the captured rows with only the quality entry replaced, so the other
        // rows keep their build-time content while the column is realigned.
        QList<MenuRows::RightColumn> copy = rows;
        copy[qualityIndex] = { item, Texts::networkQuality, shown.detail, shown.color, false, std::nullopt, MenuRows::rowHeight };
        MenuRows::alignRightColumn(menu, copy);
    });
    // This is the main list's first alignment; the mode submenu was already aligned when it was
    // built.
    MenuRows::alignRightColumn(menu, rows);
}

void MenuBarStatusItem::addModeSubmenu(QMenu *menu, QList<MenuRows::RightColumn> &rows)
{
    const MenuBarState &s = m_snapshot;
    auto *submenu = new QMenu(menu);
    submenu->setObjectName(u"outboundModeMenu"_s);
    // The submenu is attached even when routing cannot change, and the item is then disabled.
    QAction *item = addSubmenu(menu, submenu, Texts::outboundMode, m_core.routing().canChangeRouting());
    // Any mode other than direct or global gets the rule badge.
    const auto badgeOf = [](OutboundMode mode) {
        return mode == OutboundMode::direct ? MenuModeBadge::direct
            : mode == OutboundMode::global  ? MenuModeBadge::global
                                            : MenuModeBadge::rule;
    };
    const QColor secondary = MenuPalette::secondaryLabel(menu->palette());
    // The parent row shows the current mode's letter as its detail, together with its badge.
    rows.append({ item, Texts::outboundMode, MenuModeBadges::letter(badgeOf(s.mode)), secondary, false, badgeOf(s.mode), MenuRows::rowHeight });

    struct ModeItem {
        OutboundMode mode;
        QString title;
        QString symbol;
    };
    const ModeItem modes[] = {
        { OutboundMode::direct, Texts::direct, u"arrow.left.and.right"_s },
        { OutboundMode::global, Texts::global, u"globe"_s },
        { OutboundMode::rule, Texts::rule, u"arrow.triangle.branch"_s },
    };
    QList<MenuRows::RightColumn> modeRows;
    for (const ModeItem &mode : modes) {
        const QString text = OutboundModes::toString(mode.mode);
        // The mode's string form is captured by value, so the handler needs nothing from the
        // snapshot when clicked.
        MenuBarAction *action = addAction(submenu, mode.title, QString(), [this, text] { m_services.routing->changeMode(text); });
        action->setCheckable(true);
        action->setChecked(mode.mode == s.mode);
        action->setIcon(symbolIcon(mode.symbol, MenuPalette::label(menu->palette())));
        const MenuModeBadge badge = badgeOf(mode.mode);
        modeRows.append({ action, mode.title, MenuModeBadges::letter(badge), secondary, false, badge, MenuRows::rowHeight });
    }
    // Aligned on its own, because each menu has its own column width.
    MenuRows::alignRightColumn(submenu, modeRows);
}
