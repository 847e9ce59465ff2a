// Pictures of the add sheets: the node sheet empty and after a format error, the subscription sheet
// empty and refusing a name that a policy group bears.
#include "ShowcaseViews.h"

#include "ui/kit/AddSheets.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"

#include "Showcase.h"
#include "IdleUiParts.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace {

struct SheetContext {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    SheetContext() { context = std::make_unique<UiContext>(UiContext{*showcase.core, actions, clipboard}); }
};

UiContext &context()
{
    static SheetContext instance;
    return *instance.context;
}

// A sheet drawn inside the page, as it shows over its window.
template <typename Sheet>
Sheet *embed(Sheet *sheet, QWidget *page, QHBoxLayout *row)
{
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    row->addWidget(sheet, 0, Qt::AlignTop);
    return sheet;
}

void addNode(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    embed(new AddNodeSheet(context().clipboard, KitFeeds::addNode(context().core.config())), page, row);
    // No name before "=": the core is never asked, the format error shows with its example.
    auto *failed = embed(new AddNodeSheet(context().clipboard, KitFeeds::addNode(context().core.config())), page, row);
    failed->inputField()->setText(u"ss, hk.example.com, 8388"_s);
    failed->footer()->primaryButton()->click();
}

void addSubscription(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    auto *sheet = embed(new AddSubscriptionSheet(context().clipboard, KitFeeds::addSubscription(context().core.config())), page, row);
    sheet->nameField()->setText(u"机场"_s);
    // Named like a policy group of the profile: refused before anything is downloaded.
    auto *taken = embed(new AddSubscriptionSheet(context().clipboard, KitFeeds::addSubscription(context().core.config())), page, row);
    taken->urlField()->setText(u"https://sub.example.com/api/v1/client?token=new"_s);
    taken->nameField()->setText(u"Streaming"_s);
    taken->footer()->primaryButton()->click();
}

} // namespace

std::vector<ShowcaseView> sheetViews()
{
    return {{u"sheet-add-node"_s, {1144, 560}, addNode}, {u"sheet-add-subscription"_s, {1184, 480}, addSubscription}};
}
