// Pictures of the policy-group card: collapsed and expanded manual groups, chips in every latency
// band, other kinds, a group under test, a filtered card, a read-only preview.
#include "ShowcaseViews.h"

#include "ui/kit/GroupCard.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/CoreStateInjector.h"

#include "Showcase.h"
#include "IdleUiParts.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Cards read Core live, so each run state shown has a Core of its own.
struct CardContext {
    // The Core is declared before the context that refers to it, so it is built first and
    // destroyed last.
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    // The run state and the groups under test are injected before the context is made, so cards
    // see them from the start.
    explicit CardContext(CoreState state, QSet<QString> testingGroups = {})
    {
        CoreStateInjector inject(*showcase.core);
        inject.setState(std::move(state));
        inject.setTestingGroups(std::move(testingGroups));
        context = std::make_unique<UiContext>(UiContext{*showcase.core, actions, clipboard});
    }
};

UiContext &running()
{
    static CardContext instance(CoreState::running());
    return *instance.context;
}

// The Core is stopped while Auto is under test, so the card is shown testing during a stop.
UiContext &stoppedWhileTesting()
{
    static CardContext instance(CoreState::stopped(), {u"Auto"_s});
    return *instance.context;
}

PolicyGroup manual()
{
    // The options have latencies of 86, 320, 540 and 0, plus one of -1 with a timeout error and
    // one with no latency at all.
    return {u"Proxy"_s, u"select"_s, u"HK 01"_s,
            {{u"HK 01"_s, 86, std::nullopt},
             {u"JP Tokyo"_s, 320, std::nullopt},
             {u"SG 02"_s, 540, std::nullopt},
             {u"US West"_s, -1, u"connect timeout"_s},
             {u"@机场/KR%20Seoul%20%E8%B6%85%E9%95%BF%E7%9A%84%E8%8A%82%E7%82%B9%E5%90%8D%E7%A7%B0%E4%BC%9A%E5%9C%A8%E4%B8%AD%E9%97%B4%E7%9C%81%E7%95%A5"_s,
              std::nullopt, std::nullopt},
             {u"DIRECT"_s, 0, std::nullopt}},
            {}, {}, {}, {}};
}

GroupSection *card(UiContext &context, const PolicyGroup &group, QWidget *parent)
{
    // Every card in this picture comes from KitFeeds::groupCard.
    auto *c = KitFeeds::groupCard(context, group, parent);
    return c;
}

void policyCards(QWidget *page)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);

    auto *collapsed = card(running(), manual(), page);
    // Only the first card gets edit and references actions. Both handlers do nothing.
    collapsed->setUsage(u"默认出口"_s);
    GroupSection::PageActions actions;
    actions.onEdit = [] { };
    actions.onReferences = [] { };
    collapsed->setPageActions(actions);
    column->addWidget(collapsed);

    auto *expanded = card(running(), manual(), page);
    expanded->setExpanded(true);
    expanded->setUsage(u"规则引用 3"_s);
    column->addWidget(expanded);

    // Both options carry -1, and the card is shown on the stopped-while-testing context.
    PolicyGroup automatic{u"Auto"_s, u"url-test"_s, u"JP Tokyo"_s,
                          {{u"HK 01"_s, -1, std::nullopt}, {u"JP Tokyo"_s, -1, std::nullopt}},
                          {}, {}, {}, {}};
    auto *testing = card(stoppedWhileTesting(), automatic, page);
    testing->setExpanded(true);
    column->addWidget(testing);

    // The smart group reuses the manual group's options and is shown expanded with the filter
    // "jp".
    PolicyGroup smart{u"@机场/group%2FSmart"_s, u"smart"_s, u"SG 02"_s, manual().options, {}, {}, {}, {}};
    auto *filtered = card(running(), smart, page);
    filtered->setExpanded(true);
    filtered->setFilter(u"jp"_s);
    column->addWidget(filtered);

    // The relay card has no options and is made non-interactive.
    PolicyGroup relay{u"Relay"_s, u"relay"_s, u"HK 01"_s, {}, {}, {}, {}, {}};
    auto *other = card(running(), relay, page);
    other->setInteractive(false);
    column->addWidget(other);

    // mid(0, 3) keeps the first three options: HK 01, JP Tokyo and SG 02.
    auto *preview = card(running(), PolicyGroup{u"Media"_s, u"select"_s, u"SG 02"_s, manual().options.mid(0, 3), {}, {}, {}, {}}, page);
    preview->setInteractive(false);
    preview->setExpanded(true);
    column->addWidget(preview);
    column->addStretch(1);
}

} // namespace

std::vector<ShowcaseView> policyCardViews()
{
    // All six cards share a single 760 by 1080 page.
    return {{u"policy-cards"_s, {760, 1080}, policyCards}};
}
