// The card "IP 与归属地": the public exit address of each family as Core found it, and the
// machine's own interface addresses. It is what asks Core for the exit addresses: when it comes on
// screen and whenever the route changes, when the profile's IPv6 setting changes, every 15 s while
// shown (forced when the local addresses changed), when the application becomes active (alike),
// and when the user presses refresh (always forced). Core decides which families are due.
#pragma once

#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"

#include "api/PublicIPInfo.h"
#include "Platform/LocalAddressSource.h"

#include <chrono>

class AppActivation;
class CapsuleButton;
class IPAddressTile;
class LocalAddressSection;
class QTimer;
class TokenLabel;

class IPInfoCard : public CardSurface {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds passInterval { 15000 };

    IPInfoCard(UiContext &context, LocalAddressSource &addresses, AppActivation &activation,
        QWidget *parent = nullptr);

    // Tests run the pass sooner.
    void setPassInterval(std::chrono::milliseconds interval);
    QTimer *passTimer() const { return m_pass; }

    const QList<LocalIPAddress> &local() const { return m_local; }
    IPAddressTile *tile(IPFamily family) const;
    CapsuleButton *refreshButton() const { return m_refresh; }
    QString subtitle() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Redraws what Core publishes; nothing changes where the values are as shown.
    void follow();
    // The route's key changed: on screen, read the local addresses and refresh.
    void followRoute();
    void followIPv6Setting();
    void startRoute();
    // Reads the local addresses; whether they differ from those shown before.
    bool readLocal();
    void pass();
    void activated();
    void refreshPressed();
    void switchIPv6(bool on);

    UiContext &m_context;
    LocalAddressSource &m_addresses;
    QList<LocalIPAddress> m_local;
    bool m_onScreen = false;
    QString m_routeKey;
    bool m_ipv6Enabled;
    QTimer *m_pass;
    TokenLabel *m_subtitle;
    CapsuleButton *m_refresh;
    IPAddressTile *m_ipv4;
    IPAddressTile *m_ipv6;
    LocalAddressSection *m_section;
};
