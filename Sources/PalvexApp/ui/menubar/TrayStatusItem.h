// The tray entry until the menu-bar menu exists: the application's icon, a click opens the main
// window, a menu of the windows and quit, and the menu's snapshot model behind its tooltip.
#pragma once

#include "shell/ApplicationDelegate.h"
#include "ui/menubar/MenuBarModel.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class TrayStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    TrayStatusItem(Core &core, ApplicationDelegate::ShowDashboard showDashboard, ApplicationDelegate::ShowWindow showWindow,
        const QIcon &icon, QObject *parent = nullptr);
    ~TrayStatusItem() override;

    void setVisible(bool visible) override;
    void inspectMenu() override;

    QMenu *menu() { return &m_menu; }
    bool isVisible() const { return m_visible; }
    const MenuBarModel &model() const { return m_model; }
    QString toolTip() const { return m_icon.toolTip(); }

private:
    void showValue();

    ApplicationDelegate::ShowDashboard m_showDashboard;
    ApplicationDelegate::ShowWindow m_showWindow;
    MenuBarModel m_model;
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    bool m_visible = false;
};
