// Pictures of the kit's notices, status and latency controls and page blocks.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/KitTexts.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/StatusControls.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/SharedEnums.h"
#include "shell/ShellTexts.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"
#include "IdleUiParts.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Views read the showcase Core; their actions go nowhere in a picture.
struct PictureContext {
    // A showcase core for views to read, with idle actions and clipboard, bound together in one
    // context.
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    PictureContext() { context = std::make_unique<UiContext>(UiContext{*showcase.core, actions, clipboard}); }
};

// Builds the context once, on first call, so every picture in this file shares one showcase core.
UiContext &pictureContext()
{
    static PictureContext instance;
    return *instance.context;
}

// Small grey label naming the control in its row: caption font, with ink3 set as the palette's
// window-text colour.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(DS::font(DS::FontToken::caption));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, DS::color(DS::ColorToken::ink3, parent));
    label->setPalette(p);
    return label;
}

// The left column holds three notice cards in warn, ok and fail tones, then an error with a detail
// line and an error with none that is shown opened. The right column holds a banner, status badges
// and two empty states.
void notices(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(10);
    UiContext &ctx = pictureContext();
    int row = 0;
    for (const auto &[tone, icon] : {std::pair{DS::ColorToken::warn, QStringLiteral("exclamationmark.triangle.fill")},
                                     std::pair{DS::ColorToken::ok, QStringLiteral("checkmark.circle.fill")},
                                     std::pair{DS::ColorToken::fail, QStringLiteral("xmark.circle.fill")}}) {
        auto *notice = new NoticeCard(tone, icon, ShellTexts::troubleshootingHeading, ShellTexts::noticeFallbackHint, page);
        notice->addAction(new CapsuleButton(Localization::translate(ShellTexts::showLogs), CapsuleButton::Kind::secondary));
        grid->addWidget(notice, row++, 0);
    }
    auto *format = new ErrorText(ctx.clipboard, QStringLiteral("第 3 行格式不正确"),
                                 QStringLiteral("Proxy = http, 127.0.0.1, 6252"), page);
    grid->addWidget(format, row++, 0);
    auto *refused = new ErrorText(ctx.clipboard, QStringLiteral("dial tcp 10.0.0.1:443: connection refused"), std::nullopt, page);
    refused->setOpen(true);
    grid->addWidget(refused, row++, 0);
    // After the five left widgets row is 5, and stretching that row keeps them packed at the top.
    grid->setRowStretch(row, 1);

    auto *right = new QVBoxLayout;
    right->setSpacing(10);
    auto *banner = new ErrorBanner(ctx.clipboard, QStringLiteral("listen tcp 127.0.0.1:6252: bind: address already in use"), page);
    right->addWidget(banner);
    auto *badges = new QHBoxLayout;
    // The badges are indented 28 px from the banner's left edge.
    badges->setContentsMargins(28, 0, 0, 0);
    badges->addWidget(new StatusBadge(KitTexts::testAll, std::nullopt, page));
    badges->addWidget(new StatusBadge(ShellTexts::acknowledge, DS::ColorToken::ok, page));
    badges->addWidget(new StatusBadge(KitTexts::failed, DS::ColorToken::fail, page));
    badges->addWidget(new StatusBadge(KitTexts::testing, DS::ColorToken::warn, page));
    badges->addStretch(1);
    right->addLayout(badges);
    auto *empties = new QHBoxLayout;
    empties->addWidget(new EmptyState(QStringLiteral("link"), ShellTexts::troubleshootingHeading, ShellTexts::noticeFallbackHint,
                                      EmptyState::Action{ShellTexts::showLogs, {}},
                                      EmptyState::Action{ShellTexts::acknowledge, {}}, page));
    // This empty state has no hint text and no first action, only the copy action.
    empties->addWidget(new EmptyState(QStringLiteral("magnifyingglass"), ShellTexts::errorDetailHeading, QString(),
                                      std::nullopt, EmptyState::Action{ShellTexts::copyDetail, {}}, page));
    right->addLayout(empties, 1);
    // The right column spans rows 0 to row, six rows here, so it stays beside every left widget
    // including the stretched one.
    grid->addLayout(right, 0, 1, row + 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

// Each row has a caption in column 0 and its variants in columns 1 to 4. Column 4 takes the spare
// width, and a stretched row below the last one keeps the rows at the top.
void controls(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(14);
    UiContext &ctx = pictureContext();
    int row = 0;
    grid->addWidget(caption(QStringLiteral("StatusDot / StatusOrb"), page), row, 0);
    int column = 1;
    // Each of the four run states gets one cell with its dot and orb side by side.
    for (const RunState s : {RunState::stopped, RunState::starting, RunState::running, RunState::failed}) {
        auto *cell = new QHBoxLayout;
        cell->addWidget(new StatusDot(s, page));
        cell->addWidget(new StatusOrb(s, page));
        grid->addLayout(cell, row, column++);
    }
    ++row;
    grid->addWidget(caption(QStringLiteral("IconTile"), page), row, 0);
    column = 1;
    for (const auto &[symbol, on] : {std::pair{QStringLiteral("network"), false}, std::pair{QStringLiteral("bolt"), true},
                                     std::pair{QStringLiteral("checkmark.circle"), true},
                                     std::pair{QStringLiteral("link"), false}}) {
        grid->addWidget(new IconTile(symbol, on, 32, DS::ColorToken::accentSolid, page), row, column++, Qt::AlignLeft);
    }
    ++row;
    grid->addWidget(caption(QStringLiteral("TogglePill"), page), row, 0);
    column = 1;
    // Four pills: off; on and hovered; off with a warning; on but disabled.
    const struct {
        bool on, warning, enabled, hover;
    } pills[] = {{false, false, true, false}, {true, false, true, true}, {false, true, true, false}, {true, false, false, false}};
    for (const auto &pp : pills) {
        auto *pill = new TogglePill(KitTexts::proxyOn, QStringLiteral("network"), page);
        pill->setOn(pp.on);
        pill->setWarning(pp.warning);
        pill->setEnabled(pp.enabled);
        pill->setHovering(pp.hover);
        grid->addWidget(pill, row, column++, Qt::AlignLeft);
    }
    ++row;
    auto *enhanced = new EnhancedModePill(page);
    // Enhanced mode is fed from the showcase context and then shown on, in system takeover.
    KitFeeds::feed(enhanced, ctx);
    enhanced->setDisplayed(true, TakeoverMode::system);
    grid->addWidget(caption(QStringLiteral("EnhancedModePill / SystemProxyButton"), page), row, 0);
    grid->addWidget(enhanced, row, 1, Qt::AlignLeft);
    auto *proxyOff = new SystemProxyButton(page);
    KitFeeds::feed(proxyOff, ctx);
    proxyOff->setDisplayedOn(false); // the showcase has it on
    grid->addWidget(proxyOff, row, 2, Qt::AlignLeft);
    auto *proxyOn = new SystemProxyButton(page); // follows the showcase: on
    KitFeeds::feed(proxyOn, ctx);
    proxyOn->setKind(CapsuleButton::Kind::secondary);
    grid->addWidget(proxyOn, row, 3, Qt::AlignLeft);
    ++row;
    grid->addWidget(caption(QStringLiteral("LatencyBadge"), page), row, 0);
    auto *latencies = new QHBoxLayout;
    // The showcase's nodes, one per band, then the states no node is in.
    const Core &core = ctx.core;
    for (const QString &node : {QStringLiteral("HK-01"), QStringLiteral("HK-02"), QStringLiteral("SG-01"), QStringLiteral("US-West")}) {
        auto *badge = new LatencyBadge(page);
        // A node missing from the latency map gets no value instead of a made-up one.
        const auto it = core.latency().nodeLatencies().constFind(node);
        badge->setLatency(it == core.latency().nodeLatencies().cend() ? std::nullopt : std::optional<qint64>(*it), false);
        latencies->addWidget(badge);
    }
    // Then values no showcase node has: none, -1, 0, and 42 while a test runs.
    for (const auto &[latency, testing] :
         {std::pair{std::optional<qint64>(), false}, std::pair{std::optional<qint64>(-1), false},
          std::pair{std::optional<qint64>(0), false}, std::pair{std::optional<qint64>(42), true}}) {
        auto *badge = new LatencyBadge(page);
        badge->setLatency(latency, testing);
        latencies->addWidget(badge);
    }
    latencies->addStretch(1);
    // The badges span columns 1 to 4.
    grid->addLayout(latencies, row, 1, 1, 4);
    ++row;
    grid->addWidget(caption(QStringLiteral("TestAllLatencyButton"), page), row, 0);
    auto *idle = new TestAllLatencyButton(page);
    KitFeeds::feed(idle, ctx);
    grid->addWidget(idle, row, 1, Qt::AlignLeft);
    // Next to the idle button, one shows progress 10 and 7 and another shows progress with both
    // counts 0.
    auto *counting = new TestAllLatencyButton(page);
    KitFeeds::feed(counting, ctx);
    counting->setProgress(true, 10, 7, true);
    grid->addWidget(counting, row, 2, Qt::AlignLeft);
    auto *group = new TestAllLatencyButton(page);
    KitFeeds::feed(group, ctx);
    group->setProgress(true, 0, 0, true);
    grid->addWidget(group, row, 3, Qt::AlignLeft);
    grid->setRowStretch(row + 1, 1);
    grid->setColumnStretch(4, 1);
}

// Creates the widget with no parent and hands it to the caller. Each header calls this for buttons
// of its own, because one widget cannot sit in two headers.
QWidget *trailingButtons()
{
    auto *trailing = new QWidget;
    auto *row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new CapsuleButton(Localization::translate(ShellTexts::showLogs)));
    row->addWidget(new CapsuleButton(Localization::translate(ShellTexts::copyDetail)));
    row->addWidget(new CapsuleButton(Localization::translate(KitTexts::testAll), CapsuleButton::Kind::primary));
    return trailing;
}

void pageBlocks(QWidget *page)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(6);
    // Three headers with the same trailing buttons: full page width, squeezed into a 340 px host,
    // and one with its third argument set to true.
    auto *wide = new PaneHeader(QStringLiteral("订阅"), QStringLiteral("3 个订阅"), false, trailingButtons(), page);
    column->addWidget(wide);
    auto *narrowHost = new QWidget(page);
    narrowHost->setFixedWidth(340);
    auto *narrowLayout = new QVBoxLayout(narrowHost);
    narrowLayout->setContentsMargins(0, 0, 0, 0);
    narrowLayout->addWidget(new PaneHeader(QStringLiteral("订阅"), QStringLiteral("3 个订阅"), false, trailingButtons(), narrowHost));
    column->addWidget(narrowHost);
    column->addWidget(new PaneHeader(QStringLiteral("日志"), QStringLiteral("3 个订阅"), true, trailingButtons(), page));

    auto *fields = new QHBoxLayout;
    fields->setContentsMargins(28, 8, 28, 0);
    fields->setSpacing(12);
    // Three search fields side by side: empty, focused, and filled with text.
    fields->addWidget(new SearchField(QStringLiteral("搜索节点"), 220, page));
    auto *focused = new SearchField(QStringLiteral("搜索节点"), 220, page);
    fields->addWidget(focused);
    auto *filled = new SearchField(QStringLiteral("搜索节点"), 220, page);
    filled->setText(QStringLiteral("HK"));
    fields->addWidget(filled);
    fields->addStretch(1);
    column->addLayout(fields);
    // Focus the middle field once the page is shown.
    QMetaObject::invokeMethod(focused->edit(), [edit = focused->edit()] { edit->setFocus(); }, Qt::QueuedConnection);

    auto *controlsRow = new QHBoxLayout;
    controlsRow->setContentsMargins(28, 12, 28, 0);
    controlsRow->setSpacing(24);
    // A three-way segmented control, only its first option with an icon, set to light.
    auto *segmented = new Segmented<Appearance>({{Appearance::system, QStringLiteral("跟随系统"), QStringLiteral("gearshape")},
                                                 {Appearance::light, QStringLiteral("浅色"), {}},
                                                 {Appearance::dark, QStringLiteral("深色"), {}}},
                                                page);
    segmented->setValue(Appearance::light);
    segmented->setFixedWidth(320);
    controlsRow->addWidget(segmented);
    // The big numbers show a grouped decimal with a unit, a bare decimal, and text that is not a
    // number.
    controlsRow->addWidget(new BigNumber(QStringLiteral("1,234.5"), QStringLiteral("MB"), 180, 28, page));
    controlsRow->addWidget(new BigNumber(QStringLiteral("3.14159"), QString(), 120, 28, page));
    controlsRow->addWidget(new BigNumber(QStringLiteral("abc"), QStringLiteral("ms"), 120, 28, page));
    controlsRow->addStretch(1);
    column->addLayout(controlsRow);
    column->addStretch(1);
}

} // namespace

// Three pictures, each with its own page size.
std::vector<ShowcaseView> controlViews()
{
    return {
        {QStringLiteral("kit-notices"), {1100, 680}, notices},
        {QStringLiteral("kit-controls"), {1160, 420}, controls},
        {QStringLiteral("kit-page-blocks"), {980, 520}, pageBlocks},
    };
}
