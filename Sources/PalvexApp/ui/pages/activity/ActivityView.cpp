/*
 * Builds the activity page. It takes the address source and the activation watch from the
 * services, or makes and owns its own, then stacks the hero, route row, IP card, proxy chain card,
 * traffic and requests section and statistics view in one scrolling column, each with an entrance
 * step by row. The four dashboard cards start without a parent and are reparented into the
 * section's card holder, whose DashboardGridLayout arranges them. The spacing constants are gaps
 * between visible cards, so every layout subtracts the shadow margin each card carries. setClock
 * hands one time source to the three cards that show a span up to now.
 */
#include "ActivityView.h"

#include "ActivityHero.h"
#include "ActivityPageTexts.h"
#include "ActivityRules.h"
#include "ConnectionsCard.h"
#include "DashboardGridLayout.h"
#include "IPInfoCard.h"
#include "RequestRankingCard.h"
#include "RouteRowCard.h"
#include "SubscriptionTrafficCard.h"
#include "TrafficCard.h"
#include "TrafficStatsView.h"

#include "ui/kit/AppActivation.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"
#include "ui/pages/nodes/ProxyChainCard.h"

#include "engine/Pane.h"

#include "Platform/LocalAddressSource.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Cards carry their shadow in a margin around the visible card: the column's padding and gaps are
// measured between visible cards, so the layouts take that margin off.
constexpr int shadow = Surfaces::shadowMargin;
constexpr int pagePadding = 28;
constexpr int blockSpacing = 24;
constexpr int sectionSpacing = 12;

// Keeps the rules' copy of the card height equal to the card's own, so dashboardHeight matches
// what the grid lays out.
static_assert(ActivityRules::cardHeight == DashboardCard::cardHeight);

// A block without a card's shadow margin, given one so that it lines up with the cards.
QWidget *alignedWithCards(QWidget *block, QWidget *parent)
{
    auto *box = new QWidget(parent);
    // The block's name plus "Box"; an unnamed block gives just "Box".
    box->setObjectName(block->objectName() + u"Box"_s);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, shadow, 0, shadow);
    layout->addWidget(block);
    return box;
}

// The scrolling column: as tall as its blocks are at its width. Its minimum says nothing of the
// height, or the narrowest forms of the blocks that wrap (the IP card stacks its tiles) would
// leave a wide page with a gap below.
class PageContent : public QWidget {
public:
    // Keeps the base minimum width but asks for no minimum height.
    QSize minimumSizeHint() const override { return { QWidget::minimumSizeHint().width(), 0 }; }
};

} // namespace

TrafficRequestsSection::TrafficRequestsSection(QWidget *traffic, QWidget *connections, QWidget *subscriptions,
    QWidget *ranking, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"trafficRequestsSection"_s);
    auto *column = new QVBoxLayout(this);
    // Only the header lacks a card's shadow, so the section adds it on top; the cards below bring
    // their own margin at the bottom.
    column->setContentsMargins(0, shadow, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    // Indents the header by the shadow so its text lines up with the visible card edges.
    header->setContentsMargins(shadow, 0, shadow, 0);
    header->addWidget(new TokenLabel(Localization::translate(ActivityPageTexts::sectionTitle), DS::FontToken::heading,
        DS::ColorToken::ink, this));
    header->addStretch(1);
    header->addWidget(new TokenLabel(Localization::translate(ActivityPageTexts::sectionNote), DS::FontToken::small,
        DS::ColorToken::ink3, this));
    column->addLayout(header);
    // The cards' own top margin supplies the rest of the 12-pixel gap.
    column->addSpacing(sectionSpacing - shadow);

    m_cards = new QWidget(this);
    m_cards->setObjectName(u"dashboardCards"_s);
    m_grid = new DashboardGridLayout(shadow, m_cards);
    for (QWidget *card : { traffic, connections, subscriptions, ranking }) {
        card->setParent(m_cards);
        m_grid->addWidget(card);
    }
    column->addWidget(m_cards);
}

bool TrafficRequestsSection::isGrid() const
{
    // Reads the card holder's current width, so the answer follows the most recent layout and
    // changes on resize.
    return m_grid->gridAt(m_cards->width());
}

ActivityView::ActivityView(UiContext &context, ActivityNavigation navigation, ActivityServices services, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"activityView"_s);
    LocalAddressSource *addresses = services.addresses;
    // Given services are passed on by reference to the IP and chain cards, so they must outlive
    // this view.
    if (!addresses) {
        m_ownAddresses = std::make_unique<LinuxLocalAddressSource>();
        addresses = m_ownAddresses.get();
    }
    AppActivation *activation = services.activation;
    if (!activation) {
        m_ownActivation = std::make_unique<AppActivation>();
        activation = m_ownActivation.get();
    }

    // No parent yet; PageColumn takes the column below.
    auto *content = new PageContent;
    content->setObjectName(u"activityColumn"_s);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pagePadding - shadow, 0, pagePadding - shadow, pagePadding - shadow);
    // Neighbouring blocks each carry a shadow margin, so twice the shadow comes off the 24-pixel
    // gap.
    column->setSpacing(blockSpacing - 2 * shadow);

    m_hero = new ActivityHero(context, navigation, content);
    m_route = new RouteRowCard(context, navigation, content);
    m_ip = new IPInfoCard(context, *addresses, *activation, content);
    m_chain = new ProxyChainCard(context, *activation, content);
    // No parent here; the section reparents these four into its card holder.
    m_traffic = new TrafficCard(context.core);
    m_connections = new ConnectionsCard(context);
    m_subscriptions = new SubscriptionTrafficCard(context);
    m_ranking = new RequestRankingCard(context, navigation);
    m_section = new TrafficRequestsSection(m_traffic, m_connections, m_subscriptions, m_ranking, content);
    m_stats = new TrafficStatsView(context);

    // Top to bottom, with the staggered entrance of their rows.
    const std::pair<QWidget *, int> blocks[] = {
        { m_hero, 0 },
        { m_route, 1 },
        { m_ip, 1 },
        { m_chain, 1 },
        { m_section, 2 },
        { alignedWithCards(m_stats, content), 3 },
    };
    for (const auto &[block, index] : blocks) {
        if (!block)
            continue;
        column->addWidget(block);
        // Blocks sharing an index enter together: the route row, IP card and chain card form one
        // row.
        Motion::entrance(block, index);
    }
    // Keeps the blocks at the top when the viewport is taller than they are.
    column->addStretch(1);

    m_header = new PaneHeader(PaneTexts::activity, ActivityPageTexts::subtitle, false, nullptr);
    m_page = new PageColumn(m_header, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_page);
    QScrollArea *scroll = m_page->scrollArea();
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The column fits its width, so only vertical scrolling is offered.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Motion::fadeScrollTop(scroll->viewport(), 18);
}

// Defined here, where LocalAddressSource and AppActivation are complete, so the unique_ptr members
// can delete them.
ActivityView::~ActivityView() = default;

QScrollArea *ActivityView::scrollArea() const
{
    return m_page->scrollArea();
}

void ActivityView::setClock(const std::function<QDateTime()> &clock)
{
    // Only these three cards take a clock; the others show no span up to now.
    m_traffic->setClock(clock);
    m_subscriptions->setClock(clock);
    m_stats->setClock(clock);
}
