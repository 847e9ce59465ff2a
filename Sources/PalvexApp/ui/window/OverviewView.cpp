/*
 * Builds the settings page and keeps its jump bar in step with scrolling. Services the caller
 * leaves out are filled with defaults: the user's autostart entry, Core's defaults store, and a
 * language action that relaunches the application. One group per section is stacked in a column
 * inside a PageColumn, whose header is swapped for a HeaderBlock that overlaps it with the jump
 * bar. Scrolling runs follow, which picks the section at the top and re-checks the end. A jump
 * animates the scroll bar, and m_jumping keeps follow from overriding the chosen section until the
 * animation ends.
 */
#include "OverviewView.h"

#include "SettingsJumpBar.h"
#include "settings/AppearanceCards.h"
#include "settings/GeneralCards.h"
#include "settings/MenuBarSettingsCard.h"
#include "settings/ProxyCards.h"

#include "ui/kit/Motion.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/shell/ApplicationVisibilityCard.h"
#include "ui/shell/MaintenanceCardViews.h"

#include "engine/Core.h"
#include "shell/Relauncher.h"

#include "Platform/AppPaths.h"
#include "Platform/LoginItem.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

// A jump: a spring of response 0.45 s without overshoot.
constexpr DS::Spring jumpSpring { 0.45, 1.0 };

// A plain function, since QEasingCurve::setCustomType takes a function pointer and not a capturing
// lambda.
qreal jumpEase(qreal progress)
{
    return DS::springValue(jumpSpring, progress);
}

// The page header with the jump bar under it, 10 closer to the header than a plain stack would
// put it, and 12 above the column.
class HeaderBlock : public QWidget {
public:
    // The bar sits this far in from each side, so the minimum width adds the inset twice.
    static constexpr int barInset = 28;
    static constexpr int barRaise = 10;
    static constexpr int barBottom = 12;

    HeaderBlock(PaneHeader *header, SettingsJumpBar *bar, QWidget *parent)
        : QWidget(parent)
        , m_header(header)
        , m_bar(bar)
    {
        header->setParent(this);
        bar->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // The height follows the current width. A header of 80 and a bar hint of 32 give 80 − 10 +
        // 32 + 12 = 114.
        return { m_header->sizeHint().width(), blockHeight(width()) };
    }
    QSize minimumSizeHint() const override
    {
        return { m_bar->minimumSizeHint().width() + 2 * barInset, blockHeight(width()) };
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int header = headerHeight(width());
        m_header->setGeometry(0, 0, width(), header);
        // The bar's top is barRaise above the header's bottom, so the two overlap; its width never
        // drops below 0 on a narrow block.
        m_bar->setGeometry(barInset, header - barRaise, std::max(0, width() - 2 * barInset),
            m_bar->sizeHint().height());
        // The header's height can depend on the width, so a resize can change the block's height.
        // Only a differing value is set, so the resize this causes does not loop.
        if (height() != blockHeight(width()))
            setFixedHeight(blockHeight(width()));
    }

private:
    int headerHeight(int width) const
    {
        return m_header->hasHeightForWidth() ? m_header->heightForWidth(width) : m_header->sizeHint().height();
    }
    int blockHeight(int width) const
    {
        return headerHeight(width) - barRaise + m_bar->sizeHint().height() + barBottom;
    }

    PaneHeader *m_header;
    SettingsJumpBar *m_bar;
};

} // namespace

OverviewView::OverviewView(UiContext &context, SettingsPageServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(u"overviewView"_s);
    m_loginItem = m_services.loginItem;
    // An empty loginItem service falls back to an autostart entry for this executable.
    if (!m_loginItem)
        m_loginItem = std::make_shared<AutostartLoginItem>(
            AppPaths::fromEnvironment().autostartDirectory, QCoreApplication::applicationFilePath());
    if (!m_services.languageDefaults)
        m_services.languageDefaults = &context.core.defaults();
    if (!m_services.applyLanguage) {
        Defaults *store = m_services.languageDefaults;
        // The lambda captures the store pointer, not this, so it does not depend on the view. It
        // builds a fresh Relauncher on each call and quits the application once the language is
        // applied.
        m_services.applyLanguage = [store](AppLanguage language) {
            Relauncher relauncher;
            AppLanguages::apply(language, *store, relauncher, [] { QCoreApplication::quit(); });
        };
    }

    auto *content = new QWidget;
    content->setObjectName(u"settingsColumn"_s);
    auto *column = new QVBoxLayout(content);
    // The groups' cards keep their shadow room beyond the 28-px edges and the 24-px gaps.
    constexpr int shadow = Surfaces::shadowMargin;
    // The cards draw their shadow inside their own bounds, so each edge and gap subtracts it to
    // stay visually 28 and 24.
    column->setContentsMargins(28 - shadow, 0, 28 - shadow, 28 - shadow);
    column->setSpacing(24 - shadow);
    buildGroups(context, content);

    // The header has no parent yet; the HeaderBlock adopts it below.
    auto *header = new PaneHeader(u"设置"_s, u"接管方式、代理服务、启动与外观"_s, false, nullptr);
    m_bar = new SettingsJumpBar;
    m_page = new PageColumn(header, content, this);
    // This assumes PageColumn lays out with a QVBoxLayout that holds the header. The header is
    // taken out and the block put in its place at index 0.
    auto *pageLayout = static_cast<QVBoxLayout *>(m_page->layout());
    pageLayout->removeWidget(header);
    pageLayout->insertWidget(0, new HeaderBlock(header, m_bar, m_page));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_page);

    QScrollArea *scroll = m_page->scrollArea();
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Motion::fadeScrollTop(scroll->viewport(), 18);

    // Jumps drive the scroll bar through this animation, with its duration and easing both taken
    // from the same spring.
    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(DS::springDurationMs(jumpSpring));
    QEasingCurve curve;
    curve.setCustomType(jumpEase);
    m_scroll->setEasingCurve(curve);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
        [scroll](const QVariant &value) { scroll->verticalScrollBar()->setValue(value.toInt()); });
    connect(m_scroll, &QVariantAnimation::finished, this, [this] { m_jumping = false; });

    // Every scroll value change, whether user, jump or animation, passes through follow. A range
    // change can move the end without moving the value.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &OverviewView::follow);
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &OverviewView::updateAtBottom);
    scroll->viewport()->installEventFilter(this);
    content->installEventFilter(this);
    connect(m_bar, &SettingsJumpBar::jump, this, &OverviewView::jump);
    // Sets the bar's initial highlight from the starting state.
    m_bar->setCurrent(currentSection());
}

OverviewView::~OverviewView() = default;

QScrollArea *OverviewView::scrollArea() const
{
    return m_page->scrollArea();
}

void OverviewView::buildGroups(UiContext &context, QWidget *content)
{
    Core &core = context.core;
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    // Each section gets its group, in order, before any card is added, so add always finds its
    // group.
    for (SettingsSection section : SettingsSections::all()) {
        auto *group = new SettingsGroup(SettingsSections::info(section).groupTitle, content);
        group->setObjectName(u"group."_s + SettingsSections::info(section).rawValue);
        m_groups.insert(section, group);
        column->addWidget(group);
    }
    const auto add = [this](SettingsSection section, QWidget *card) { m_groups.value(section)->addRow(card); };

    add(SettingsSection::network, new SystemProxyCard(context));
    add(SettingsSection::network, new EnhancedModeCard(context));
    if (m_services.helperSettings)
        add(SettingsSection::network, new HelperCardView(core, *m_services.helperSettings));

    add(SettingsSection::service, new ProxyListenerCard(context));
    add(SettingsSection::service, new ControlAPICard(context));
    add(SettingsSection::service, new CurrentProfileRow(context, m_services.reveal));

    add(SettingsSection::general, new AutomaticStartCard(core));
    add(SettingsSection::general, new LoginItemCard(*m_loginItem));
    // Without an updater, the card is given an empty input function.
    UpdateCardView *update = m_services.updater ? new UpdateCardView(*m_services.updater)
                                                : new UpdateCardView(std::function<MaintenanceCards::UpdateInput()>());
    update->setObjectName(u"updateCard"_s);
    add(SettingsSection::general, update);

    add(SettingsSection::appearance, new AppearanceCard(core.defaults()));
    add(SettingsSection::appearance, new LanguageCard(AppLanguages::current(*m_services.languageDefaults), m_services.applyLanguage));

    add(SettingsSection::entry, new ApplicationVisibilityCard(core.defaults(), m_services.trayAvailable));

    add(SettingsSection::menuBar, new MenuBarSettingsCard(core.defaults(), m_services.trayHost));

    if (m_services.diagnostics)
        add(SettingsSection::diagnostics, new DiagnosticsCardView(core, *m_services.diagnostics, m_services.reveal));
}

bool OverviewView::scrolledToEnd(double offset, double viewport, double content)
{
    // Content that fits the viewport cannot be scrolled, so it never counts as at its end.
    if (content <= viewport)
        return false;
    // For example, offset 592, viewport 400 and content 1000 give 992 ≥ 992, which counts as at
    // the end.
    return offset + viewport >= content - bottomTolerance;
}

std::optional<SettingsSection> OverviewView::currentSection() const
{
    // The last groups may never reach the top of the view, so reaching the end highlights
    // diagnostics instead.
    if (m_atBottom)
        return SettingsSection::diagnostics;
    return m_section;
}

SettingsSection OverviewView::sectionAtTop() const
{
    const int offset = scrollArea()->verticalScrollBar()->value();
    // Starts from the first section, so an offset above every group still yields one. The loop
    // keeps the last group whose top is at or above the offset, which relies on all() listing
    // sections in layout order.
    SettingsSection found = SettingsSections::all().constFirst();
    for (SettingsSection section : SettingsSections::all())
        if (m_groups.value(section)->y() <= offset)
            found = section;
    return found;
}

void OverviewView::jump(SettingsSection section)
{
    setSection(section);
    QScrollBar *bar = scrollArea()->verticalScrollBar();
    // A group near the end cannot reach the top of the view, so the target stops at the scroll
    // bar's maximum.
    const int target = std::clamp(m_groups.value(section)->y(), bar->minimum(), bar->maximum());
    m_scroll->stop();
    // With no animation, or no distance to travel, the value is set at once, with m_jumping set
    // around it so follow keeps the chosen section. When the value does not change, no signal
    // fires, so the end is checked here.
    if (!Motion::animates(this) || target == bar->value()) {
        m_jumping = true;
        bar->setValue(target);
        m_jumping = false;
        updateAtBottom();
        return;
    }
    // m_jumping stays true until the animation's finished signal, so intermediate values leave the
    // highlight alone.
    m_jumping = true;
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}

void OverviewView::follow()
{
    // During a jump only the end state is updated; the section stays the one jumped to.
    if (!m_jumping)
        setSection(sectionAtTop());
    updateAtBottom();
}

void OverviewView::setSection(std::optional<SettingsSection> section)
{
    // Repeated values neither touch the bar nor emit.
    if (section == m_section)
        return;
    m_section = section;
    m_bar->setCurrent(currentSection());
    Q_EMIT sectionChanged();
}

void OverviewView::updateAtBottom()
{
    const QScrollArea *scroll = scrollArea();
    const double content = scroll->widget()->height();
    const double viewport = scroll->viewport()->height();
    const bool atBottom = scrolledToEnd(scroll->verticalScrollBar()->value(), viewport, content);
    // The bar and the signal change only when the end state flips.
    if (atBottom == m_atBottom)
        return;
    m_atBottom = atBottom;
    m_bar->setCurrent(currentSection());
    Q_EMIT atBottomChanged(atBottom);
}

bool OverviewView::eventFilter(QObject *watched, QEvent *event)
{
    // This filter is installed on both the viewport and the content. A resize of either can change
    // the end state while the scroll value stays the same.
    if (event->type() == QEvent::Resize)
        updateAtBottom();
    return QWidget::eventFilter(watched, event);
}

void OverviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The entrance runs once per view. Only groups with an entrance index animate.
    if (m_entered)
        return;
    m_entered = true;
    for (SettingsSection section : SettingsSections::all())
        if (const std::optional<int> index = SettingsSections::info(section).entranceIndex)
            Motion::entrance(m_groups.value(section), *index);
}
