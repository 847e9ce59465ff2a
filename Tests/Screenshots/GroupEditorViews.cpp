// Pictures of the policy-group editor over a catalogue built here: an edited group with a node,
// DIRECT, a group and a node the catalogue no longer has; a new group; a smart group with its
// priority; both lists choosing; and a catalogue load that failed.
#include "ShowcaseViews.h"

#include "ui/pages/policies/GroupConfigSheet.h"
#include "ui/pages/policies/GroupEditorPanes.h"

#include "api/APIError.h"
#include "api/NodeReference.h"
#include "ui/kit/PageBlocks.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace {

SubscriptionNode catalogNode(const QString &source, const QString &name)
{
    SubscriptionNode node;
    node.id = subscriptionNodeReference(source, name);
    node.name = name;
    node.source = source;
    return node;
}

PolicyGroup catalogGroup(const QString &name, const QString &type)
{
    PolicyGroup group;
    group.group = name;
    group.type = type;
    return group;
}

SubscriptionCatalog pictureCatalog()
{
    SubscriptionCatalog catalog;
    for (const QString &name : {u"香港 01"_s, u"香港 02"_s, u"日本 01"_s, u"新加坡 01"_s, u"美国 01"_s})
        catalog.nodes << catalogNode(u"机场"_s, name);
    for (const QString &name : {u"HK Premium"_s, u"JP Premium"_s})
        catalog.nodes << catalogNode(u"Backup"_s, name);
    catalog.groups << catalogGroup(u"手动切换"_s, u"select"_s) << catalogGroup(u"自动选择"_s, u"url-test"_s)
                   << catalogGroup(u"链路"_s, u"relay"_s);
    return catalog;
}

GroupEditorState::Inputs pictureInputs(const QString &line, bool isNew = false)
{
    return {ConfigGroup::fromLine(line).value(), isNew,
            {u"DIRECT"_s, u"REJECT"_s, u"手动切换"_s, u"自动选择"_s, u"链路"_s, u"HK 01"_s, u"JP 01"_s},
            {u"机场"_s, u"Backup"_s},
            {u"链路"_s}};
}

GroupConfigSheet::LoadCatalog loaded()
{
    return []() -> QCoro::Task<SubscriptionCatalog> { co_return pictureCatalog(); };
}

IdleClipboard &pictureClipboard()
{
    static IdleClipboard clipboard;
    return clipboard;
}

// An editor applying to a draft, as the structured editors host it.
GroupConfigSheet *sheetOf(GroupEditorState::Inputs inputs, GroupConfigSheet::LoadCatalog load)
{
    return new GroupConfigSheet(pictureClipboard(), std::move(inputs), std::move(load),
                                {{}, [](const ConfigGroup &) { return std::optional<QString>(); }, {}});
}

GroupConfigSheet *embed(GroupConfigSheet *sheet, QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    row->addWidget(sheet);
    return sheet;
}

void edited(QWidget *page)
{
    embed(sheetOf(pictureInputs(u"Streaming = url-test, @机场/香港%2001, DIRECT, 自动选择, @机场/台湾%2001, "
                                             "url=http://www.example.com/generate_204, interval=600, tolerance=50"_s),
                               loaded()),
          page);
}

void newGroup(QWidget *page)
{
    embed(sheetOf(pictureInputs(u"Proxy = select"_s, true), loaded()), page);
}

void smart(QWidget *page)
{
    auto *sheet = embed(sheetOf(pictureInputs(u"智能 = smart, use=机场, node-filter=\"香港|HK\", "
                                                           "policy-priority=\"HK:0.9;JP:1.2\", import-groups=false"_s),
                                             loaded()),
                        page);
    sheet->state().setSource({GroupEditorState::Library::Kind::subscription, u"机场"_s});
}

void choosing(QWidget *page)
{
    auto *sheet = embed(sheetOf(pictureInputs(u"Proxy = select, HK 01, JP 01, 手动切换"_s), loaded()), page);
    sheet->refreshNodes(); // before the page shows, so the selection below finds the nodes
    GroupEditorState &state = sheet->state();
    state.setChoosingNodes(true);
    state.setSearch(u"香港"_s);
    state.toggleAllNodes();
    state.setChoosingMembers(true);
    state.setMemberSelected(u"JP 01"_s, true);
    sheet->library()->searchField()->setText(u"香港"_s);
}

void subnet(QWidget *page)
{
    embed(sheetOf(pictureInputs(u"家庭网络 = subnet, default=手动切换, SSID:Home-*=DIRECT, "
                                "TYPE:CELLULAR=@机场/香港%2001, IP-CIDR:10.0.0.0/8=DIRECT, Office=自动选择"_s),
                  loaded()),
          page);
}

// Refused by a check: the member list keeps what was typed and the footer tells why.
void refused(QWidget *page)
{
    auto *sheet = embed(sheetOf(pictureInputs(u"Streaming = url-test, @机场/香港%2001, DIRECT, interval=10m"_s),
                                loaded()),
                        page);
    sheet->submit();
}

// A save that has not answered yet: the sheet is locked and says so.
void saving(QWidget *page)
{
    static ScriptedCoreActions never; // never released
    auto *sheet = embed(new GroupConfigSheet(pictureClipboard(), pictureInputs(u"Proxy = select, HK 01, JP 01"_s),
                                             loaded(),
                                             {[](ConfigGroup group) { return never.config.saveConfig(group.serialised(), {}); },
                                              {}, u"保存"_s}),
                        page);
    sheet->submit();
}

// The catalogue has not come (a source that never answers): the profile's groups are offered as
// groups, and the nodes of the catalogue read before are there already.
void waitingForTheCatalogue(QWidget *page)
{
    static ScriptedCoreActions never; // never released
    GroupEditorState::Inputs inputs = pictureInputs(u"Proxy = select, HK 01, 手动切换"_s);
    inputs.localGroups = {u"手动切换"_s, u"自动选择"_s};
    inputs.knownNodes = pictureCatalog().nodes.mid(0, 3);
    embed(sheetOf(std::move(inputs), [] { return never.config.subscriptionCatalog(QString()); }), page);
}

void catalogError(QWidget *page)
{
    embed(sheetOf(pictureInputs(u"Proxy = fallback, HK 01, @机场/香港%2001"_s),
                               []() -> QCoro::Task<SubscriptionCatalog> {
                                   throw APIError {u"节点目录读取失败：订阅「机场」下载超时"_s, std::nullopt};
                                   co_return {};
                               }),
          page);
}

} // namespace

std::vector<ShowcaseView> groupEditorViews()
{
    return {
        {u"sheet-group-editor"_s, {820, 680}, edited},
        {u"sheet-group-editor-new"_s, {820, 680}, newGroup},
        {u"sheet-group-editor-smart"_s, {820, 800}, smart},
        {u"sheet-group-editor-choosing"_s, {820, 680}, choosing},
        {u"sheet-group-editor-catalog-error"_s, {820, 680}, catalogError},
        {u"sheet-group-editor-catalog-waiting"_s, {820, 680}, waitingForTheCatalogue},
        {u"sheet-group-editor-subnet"_s, {820, 680}, subnet},
        {u"sheet-group-editor-error"_s, {820, 680}, refused},
        {u"sheet-group-editor-saving"_s, {820, 680}, saving},
    };
}
