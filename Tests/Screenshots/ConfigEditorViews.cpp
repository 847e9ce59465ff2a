// Pictures of the configuration page's table and subscription editors over a draft of their own:
// the rule table with two rows selected and a line it cannot show (wide, then beside the profile
// pane with its toolbar on two lines), the policy-group table after a refused delete, and the subscription card
// with a [Subscription] line and an older policy-path group, then empty.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "config/ConfigDraft.h"
#include "ui/context/UiContext.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigView.h"
#include "ui/pages/editors/EditorTable.h"
#include "ui/pages/editors/StructuredConfigEditors.h"
#include "IdleUiParts.h"

#include "Platform/FileReveal.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString pictureDraft = uR"([General]
loglevel = notify

[Proxy]
HK 01 = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=x
JP 01 = trojan, jp.example.com, 443, password=x

[Proxy Group]
手动切换 = select, 自动选择, HK 01, JP 01, @Airport/SG%2001, DIRECT, use=Airport
自动选择 = url-test, HK 01, JP 01, url=http://www.gstatic.com/generate_204, interval=600
备用 = fallback, JP 01, HK 01
旧订阅 = select, policy-path=https://sub.example.com/list?token=abc, policy-regex-filter=JP
链路 = relay, HK 01, JP 01

[Subscription]
Airport = policy-path="https://airport.example.com/api/nodes?token=abc", update-interval=86400, policy-regex-filter="香港|日本"

[Rule]
DOMAIN-SUFFIX,apple.com,DIRECT
DOMAIN-KEYWORD,google,手动切换
DOMAIN,ads.example.com
IP-CIDR,192.168.0.0/16,DIRECT,no-resolve
GEOIP,CN,DIRECT
FINAL,手动切换
)"_s;

struct NoReveal : FileReveal {
    void reveal(const QString &) override { }
};

struct EditorPagePictures {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;

    EditorPagePictures() { context = std::make_unique<UiContext>(UiContext{*showcase.core, actions, clipboard}); }
};

EditorPagePictures &pictures()
{
    static EditorPagePictures instance;
    return instance;
}

// The configuration page in that editor mode, over the draft text.
ConfigView *place(QWidget *page, const QString &mode, const QString &text)
{
    auto *draft = new ConfigDraft(std::nullopt, page);
    draft->setEditorMode(mode);
    auto *flows = new ConfigPageFlows(*pictures().context, *draft, page);
    auto *view = new ConfigView(*flows, std::make_shared<NoReveal>(), page);
    draft->setParent(view);
    flows->setParent(view);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    draft->setText(text);
    return view;
}

StructuredConfigEditors *tables(ConfigView *view)
{
    return qobject_cast<StructuredConfigEditors *>(view->currentEditor());
}

int lineOf(const QString &text, const QString &line)
{
    return int(text.split(u'\n').indexOf(line));
}

void rules(QWidget *page)
{
    StructuredConfigEditors *editor = tables(place(page, u"规则"_s, pictureDraft));
    const int first = lineOf(pictureDraft, u"DOMAIN-KEYWORD,google,手动切换"_s);
    editor->state().setSelection({{first, lineOf(pictureDraft, u"IP-CIDR,192.168.0.0/16,DIRECT,no-resolve"_s)}, first});
}

void groups(QWidget *page)
{
    StructuredConfigEditors *editor = tables(place(page, u"策略组"_s, pictureDraft));
    const int line = lineOf(pictureDraft, u"自动选择 = url-test, HK 01, JP 01, url=http://www.gstatic.com/generate_204, interval=600"_s);
    editor->state().setSelection({{line}, line});
    editor->deleteSelected(); // the manual group names it
}

void subscriptions(QWidget *page)
{
    place(page, u"订阅"_s, pictureDraft);
}

void noSubscriptions(QWidget *page)
{
    place(page, u"订阅"_s, u"[General]\nloglevel = notify\n\n[Rule]\nFINAL,DIRECT\n"_s);
}

} // namespace

std::vector<ShowcaseView> configEditorViews()
{
    return {
        {u"config-rules"_s, {1100, 760}, rules},
        {u"config-rules-narrow"_s, {960, 760}, rules},
        {u"config-groups"_s, {1100, 760}, groups},
        {u"config-subscriptions"_s, {1000, 700}, subscriptions},
        {u"config-subscriptions-empty"_s, {1000, 700}, noSubscriptions},
    };
}
