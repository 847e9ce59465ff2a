// Pictures of the activity page on the showcase: running (908 wide, the page's own height), stopped
// in a profile without proxies or subscriptions while the system proxy still points at the core,
// failed, and narrow (688 wide, the dashboard in one column).
#include "ShowcaseViews.h"

#include "ui/kit/AppActivation.h"
#include "ui/kit/PageBlocks.h"
#include "ui/pages/activity/ActivityView.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreStateInjector.h"

#include "FakeAddressSource.h"
#include "IdleUiParts.h"
#include "Showcase.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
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

// One Core in one state, with the machine's addresses, for as long as the pictures run.
struct PageState {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    FakeAddressSource addresses { { { u"enp3s0"_s, u"10.0.0.5"_s, u"以太网"_s, u"cable.connector"_s },
        { u"wlp2s0"_s, u"192.168.1.20"_s, u"Wi-Fi"_s, u"wifi"_s } } };
    AppActivation activation;
    std::unique_ptr<UiContext> context;

    explicit PageState(const std::function<void(CoreStateInjector &, Core &)> &adjust)
    {
        CoreStateInjector inject(*showcase.core);
        inject.setPublicIPAddresses({ { IPFamily::ipv4, exitV4() } });
        if (adjust)
            adjust(inject, *showcase.core);
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
    }
};

PageState &running()
{
    static PageState state(nullptr);
    return state;
}

PageState &stopped()
{
    static PageState state([](CoreStateInjector &inject, Core &core) {
        ConfigSummary summary = core.config().summary();
        summary.proxyCount = 0;
        summary.subscriptionCount = 0;
        inject.setSummary(summary);
        inject.setState(CoreState::stopped());
        inject.setSystemProxyOn(true);
        inject.setMode(u"rule"_s);
        inject.setTraffic(std::nullopt);
        inject.setConnections({});
        inject.setRateHistory({});
        inject.setStats(std::nullopt);
        inject.setPublicIPAddresses({});
    });
    return state;
}

PageState &failed()
{
    static PageState state([](CoreStateInjector &inject, Core &) {
        inject.setState(CoreState::failed(u"内核启动失败：listen tcp 127.0.0.1:6252: bind: address already in use"_s));
        inject.setSystemProxyOn(false);
        inject.setTraffic(std::nullopt);
        inject.setRateHistory({});
        inject.setStats(std::nullopt);
    });
    return state;
}

// The page at the picture's width, as tall as its header and whole column.
void place(QWidget *page, PageState &state)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto *view = new ActivityView(*state.context, {}, { &state.addresses, &state.activation }, page);
    view->setClock(Showcase::now);
    layout->addWidget(view);
    page->show();
    QApplication::processEvents();
    // Grown by what is left to scroll until nothing is.
    QScrollBar *bar = view->scrollArea()->verticalScrollBar();
    // Short first, so that the column takes its height for the width rather than the viewport's.
    page->resize(page->width(), 400);
    QApplication::processEvents();
    QWidget *content = view->scrollArea()->widget();
    page->resize(page->width(), view->header()->height() + content->layout()->totalHeightForWidth(content->width()));
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        if (bar->maximum() <= 0)
            break;
        page->resize(page->width(), page->height() + bar->maximum());
    }
    QApplication::processEvents();
}

} // namespace

std::vector<ShowcaseView> activityPageViews()
{
    return {
        { u"activity"_s, { 908, 0 }, [](QWidget *page) { place(page, running()); } },
        { u"activity-stopped"_s, { 908, 0 }, [](QWidget *page) { place(page, stopped()); } },
        { u"activity-failed"_s, { 908, 0 }, [](QWidget *page) { place(page, failed()); } },
        { u"activity-narrow"_s, { 688, 0 }, [](QWidget *page) { place(page, running()); } },
    };
}
