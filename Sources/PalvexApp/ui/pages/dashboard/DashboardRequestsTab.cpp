#include "DashboardRequestsTab.h"

#include "DashboardRequestsView.h"

QWidget *makeDashboardRequestsTab(UiContext &context, AppNames &names, bool active, QWidget *parent)
{
    auto *view = new DashboardRequestsView(context, names, active, parent);
    view->setRegistersViewer(false);
    return view;
}
