// Pictures of the activity cards: the live traffic card with traffic and waiting for it, the
// subscription traffic card, and the statistics section with a policy picked, in the fallback,
// after a failed refresh with no samples, and with the core stopped.
#include "ShowcaseViews.h"

#include "ui/pages/activity/SubscriptionTrafficCard.h"
#include "ui/pages/activity/TrafficCard.h"
#include "ui/pages/activity/TrafficStatsView.h"

#include "engine/CoreStateInjector.h"

#include "IdleUiParts.h"
#include "Showcase.h"

#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Each state shown reads a Core of its own.
struct ActivityContext {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    // Without an adjustment the Core keeps the showcase state as it comes. An adjustment runs on
    // the injector before the context is made over that Core.
    explicit ActivityContext(const std::function<void(CoreStateInjector &)> &adjust = {})
    {
        CoreStateInjector inject(*showcase.core);
        if (adjust)
            adjust(inject);
        context = std::make_unique<UiContext>(UiContext{*showcase.core, actions, clipboard});
    }
};

// Each accessor holds a static ActivityContext of its own, built on first call, so what one state
// injects never reaches the Core another picture reads.
UiContext &showcase()
{
    static ActivityContext instance;
    return *instance.context;
}

UiContext &waiting()
{
    static ActivityContext instance([](CoreStateInjector &inject) {
        // With no rate history and no displayed rates, the traffic card has nothing to draw yet.
        inject.setRateHistory({});
        inject.setDisplayedRates({});
    });
    return *instance.context;
}

UiContext &fallback()
{
    static ActivityContext instance([](CoreStateInjector &inject) {
        // Statistics are cleared and the fallback flag is raised, so the view has only the
        // fallback to show.
        inject.setStats(std::nullopt);
        inject.setStatsFallback(true);
    });
    return *instance.context;
}

UiContext &failed()
{
    static ActivityContext instance([](CoreStateInjector &inject) {
        // Cleared statistics with an error set give a failed refresh with no samples.
        inject.setStats(std::nullopt);
        inject.setStatsError(u"统计刷新失败：Could not connect to the server."_s);
    });
    return *instance.context;
}

UiContext &stopped()
{
    static ActivityContext instance([](CoreStateInjector &inject) {
        // Stopped state together with no statistics and no rate history.
        inject.setState(CoreState::stopped());
        inject.setStats(std::nullopt);
        inject.setRateHistory({});
    });
    return *instance.context;
}

QVBoxLayout *pageColumn(QWidget *page)
{
    // Installs the layout on the page, so each builder calls this once per page.
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    return column;
}

void trafficCard(UiContext &context, QWidget *page)
{
    auto *card = new TrafficCard(context.core, page);
    card->setClock(Showcase::now);
    pageColumn(page)->addWidget(card);
}

void subscriptionCard(QWidget *page)
{
    // Reads the plain showcase context.
    auto *card = new SubscriptionTrafficCard(showcase(), page);
    card->setClock(Showcase::now);
    pageColumn(page)->addWidget(card);
}

void statsView(UiContext &context, QWidget *page, std::optional<QString> policy = std::nullopt)
{
    auto *view = new TrafficStatsView(context, page);
    view->setClock(Showcase::now);
    // Only the traffic-stats picture picks a policy, Streaming; the others call no pick.
    if (policy)
        view->pick(policy);
    auto *column = pageColumn(page);
    column->addWidget(view);
    // The stretch takes the page's spare height, keeping the view at the top.
    column->addStretch(1);
}

} // namespace

std::vector<ShowcaseView> activityViews()
{
    std::vector<ShowcaseView> views {
        {u"card-traffic"_s, {460, 280}, [](QWidget *page) { trafficCard(showcase(), page); }},
        {u"card-traffic-waiting"_s, {460, 280}, [](QWidget *page) { trafficCard(waiting(), page); }},
        {u"card-subscription-traffic"_s, {460, 280}, subscriptionCard},
        {u"traffic-stats"_s, {760, 0}, [](QWidget *page) { statsView(showcase(), page, u"Streaming"_s); }},
        {u"traffic-stats-fallback"_s, {760, 0}, [](QWidget *page) { statsView(fallback(), page); }},
        {u"traffic-stats-error"_s, {760, 0}, [](QWidget *page) { statsView(failed(), page); }},
        {u"traffic-stats-stopped"_s, {760, 0}, [](QWidget *page) { statsView(stopped(), page); }},
    };
    // The activity page pictures follow the card pictures, moved into the same list.
    for (ShowcaseView &view : activityPageViews())
        views.push_back(std::move(view));
    return views;
}
