/*
 * Copies text to the system clipboard and hands the views Core's own command objects.
 */
#include "ui/context/UiContext.h"

#include "engine/Core.h"

#include <QClipboard>
#include <QGuiApplication>

void SystemClipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

EngineCommands CoreCommands::commands()
{
    return m_core.commands();
}
