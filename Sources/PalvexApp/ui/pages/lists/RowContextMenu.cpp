/*
 * Lets a list or table open a per-row popup menu without the press also reaching the view. It
 * installs an event filter on an item view and on its viewport. A right press, or a Ctrl+left
 * press when `rightAndControl` is chosen, opens a freshly built menu for the row under the
 * pointer. That press, its matching release and the mouse-reason context-menu event are all
 * swallowed, so the view never sees half a click. On the view itself, the context-menu key opens
 * the menu of the current row. The filter is a child of the view and lives as long as it does, so
 * install() only has to create it.
 */
#include "RowContextMenu.h"

#include "Platform/Localization.h"

#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPointer>

namespace RowContextMenu {

Menu::Menu(QWidget *parent) : QMenu(parent) { }

QAction *Menu::addAction(const QString &title, bool enabled, std::function<void()> perform)
{
    // The action's parent is the menu, so the menu's deletion takes its actions and their closures
    // with it.
    auto *action = new QAction(Localization::translate(title), this);
    action->setEnabled(enabled);
    // The closure is moved into the lambda; an empty std::function makes the entry do nothing when
    // triggered.
    connect(action, &QAction::triggered, this, [perform = std::move(perform)] {
        if (perform)
            perform();
    });
    // Qualified because Menu::addAction hides the base overloads, so an unqualified call would not
    // find the one taking a QAction.
    QWidget::addAction(action);
    return action;
}

namespace {

class Filter final : public QObject {
public:
    Filter(QAbstractItemView *view, MakeMenu makeMenu, Presses presses)
        : QObject(view), m_view(view), m_makeMenu(std::move(makeMenu)), m_presses(presses)
    {
        // Mouse presses arrive at the viewport, while keyboard context-menu events arrive at the
        // view, so both are watched.
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view->viewport())
            return viewportEvent(event);
        if (watched == m_view && event->type() == QEvent::ContextMenu) {
            auto *e = static_cast<QContextMenuEvent *>(event);
            // A mouse-reason context menu on the view itself passes through untouched; only the
            // keyboard one is handled here.
            if (e->reason() != QContextMenuEvent::Keyboard)
                return false;
            const QModelIndex current = m_view->currentIndex();
            if (!current.isValid())
                return false;
            const QRect row = m_view->visualRect(current);
            // When the current row has no valid visual rect, QPoint() maps to the viewport's
            // top-left corner.
            open(current, m_view->viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint()));
            return true;
        }
        return false;
    }

private:
    bool claims(const QMouseEvent *e) const
    {
        return e->button() == Qt::RightButton
            || (m_presses == Presses::rightAndControl && e->button() == Qt::LeftButton
                && e->modifiers().testFlag(Qt::ControlModifier));
    }

    bool viewportEvent(QEvent *event)
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // A quick second click arrives as a double-click, which the view treats as a press.
            auto *e = static_cast<QMouseEvent *>(event);
            if (!claims(e)) {
                // A new gesture of this button: an earlier claimed press may have lost its
                // release to the open menu.
                m_claimed &= ~Qt::MouseButtons(e->button());
                // Unclaimed presses, such as a plain left click, reach the view as usual.
                return false;
            }
            // Recorded so that the matching release is swallowed too, even when it comes after the
            // menu closes.
            m_claimed |= e->button();
            const QPoint at = e->position().toPoint();
            const QModelIndex row = m_view->indexAt(at);
            // A claimed press over empty space opens nothing, but it is still swallowed.
            if (row.isValid())
                open(row, m_view->viewport()->mapToGlobal(at));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            // The release of a claimed press would finish a click the view never saw begin.
            auto *e = static_cast<QMouseEvent *>(event);
            if (!m_claimed.testFlag(e->button()))
                return false;
            m_claimed &= ~Qt::MouseButtons(e->button());
            return true;
        }
        case QEvent::ContextMenu:
            // The press already opened the menu.
            return static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Mouse;
        default:
            return false;
        }
    }

    void open(const QModelIndex &row, QPoint globalPosition)
    {
        if (!m_makeMenu)
            return;
        // The builder may return null for a row that has no menu, and then nothing opens.
        std::unique_ptr<QMenu> menu = m_makeMenu(row);
        if (!menu)
            return;
        // Parented to the view, so that it goes with the view; still a popup window of its own.
        if (!menu->parent())
            menu->setParent(m_view, menu->windowFlags());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // popup() returns at once; ownership moves to Qt, which deletes the menu through
        // WA_DeleteOnClose.
        menu.release()->popup(globalPosition);
    }

    QPointer<QAbstractItemView> m_view;
    MakeMenu m_makeMenu;
    Presses m_presses;
    // Buttons whose press was claimed and whose release has not been seen yet; starts empty.
    Qt::MouseButtons m_claimed;
};

} // namespace

void install(QAbstractItemView *view, MakeMenu makeMenu)
{
    install(view, std::move(makeMenu), Presses::rightAndControl);
}

void install(QAbstractItemView *view, MakeMenu makeMenu, Presses presses)
{
    // No pointer is kept here; the filter is owned by the view.
    new Filter(view, std::move(makeMenu), presses);
}

} // namespace RowContextMenu
