/*
 * A status item built directly on QSystemTrayIcon. The constructor fills the menu with
 * show-window, dashboard and quit actions, lets the model track that menu, and gives it to the
 * icon. It also ties the tooltip to the model's value, so showValue runs once at start and again
 * on each valueChanged. setVisible stores the request and shows the icon only where Qt reports a
 * tray.
 */
#include "ui/menubar/TrayStatusItem.h"

#include "ui/app/AppTexts.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

TrayStatusItem::TrayStatusItem(Core &core, ApplicationDelegate::ShowDashboard showDashboard,
    ApplicationDelegate::ShowWindow showWindow, const QIcon &icon, QObject *parent)
    : QObject(parent)
    , m_showDashboard(std::move(showDashboard))
    , m_showWindow(std::move(showWindow))
    , m_model(core)
{
    m_model.trackRootMenu(&m_menu);
    m_menu.setObjectName(u"statusMenu"_s);
    m_menu.addAction(Localization::translate(AppTexts::showMainWindow), this, [this] { m_showWindow(std::nullopt); });
    m_menu.addAction(Localization::translateKey(AppTexts::openDashboard), this, [this] { m_showDashboard(); });
    m_menu.addSeparator();
    // Queued, so quitting runs after the menu's action handling has returned rather than inside
    // it.
    m_menu.addAction(Localization::translate(AppTexts::quit), qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    m_icon.setIcon(icon);
    // Sets the initial tooltip, since valueChanged only reports later changes.
    showValue();
    connect(&m_model, &MenuBarModel::valueChanged, this, &TrayStatusItem::showValue);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_showWindow(std::nullopt);
    });
}

TrayStatusItem::~TrayStatusItem()
{
    m_icon.hide();
}

void TrayStatusItem::showValue()
{
    // The profile's name is data: shown as it is.
    const QString profile = m_model.value().profileName;
    // E.g. profile "Home" gives "Palvex · Home"; an empty profile name gives just "Palvex".
    m_icon.setToolTip(profile.isEmpty() ? u"Palvex"_s : u"Palvex · "_s + profile);
}

void TrayStatusItem::setVisible(bool visible)
{
    // m_visible keeps the request even when no tray lets the icon show, so isVisible reports what
    // was asked.
    m_visible = visible;
    // Without a tray there is nothing to show; the taskbar entry stays on instead.
    m_icon.setVisible(visible && QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayStatusItem::inspectMenu()
{
    // Deferred to the event loop, so the active window is looked up after pending events have been
    // handled.
    QTimer::singleShot(0, this, [this] {
        QWidget *window = QApplication::activeWindow();
        // With no active window, nothing pops up.
        if (!window)
            return;
        // 20 from the right edge, 30 from the top.
        m_menu.popup(window->mapToGlobal(QPoint(window->width() - 20, 30)));
    });
}
