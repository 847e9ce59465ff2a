// A plain card with the two linked switches (tray icon, taskbar entry); the settings page
// rebuilds it on the design kit.
#pragma once

#include <QWidget>

class Defaults;
class QCheckBox;
class QLabel;

class ApplicationVisibilityCard : public QWidget {
    Q_OBJECT
public:
    ApplicationVisibilityCard(Defaults &defaults, bool trayAvailable, QWidget *parent = nullptr);

private:
    void refresh();

    Defaults &m_defaults;
    bool m_trayAvailable;
    QCheckBox *m_menuBar = nullptr;
    QCheckBox *m_dock = nullptr;
    QLabel *m_menuBarDetail = nullptr;
    QLabel *m_dockDetail = nullptr;
};
