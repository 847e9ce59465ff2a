// Pictures of the logs page on the showcase Core: following the newest line, the problem filter
// with a search, a search that matches nothing, an empty log and the compact header.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "ui/context/UiContext.h"
#include "ui/pages/logs/LogsView.h"
#include "IdleUiParts.h"

#include <QVBoxLayout>

namespace {

struct LogsPictures {
    Showcase::ShowcaseCore showcase;
    Showcase::ShowcaseCore cleared;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<UiContext> clearedContext;

    LogsPictures()
    {
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        cleared.core->run().clearLogs();
        clearedContext = std::make_unique<UiContext>(UiContext { *cleared.core, actions, clipboard });
    }
};

LogsPictures &pictures()
{
    static LogsPictures instance;
    return instance;
}

LogsView *place(QWidget *page, UiContext &context, bool compact = false)
{
    auto *view = new LogsView(context, compact, page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

void following(QWidget *page)
{
    place(page, *pictures().context);
}

void problems(QWidget *page)
{
    LogsView *view = place(page, *pictures().context);
    view->setProblemsOnly(true);
    view->setSearch(QStringLiteral("fail"));
    view->setFollow(false);
}

void noMatch(QWidget *page)
{
    LogsView *view = place(page, *pictures().context);
    view->setSearch(QStringLiteral("vpn.example"));
}

void empty(QWidget *page)
{
    place(page, *pictures().clearedContext);
}

void compact(QWidget *page)
{
    place(page, *pictures().context, true);
}

} // namespace

std::vector<ShowcaseView> logsViews()
{
    return {
        { QStringLiteral("logs"), { 908, 860 }, following },
        { QStringLiteral("logs-problems"), { 908, 860 }, problems },
        { QStringLiteral("logs-no-match"), { 908, 860 }, noMatch },
        { QStringLiteral("logs-empty"), { 908, 860 }, empty },
        { QStringLiteral("logs-compact"), { 880, 560 }, compact },
    };
}
