/*
 * Builds the shared right-hand column of one menu. It first adds rows for the shortcut items,
 * submenus and disabled information lines that the caller did not pass, and clips every name and
 * detail. It then measures all items to one common width and raises the menu's minimum width to
 * it. Finally it writes plain text, tooltips and optional latency dots onto the actions, and
 * creates or updates a MenuColumnView for each widget action. Calling it again on the same menu
 * updates the existing views in place rather than adding new ones.
 */
#include "ui/menubar/MenuRows.h"

#include "ui/menubar/MenuBarAction.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/MenuPalette.h"
#include "ui/kit/BoundedElide.h"

#include "Platform/Localization.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QWidgetAction>

#include <cmath>

using namespace Qt::StringLiterals;

namespace MenuRows {

namespace {

MenuColumnView *rowView(QMenu *menu, QAction *action)
{
    // Only a QWidgetAction whose default widget is a MenuColumnView yields a view; a plain action
    // or any other widget gives nullptr, so the caller makes a new view.
    if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
        return qobject_cast<MenuColumnView *>(widgetAction->defaultWidget() ? widgetAction->defaultWidget()
                                                                             : nullptr);
    Q_UNUSED(menu);
    return nullptr;
}

// No widget of its own, or a row view: an information line may be drawn as a row.
bool plainOrRow(QAction *action)
{
    auto *widgetAction = qobject_cast<QWidgetAction *>(action);
    // An action carrying some other widget keeps its own drawing, so it is never turned into an
    // information row.
    return !widgetAction || !widgetAction->defaultWidget() || qobject_cast<MenuColumnView *>(widgetAction->defaultWidget());
}

QIcon dot(const QColor &color)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(1, 1, 10, 10));
    return QIcon(pixmap);
}

// A widget action shows its widget only in containers it is added to afterwards.
void showView(QMenu *menu, QWidgetAction *action, MenuColumnView *view)
{
    action->setDefaultWidget(view);
    const QList<QAction *> actions = menu->actions();
    const qsizetype at = actions.indexOf(action);
    // Remembers the following action so that reinserting puts this one back in its old slot; when
    // it was last, nullptr appends it at the end.
    QAction *before = at + 1 < actions.size() ? actions.at(at + 1) : nullptr;
    menu->removeAction(action);
    menu->insertAction(before, action);
}

} // namespace

QList<RightColumn> alignRightColumn(QMenu *menu, QList<RightColumn> rows)
{
    // Actions the caller already described are skipped below, so none gets two rows.
    QSet<const QAction *> given;
    for (const RightColumn &row : rows)
        given.insert(row.item);
    const QList<QAction *> actions = menu->actions();
    const QPalette &palette = menu->palette();
    for (QAction *action : actions) {
        if (given.contains(action))
            continue;
        auto *barAction = qobject_cast<MenuBarAction *>(action);
        // Because this test comes first, an item with a shortcut takes this branch even if it also
        // opens a submenu; its shortcut becomes a faint detail.
        if (barAction && barAction->shortcutText()) {
            rows.append({ action, barAction->menuTitle(), barAction->shortcutText(), MenuPalette::faint(palette) });
        } else if (action->menu()) {
            rows.append({ action, action->text(), std::nullopt, MenuPalette::secondaryLabel(palette) });
        } else if (!action->isSeparator() && !action->isEnabled() && !barAction && plainOrRow(action)) {
            // An information line.
            rows.append({ action, action->text(), std::nullopt, MenuPalette::secondaryLabel(palette), true });
        }
    }
    // With no rows, no width is measured and the menu's minimum width is left as it was.
    if (rows.isEmpty())
        return rows;
    // Names and details are the user's (a node's name may be megabytes long): a row shows at most
    // shownCharacters of each, cut in the middle, so the menu stays within a screen and is laid
    // out at once.
    for (RightColumn &row : rows) {
        row.name = BoundedElide::clip(row.name, Qt::ElideMiddle, shownCharacters);
        if (row.detail)
            row.detail = BoundedElide::clip(*row.detail, Qt::ElideMiddle, shownCharacters);
    }

    // If any item opens a submenu, every row reserves the arrow's space so the right column lines
    // up across rows.
    bool reservesArrow = false;
    for (const QAction *action : actions)
        reservesArrow = reservesArrow || action->menu();

    QSet<const QAction *> aligned;
    // Starting from the current minimum width means the common width never falls below it.
    double width = menu->minimumWidth();
    for (const RightColumn &row : rows) {
        aligned.insert(row.item);
        width = std::max(width, MenuColumnView::requiredWidth(row.item, row.name, row.detail, reservesArrow, row.badge));
    }
    // Items without a row, other than separators, still widen the column by their text measured as
    // a row and by the current width of any embedded widget.
    for (const QAction *action : actions) {
        if (aligned.contains(action) || action->isSeparator())
            continue;
        width = std::max(width, MenuColumnView::requiredWidth(action, action->text(), std::nullopt, reservesArrow, std::nullopt));
        if (const auto *widgetAction = qobject_cast<const QWidgetAction *>(action); widgetAction && widgetAction->defaultWidget())
            width = std::max(width, double(widgetAction->defaultWidget()->width()));
    }
    // Rounds up, so a measured 180.2 becomes 181 and no text is cut off.
    const int common = int(std::ceil(width));
    menu->setMinimumWidth(common);

    for (const RightColumn &row : rows) {
        QAction *action = row.item;
        // Plain text and a dot for menus exported without their widgets.
        const QString name = Localization::translate(row.name);
        // The plain text is the translated name and detail joined by two spaces; without a detail
        // it is the name alone.
        const QString plain = row.detail ? name + u"  "_s + Localization::translate(*row.detail) : name;
        if (action->text() != plain)
            action->setText(plain);
        // The dot is added only when the detail parses as a latency badge and the row allows it;
        // the property marks the icon for the exported menu.
        if (const auto badge = MenuLatencyBadge::parse(row.detail); badge && row.latencyDot) {
            action->setIcon(dot(MenuPalette::latency(badge->latency, DS::scheme(menu), palette)));
            action->setProperty(MenuColumnView::exportIconProperty, true);
        }
        const MenuColumnView::Content content { row.name, row.detail, row.color, reservesArrow, row.badge, row.dimmed };
        auto *widgetAction = qobject_cast<QWidgetAction *>(action);
        if (!widgetAction)
            continue; // drawn by the menu itself (a submenu item): it still counted for the width
        // An existing view is updated in place, so repeated calls, such as a refresher's, keep the
        // same widget.
        if (auto *view = rowView(menu, action)) {
            view->setContent(content);
            view->setRowSize(QSize(common, row.height));
        } else {
            showView(menu, widgetAction, new MenuColumnView(action, content, QSize(common, row.height)));
        }
        QStringList label { Localization::translate(row.name) };
        if (row.detail)
            label << Localization::translate(*row.detail);
        // The tooltip joins the translated name and detail with a comma, or with a full-width
        // comma when the interface is not English.
        action->setToolTip(label.join(Localization::isEnglish() ? u", "_s : u"，"_s));
    }
    // The returned rows hold the clipped names and details, not the translated ones.
    return rows;
}

} // namespace MenuRows
