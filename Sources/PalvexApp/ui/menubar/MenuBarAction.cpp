/*
 * Builds a tray-menu action from a title, an optional key and a handler; triggering it runs the
 * handler, and the key becomes display text only.
 */
#include "ui/menubar/MenuBarAction.h"

using namespace Qt::StringLiterals;

MenuBarAction::MenuBarAction(const QString &title, const QString &key, std::function<void()> handler, QObject *parent)
    : QWidgetAction(parent)
    , m_handler(std::move(handler))
    , m_menuTitle(title)
{
    if (!key.isEmpty())
        m_shortcut = u"⌘"_s + key.toUpper();
    setText(title);
    connect(this, &QAction::triggered, this, &MenuBarAction::invoke);
}

void MenuBarAction::invoke() const
{
    if (m_handler)
        m_handler();
}
