// What the tray item shows: the display mode, the outbound-mode badge and the grey icon while
// nothing is taken over. Written to the settings store; the tray item follows its change signal.
#pragma once

#include <QWidget>

class Defaults;
class QComboBox;
class Switch;

class MenuBarSettingsCard : public QWidget {
    Q_OBJECT
public:
    static inline const QString dimWhenNotProxyingKey = QStringLiteral("menuBarDimWhenNotProxying");

    explicit MenuBarSettingsCard(Defaults &defaults, QWidget *parent = nullptr);
    QComboBox *displayModePicker() const { return m_mode; }
    Switch *outboundModeSwitch() const { return m_outbound; }
    Switch *dimSwitch() const { return m_dim; }

private:
    void refresh();

    Defaults &m_defaults;
    QComboBox *m_mode = nullptr;
    Switch *m_outbound = nullptr;
    Switch *m_dim = nullptr;
};
