// Pictures of the IP information card: both families found (Wi-Fi and Ethernet addresses), the
// tiles stacked in a narrow column, a lookup under way beside IPv6 turned off, and failures.
#include "ShowcaseViews.h"

#include "ui/pages/activity/IPInfoCard.h"

#include "ui/kit/AppActivation.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreStateInjector.h"

#include "FakeAddressSource.h"
#include "IdleUiParts.h"
#include "Showcase.h"

#include <QApplication>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

PublicIPInfo exitV4()
{
    return { .ip = u"203.0.113.7"_s, .country = u"Japan"_s, .region = u"Tokyo"_s, .city = u"Shinjuku"_s,
        .isp = u"Example Transit KK"_s, .policy = u"Proxy"_s, .provider = u"showcase"_s, .countryCode = u"JP"_s };
}

PublicIPInfo exitV6()
{
    return { .ip = u"2001:db8:4006:812::200e"_s, .country = u"Japan"_s, .region = u"Tokyo"_s, .city = u"Tokyo"_s,
        .isp = u"Example Transit KK"_s, .policy = u"Proxy"_s, .provider = u"showcase"_s, .countryCode = u"JP"_s };
}

QList<LocalIPAddress> wifiAndEthernet()
{
    return {
        { u"enp3s0"_s, u"10.0.0.5"_s, u"以太网"_s, u"cable.connector"_s },
        { u"wlp2s0"_s, u"192.168.1.20"_s, u"Wi-Fi"_s, u"wifi"_s },
        { u"wlp2s0"_s, u"2001:db8:1:0:8d2f:1a7c:44e1:9b03"_s, u"Wi-Fi"_s, u"wifi"_s },
    };
}

// One Core in one state, with its addresses, for as long as the pictures run.
struct CardState {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    FakeAddressSource addresses;
    AppActivation activation;
    std::unique_ptr<UiContext> context;

    CardState(QList<LocalIPAddress> local, const std::function<void(CoreStateInjector &, Core &)> &set)
        : addresses(std::move(local))
    {
        CoreStateInjector inject(*showcase.core);
        set(inject, *showcase.core);
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
    }
};

CardState &found()
{
    static CardState state(wifiAndEthernet(), [](CoreStateInjector &inject, Core &) {
        inject.setPublicIPAddresses({ { IPFamily::ipv4, exitV4() }, { IPFamily::ipv6, exitV6() } });
    });
    return state;
}

CardState &states()
{
    static CardState state(wifiAndEthernet(), [](CoreStateInjector &inject, Core &core) {
        ConfigSummary summary = core.config().summary();
        summary.ipv6Enabled = false;
        inject.setSummary(summary);
        inject.setLoadingIPFamilies({ IPFamily::ipv4 });
    });
    return state;
}

CardState &failed()
{
    static CardState state({ { u"enp3s0"_s, u"10.0.0.5"_s, u"以太网"_s, u"cable.connector"_s } },
        [](CoreStateInjector &inject, Core &) {
            inject.setPublicIPAddresses({ { IPFamily::ipv4, exitV4() } });
            inject.setIpInfoErrors({ { IPFamily::ipv4, u"connect timeout"_s }, { IPFamily::ipv6, u"connect timeout"_s } });
        });
    return state;
}

// The card alone, as tall as it wants at the page's width.
void place(QWidget *page, CardState &state)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page is as tall as the card is at its width, not as its narrowest form would be.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto *card = new IPInfoCard(*state.context, state.addresses, state.activation, page);
    layout->addWidget(card);
    page->show();
    QApplication::processEvents();
    page->resize(page->width(), layout->heightForWidth(page->width()));
    QApplication::processEvents();
}

} // namespace

std::vector<ShowcaseView> ipInfoViews()
{
    return {
        { u"ip-card"_s, { 760, 0 }, [](QWidget *page) { place(page, found()); } },
        { u"ip-card-stacked"_s, { 600, 0 }, [](QWidget *page) { place(page, found()); } },
        { u"ip-card-states"_s, { 760, 0 }, [](QWidget *page) { place(page, states()); } },
        { u"ip-card-failed"_s, { 760, 0 }, [](QWidget *page) { place(page, failed()); } },
    };
}
