// Whether the desktop has a tray host now: the StatusNotifier watcher on the session bus
// (org.kde.StatusNotifierWatcher), followed as panels start, restart and quit. At login the panel
// often starts after the application, so availability is never read just once.
#pragma once

#include <QObject>
#include <QString>

class QDBusServiceWatcher;

class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

    using QObject::QObject;
    virtual bool isAvailable() const = 0;

Q_SIGNALS:
    // After a change of isAvailable().
    void availabilityChanged(bool available);
};

// The session bus's watcher. Without a session bus there is never a host.
class StatusNotifierWatch final : public TrayHostWatch {
    Q_OBJECT
public:
    explicit StatusNotifierWatch(QObject *parent = nullptr);
    bool isAvailable() const override { return m_available; }

private:
    void set(bool available);

    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_available = false;
};

// A host that is there or not as told: no tray offscreen, pictures, and tests that drive it.
class FixedTrayHost final : public TrayHostWatch {
    Q_OBJECT
public:
    explicit FixedTrayHost(bool available, QObject *parent = nullptr) : TrayHostWatch(parent), m_available(available) { }
    bool isAvailable() const override { return m_available; }
    void setAvailable(bool available)
    {
        if (available == m_available)
            return;
        m_available = available;
        Q_EMIT availabilityChanged(available);
    }

private:
    bool m_available;
};
