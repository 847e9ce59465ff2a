// Whether the desktop has a tray host now: the StatusNotifier watcher on the session bus
// (org.kde.StatusNotifierWatcher), followed as panels start, restart and quit. At login the panel
// often starts after the application, so availability is never read just once.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QDBusServiceWatcher;

class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

    using QObject::QObject;
    virtual bool isAvailable() const = 0;
    // Whether the host draws the text an item asks for beside its icon (XAyatanaLabel). The
    // protocol does not say: it is known of the host programs that do.
    virtual bool drawsLabels() const { return false; }

Q_SIGNALS:
    // After a change of isAvailable().
    void availabilityChanged(bool available);
    // After a change of drawsLabels() (a host that comes, goes or is replaced by another).
    void labelsChanged(bool drawn);
};

// The session bus's watcher. Without a session bus there is never a host.
class StatusNotifierWatch final : public TrayHostWatch {
    Q_OBJECT
public:
    // The programs that own the watcher and draw labels: the indicator services of Ayatana and
    // Unity and GNOME Shell's AppIndicator support. KDE Plasma, Xfce's panel and the others draw
    // icons only.
    static const QStringList &labelHosts();

    // Asks nothing of the bus until start(): connecting to it and asking for the watcher are round
    // trips to the bus daemon, which the application makes once its window is shown.
    explicit StatusNotifierWatch(QObject *parent = nullptr);
    // Follows the watcher from now on and reads it: a host found now is announced as any other
    // (availabilityChanged, labelsChanged). Once; later calls do nothing.
    void start();
    bool isAvailable() const override { return m_available; }
    bool drawsLabels() const override { return m_drawsLabels; }

private:
    void set(bool available);
    void readHost();

    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_started = false;
    bool m_available = false;
    bool m_drawsLabels = false;
};

// A host that is there or not as told: no tray offscreen, pictures, and tests that drive it.
class FixedTrayHost final : public TrayHostWatch {
    Q_OBJECT
public:
    explicit FixedTrayHost(bool available, QObject *parent = nullptr) : TrayHostWatch(parent), m_available(available) { }
    bool isAvailable() const override { return m_available; }
    bool drawsLabels() const override { return m_available && m_drawsLabels; }
    void setAvailable(bool available)
    {
        if (available == m_available)
            return;
        const bool labels = drawsLabels();
        m_available = available;
        Q_EMIT availabilityChanged(available);
        if (labels != drawsLabels())
            Q_EMIT labelsChanged(drawsLabels());
    }
    void setDrawsLabels(bool drawn)
    {
        const bool labels = drawsLabels();
        m_drawsLabels = drawn;
        if (labels != drawsLabels())
            Q_EMIT labelsChanged(drawsLabels());
    }

private:
    bool m_available;
    bool m_drawsLabels = false;
};
