// What the tray item shows: the display mode, the outbound-mode badge and the grey icon while
// nothing is taken over. Written to the settings store; the tray item follows its change signal.
// The speeds alone are offered only where the tray host draws text beside the icon: elsewhere that
// mode is disabled and the row says why (the choice stays stored for a host that does); the
// default stays, showing the speeds in the tooltip.
#pragma once

#include <QWidget>

class Defaults;
class SettingsRow;
class TrayHostWatch;
class QComboBox;
class Switch;

class MenuBarSettingsCard : public QWidget {
    Q_OBJECT
public:
    static inline const QString dimWhenNotProxyingKey = QStringLiteral("menuBarDimWhenNotProxying");

    static inline const QString modeDetail = QStringLiteral("选择系统托盘图标显示的内容");
    static inline const QString noLabelsDetail = QStringLiteral("当前托盘不显示图标旁的文字");

    // Without a host the speeds are offered as where it draws them (pictures and tests).
    explicit MenuBarSettingsCard(Defaults &defaults, TrayHostWatch *host = nullptr, QWidget *parent = nullptr);
    QComboBox *displayModePicker() const { return m_mode; }
    SettingsRow *displayModeRow() const { return m_modeRow; }
    // Whether the speed-only mode can be picked.
    bool offersSpeeds() const;
    Switch *outboundModeSwitch() const { return m_outbound; }
    Switch *dimSwitch() const { return m_dim; }

private:
    void refresh();

    void followHost();

    Defaults &m_defaults;
    TrayHostWatch *m_host;
    SettingsRow *m_modeRow = nullptr;
    QComboBox *m_mode = nullptr;
    Switch *m_outbound = nullptr;
    Switch *m_dim = nullptr;
};
