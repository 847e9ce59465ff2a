// One address family of the IP information card: its title, the state of its lookup, the exit
// address with flag, location and operator, or a note saying why there is none. The IPv6 tile
// carries the switch of the profile's IPv6 setting.
#pragma once

#include "IPInfoRules.h"

#include <QWidget>

class QHBoxLayout;
class SmallSpinner;
class Switch;
class SymbolView;
class TokenLabel;

class IPAddressTile : public QWidget {
    Q_OBJECT
public:
    // The switch's state as the profile has it.
    struct SwitchState {
        bool on = false;
        bool enabled = false;
        bool operator==(const SwitchState &) const = default;
    };

    explicit IPAddressTile(IPFamily family, QWidget *parent = nullptr);

    IPFamily family() const { return m_family; }
    // Shows the lookup's state; nothing is redrawn when it looks as before.
    void setInput(const IPInfoRules::TileInput &input);
    const IPInfoRules::TileLook &look() const { return m_look; }
    // The IPv6 tile's switch: shows `state` without reporting a toggle.
    void setSwitchState(const SwitchState &state);
    Switch *ipv6Switch() const { return m_switch; }

Q_SIGNALS:
    // The user moved the IPv6 switch; it shows the profile's value until the profile changes.
    void ipv6Toggled(bool on);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    IPFamily m_family;
    IPInfoRules::TileLook m_look;
    bool m_drawn = false;
    SmallSpinner *m_spinner;
    QWidget *m_status;
    SymbolView *m_statusSymbol;
    TokenLabel *m_statusText;
    Switch *m_switch = nullptr;
    SwitchState m_switchState;
    TokenLabel *m_address;
    TokenLabel *m_note;
    QWidget *m_locationRow;
    TokenLabel *m_flag;
    TokenLabel *m_location;
    TokenLabel *m_isp;
};
