// The card with the two linked switches (tray icon, taskbar entry) on the settings rows, with the
// note that one entry always stays.
#pragma once

#include <QWidget>

class Defaults;
class SettingsRow;
class Switch;

class ApplicationVisibilityCard : public QWidget {
    Q_OBJECT
public:
    ApplicationVisibilityCard(Defaults &defaults, bool trayAvailable, QWidget *parent = nullptr);
    Switch *menuBarSwitch() const { return m_menuBar; }
    Switch *dockSwitch() const { return m_dock; }
    // A tray host came or went while the card is shown.
    void setTrayAvailable(bool available);

private:
    void refresh();

    Defaults &m_defaults;
    bool m_trayAvailable;
    SettingsRow *m_menuBarRow = nullptr;
    SettingsRow *m_dockRow = nullptr;
    Switch *m_menuBar = nullptr;
    Switch *m_dock = nullptr;
};
