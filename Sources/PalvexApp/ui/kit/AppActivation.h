// Tells views that the application became active (one of its windows took the focus), as
// QGuiApplication::applicationStateChanged reports it. Headless platforms never report it, so
// tests emit becameActive() themselves.
#pragma once

#include <QObject>

class AppActivation : public QObject {
    Q_OBJECT
public:
    explicit AppActivation(QObject *parent = nullptr);

Q_SIGNALS:
    // Once per change to Qt::ApplicationActive.
    void becameActive();
};
