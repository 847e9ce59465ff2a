// Pictures of the policies page on the showcase profile: the global mode with its exit picker (and
// the picker's pop-up open), the unused groups unfolded, a search without matches, the stopped
// core, a catalog that failed to load, and long names at the smallest window's width.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "config/ConfigDraft.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "ui/context/UiContext.h"
#include "ui/pages/policies/ExecutionCard.h"
#include "ui/pages/policies/GlobalOutboundPicker.h"
#include "ui/pages/policies/PolicyView.h"
#include "IdleUiParts.h"

#include <QCoreApplication>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Each picture has a Core of its own: the page follows Core's state live.
struct PolicyPicture {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    ConfigDraft draft;
    std::unique_ptr<UiContext> context;
    PolicyPicture() { context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard }); }
    CoreStateInjector inject() const { return CoreStateInjector(*showcase.core); }

    // The showcase's groups with one that nothing uses.
    void addSpare() const
    {
        QList<PolicyGroup> groups = showcase.core->routing().groups();
        groups.append({ u"Spare"_s, u"select"_s, u"SG-01"_s,
                        { { u"SG-01"_s, 655, std::nullopt }, { u"US-West"_s, -1, u"timed out"_s } }, {}, {}, {}, {} });
        inject().setGroups(groups);
    }
};

PolicyView *place(QWidget *page, PolicyPicture &picture)
{
    auto *view = new PolicyView(*picture.context, picture.draft, page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    QCoreApplication::processEvents();
    return view;
}

template <typename Set>
void picture(QWidget *page, Set set)
{
    static std::vector<std::unique_ptr<PolicyPicture>> kept; // outlive the page's pictures
    kept.push_back(std::make_unique<PolicyPicture>());
    set(page, *kept.back());
}

void global(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) {
        p.inject().setMode(u"global"_s);
        place(page, p);
    });
}

void globalPicker(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) {
        p.inject().setMode(u"global"_s);
        PolicyView *view = place(page, p);
        GlobalOutboundPicker *picker = view->executionCard()->picker();
        // The pop-up drawn inside the page, under the button, where it opens.
        GlobalOutboundPanel *panel = picker->panel();
        panel->setWindowFlags(Qt::Widget);
        panel->setParent(page);
        page->layout()->activate();
        view->layout()->activate();
        const QPoint at = picker->button()->mapTo(page, QPoint(0, picker->button()->height() + 6));
        panel->move(at.x(), std::min(at.y(), page->height() - GlobalOutboundPanel::panelSize.height() - 8));
        panel->show();
        panel->raise();
    });
}

void unusedOpen(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) {
        p.addSpare();
        PolicyView *view = place(page, p);
        view->setShowUnused(true);
    });
}

void searchEmpty(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) { place(page, p)->setFilter(u"Tokyo Express"_s); });
}

void stopped(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) {
        p.inject().setState(Core::State::stopped());
        place(page, p);
    });
}

void catalogError(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) {
        p.inject().setState(Core::State::stopped());
        p.inject().setCatalogError(u"catalog: subscription \"Airport\": GET https://sub.example.com/api/v1/client: "
                                   "dial tcp: lookup sub.example.com: no such host"_s);
        place(page, p);
    });
}

// A profile the core refuses: the error above, and a page that says the profile could not be read.
void unreadable(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) {
        p.inject().setState(Core::State::stopped());
        p.inject().setGroups({});
        p.inject().setCatalogGroups({});
        p.inject().setCatalogError(u"line 12: unknown policy \"Nowhere\" in group Proxy"_s);
        p.inject().setCatalogUnreadable(true);
        place(page, p);
    });
}

// What subscriptions bring, at the page's width in the smallest window: long group and node names
// cut on the cards, an imported group's source badge, the global mode on a long exit.
void longNames(QWidget *page)
{
    picture(page, [](QWidget *page, PolicyPicture &p) {
        const QString node = u"@Airport%20Premium/%F0%9F%87%AD%F0%9F%87%B0 Hong Kong IPLC 01 | Netflix Disney+ | x1.5 rate"_s;
        QList<PolicyGroup> groups = p.showcase.core->routing().groups();
        groups.append({ u"Fallback group with a rather long descriptive name of its own"_s, u"fallback"_s, node,
                        { { node, 42, std::nullopt } }, {}, {}, {}, {} });
        groups.append({ u"@Airport%20Premium/group/Streaming Media Selection for Every Region"_s, u"url-test"_s, node,
                        { { node, 42, std::nullopt }, { u"SG-01"_s, -1, u"timed out"_s } }, {}, {}, {}, {} });
        p.inject().setGroups(groups);
        p.inject().setMode(u"global"_s);
        p.inject().setGlobalRoute(GlobalRoute { node, { node, u"DIRECT"_s } });
        place(page, p)->setShowUnused(true);
    });
}

} // namespace

std::vector<ShowcaseView> policyViews()
{
    return {
        { u"policy-global"_s, { 908, 760 }, global },
        { u"policy-global-picker"_s, { 908, 760 }, globalPicker },
        { u"policy-unused-open"_s, { 908, 1340 }, unusedOpen },
        { u"policy-search-empty"_s, { 908, 640 }, searchEmpty },
        { u"policy-stopped"_s, { 908, 760 }, stopped },
        { u"policy-catalog-error"_s, { 908, 760 }, catalogError },
        { u"policy-unreadable"_s, { 908, 640 }, unreadable },
        { u"policy-long-names"_s, { 688, 1100 }, longNames },
    };
}
