/*
 * Wraps QSystemTrayIcon but creates it only once a tray host is reported, keeping the icon image,
 * tooltip and menu in members so they can be applied when the icon is finally made. setVisible and
 * host availability changes both end in sync(), which creates the icon on first need and
 * afterwards only toggles its visibility.
 */
#include "ui/menubar/TrayIcon.h"

#include "Platform/TrayHostWatch.h"

#include <QMenu>
#include <QSystemTrayIcon>

SystemTrayIcon::SystemTrayIcon(TrayHostWatch *host, QObject *parent)
    : TrayIcon(parent)
    , m_host(host)
{
    if (m_host) {
        connect(m_host, &TrayHostWatch::availabilityChanged, this, [this](bool available) {
            // A new host knows nothing of the item: register it again.
            if (available && m_icon && m_wanted)
                m_icon->hide();
            sync();
        });
    }
}

SystemTrayIcon::~SystemTrayIcon()
{
    if (m_icon)
        m_icon->hide();
}

bool SystemTrayIcon::isAvailable() const
{
    // Without a watch, Qt's own tray check decides.
    return m_host ? m_host->isAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::setIcon(const QIcon &icon)
{
    // Kept so an icon created later in sync starts with it.
    m_image = icon;
    if (m_icon)
        m_icon->setIcon(icon);
}

void SystemTrayIcon::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_icon)
        m_icon->setToolTip(text);
}

void SystemTrayIcon::setVisible(bool visible)
{
    m_wanted = visible;
    sync();
}

void SystemTrayIcon::setContextMenu(QMenu *menu)
{
    m_menu = menu;
    if (m_icon)
        m_icon->setContextMenu(menu);
}

void SystemTrayIcon::sync()
{
    // Without a host there is nothing to show; the taskbar entry stays on instead.
    const bool show = m_wanted && isAvailable();
    // Created only when it is to be shown; once made, it is kept and only hidden from then on.
    if (show && !m_icon) {
        m_icon = new QSystemTrayIcon(this);
        m_icon->setIcon(m_image);
        m_icon->setToolTip(m_toolTip);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Only Trigger and DoubleClick emit activated; context and middle clicks do not.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                Q_EMIT activated();
        });
    }
    if (m_icon)
        m_icon->setVisible(show);
}
