// Test hooks of the application, read only when PALVEX_TEST_HOOKS=1 is set:
//   PALVEX_TEST_EVENTS=<file>   one line per event is appended: "opened <window>", "state <run
//                               state>", "page <pane>" (the main window built that pane's page),
//                               "closed windows", "quitting" (the quit begins), "quit" (after the
//                               core was stopped)
//   PALVEX_TEST_START_CORE=1    starts the core once the launch clean-up is over
//   PALVEX_TEST_CLOSE_WINDOWS=1 closes every window once the main window first opened
//   PALVEX_TEST_POLICY_CHIPS=1  opens the policies page once the core runs and notes what the
//                               screen shows of its option grids (see ChipPaintProbe)
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ApplicationDelegate;
class ChipPaintProbe;
class Core;
class MainWindow;
class WidgetWindowHost;

class LaunchHooks : public QObject {
    Q_OBJECT
public:
    LaunchHooks(Core &core, WidgetWindowHost &windows, ApplicationDelegate &delegate, QObject *parent = nullptr);

private:
    void note(const QString &line) const;
    void statusChanged();

    Core &m_core;
    QString m_events;
    bool m_startCore = false;
    bool m_closeWindows = false;
    ChipPaintProbe *m_chips = nullptr;
    QPointer<MainWindow> m_main; // the main window whose pages are noted
    QString m_lastState;
};
