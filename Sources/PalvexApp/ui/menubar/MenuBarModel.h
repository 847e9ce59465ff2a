// The tray menu's snapshot of Core, published only when it differs, and frozen while any menu of
// the application is shown: a menu being looked at does not change under the pointer. Every end
// of a menu queues one refresh that catches up.
#pragma once

#include "ui/menubar/MenuBarState.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class Core;
class CoreWatch;
class QMenu;

class MenuBarModel : public QObject {
    Q_OBJECT
public:
    // `isExporting`: whether a diagnostics export runs (none: never).
    explicit MenuBarModel(Core &core, std::function<bool()> isExporting = {}, QObject *parent = nullptr);
    ~MenuBarModel() override;

    const MenuBarState &value() const { return m_value; }
    // Takes a snapshot and publishes it when it differs; nothing while a menu is shown.
    void refresh();
    bool frozen() const { return !m_shownMenus.isEmpty(); }

    // The tray's root menu. Its aboutToShow starts a new tracking: an exported menu whose host
    // never said it closed leaves nothing frozen.
    void trackRootMenu(QMenu *menu);
    // Another menu whose aboutToShow and aboutToHide count (submenus, exported menus).
    void trackMenu(QMenu *menu);

    // The changes of Core and the settings that a snapshot reads, merged per burst.
    CoreWatch &watch() const { return *m_watch; }

Q_SIGNALS:
    void valueChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void menuShown(QMenu *menu);
    void menuHidden(QMenu *menu);

    Core &m_core;
    std::function<bool()> m_isExporting;
    CoreWatch *m_watch = nullptr;
    MenuBarState m_value;
    QSet<const QMenu *> m_shownMenus;
};
