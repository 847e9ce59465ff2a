/*
 * Re-emits the application's switch to the active state as becameActive, and connects nothing when
 * no QGuiApplication exists.
 */
#include "AppActivation.h"

#include <QGuiApplication>

AppActivation::AppActivation(QObject *parent)
    : QObject(parent)
{
    if (!qGuiApp)
        return;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            Q_EMIT becameActive();
    });
}
