#include "UiContext.h"

#include "engine/Core.h"

#include <QClipboard>
#include <QGuiApplication>

void SystemClipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void CoreCommands::setSystemProxy(bool on)
{
    m_core.setSystemProxy(on);
}

void CoreCommands::requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable)
{
    m_core.requestTakeover(target, control, keepCoreOnDisable);
}

void CoreCommands::testAll()
{
    m_core.testAll();
}

void CoreCommands::selectOption(const QString &group, const QString &option)
{
    m_core.select(group, option);
}

void CoreCommands::testGroup(const QString &group)
{
    m_core.testGroup(group);
}

void CoreCommands::testNode(const QString &node)
{
    m_core.testNode(node);
}
