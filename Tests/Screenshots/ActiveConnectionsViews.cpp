// Pictures of the active connections list on the showcase Core with a dozen open connections and
// their rates: wide with a folded section and a selected connection, narrow, paused, no core, a
// search that matches nothing, and a failed read above the rows read before.
#include "ShowcaseViews.h"
#include "engine/LiveData.h"

#include "Showcase.h"

#include "engine/AppNames.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/connections/ActiveRequestsView.h"

#include "Platform/Localization.h"

#include "FakeRunningApps.h"
#include "IdleUiParts.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

AppNames &pictureNames()
{
    // Built once on first call and kept for the process, so every picture groups rows by the same
    // two apps, named in the language Localization reports.
    static FakeAppNames names(
        {
            FakeRunningApps::app(u"/usr/lib/firefox/firefox"_s, u"Firefox"_s),
            FakeRunningApps::app(u"/usr/bin/wechat"_s, u"微信"_s),
        },
        Localization::isEnglish());
    return *names;
}

QList<ActiveConnection> connections()
{
    QList<ActiveConnection> rows;
    // Each call appends one connection whose other fields are derived from its id, target and
    // outbound.
    const auto add = [&rows](quint64 id, const QString &network, const QString &target, std::optional<QString> process,
                         const QStringList &chain, const QString &outbound, quint64 up, quint64 down) {
        ActiveConnection c;
        c.id = id;
        // Starts are spaced 1500 ms apart by id: id 1 starts 1500 ms after the base, and id 8
        // starts 12000 ms after it.
        c.startMs = 1765540800000 + id * 1500;
        c.network = network;
        c.target = target;
        c.src = u"127.0.0.1:"_s + QString::number(53000 + id);
        c.rule = outbound == u"DIRECT" ? u"GEOIP,CN"_s : u"DOMAIN-SUFFIX,"_s + target.section(u'.', -2).section(u':', 0, 0);
        // The policy is the chain's first entry, falling back to the outbound if the chain is
        // empty; for id 1 it is Streaming.
        c.policy = chain.value(0, outbound);
        c.chain = chain;
        c.outbound = outbound;
        c.process = std::move(process);
        c.up = up;
        c.down = down;
        rows.append(c);
    };
    add(1, u"tcp"_s, u"www.netflix.com:443"_s, u"firefox"_s, { u"Streaming"_s, u"JP-Tokyo"_s }, u"JP-Tokyo"_s, 48213, 73400320);
    add(2, u"tcp"_s, u"github.com:443"_s, u"git"_s, { u"Proxy"_s, u"HK-01"_s }, u"HK-01"_s, 1024000, 5242880);
    add(3, u"udp"_s, u"stun.example.com:3478"_s, u"wechat"_s, { u"Proxy"_s, u"@Tokyo%20Cloud/JP-Osaka%2002"_s },
        u"@Tokyo%20Cloud/JP-Osaka%2002"_s, 20480, 8192);
    add(4, u"tcp"_s, u"api.example.cn:443"_s, u"wechat"_s, { u"DIRECT"_s }, u"DIRECT"_s, 4096, 65536);
    add(5, u"tcp"_s, u"very-long-subdomain.cdn.images.example-content-delivery.net:443"_s, u"firefox"_s,
        { u"Streaming"_s, u"JP-Tokyo"_s }, u"JP-Tokyo"_s, 30720, 9437184);
    // The only row without a process.
    add(6, u"tcp"_s, u"10.0.0.8:8080"_s, std::nullopt, { u"DIRECT"_s }, u"DIRECT"_s, 512, 1024);
    add(7, u"tcp"_s, u"addons.example.org:443"_s, u"firefox"_s, { u"Proxy"_s, u"HK-01"_s }, u"HK-01"_s, 2048, 412160);
    add(8, u"udp"_s, u"192.168.1.1:53"_s, u"systemd-resolved"_s, { u"DIRECT"_s }, u"DIRECT"_s, 256, 512);
    return rows;
}

LiveData::ConnectionRateMap rates()
{
    LiveData::ConnectionRateMap map;
    // Only five ids get a rate, so ids 4, 6 and 8 stay without one. Each pair is passed to update
    // as its first and second argument.
    const QList<std::pair<quint64, std::pair<double, double>>> samples {
        { 1, { 2400, 1843200 } }, { 2, { 51200, 204800 } }, { 3, { 1200, 900 } }, { 5, { 800, 655360 } }, { 7, { 100, 20480 } },
    };
    for (const auto &[id, rate] : samples) {
        DisplayedRates r;
        // Twice, so the smoothing shows the rate itself.
        r.update(rate.first, rate.second);
        r.update(rate.first, rate.second);
        r.update(rate.first, rate.second);
        map.insert(id, r);
    }
    return map;
}

struct ActivePictures {
    Showcase::ShowcaseCore showcase;
    Showcase::ShowcaseCore stopped;
    Showcase::ShowcaseCore failing;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<UiContext> stoppedContext;
    std::unique_ptr<UiContext> failingContext;

    ActivePictures()
    {
        // The showcase and failing Cores get the same rows and rates, while the stopped Core gets
        // none.
        for (Showcase::ShowcaseCore *core : { &showcase, &failing }) {
            CoreStateInjector inject(*core->core);
            inject.setActiveConnections(connections());
            inject.setActiveConnectionsLoaded(true);
            inject.setDisplayedConnectionRates(rates());
        }
        // Set after the rows, so the failing picture shows the error above the rows already
        // loaded.
        CoreStateInjector(*failing.core).setActiveConnectionsError(u"The request timed out."_s);
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        failingContext = std::make_unique<UiContext>(UiContext { *failing.core, actions, clipboard });
        CoreStateInjector(*stopped.core).setState(Core::State::stopped());
        stoppedContext = std::make_unique<UiContext>(UiContext { *stopped.core, actions, clipboard });
    }
};

ActivePictures &pictures()
{
    // One instance, built on first call, serves all six pictures.
    static ActivePictures instance;
    return instance;
}

ActiveRequestsView *place(QWidget *page, UiContext &context)
{
    auto *view = new ActiveRequestsView(context, pictureNames(), page);
    auto *layout = new QVBoxLayout(page);
    // Leaves 28 px above the view and none at the sides or below.
    layout->setContentsMargins(0, 28, 0, 0);
    layout->addWidget(view);
    return view;
}

void wide(QWidget *page)
{
    ActiveRequestsView *view = place(page, *pictures().context);
    // Folds the section keyed by AppNames::unknownName before the selection is made.
    view->toggleCollapsed(AppNames::unknownName);
    view->select(1);
}

void narrow(QWidget *page)
{
    ActiveRequestsView *view = place(page, *pictures().context);
    view->select(3);
}

void paused(QWidget *page)
{
    ActiveRequestsView *view = place(page, *pictures().context);
    view->togglePause();
}

void stopped(QWidget *page)
{
    place(page, *pictures().stoppedContext);
}

void noMatch(QWidget *page)
{
    ActiveRequestsView *view = place(page, *pictures().context);
    // No row passes both filters: the only row matching netflix, id 1, leaves through JP-Tokyo
    // rather than DIRECT.
    view->setKind(OutboundKind::direct);
    view->setSearch(u"netflix"_s);
}

void error(QWidget *page)
{
    place(page, *pictures().failingContext);
}

} // namespace

// Each entry names a picture, its page size and the function that fills the page. The narrow one
// is 860 wide and the rest 1180, all 820 tall.
std::vector<ShowcaseView> activeConnectionsViews()
{
    return {
        { u"active-connections"_s, { 1180, 820 }, wide },
        { u"active-connections-narrow"_s, { 860, 820 }, narrow },
        { u"active-connections-paused"_s, { 1180, 820 }, paused },
        { u"active-connections-stopped"_s, { 1180, 820 }, stopped },
        { u"active-connections-no-match"_s, { 1180, 820 }, noMatch },
        { u"active-connections-error"_s, { 1180, 820 }, error },
    };
}
