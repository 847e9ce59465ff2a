// Pictures of passing states of the kit: the guide strip with its link, a chip under the pointer,
// a sheet waiting for the core, the toolbar pills on and warning, and a control focused from the
// keyboard with its ring.
#include "ShowcaseViews.h"

#include "ui/kit/AddSheets.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/KitTexts.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/StatusControls.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/CoreStateInjector.h"
#include "engine/SharedEnums.h"

#include "IdleUiParts.h"
#include "Showcase.h"

#include <QCoroTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

struct StateContext {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    StateContext()
    {
        CoreStateInjector(*showcase.core).setState(CoreState::running());
        context = std::make_unique<UiContext>(UiContext{*showcase.core, actions, clipboard});
    }
};

UiContext &context()
{
    static StateContext instance;
    return *instance.context;
}

void kitStates(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(20);
    auto *left = new QVBoxLayout;
    left->setSpacing(16);
    row->addLayout(left, 1);

    left->addWidget(new GuideStrip(u"info.circle"_s, u"只导入节点与流量、到期信息"_s,
                                   GuideStrip::Action{KitTexts::copyExample, [] { }}, page));

    // Toolbar pills: on, and on with the other program's proxy in the way.
    auto *pills = new QHBoxLayout;
    auto *on = new TogglePill(KitTexts::proxyOn, u"network"_s, page);
    on->setOn(true);
    pills->addWidget(on);
    auto *warning = new TogglePill(KitTexts::proxyOn, u"network"_s, page);
    warning->setOn(true);
    warning->setWarning(true);
    pills->addWidget(warning);
    pills->addStretch(1);
    left->addLayout(pills);

    // A card whose second chip is under the pointer.
    PolicyGroup group{u"Proxy"_s, u"select"_s, u"HK 01"_s,
                      {{u"HK 01"_s, 86, std::nullopt}, {u"JP Tokyo"_s, 320, std::nullopt}, {u"US West"_s, 540, std::nullopt}},
                      {}, {}, {}, {}};
    auto *card = KitFeeds::groupCard(context(), group, page);
    card->setExpanded(true);
    left->addWidget(card);
    // The chips come with the first layout, after the page is shown; the hover is set after it.
    QMetaObject::invokeMethod(card, [card] {
        QMetaObject::invokeMethod(card, [card] {
            if (card->chips().size() > 1)
                card->chips()[1]->setHovering(true);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);

    // A control focused from the keyboard shows its ring.
    auto *focusRow = new QHBoxLayout;
    auto *segmented = new GlassSegmented({{QVariant(0), u"浅色"_s, QString()}, {QVariant(1), u"深色"_s, QString()},
                                          {QVariant(2), u"跟随系统"_s, QString()}},
                                         page);
    segmented->setSelection(QVariant(2));
    focusRow->addWidget(segmented);
    auto *toggle = new Switch(page);
    toggle->setShown(true);
    focusRow->addWidget(toggle);
    focusRow->addStretch(1);
    left->addLayout(focusRow);
    FocusRing::setKeyboardMode(true);
    segmented->setFocus(Qt::TabFocusReason);
    left->addStretch(1);

    // A sheet waiting for the core: its button says so and stays disabled.
    AddNodeSheet::Submit pending = [](QString) -> QCoro::Task<std::optional<QString>> {
        co_await QCoro::sleepFor(std::chrono::hours(24));
        co_return std::nullopt;
    };
    auto *sheet = new AddNodeSheet(context().clipboard, pending);
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    sheet->inputField()->setText(u"HK = ss, hk.example.com, 8388, encrypt-method=aes-128-gcm, password=…"_s);
    sheet->footer()->primaryButton()->click();
    row->addWidget(sheet, 0, Qt::AlignTop);
}

} // namespace

std::vector<ShowcaseView> stateViews()
{
    return {{u"kit-states"_s, {1200, 560}, kitStates}};
}
