// Pictures of the dashboard window on each of its tabs (1320 × 820) and at its minimum size, and
// of the DNS cache page: after a flush, loading, a failed read, a search that matches nothing,
// with the core stopped and starting. The DNS reads answer dns.json through stand-in actions,
// so the pictures stay off the network.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "api/APIError.h"
#include "api/WireDecoding.h"
#include "engine/AppNames.h"
#include "engine/CoreStateInjector.h"
#include "shell/WindowHost.h"
#include "ui/context/UiContext.h"
#include "ui/pages/dashboard/DashboardWindow.h"
#include "ui/pages/dns/DNSView.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"

#include <QFile>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Reads answer the showcase's cache, or fail as told; a flush empties nothing and reports it.
struct PictureDnsActions : IdleCoreActions {
    DNSCache cache;
    std::optional<QString> readFailure;
    struct Live final : IdleLive {
        explicit Live(PictureDnsActions &owner) : owner(owner) { }
        PictureDnsActions &owner;
        QCoro::Task<DNSCache> dnsCache(CancelToken) override
        {
            if (owner.readFailure)
                throw APIError { *owner.readFailure, std::nullopt };
            co_return DNSCache(owner.cache); // a copy: QCoro moves from what co_return names
        }
        QCoro::Task<DNSFlushResult> flushDNS(CancelToken) override { co_return DNSFlushResult { 14 }; }
    } live { *this };
    LiveCommands &liveCommands() override { return live; }
};

struct NoWindows : WindowHost {
    void openWindow(const QString &) override { }
    void activateApplication() override { }
};

struct DashboardPictures {
    Showcase::ShowcaseCore showcase;
    PictureDnsActions actions;
    IdleClipboard clipboard;
    NoWindows host;
    std::unique_ptr<UiContext> context;

    DashboardPictures()
    {
        QFile file(Showcase::fixtureDirectory() + u"/dns.json"_s);
        file.open(QIODevice::ReadOnly);
        actions.cache = Wire::decode<DNSCache>(file.readAll());
        Showcase::applyActive(*showcase.core);
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
    }
};

DashboardPictures &pictures()
{
    static DashboardPictures instance;
    return instance;
}

void place(QWidget *page, QWidget *view)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
}

std::function<void(QWidget *)> dashboardOn(DashboardWindow::Tab tab)
{
    return [tab](QWidget *page) {
        DashboardPictures &p = pictures();
        CoreStateInjector(*p.showcase.core).setState(Core::State::running());
        p.actions.readFailure.reset();
        auto *window = new DashboardWindow(*p.context, p.host, AppNames::shared());
        window->setWindowFlags(Qt::Widget);
        place(page, window);
        window->setSystemScheme(DS::scheme(page));
        window->setTab(tab);
    };
}

// The DNS page on the showcase Core in the given run state.
DNSView *dnsPage(QWidget *page, Core::State state, UiContext *context = nullptr)
{
    DashboardPictures &p = pictures();
    CoreStateInjector(*p.showcase.core).setState(std::move(state));
    p.actions.readFailure.reset();
    auto *view = new DNSView(context ? *context : *p.context);
    place(page, view);
    return view;
}

void dnsFlushed(QWidget *page)
{
    dnsPage(page, Core::State::running())->flush();
}

void dnsLoading(QWidget *page)
{
    // Reads that never answer.
    static ScriptedCoreActions waiting;
    static IdleClipboard clipboard;
    static UiContext context { *pictures().showcase.core, waiting, clipboard };
    dnsPage(page, Core::State::running(), &context);
}

void dnsError(QWidget *page)
{
    DNSView *view = dnsPage(page, Core::State::running());
    pictures().actions.readFailure = u"Could not connect to the server."_s;
    view->refresh();
}

void dnsNoMatch(QWidget *page)
{
    dnsPage(page, Core::State::running())->setSearch(u"nothing.example"_s);
}

void dnsStopped(QWidget *page)
{
    dnsPage(page, Core::State::stopped());
}

void dnsStarting(QWidget *page)
{
    dnsPage(page, Core::State::starting());
}

} // namespace

std::vector<ShowcaseView> dashboardViews()
{
    using Tab = DashboardWindow::Tab;
    const QSize size { DashboardWindow::defaultWidth, DashboardWindow::defaultHeight };
    return {
        { u"dashboard-recent"_s, size, dashboardOn(Tab::recent) },
        { u"dashboard-active"_s, size, dashboardOn(Tab::active) },
        { u"dashboard-dns"_s, size, dashboardOn(Tab::dns) },
        { u"dashboard-clients"_s, size, dashboardOn(Tab::clients) },
        { u"dashboard-traffic"_s, size, dashboardOn(Tab::traffic) },
        { u"dashboard-logs"_s, size, dashboardOn(Tab::logs) },
        { u"dashboard-minimum"_s, { DashboardWindow::minWidth, DashboardWindow::minHeight }, dashboardOn(Tab::dns) },
        { u"dns"_s, { 908, 760 }, dnsFlushed },
        { u"dns-loading"_s, { 908, 560 }, dnsLoading },
        { u"dns-error"_s, { 908, 560 }, dnsError },
        { u"dns-no-match"_s, { 908, 560 }, dnsNoMatch },
        { u"dns-stopped"_s, { 908, 560 }, dnsStopped },
        { u"dns-starting"_s, { 908, 560 }, dnsStarting },
    };
}
