/*
 * Builds a window of three metric cards and keeps their labels in step with Core. refresh rereads
 * Core's displayed rates and active connections on every traffic or connections signal. The show
 * and hide events report the window's visibility to Core under the "dashboard" source.
 */
#include "ui/app/DashboardPlaceholder.h"

#include "ui/app/AppTexts.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"

#include "engine/Core.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace {

// One source string is shared by showEvent and hideEvent, so Core receives matching visible and
// hidden reports.
const QString dashboardSource = u"dashboard"_s;

// Returns the value label, which the caller keeps for refresh. The widgets are created without
// parents and are reparented once the grid's layout is placed on the page.
QLabel *metricCard(QGridLayout *grid, int column, const QString &caption, const QString &name)
{
    auto *title = new QLabel(Localization::translate(caption));
    title->setFont(DS::font(DS::FontToken::small));
    auto *value = new QLabel;
    value->setObjectName(name);
    value->setFont(DS::font(DS::FontToken::display));
    auto *cell = new QWidget;
    auto *box = new QVBoxLayout(cell);
    box->setContentsMargins(20, 16, 20, 16);
    box->addWidget(title);
    box->addWidget(value);
    auto *surface = new CardSurface;
    surface->setRadius(16);
    surface->setMaterial(true);
    auto *layout = new QVBoxLayout(surface);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(cell);
    grid->addWidget(surface, 0, column);
    return value;
}

} // namespace

DashboardPlaceholder::DashboardPlaceholder(Core &core, QWidget *parent)
    : QMainWindow(parent)
    , m_core(core)
{
    setObjectName(u"dashboardWindow"_s);
    setWindowTitle(Localization::translateKey(AppTexts::dashboardTitle));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minWidth, minHeight);
    auto *page = new QWidget(this);
    page->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(16);
    auto *title = new QLabel(Localization::translateKey(AppTexts::dashboardTitle), page);
    title->setFont(DS::font(DS::FontToken::title));
    column->addWidget(title);
    auto *grid = new QGridLayout;
    grid->setSpacing(16);
    m_upload = metricCard(grid, 0, AppTexts::upload, u"uploadRate"_s);
    m_download = metricCard(grid, 1, AppTexts::download, u"downloadRate"_s);
    m_connections = metricCard(grid, 2, AppTexts::connectionCount, u"connectionCount"_s);
    column->addLayout(grid);
    column->addStretch(1);
    setCentralWidget(page);
    connect(&m_core, &Core::trafficChanged, this, &DashboardPlaceholder::refresh);
    connect(&m_core, &Core::connectionsChanged, this, &DashboardPlaceholder::refresh);
    // Fills the labels once at construction, so they show current values before the first signal
    // arrives.
    refresh();
}

void DashboardPlaceholder::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The base handler runs first, and then Core is told the dashboard is visible.
    m_core.setWindowVisible(true, dashboardSource);
}

void DashboardPlaceholder::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    m_core.setWindowVisible(false, dashboardSource);
}

void DashboardPlaceholder::refresh()
{
    const DisplayedRates &rates = m_core.displayedRates();
    m_upload->setText(rates.up.menuText);
    m_download->setText(rates.down.menuText);
    // Shows how many connections Core lists as active; the rate texts are shown as Core formatted
    // them.
    m_connections->setText(QString::number(m_core.activeConnections().size()));
}
