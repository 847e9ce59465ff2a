// Pictures of the profile list and its name sheet: three stored profiles with Work active (the
// side pane's 260 points), the same list in the popover's frame, a list without profiles, and the
// name sheet proposing a duplicate's name and creating from the draft with a refused name.
#include "ShowcaseViews.h"

#include "config/ConfigDraft.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"
#include "ui/pages/config/ConfigProfileList.h"
#include "ui/pages/config/IndependentProfileImportSheet.h"
#include "ui/pages/config/ProfileNameSheet.h"

#include "CoreFakes.h"
#include "IdleUiParts.h"
#include "api/APIError.h"
#include "TestSupport.h"

#include "Platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Members are built in declaration order and destroyed in reverse. So defaults outlives the Core
// made from it, and the context, which is made last in the constructor body, is destroyed before
// the Core it refers to.
struct StoreCore {
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    ConfigDraft draft;

    StoreCore(const QString &folder, const QStringList &names, const QString &active)
    {
        // Each store gets a sibling of the fakes' profiles directory, with a dash and the folder
        // appended. For example, a profiles directory "/tmp/p" gives "/tmp/p-three", so the
        // three-profile and empty stores never see each other's files.
        const QString directory = fakes.paths.profilesDirectory + u'-' + folder;
        QDir().mkpath(directory);
        // Each name becomes "<name>.conf" holding only a General section, so Home, Travel and Work
        // give three profile files.
        for (const QString &name : names)
            TestSupport::writeFile(directory + u'/' + name + u".conf"_s, "[General]\n");
        if (names.isEmpty())
            QDir().mkpath(directory + u"/Default.conf"_s); // a folder of that name: no profile is left
        // The Core is made only after the profile files are on disk; std::nullopt and false are
        // passed as they stand.
        core = std::make_unique<Core>(*defaults, directory, std::nullopt, false, fakes.services());
        // The store may be null, and activation is skipped then. It is also skipped when active is
        // empty, as it is for none().
        if (ProfileStore *store = core->profileStore(); store && !active.isEmpty())
            store->activate(active);
        // The refresh comes after the activation, so the config side reads the profiles once Work
        // is already active.
        core->config().refreshProfiles();
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
    }
};

// A function-local static built on the first call. sidePane, popover, nameSheets and importActions
// all share it, so every picture of the three profiles uses one Core and one draft.
StoreCore &three()
{
    static StoreCore instance(u"three"_s, { u"Home"_s, u"Travel"_s, u"Work"_s }, u"Work"_s);
    return instance;
}

// The empty store is built lazily as well, on the first call from empty.
StoreCore &none()
{
    static StoreCore instance(u"none"_s, {}, QString());
    return instance;
}

// Margins of 28 on each side plus a fixed width of 260 give 316, the width the config-profiles and
// config-profiles-empty views ask for. The trailing stretch keeps the list at the left.
void placeList(QWidget *page, StoreCore &store, int width)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(28, 28, 28, 28);
    auto *list = new ConfigProfileList(*store.context, store.draft, {}, page);
    list->setFixedWidth(width);
    row->addWidget(list);
    row->addStretch(1);
}

void sidePane(QWidget *page)
{
    placeList(page, three(), 260);
}

// The frame is 304 by 444: the list's 280 by 420 plus the inner margins of 12 on each side. Adding
// the page margins of 16 on each side gives 336 by 476, the popover view's size.
void popover(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    auto *frame = new QFrame(page);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFixedSize(280 + 24, 420 + 24);
    auto *inside = new QVBoxLayout(frame);
    inside->setContentsMargins(12, 12, 12, 12);
    // Here the list has no fixed width and fills whatever the frame's inner layout gives it.
    inside->addWidget(new ConfigProfileList(*three().context, three().draft, {}, frame));
    row->addWidget(frame, 0, Qt::AlignTop | Qt::AlignLeft);
}

void empty(QWidget *page)
{
    placeList(page, none(), 260);
}

// Setting the parent with Qt::Widget turns the sheet from a window of its own into a child drawn
// inside the page. Auto-fill paints its background, so the page does not show through it.
ProfileNameSheet *embed(ProfileNameSheet *sheet, QWidget *page, QHBoxLayout *row)
{
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    row->addWidget(sheet, 0, Qt::AlignTop);
    return sheet;
}

void nameSheets(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    UiContext &context = *three().context;
    // The save callback for both sheets. The co_return makes the lambda a coroutine, so the
    // StoreError is carried by the task to whoever awaits it, and every save is refused with
    // invalidName.
    auto refuse = [](QString) -> QCoro::Task<> {
        throw ProfileStore::StoreError { ProfileStore::StoreError::invalidName };
        co_return;
    };
    embed(new ProfileNameSheet(context, ProfileEdit::duplicate(u"Work"_s), refuse, page), page, row);
    auto *create = embed(new ProfileNameSheet(context, ProfileEdit::create(), refuse, page), page, row);
    // The name is saved at once; refuse throws, so the create sheet is drawn showing its refusal.
    create->setName(u"家 "_s);
    create->save();
}

// The import's first step answered at once: a fixed preview for https, a download's own faults
// for http, the address refused else.
struct AnsweringActions final : IdleCoreActions, NoConfigCommands {
    // Points config at this object's NoConfigCommands part, so the actions answer config commands
    // through that base.
    AnsweringActions() { config = this; }
    QCoro::Task<PreparedProfileImport> prepareProfileImport(QString source, std::optional<QString>) override
    {
        // A download with faults of its own, as the import reports them.
        if (source.startsWith(u"http://"_s))
            throw APIError { u"导入来源「sub.example.com」中的配置有错误，没有导入\n"
                             u"line 11: invalid proxy parameter: port \"port\"\n"
                             u"line 20: unknown policy \"Gone\"\n"
                             u"line 31: unknown rule type \"junk\""_s,
                std::nullopt };
        if (!source.startsWith(u"https://"_s))
            throw APIError { u"请填写 HTTP/HTTPS、file:// 地址，或选择本地配置文件"_s, std::nullopt };
        // Every https source gets the same prepared import: a body with only a General section and
        // three counts passed as they stand.
        co_return PreparedProfileImport { u"[General]\n"_s, 24, 6, 118 };
    }
};

// Pairs the answering actions with a context on the three-profile Core, so import sheets see that
// Core while prepareProfileImport answers from AnsweringActions.
struct ImportActions {
    AnsweringActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    ImportActions() { context = std::make_unique<UiContext>(UiContext { *three().core, actions, clipboard }); }
};

// Built on the first embedImport call and shared by all four import sheets.
ImportActions &importActions()
{
    static ImportActions instance;
    return instance;
}

IndependentProfileImportSheet *embedImport(QWidget *page, QHBoxLayout *row)
{
    auto *sheet = new IndependentProfileImportSheet(*importActions().context, page);
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    row->addWidget(sheet, 0, Qt::AlignTop);
    return sheet;
}

// Four sheets side by side: a blank one, an https source that gets the preview, an ftp source that
// is refused, and an http source with faults. The final processEvents lets work queued by the
// three submits run before the page is captured.
void importSheets(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    embedImport(page, row);
    auto *ready = embedImport(page, row);
    ready->nameField()->setText(u"家"_s);
    ready->sourceField()->setText(u"https://sub.example.com/api/v1/client?token=showcase"_s);
    ready->submit();
    auto *failed = embedImport(page, row);
    failed->nameField()->setText(u"旅行"_s);
    failed->sourceField()->setText(u"ftp://files.example.com/travel.conf"_s);
    failed->submit();
    auto *faulty = embedImport(page, row);
    faulty->nameField()->setText(u"工作"_s);
    faulty->sourceField()->setText(u"http://sub.example.com/work.conf"_s);
    faulty->submit();
    QCoreApplication::processEvents();
}

} // namespace

// Each entry gives a picture's name, its page size, and the function that fills the page.
std::vector<ShowcaseView> profileViews()
{
    return {
        { u"config-profiles"_s, { 316, 520 }, sidePane },
        { u"config-profiles-popover"_s, { 336, 476 }, popover },
        { u"config-profiles-empty"_s, { 316, 360 }, empty },
        { u"sheet-profile-name"_s, { 968, 500 }, nameSheets },
        { u"sheet-profile-import"_s, { 2496, 760 }, importSheets },
    };
}
