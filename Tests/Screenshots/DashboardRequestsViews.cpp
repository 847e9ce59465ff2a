// Pictures of the dashboard's request tabs at the dashboard's page size, on the showcase Core with
// its recent requests and open connections: the recent tab grouped by application with the
// inspector open, the active tab grouped by host with a group and a row selected, and an empty
// recent tab.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "engine/AppNames.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/dashboard/DashboardRequestsView.h"

#include "Platform/Localization.h"

#include "FakeRunningApps.h"
#include "IdleUiParts.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The dashboard window's page: its 1320-point width below the tab strip and divider.
const QSize pageSize { 1320, 772 };

AppNames &pictureNames()
{
    static FakeAppNames names(
        {
            FakeRunningApps::app(u"/usr/lib/firefox/firefox"_s, u"Firefox"_s),
            FakeRunningApps::app(u"/usr/bin/wechat"_s, u"微信"_s),
            FakeRunningApps::app(u"/usr/share/code/code"_s, u"Visual Studio Code"_s),
        },
        Localization::isEnglish());
    return *names;
}

struct DashboardPictures {
    Showcase::ShowcaseCore showcase;
    Showcase::ShowcaseCore empty;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<UiContext> emptyContext;

    DashboardPictures()
    {
        Showcase::applyActive(*showcase.core);
        CoreStateInjector(*showcase.core).setEventsConnected(true);
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        CoreStateInjector(*empty.core).setConnections({});
        emptyContext = std::make_unique<UiContext>(UiContext { *empty.core, actions, clipboard });
    }
};

DashboardPictures &pictures()
{
    static DashboardPictures instance;
    return instance;
}

DashboardRequestsView *place(QWidget *page, UiContext &context, bool active)
{
    auto *view = new DashboardRequestsView(context, pictureNames(), active, page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

void recent(QWidget *page)
{
    DashboardRequestsView *view = place(page, *pictures().context, false);
    view->select(u"recent:101"_s);
}

void active(QWidget *page)
{
    DashboardRequestsView *view = place(page, *pictures().context, true);
    view->setGrouping(DashboardGrouping::Grouping::host);
    view->selectGroup(u"www.netflix.com"_s);
    view->select(u"active:201"_s);
}

void empty(QWidget *page)
{
    place(page, *pictures().emptyContext, false);
}

} // namespace

std::vector<ShowcaseView> dashboardRequestsViews()
{
    return {
        { u"dashboard-requests-recent"_s, pageSize, recent },
        { u"dashboard-requests-active"_s, pageSize, active },
        { u"dashboard-requests-empty"_s, pageSize, empty },
    };
}
