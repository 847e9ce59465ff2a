// The dashboard's two request tabs ("最近请求", "活动连接"), made in one place so the window does
// not depend on how the requests view is built. The window registers the active tab as a viewer
// of the active connections itself; this only constructs.
#pragma once

class AppNames;
class QWidget;
struct UiContext;

QWidget *makeDashboardRequestsTab(UiContext &context, AppNames &names, bool active, QWidget *parent = nullptr);
