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
    if (window->testAttribute(Qt::WA_DontShowOnScreen) || bool(window->windowFlags() & Qt::Tool) == tool)
        return;
    // Changing the flags hides the window: show it again where it was.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::Tool, tool);
    if (visible)
        window->show();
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
