// The views the pictures show: each builds its content into a page of a given scheme.
#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <vector>

// A forward declaration is enough here, because the builders only take a pointer to the page.
class QWidget;

// Pairs a picture's name with its size and with the code that fills the page the picture is taken
// of.
struct ShowcaseView {
    // The list functions here all use names with words joined by hyphens, such as
    // "tray-menu-group".
    QString name;
    QSize size; // a height of 0: the view's own height, set by its build
    // The builder installs the page's layout. When the height is 0, the builder must also size the
    // page, as fit does for the subscription sheets.
    std::function<void(QWidget *page)> build;
};

// Each function returns one group's views, in the order its file lists them. Several files keep
// their Core in a function-local static, so pictures of one group share state.
std::vector<ShowcaseView> kitViews();
std::vector<ShowcaseView> controlViews();
std::vector<ShowcaseView> updateViews();
std::vector<ShowcaseView> appViews();
std::vector<ShowcaseView> menuViews();
std::vector<ShowcaseView> trayViews();
std::vector<ShowcaseView> policyCardViews();
std::vector<ShowcaseView> ipInfoViews();
std::vector<ShowcaseView> columnViews();
std::vector<ShowcaseView> sheetViews();
std::vector<ShowcaseView> windowViews();
std::vector<ShowcaseView> settingsViews();
std::vector<ShowcaseView> logsViews();
std::vector<ShowcaseView> stateViews();
std::vector<ShowcaseView> listViews();
std::vector<ShowcaseView> activityViews();
std::vector<ShowcaseView> configViews();
std::vector<ShowcaseView> profileViews();
std::vector<ShowcaseView> requestsViews();
std::vector<ShowcaseView> activeConnectionsViews();
std::vector<ShowcaseView> activityPageViews();
std::vector<ShowcaseView> editorTableViews();
std::vector<ShowcaseView> dashboardViews();
std::vector<ShowcaseView> dashboardRequestsViews();
std::vector<ShowcaseView> groupEditorViews();
std::vector<ShowcaseView> policySheetViews();
std::vector<ShowcaseView> chainViews();
std::vector<ShowcaseView> nodeViews();
std::vector<ShowcaseView> rulesViews();
std::vector<ShowcaseView> configEditorViews();
std::vector<ShowcaseView> policyViews();
std::vector<ShowcaseView> subscriptionViews();
