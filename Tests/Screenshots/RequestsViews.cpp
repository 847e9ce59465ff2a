// Pictures of the requests page on the showcase connections and a few more (a rejection, a
// subscription node, requests without a process or byte counts, a host with a 40-digit label): a
// row selected with its detail (the long host's too, at two widths), paused, no core, the first
// snapshot still loading, and a search that matches nothing.
#include "ShowcaseViews.h"
#include "engine/LiveData.h"

#include "Showcase.h"

#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/requests/RequestsView.h"

#include "Platform/Localization.h"

#include "FakeRunningApps.h"
#include "IdleUiParts.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A static lookup built once that knows two running apps, so rows whose process is firefox or
// wechat can be matched. Other process names, such as git, are not among them.
AppNames &pictureNames()
{
    static FakeAppNames names(
        {
            FakeRunningApps::app(u"/usr/lib/firefox/firefox"_s, u"Firefox"_s),
            FakeRunningApps::app(u"/usr/bin/wechat"_s, u"微信"_s),
        },
        Localization::isEnglish());
    return *names;
}

// Copies the showcase connections and appends seven more, with ids 105 to 111.
QList<Connection> requests(const QList<Connection> &showcase)
{
    QList<Connection> rows = showcase;
    const auto add = [&rows](qint64 id, const QString &time, const QString &network, const QString &target,
                         std::optional<QString> process, const QString &policy, const QString &rule, const QString &outbound,
                         std::optional<quint64> up, std::optional<quint64> down) {
        Connection c;
        c.id = id;
        c.time = time;
        c.network = network;
        c.target = target;
        c.src = u"127.0.0.1:"_s + QString::number(52000 + id);
        c.process = std::move(process);
        c.policy = policy;
        c.rule = rule;
        c.outbound = outbound;
        c.up = up;
        c.down = down;
        rows.append(c);
    };
    add(105, u"09:20:04"_s, u"TCP"_s, u"addons.example.org:443"_s, u"firefox"_s, u"Proxy"_s, u"FINAL"_s,
        u"@Tokyo%20Cloud/JP-Osaka%2002"_s, 2048, 412160);
    // Row 106 has neither a process nor byte counts, and row 108 further down has only a download
    // count, so both missing-value cases are drawn.
    add(106, u"09:20:05"_s, u"TCP"_s, u"10.0.0.8:8080"_s, std::nullopt, u"DIRECT"_s, u"IP-CIDR,10.0.0.0/8"_s, u"DIRECT"_s,
        std::nullopt, std::nullopt);
    add(107, u"09:20:06"_s, u"TCP"_s, u"tracker.example.net:443"_s, u"firefox"_s, u"REJECT"_s,
        u"DOMAIN-KEYWORD,tracker"_s, u"REJECT"_s, std::nullopt, std::nullopt);
    add(108, u"09:20:07"_s, u"UDP"_s, u"stun.example.com:3478"_s, u"wechat"_s, u"Proxy"_s, u"FINAL"_s, u"HK-01"_s,
        std::nullopt, 8192);
    add(109, u"09:20:08"_s, u"TCP"_s, u"very-long-subdomain.cdn.images.example-content-delivery.net:443"_s,
        u"firefox"_s, u"Streaming"_s, u"DOMAIN-SUFFIX,example-content-delivery.net"_s, u"JP-Tokyo"_s, 30720, 9437184);
    add(110, u"09:20:09"_s, u"TCP"_s, u"raw.githubusercontent.com:443"_s, u"git"_s, u"Proxy"_s, u"FINAL"_s, u"HK-01"_s,
        1024, 262144);
    // A host with one label of 40 hex digits, as content networks name theirs.
    add(111, u"09:20:10"_s, u"TCP"_s, u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4.cdn.example-edge.net:443"_s,
        u"firefox"_s, u"Streaming"_s, u"DOMAIN-SUFFIX,e3b0c44298fc1c149afbf4c8996fb92427ae41e4.cdn.example-edge.net"_s,
        u"JP-Tokyo"_s, 4096, 1048576);
    return rows;
}

// Three separate Cores keep each state apart: the showcase with the extra rows, a stopped one with
// no rows, and a starting one whose first snapshot has not arrived. All three contexts share one
// actions object and one clipboard, and because the contexts are declared after the Cores they are
// destroyed first.
struct RequestsPictures {
    Showcase::ShowcaseCore showcase;
    Showcase::ShowcaseCore stopped;
    Showcase::ShowcaseCore loading;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<UiContext> stoppedContext;
    std::unique_ptr<UiContext> loadingContext;

    RequestsPictures()
    {
        // The rows are injected before any view is built on this context.
        CoreStateInjector(*showcase.core).setConnections(requests(showcase.core->live().connections()));
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });

        CoreStateInjector off(*stopped.core);
        off.setState(Core::State::stopped());
        off.setConnections({});
        stoppedContext = std::make_unique<UiContext>(UiContext { *stopped.core, actions, clipboard });

        CoreStateInjector starting(*loading.core);
        // A root PID set while the connections are empty and marked not loaded: the core looks
        // started, but its first snapshot is still pending. The value 4242 is used as it stands.
        starting.setRootPID(4242);
        starting.setConnections({});
        starting.setConnectionsLoaded(false);
        loadingContext = std::make_unique<UiContext>(UiContext { *loading.core, actions, clipboard });
    }
};

// Built on the first use by any picture. Every picture on the showcase context shares that one
// Core and its rows.
RequestsPictures &pictures()
{
    static RequestsPictures instance;
    return instance;
}

RequestsView *place(QWidget *page, UiContext &context)
{
    auto *view = new RequestsView(context, pictureNames(), page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

// Each call builds a fresh view, so the toggle acts on that view's own starting state. Row 105 is
// the addons.example.org request added above.
void selected(QWidget *page)
{
    RequestsView *view = place(page, *pictures().context);
    view->toggleCollapsed(u"systemd-resolved"_s);
    view->select(105);
}

// Row 111 is the host with the 40-digit label. Both long-host entries use this function, at 908
// and at 760 wide.
void longHost(QWidget *page)
{
    RequestsView *view = place(page, *pictures().context);
    view->toggleCollapsed(u"systemd-resolved"_s);
    view->select(111);
}

// Pausing comes before the selection of row 107, the rejected tracker request.
void paused(QWidget *page)
{
    RequestsView *view = place(page, *pictures().context);
    view->togglePause();
    view->select(107);
}

void stopped(QWidget *page)
{
    place(page, *pictures().stoppedContext);
}

void loading(QWidget *page)
{
    place(page, *pictures().loadingContext);
}

// The kind filter and the search are set together on one view, so both narrow the same list.
void noMatch(QWidget *page)
{
    RequestsView *view = place(page, *pictures().context);
    view->setKind(OutboundKind::reject);
    view->setSearch(u"netflix"_s);
}

} // namespace

// Each entry gives a picture's name, its page size, and the function that fills the page. longHost
// appears twice, at two sizes.
std::vector<ShowcaseView> requestsViews()
{
    return {
        { u"requests"_s, { 908, 860 }, selected },
        { u"requests-long-host"_s, { 908, 860 }, longHost },
        { u"requests-long-host-narrow"_s, { 760, 640 }, longHost },
        { u"requests-paused"_s, { 908, 860 }, paused },
        { u"requests-stopped"_s, { 908, 860 }, stopped },
        { u"requests-loading"_s, { 908, 860 }, loading },
        { u"requests-no-match"_s, { 908, 860 }, noMatch },
    };
}
