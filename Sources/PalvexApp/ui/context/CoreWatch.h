// One queued call per burst of changes of Core: every group's change signal, the settings' change
// signal and any other source added with watch(). Ten changes in one turn of the event loop give one
// changed().
#pragma once

#include <QList>
#include <QObject>

class Core;

class CoreWatch : public QObject {
    Q_OBJECT
public:
    // One of Core's group signals (Core::statusChanged…).
    using Group = void (Core::*)();

    explicit CoreWatch(Core &core, QObject *parent = nullptr);
    // Only these groups of Core, and the settings.
    CoreWatch(Core &core, const QList<Group> &groups, QObject *parent = nullptr);

    // Another source whose changes count, such as the diagnostics exporter's.
    template <typename Sender, typename Signal>
    void watch(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &CoreWatch::poke);
    }

Q_SIGNALS:
    // After the burst: the changes were made before this runs.
    void changed();

private Q_SLOTS:
    void poke();

private:
    bool m_queued = false;
};
