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
