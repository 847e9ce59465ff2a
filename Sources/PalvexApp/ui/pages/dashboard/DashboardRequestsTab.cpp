/*
 * Builds a simple request tab: a page named for the active or recent tab, holding a pane header
 * over an empty state that says requests are coming. The context and names arguments are accepted
 * but not read.
 */
#include "DashboardRequestsTab.h"

#include "DashboardTexts.h"

#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"

#include <QVBoxLayout>

QWidget *makeDashboardRequestsTab(UiContext &context, AppNames &names, bool active, QWidget *parent)
{
    // Until the requests view lands here: its header over an empty state.
    Q_UNUSED(context);
    Q_UNUSED(names);
    auto *page = new QWidget(parent);
    page->setObjectName(active ? QStringLiteral("dashboardActive") : QStringLiteral("dashboardRecent"));
    auto *column = new QVBoxLayout(page);
    // The 28-pixel bottom margin keeps the empty state clear of the window's lower edge.
    column->setContentsMargins(0, 0, 0, 28);
    column->addWidget(new PaneHeader(active ? DashboardTexts::active : DashboardTexts::recent, std::nullopt, true,
        nullptr, page));
    // Stretches of 1 above and 2 below put the empty state a third of the way down the free
    // height; for example, 300 spare pixels become 100 above and 200 below.
    column->addStretch(1);
    column->addWidget(new EmptyState(active ? QStringLiteral("arrow.up.arrow.down") : QStringLiteral("clock"),
        active ? DashboardTexts::active : DashboardTexts::recent, DashboardTexts::requestsComing, std::nullopt,
        std::nullopt, page));
    column->addStretch(2);
    return page;
}
