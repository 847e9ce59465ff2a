// Reports the machine's wake from sleep: logind's PrepareForSleep(false) on the system bus.
#pragma once

#include <QDBusConnection>
#include <QObject>

class WakeSource : public QObject {
    Q_OBJECT
public:
    // `bus`: the bus logind is on (the system bus in the application, a test's own bus in tests).
    explicit WakeSource(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    // Subscribes to logind's signal. Without a reachable bus nothing is attempted and nothing is
    // reported: false.
    bool start();

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    QDBusConnection m_bus;
    bool m_started = false;
};
