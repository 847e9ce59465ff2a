// The application's windows as the shell sees them: opened by identifier, brought forward.
#pragma once

#include <QString>

class WindowHost {
public:
    static inline const QString mainWindow = QStringLiteral("main");
    static inline const QString dashboardWindow = QStringLiteral("dashboard");

    virtual ~WindowHost() = default;
    // Creates the window again after it was closed, else brings it forward. At most one of each.
    virtual void openWindow(const QString &id) = 0;
    // Makes the application the active one.
    virtual void activateApplication() = 0;
};

// The tray entry as the shell sees it.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setVisible(bool visible) = 0;
    // Pops the entry's menu up inside the active window, for inspection in the preview mode.
    virtual void inspectMenu() = 0;
};
