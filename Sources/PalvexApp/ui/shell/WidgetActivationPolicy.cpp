#include "WidgetActivationPolicy.h"

#include <QApplication>
#include <QWidget>

void WidgetActivationPolicy::set(Kind kind)
{
    m_kind = kind;
    for (QWidget *w : QApplication::topLevelWidgets())
        adopt(w);
}

void WidgetActivationPolicy::adopt(QWidget *window) const
{
    if (!window || !window->isWindow() || window->windowType() == Qt::Popup)
        return;
    const bool tool = m_kind == Kind::accessory;
    // Qt::Tool shares its bits with Qt::Window (and Qt::Popup): compare the type, not a bit.
    if (window->testAttribute(Qt::WA_DontShowOnScreen) || (window->windowType() == Qt::Tool) == tool)
        return;
    if (window->windowType() != Qt::Window && window->windowType() != Qt::Tool)
        return; // dialogs and sheets keep their own type
    // Changing the flags hides the window: show it again where it was, as it was.
    const bool visible = window->isVisible();
    const bool minimized = window->isMinimized();
    const QRect geometry = window->geometry();
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | (tool ? Qt::Tool : Qt::Window));
    if (visible) {
        window->setGeometry(geometry);
        if (minimized)
            window->showMinimized();
        else
            window->show();
    }
}

bool WidgetActivationPolicy::isActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void WidgetActivationPolicy::activate()
{
    if (QWidget *w = QApplication::activeWindow()) {
        w->raise();
        w->activateWindow();
    }
}
