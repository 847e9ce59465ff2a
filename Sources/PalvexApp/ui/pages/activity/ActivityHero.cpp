/*
 * HeroTitle is a one-line title that crossfades from its previous text to a new one with a spring
 * animation. ActivityHero is the activity page's top card. It holds a status orb, that title, a
 * detail line, a reload button with a spinner laid over it, the system proxy button and a no-nodes
 * notice. refresh() is the only update path: it reads Core into a Shown snapshot, compares it with
 * the last one and touches only the widgets whose part changed, or all of them on the first call.
 * Core's status, profile and takeover signals trigger it.
 */
#include "ActivityHero.h"

#include "ActivityPageTexts.h"
#include "ActivityRules.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/KitRules.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverState.h"

#include "Platform/Localization.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

HeroTitle::HeroTitle(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(DS::springDurationMs(DS::spring));
    m_animation->setEasingCurve(DS::springCurve(DS::spring));
    // The animation's 0 to 1 value becomes m_shown, clamped to 0–1 because paintEvent uses it as
    // opacity.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = std::clamp(v.toDouble(), 0.0, 1.0);
        update();
    });
}

QFont HeroTitle::titleFont() const
{
    QFont font = DS::font(DS::FontToken::display);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    return font;
}

void HeroTitle::setText(const QString &text)
{
    // Setting the same text again neither restarts the fade nor resizes.
    if (text == m_text)
        return;
    // The old text is kept to fade out and to size the widget during the fade.
    m_previous = m_text;
    m_text = text;
    setAccessibleName(text);
    m_animation->stop();
    // Crossfades only when old text exists and motion is allowed; otherwise the new text appears
    // at once.
    if (!m_previous.isEmpty() && Motion::animates(this)) {
        m_shown = 0;
        m_animation->start();
    } else {
        m_shown = 1;
    }
    // The new text may be wider, so layouts must ask for the size again.
    updateGeometry();
    update();
}

QSize HeroTitle::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    // Wide enough for the wider of both texts plus 2; e.g. 120 and 90 give 122.
    return { std::max(metrics.horizontalAdvance(m_text), metrics.horizontalAdvance(m_previous)) + 2, metrics.height() };
}

QSize HeroTitle::minimumSizeHint() const
{
    // Width 0 lets layouts shrink the title; paintEvent elides what does not fit.
    return { 0, sizeHint().height() };
}

void HeroTitle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = titleFont();
    p.setFont(font);
    p.setPen(DS::color(DS::ColorToken::ink, this));
    const QFontMetrics metrics(font);
    const auto draw = [&](const QString &text, double opacity) {
        if (opacity <= 0 || text.isEmpty())
            return;
        p.setOpacity(opacity);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, width()));
    };
    // The old text fades out as the new fades in; at m_shown 1 the old one draws nothing.
    draw(m_previous, 1 - m_shown);
    draw(m_text, m_shown);
}

ActivityHero::ActivityHero(UiContext &context, ActivityNavigation navigation, QWidget *parent)
    : CardSurface(parent)
    , m_context(context)
    , m_navigation(std::move(navigation))
{
    setObjectName(u"activityHero"_s);
    setRadius(16);
    setMaterial(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20); // inside the card's shadow margin
    column->setSpacing(14);

    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    m_orb = new StatusOrb(RunState::stopped, this);
    row->addWidget(m_orb, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(5);
    m_title = new HeroTitle(this);
    m_title->setObjectName(u"activityStateTitle"_s);
    texts->addWidget(m_title);
    m_detail = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, this);
    m_detail->setObjectName(u"activityStateDetail"_s);
    m_detail->setWordWrap(true);
    m_detail->setSelectable(true);
    // At most two lines.
    m_detail->setMaximumHeight(2 * QFontMetrics(DS::font(DS::FontToken::small)).lineSpacing());
    // The Ignored horizontal policy keeps long detail text from widening the card; it wraps to
    // whatever width the layout gives.
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    row->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_reload = new RoundIconButton(u"arrow.triangle.2.circlepath"_s, false, this);
    m_reload->setObjectName(u"activityReload"_s);
    m_reload->setAccessibleName(Localization::translateKey(ActivityPageTexts::reload));
    // A grid on the button itself centres the spinner over the button's symbol.
    auto *spinnerBox = new QGridLayout(m_reload);
    spinnerBox->setContentsMargins(0, 0, 0, 0);
    m_spinner = new SmallSpinner(m_reload);
    // Clicks pass through the spinner to the button underneath.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    spinnerBox->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    connect(m_reload, &QAbstractButton::clicked, this, [this] { m_context.commands.profiles.reload(); });
    buttons->addWidget(m_reload, 0, Qt::AlignVCenter);
    m_proxy = new SystemProxyButton(this);
    KitFeeds::feed(m_proxy, context);
    m_proxy->setObjectName(u"activitySystemProxy"_s);
    m_proxy->setLarge(true);
    m_proxy->setFill(false);
    buttons->addSpacing(4);
    buttons->addWidget(m_proxy, 0, Qt::AlignVCenter);
    row->addLayout(buttons);
    column->addLayout(row);

    m_notice = new NoticeCard(DS::ColorToken::info, u"globe.asia.australia"_s, ActivityPageTexts::noNodesTitle,
        ActivityPageTexts::noNodesDetail, this);
    m_notice->setObjectName(u"activityNoNodesNotice"_s);
    // The notice's labels wrap instead of widening the card.
    for (TokenLabel *label : m_notice->findChildren<TokenLabel *>())
        label->setWordWrap(true);
    auto *addNode = new CapsuleButton(Localization::translate(ActivityPageTexts::addNode), CapsuleButton::Kind::secondary);
    addNode->setObjectName(u"activityAddNode"_s);
    connect(addNode, &QAbstractButton::clicked, this, [this] { m_navigation.add(NodesIntent::node); });
    m_notice->addAction(addNode);
    auto *addSubscription
        = new CapsuleButton(Localization::translate(ActivityPageTexts::addSubscription), CapsuleButton::Kind::primary);
    addSubscription->setObjectName(u"activityAddSubscription"_s);
    connect(addSubscription, &QAbstractButton::clicked, this, [this] { m_navigation.add(NodesIntent::subscription); });
    m_notice->addAction(addSubscription);
    // Hidden until refresh decides from the profile summary.
    m_notice->hide();
    column->addWidget(m_notice);

    const Core &core = context.core;
    connect(&core, &Core::statusChanged, this, &ActivityHero::refresh);
    connect(&core, &Core::profileChanged, this, &ActivityHero::refresh);
    connect(&core, &Core::takeoverChanged, this, &ActivityHero::refresh);
    // The first refresh fills every widget.
    refresh();
}

void ActivityHero::refresh()
{
    const Core &core = m_context.core;
    Shown next;
    next.state = core.state();
    next.title = ActivityRules::stateTitle(next.state);
    next.detail = ActivityRules::detailLine(next.state, core.config().configPath(), core.config().summary(), core.privileged());
    next.reloading = core.config().reloading();
    next.reloadEnabled = ActivityRules::reloadEnabled(next.state, next.reloading, core.takeover().busy());
    next.coreRunning = core.coreRunning();
    next.notice = !ActivityRules::hasNodes(core.config().summary());

    // The first call applies every field, whatever m_shown's defaults happen to equal.
    const bool first = !m_started;
    m_started = true;
    // An unchanged snapshot skips all widget work, so m_redraws counts only real updates.
    if (!first && next == m_shown)
        return;
    ++m_redraws;

    // The orb, the detail tone and the reload tooltip depend on the state alone.
    if (first || next.state != m_shown.state) {
        m_orb->setState(KitFeeds::runState(next.state));
        m_detail->setTone(next.state.isFailed() ? DS::ColorToken::fail : DS::ColorToken::ink2);
        m_reload->setToolTip(Localization::translateKey(ActivityRules::reloadHelp(next.state)));
    }
    if (first || next.title != m_shown.title)
        m_title->setText(Localization::translate(next.title));
    if (first || next.detail != m_shown.detail) {
        // The profile name and the ports pass through as they are.
        m_detail->setText(Localization::translate(next.detail));
        // The tooltip repeats the full detail, since the label shows at most two lines; empty
        // detail clears it.
        m_detail->setToolTip(next.detail.isEmpty() ? QString() : Localization::translate(next.detail));
    }
    if (first || next.reloading != m_shown.reloading) {
        // The symbol is cleared while reloading, so the spinner shows alone in the button.
        m_reload->setSymbol(next.reloading ? QString() : u"arrow.triangle.2.circlepath"_s);
        m_spinner->setVisible(next.reloading);
    }
    if (first || next.reloadEnabled != m_shown.reloadEnabled)
        m_reload->setEnabled(next.reloadEnabled);
    if (first || next.coreRunning != m_shown.coreRunning)
        // The switch is the call to action exactly while no core runs under the application.
        m_proxy->setKind(next.coreRunning ? CapsuleButton::Kind::secondary : CapsuleButton::Kind::primary);
    if (first || next.notice != m_shown.notice)
        m_notice->setVisible(next.notice);
    // Stored last, so the next comparison is against what the widgets now show.
    m_shown = std::move(next);
}
