// Pictures of the subscriptions page on the showcase profile: Airport with its traffic and expiry,
// Backup failing, the change notices of notices.json (the first expanded: twelve names added, two
// removed; then a removal); the same page 688 wide, the narrowest the window gives it; a profile without
// subscriptions; and the edit and rename sheets, the latter refusing a taken name.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/subscriptions/SubscriptionNoticeBanner.h"
#include "ui/pages/subscriptions/SubscriptionSheets.h"
#include "ui/pages/subscriptions/SubscriptionsView.h"
#include "IdleUiParts.h"
#include "TestSupport.h"

#include "ui/kit/SheetBlocks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QMessageBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Reads a JSON array as a list of strings. A value that is not an array gives an empty list, and
// an item that is not a string becomes an empty string.
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out.append(item.toString());
    return out;
}

// Each array element is an object with "source" and a "change" object holding "at", "added" and
// "removed". The notices keep the file's order.
QList<SubscriptionNotice> notices()
{
    QFile file(Showcase::fixtureDirectory() + u"/notices.json"_s);
    // If the file cannot be read, readAll returns nothing, fromJson yields no array, and the list
    // comes back empty.
    file.open(QIODevice::ReadOnly);
    QList<SubscriptionNotice> out;
    for (const QJsonValue &item : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject notice = item.toObject();
        const QJsonObject change = notice.value(u"change"_s).toObject();
        // The "at" value is read through toInteger and cast to quint64, so a missing field becomes
        // 0.
        out.append({ notice.value(u"source"_s).toString(),
                     { quint64(change.value(u"at"_s).toInteger()), strings(change.value(u"added"_s)),
                       strings(change.value(u"removed"_s)) } });
    }
    return out;
}

// The rename sheet's save answers at once that the name is taken.
struct TakenNameActions final : IdleCoreActions, NoConfigCommands {
    // Points the inherited config member at this object's own NoConfigCommands base, so config
    // commands and core actions are one object.
    TakenNameActions() { config = this; }
    // The node catalog load finishes at once without loading anything.
    QCoro::Task<> loadNodeCatalog(bool) override { co_return; }
    QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource, QString, QString, QString, qint64,
                                                         std::optional<QString> name, std::optional<QString>) override
    {
        // The refusal quotes the requested name. For "HK-01" it reads 名称「HK-01」已被使用. With no name,
        // nothing appears between the brackets.
        co_return u"名称「"_s + name.value_or(QString()) + u"」已被使用"_s;
    }
};

// Two Cores: the showcase one carrying the fixture's notices, and a second one on a one-node
// profile with no subscriptions. Both contexts share one set of actions and one clipboard.
struct SubscriptionPictures {
    Showcase::ShowcaseCore showcase;
    Showcase::ShowcaseCore empty;
    TakenNameActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<UiContext> emptyContext;

    SubscriptionPictures()
    {
        // The notices are injected before the context exists, so every view built on it sees them
        // from the start.
        CoreStateInjector(*showcase.core).setSubscriptionNotices(notices());
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        // The empty Core gets a profile of its own, written into its profiles directory, with a
        // single proxy line and nothing to subscribe to.
        const QString path = empty.fakes.paths.profilesDirectory + u"/Direct.conf"_s;
        TestSupport::writeFile(path, "[General]\nloglevel = info\n\n[Proxy]\nHK-01 = ss, hk1.example.net, 8388\n");
        CoreStateInjector(*empty.core).setConfigPath(path);
        // The subscription list is emptied explicitly, so the empty picture has no source from the
        // store either.
        CoreStateInjector(*empty.core).setSubscriptions({});
        emptyContext = std::make_unique<UiContext>(UiContext { *empty.core, actions, clipboard });
    }
};

SubscriptionPictures &pictures()
{
    // Built on the first picture that asks for it. It lives for the whole run, so views and sheets
    // keep valid references into it.
    static SubscriptionPictures instance;
    return instance;
}

SubscriptionsView *place(QWidget *page, UiContext &context)
{
    // The view reads time from Showcase::now, so relative texts such as expiry are computed
    // against the showcase's clock.
    auto *view = new SubscriptionsView(context, {}, page);
    view->setClock(&Showcase::now);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

void pagePicture(QWidget *page)
{
    SubscriptionsView *view = place(page, *pictures().context);
    // The first banner is opened only when notices exist. The empty Core's page has none to open.
    if (!view->banners().isEmpty())
        view->banners().first()->setExpanded(true);
}

void emptyPicture(QWidget *page)
{
    place(page, *pictures().emptyContext);
}

// Looks first through the active profile's sources and then through the stored subscriptions. With
// no match, a default-constructed source is returned.
SubscriptionSource sourceNamed(const QString &name)
{
    const Core &core = *pictures().showcase.core;
    for (const SubscriptionSource &s : SubscriptionSource::all(core.config().readActiveProfile(), core.config().subscriptions()))
        if (s.name == name)
            return s;
    return {};
}

// The 32 is the 16-pixel margin on each side of embed's row. A sheet of width w gives a picture w
// + 32 wide.
constexpr int editWidth = SubscriptionEditSheet::sheetWidth + 32;
constexpr int renameWidth = SubscriptionRenameSheet::sheetWidth + 32;

// A sheet drawn inside the page, as it shows over its window.
template <typename Sheet>
Sheet *embed(Sheet *sheet, QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    // load runs once, after reparenting and before the sheet joins the row.
    sheet->load();
    row->addWidget(sheet, 0, Qt::AlignTop);
    return sheet;
}

// The page as tall as the sheet and its margins at the picture's width.
void fit(QWidget *page, int width)
{
    QLayout *row = page->layout();
    row->activate();
    // Wrapped text grows taller as the width shrinks, so height-for-width is preferred. The size
    // hint is used only for layouts without it.
    page->resize(width, row->hasHeightForWidth() ? row->totalHeightForWidth(width) : row->totalSizeHint().height());
}

void editPicture(QWidget *page)
{
    embed(new SubscriptionEditSheet(*pictures().context, sourceNamed(u"Airport"_s)), page);
    fit(page, editWidth);
}

void renamePicture(QWidget *page)
{
    auto *sheet = embed(new SubscriptionRenameSheet(*pictures().context, sourceNamed(u"Airport"_s)), page);
    sheet->nameField()->setText(u"HK-01"_s);
    // save starts the edit coroutine. The loop then pumps events in 20 ms slices until the sheet
    // is no longer busy or 5 seconds have passed. This lets the refusal text show before fit
    // measures the page.
    sheet->save();
    const QDeadlineTimer deadline(5000);
    while (sheet->busy() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    fit(page, renameWidth);
}

// The notice that follows an edit whose filter left a source without a node, drawn in the page.
void emptySourcePicture(QWidget *page)
{
    SubscriptionsView *view = place(page, *pictures().context);
    view->tellEmptySource(u"Airport"_s, { u"Streaming"_s, u"香港自动"_s });
    QMessageBox *box = view->emptySourceNotice();
    // A widget holds only one layout, so the full-page layout from place is deleted before the row
    // is installed. The view stays a hidden child of the page.
    delete page->layout();
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    view->hide();
    box->setParent(page, Qt::Widget);
    box->setAutoFillBackground(true);
    row->addWidget(box, 0, Qt::AlignTop);
    fit(page, 560);
}

} // namespace

std::vector<ShowcaseView> subscriptionViews()
{
    // The three sheet pictures have height 0, because their builders call fit to set the height.
    return {
        { u"subscriptions"_s, { 908, 1400 }, pagePicture },
        { u"subscriptions-narrow"_s, { 688, 1440 }, pagePicture },
        { u"subscriptions-empty"_s, { 908, 640 }, emptyPicture },
        { u"sheet-subscription-edit"_s, { editWidth, 0 }, editPicture },
        { u"sheet-subscription-rename"_s, { renameWidth, 0 }, renamePicture },
        { u"notice-subscription-empty"_s, { 560, 0 }, emptySourcePicture },
    };
}
