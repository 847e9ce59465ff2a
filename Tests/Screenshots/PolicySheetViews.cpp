// Pictures of the policies page's references sheet over a profile of its own: a group used by two
// rules and by one group, with its execution chain; and the rule form refusing an address where a
// domain belongs, with the message the text edit gives.
#include "ShowcaseViews.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/pages/policies/PolicyReferencesSheet.h"

#include "api/APIError.h"

#include "IdleUiParts.h"
#include "Showcase.h"

#include <QComboBox>
#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString profileText = u"[Proxy]\nHK 01 = http, 127.0.0.1, 3128\n\n[Proxy Group]\n"
                            "Streaming = select, HK 01, @机场/香港%2001\nProxy = select, Streaming, DIRECT\n\n"
                            "[Rule]\nDOMAIN-SUFFIX,example.com,Streaming\nPROCESS-NAME,player,Streaming\n"
                            "FINAL,Proxy\n"_s;

PolicyGroup live(const QString &name, const QString &selected, const QStringList &options)
{
    PolicyGroup group;
    group.group = name;
    group.type = u"select"_s;
    group.selected = selected;
    for (const QString &option : options)
        group.options.append(GroupOption{option, std::nullopt, std::nullopt});
    return group;
}

// The link is checked as Core checks it: by the text edit, which refuses what is no domain.
struct LinkingActions final : IdleCoreActions, NoConfigCommands {
    LinkingActions() { config = this; }
    QCoro::Task<std::optional<QString>> linkPolicyRule(QString group, PolicyGroupUse usage, QString, QString expected) override
    {
        try {
            PolicyChanges::associate(group, usage, expected);
        } catch (const APIError &error) {
            co_return error.message;
        }
        co_return std::nullopt;
    }
};

struct SheetContext {
    Showcase::ShowcaseCore showcase;
    LinkingActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    SheetContext() { context = std::make_unique<UiContext>(UiContext{*showcase.core, actions, clipboard}); }
};

SheetContext &sheets()
{
    static SheetContext instance;
    return instance;
}

PolicyReferencesSheet *place(bool linkRule, QWidget *page)
{
    PolicyOrganization organization(StructuredConfig(profileText),
                                    {live(u"Proxy"_s, u"Streaming"_s, {u"Streaming"_s, u"DIRECT"_s}),
                                     live(u"Streaming"_s, u"@机场/香港%2001"_s, {u"HK 01"_s, u"@机场/香港%2001"_s})},
                                    {});
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    auto *sheet = new PolicyReferencesSheet(
        *sheets().context,
        PolicyReferenceRequest{QUuid::createUuid(), u"Streaming"_s, std::move(organization), linkRule,
                               u"/profiles/Work.conf"_s, profileText},
        page);
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    row->addWidget(sheet, 1);
    return sheet;
}

void references(QWidget *page)
{
    place(false, page);
}

void linkRule(QWidget *page)
{
    PolicyReferencesSheet *sheet = place(true, page);
    sheet->ruleTypePicker()->setCurrentIndex(1);
    Q_EMIT sheet->ruleTypePicker()->activated(1);
    sheet->valueField()->setText(u"https://example.org/a"_s);
    sheet->primaryButton()->click();
}

} // namespace

std::vector<ShowcaseView> policySheetViews()
{
    return {
        {u"sheet-policy-references"_s, {560, 480}, references},
        {u"sheet-policy-link-rule"_s, {560, 480}, linkRule},
    };
}
