// Right-click menus of list rows. A menu is built at the moment it opens, from copies of the
// row's values, so its enabled states are those of that moment and it never points into a model
// that changed meanwhile.
#pragma once

#include <QMenu>

#include <functional>
#include <memory>

class QAbstractItemView;
class QModelIndex;

namespace RowContextMenu {

// The one way rows fill such a menu: every entry is a title, translated when it is added, and a
// closure the menu owns.
class Menu : public QMenu {
    Q_OBJECT
public:
    explicit Menu(QWidget *parent = nullptr);

    // Appends an entry owned by the menu; its closure runs when the entry is chosen.
    QAction *addAction(const QString &title, bool enabled, std::function<void()> perform);
};

// Builds the menu of the row under the pointer (a valid index of the view's model), or none.
// The builder reads the row's values and copies them into the menu's closures; it never keeps
// the index.
using MakeMenu = std::function<std::unique_ptr<QMenu>(const QModelIndex &row)>;

// Filters the presses on the view's viewport: a right press, or a left press with Ctrl held,
// opens a newly built menu for the row under the pointer (popup(), deleted when it closes) and
// goes no further, so a right-click never selects a row and Ctrl+click never deselects one.
// Plain clicks, moves and wheel events reach the view as before. The context-menu key opens the
// menu of the current row.
void install(QAbstractItemView *view, MakeMenu makeMenu);

// Which presses open the menu: `rightAndControl` as above; `rightOnly` leaves Ctrl+click to the
// view (a table whose Ctrl+click toggles a row of its own selection).
enum class Presses { rightAndControl, rightOnly };
void install(QAbstractItemView *view, MakeMenu makeMenu, Presses presses);

} // namespace RowContextMenu
