// Test hooks of the application, read only when PALVEX_TEST_HOOKS=1 is set:
//   PALVEX_TEST_EVENTS=<file>   one line per event is appended: "opened <window>", "state <run
//                               state>", "quit" (after the core was stopped)
//   PALVEX_TEST_START_CORE=1    starts the core once the launch clean-up is over
#pragma once

#include <QObject>
#include <QString>

class Core;
class WidgetWindowHost;

class LaunchHooks : public QObject {
    Q_OBJECT
public:
    LaunchHooks(Core &core, WidgetWindowHost &windows, QObject *parent = nullptr);

private:
    void note(const QString &line) const;
    void statusChanged();

    Core &m_core;
    QString m_events;
    bool m_startCore = false;
    QString m_lastState;
};
