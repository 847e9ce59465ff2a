/*
 * Paints small status and toggle widgets (a dot, an orb, an icon tile, a toggle pill and a latency
 * badge) that blend their old and new looks by a SpringTransition's amount or value. It also binds
 * two buttons and a pill to Core's takeover and latency state. Each setter captures what is
 * currently painted before switching state, then restarts its transition from 0 to 1. Paint then
 * mixes from that captured look to the new target, so a change that arrives mid-way starts from
 * what is on screen. The Core-bound controls connect Core signals to follow, which recomputes
 * their look and is also called once at construction; clicks go to the context's commands or
 * actions.
 */
#include "StatusControls.h"

#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"

#include "CachedPicture.h"
#include "KitTexts.h"
#include "Motion.h"
#include "SpringTransition.h"
#include "Symbols.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <functional>
#include <cmath>

using namespace Qt::StringLiterals;
using Blend::faded;
using Blend::mix;

// The colour transition starts at 1, so the first paint shows the state's tone with no mix from
// m_fromColor.
StatusDot::StatusDot(RunState state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_pulse(new Pulse(1.0, 2.2, 1400, this))
    , m_colorChange(new SpringTransition(this, DS::stateColor, 1))
{
    setFixedSize(sizeHint());
    m_pulse->setRunning(KitRules::stateLook(state).pulse);
}

void StatusDot::setState(RunState state)
{
    if (state == m_state)
        return;
    // Read before m_state changes: shownColor uses the current state and amount, so a change
    // mid-fade starts from the blended colour actually painted.
    const QColor shown = shownColor();
    // Only a change of tone restarts the fade; states that share a tone switch only the pulse.
    const bool newColor = KitRules::stateLook(state).tone != KitRules::stateLook(m_state).tone;
    m_state = state;
    m_pulse->setRunning(KitRules::stateLook(state).pulse);
    if (newColor) {
        m_fromColor = shown;
        m_colorChange->run(0, 1);
    }
    update();
}

QColor StatusDot::shownColor() const
{
    // At amount 1 this is the state's tone; at 0.4 it is 60% m_fromColor and 40% the new tone.
    return mix(m_fromColor, DS::color(KitRules::stateLook(m_state).tone, this), m_colorChange->amount());
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    if (m_pulse->running()) {
        const double phase = m_pulse->phase();
        const double r = dotSize / 2.0 * phase;
        p.setPen(Qt::NoPen);
        // The halo's alpha is 0.35 * clamp(2.4 - phase, 0, 1): full up to phase 1.4 and gone at
        // 2.4, so phase 1.9 gives 0.175.
        p.setBrush(faded(DS::color(DS::ColorToken::ok, this), 0.35 * std::clamp(2.4 - phase, 0.0, 1.0)));
        p.drawEllipse(c, r, r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(shownColor());
    p.drawEllipse(c, dotSize / 2.0, dotSize / 2.0);
}

StatusOrb::StatusOrb(RunState state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_pulse(new Pulse(1.0, 1.35, 1600, this))
    , m_symbolChange(new SpringTransition(this, DS::spring, 1))
{
    setFixedSize(orbSize, orbSize);
    m_pulse->setRunning(KitRules::stateLook(state).pulse);
}

void StatusOrb::setState(RunState state)
{
    if (state == m_state)
        return;
    // Tone and symbol are captured before the state changes, so the crossfade starts from what is
    // shown.
    const QColor shown = shownTone();
    const QString symbol = KitRules::stateLook(m_state).symbol;
    m_state = state;
    m_pulse->setRunning(KitRules::stateLook(state).pulse);
    // Only a change of symbol starts the transition; the tone fade rides on the same transition.
    if (KitRules::stateLook(state).symbol != symbol) {
        // From mid-way the symbol more in sight leaves.
        if (m_symbolChange->amount() >= 0.5)
            m_fromSymbol = symbol;
        m_fromTone = shown;
        // Restarting at 0 after a change at amount 0.3 keeps the earlier leaving symbol, which was
        // still at opacity 0.7.
        m_symbolChange->run(0, 1);
    }
    update();
}

QColor StatusOrb::shownTone() const
{
    return mix(m_fromTone, DS::color(KitRules::stateLook(m_state).tone, this), m_symbolChange->amount());
}

void StatusOrb::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto look = KitRules::stateLook(m_state);
    const QColor tone = shownTone();
    const QPointF c = QRectF(rect()).center();
    const QRect bounds = rect();
    const double ratio = devicePixelRatioF();
    const double amount = m_symbolChange->amount();
    // Scales about the centre by translating to it, scaling, then translating back; an opacity of
    // 0 or below draws nothing.
    const auto drawSymbol = [&](QPainter &painter, const QString &name, double scale, double opacity) {
        if (opacity <= 0)
            return;
        painter.save();
        painter.setPen(tone);
        painter.setFont(Symbols::font(17));
        painter.setOpacity(opacity);
        if (scale != 1) {
            painter.translate(c);
            painter.scale(scale, scale);
            painter.translate(-c);
        }
        painter.drawText(bounds, Qt::AlignCenter, Symbols::glyph(name));
        painter.restore();
    };
    const auto drawDisc = [&](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(faded(tone, 0.12));
        painter.drawEllipse(c, orbSize / 2.0, orbSize / 2.0);
    };
    // At rest the disc and its symbol are one picture; while the symbol changes, the symbols are
    // drawn over the disc as they move.
    const bool resting = amount >= 1;
    // The key holds the tone and, only at rest, the symbol, so a new key is passed when either
    // changes; while the symbol moves, the cached picture is the disc alone.
    const QString faceKey = tone.name(QColor::HexArgb) + (resting ? look.symbol : QString());
    p.drawImage(QPointF(), cachedPicture(m_face, size(), ratio, faceKey, [&](QPainter &painter) {
        drawDisc(painter);
        if (resting)
            drawSymbol(painter, look.symbol, 1, 1);
    }));
    if (m_pulse->running()) {
        // A ring at the orb's edge, breathing in opacity with the pulse; it does not reach the symbol.
        const double phase = m_pulse->phase();
        // The radius grows with phase up to the orb's edge less 0.75. The opacity, 0.35 *
        // clamp(1.6 - phase, 0, 1), is full until phase 0.6 and gone at 1.6.
        const double r = (orbSize / 2.0 - 0.75) * std::min(phase, 1.0);
        const QColor ok = DS::color(DS::ColorToken::ok, this);
        p.save();
        p.setOpacity(0.35 * std::clamp(1.6 - phase, 0.0, 1.0));
        // The radius is part of the key, so each distinct radius gives its own picture.
        p.drawImage(QPointF(), cachedPicture(m_ring, size(), ratio, ok.name(QColor::HexArgb) + QString::number(r), [&](QPainter &painter) {
            painter.setPen(QPen(ok, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(c, r, r);
        }));
        p.restore();
    }
    // The symbol's replacement: the old one shrinks to half and fades out, the new one grows
    // from half (following the spring) and fades in.
    if (!resting) {
        // At amount 0.5 the old symbol stands at scale 0.75 and opacity 0.5.
        drawSymbol(p, m_fromSymbol, 1 - 0.5 * amount, 1 - amount);
        // The scale follows value rather than amount, so a spring passing 1 briefly enlarges the
        // new symbol; max keeps the scale from going negative.
        drawSymbol(p, look.symbol, std::max(0.0, 0.5 + 0.5 * m_symbolChange->value()), amount);
    }
}

// The on transition starts at 1 or 0 to match `on`, so the first paint needs no move.
IconTile::IconTile(const QString &symbol, bool on, int size, DS::ColorToken tone, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_on(on)
    , m_size(size)
    , m_tone(tone)
    , m_onChange(new SpringTransition(this, DS::spring, on ? 1 : 0))
{
    setFixedSize(size, size);
    setAccessibleName(QString()); // decorative
}

void IconTile::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    // moveTo starts from the current value, so toggling mid-move reverses from where the tile
    // stands.
    m_onChange->moveTo(on ? 1 : 0);
    update();
}

QColor IconTile::shownFill() const
{
    return mix(DS::color(DS::ColorToken::wellStrong, this), DS::color(m_tone, this), m_onChange->amount());
}

void IconTile::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void IconTile::setTone(DS::ColorToken tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    update();
}

void IconTile::setBleed(int bleed)
{
    if (bleed == m_bleed)
        return;
    m_bleed = bleed;
    // The bleed adds a margin on every side while the tile stays m_size, offset by m_bleed: size
    // 28 with bleed 4 gives a 36 px widget.
    setFixedSize(m_size + 2 * bleed, m_size + 2 * bleed);
    update();
}

void IconTile::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    update();
}

void IconTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(m_bleed, m_bleed, m_size, m_size);
    // Scales about the tile's centre, so the bleed gives room for a scale above 1.
    if (m_scale != 1) {
        p.translate(tile.center());
        p.scale(m_scale, m_scale);
        p.translate(-tile.center());
    }
    QPainterPath path;
    path.addRoundedRect(tile, 0.3 * m_size, 0.3 * m_size);
    const double on = m_onChange->amount();
    p.fillPath(path, shownFill());
    p.setPen(mix(DS::color(DS::ColorToken::ink2, this), QColor(Qt::white), on));
    // The symbol font is half the tile plus 2, so a 28 px tile gives 16.
    p.setFont(Symbols::font(int(std::lround(0.5 * m_size)) + 2));
    // The plain and the filled symbol cross over while `on` changes.
    if (on < 1) {
        p.setOpacity(1 - on);
        p.drawText(tile, Qt::AlignCenter, Symbols::glyph(m_symbol));
    }
    if (on > 0) {
        p.setOpacity(on);
        p.drawText(tile, Qt::AlignCenter, Symbols::glyph(m_symbol + QStringLiteral(".fill")));
    }
}

// The hover fade runs a fixed 150 ms OutCubic curve instead of the spring; both start at 0,
// meaning off and not hovered.
TogglePill::TogglePill(const QString &title, const QString &symbol, QWidget *parent)
    : KitButton(parent)
    , m_title(title)
    , m_symbol(symbol)
    , m_onSpring(new SpringTransition(this, DS::spring))
    , m_hoverFade(new SpringTransition(this, 150, QEasingCurve::OutCubic))
    , m_bounce(Symbols::makeBounce(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Checkable, so that screen readers announce on and off; only setOn changes it.
    setCheckable(true);
    setAccessibleName(Localization::translate(m_title));
    // The bounce animation only feeds m_symbolScale, which paintEvent applies about the symbol's
    // centre.
    connect(m_bounce, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_symbolScale = v.toDouble();
        update();
    });
}

double TogglePill::onLevel() const
{
    // Returns the raw value, which can pass 0 or 1 on overshoot.
    return m_onSpring->value();
}

QVariantAnimation *TogglePill::onSpring() const
{
    return m_onSpring->animation();
}

double TogglePill::hoverLevel() const
{
    return m_hoverFade->value();
}

QVariantAnimation *TogglePill::hoverFade() const
{
    return m_hoverFade->animation();
}

void TogglePill::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    setChecked(on);
    m_onSpring->moveTo(on ? 1 : 0);
    // The bounce restarts from scale 1 on each toggle; without motion the scale stays at 1.
    m_bounce->stop();
    m_symbolScale = 1;
    if (Motion::animates(this))
        m_bounce->start();
}

void TogglePill::hoveringChanged()
{
    m_hoverFade->moveTo(hovering() ? 1 : 0);
}

void TogglePill::setWarning(bool on)
{
    if (on == m_warning)
        return;
    m_warning = on;
    update();
}

QSize TogglePill::sizeHint() const
{
    const QFontMetricsF fm(DS::font(DS::FontToken::smallStrong));
    // Widths follow paint order: pad 10, symbol 14, gap 6, title, gap 6, a 10 px dot, and pad 10.
    const qreal w = 10 + 14 + 6 + fm.horizontalAdvance(Localization::translate(m_title)) + 6 + 10 + 10;
    return {int(std::ceil(w)), pillHeight};
}

void TogglePill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    // The look of the pill off and on (for the current warning), mixed by how far it is on.
    struct Look {
        QColor fill, border, fg, dot;
    };
    const DS::Scheme scheme = DS::scheme(this);
    const QColor primary = scheme == DS::Scheme::dark ? QColor(Qt::white) : QColor(Qt::black);
    const double hover = m_hoverFade->value();
    // Builds the off or on look for the current warning. Hover raises only the fill alpha: an
    // inactive fill goes from 0.05 to 0.08 of primary at full hover.
    const auto look = [&](bool on) {
        const KitRules::PillTint t = KitRules::pillTint(on, m_warning);
        const QColor tintColor = DS::color(t.tint, this);
        if (t.active)
            return Look { faded(tintColor, 0.12 + 0.06 * hover), faded(tintColor, 0.35), tintColor, tintColor };
        return Look { faded(primary, 0.05 + 0.03 * hover), faded(DS::color(DS::ColorToken::stroke, this), 0.6),
            DS::color(DS::ColorToken::ink, this), faded(DS::color(DS::ColorToken::ink3, this), 0.5) };
    };
    const Look off = look(false);
    const Look lit = look(true);
    // Colours are mixed by the raw value; mix clamps t, so an overshoot past 1 holds the lit look.
    const double level = m_onSpring->value();
    // Inset by a quarter pixel so the 0.5 px border stays inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(r, 9, 9);
    p.fillPath(shape, mix(off.fill, lit.fill, level));
    p.setPen(QPen(mix(off.border, lit.border, level), 0.5));
    p.drawPath(shape);
    const QColor fg = mix(off.fg, lit.fg, level);
    qreal x = 10;
    p.setPen(fg);
    p.setFont(Symbols::font(14));
    const QRectF symbol(x, 0, 14, pillHeight);
    p.save();
    if (m_symbolScale != 1) {
        p.translate(symbol.center());
        p.scale(m_symbolScale, m_symbolScale);
        p.translate(-symbol.center());
    }
    p.drawText(symbol, Qt::AlignCenter, Symbols::glyph(m_symbol));
    p.restore();
    x += 14 + 6;
    const QFont f = DS::font(DS::FontToken::smallStrong);
    p.setFont(f);
    const QString title = Localization::translate(m_title);
    const qreal tw = QFontMetricsF(f).horizontalAdvance(title);
    p.drawText(QRectF(x, 0, tw + 1, pillHeight), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += tw + 6;
    p.setPen(Qt::NoPen);
    p.setBrush(mix(off.dot, lit.dot, level));
    // The dot's centre is 5 px past the gap after the title, with a radius of 3.
    p.drawEllipse(QPointF(x + 5, pillHeight / 2.0), 3, 3);
}

namespace {
// How far a text rises as it leaves or arrives (most of the badge's height, so the two texts
// roll past each other rather than overlap).
constexpr double textRise = 11;
} // namespace

LatencyBadge::LatencyBadge(QWidget *parent)
    : QWidget(parent), m_textChange(new SpringTransition(this, DS::latencyText, 1))
{
    setFixedSize(badgeWidth, 16);
    setAccessibleName(Localization::translate(look().accessibleName));
}

void LatencyBadge::setLatency(std::optional<qint64> latency, bool testing)
{
    if (latency == m_latency && testing == m_testing)
        return;
    // Captured before the fields change, so the roll starts from what is painted, even mid-change.
    const Shown before = shown();
    m_latency = latency;
    m_testing = testing;
    setAccessibleName(Localization::translate(look().accessibleName));
    // Only a change of text rolls; at rest, a change of colour alone shows the new colour at once.
    if (target().text != before.text) {
        m_from = before;
        m_textChange->run(0, 1);
    }
    update();
}

LatencyBadge::Shown LatencyBadge::target() const
{
    const auto l = look();
    Shown s;
    s.text = Localization::translate(l.text);
    const QColor tone = DS::color(l.tone, this);
    s.textColor = faded(tone, l.textOpacity);
    // A hidden dot keeps the tone at zero alpha, so a mix toward or from it fades the dot instead
    // of shifting its hue.
    s.dotColor = l.dot ? tone : faded(tone, 0);
    s.textWidth = QFontMetricsF(DS::font(DS::FontToken::caption)).horizontalAdvance(s.text);
    return s;
}

LatencyBadge::Shown LatencyBadge::shown() const
{
    Shown to = target();
    const double t = m_textChange->amount();
    if (t >= 1)
        return to;
    // The text more in sight stands for the badge when a change comes mid-way.
    Shown s = t < 0.5 ? m_from : to;
    s.textColor = mix(m_from.textColor, to.textColor, t);
    s.dotColor = mix(m_from.dotColor, to.dotColor, t);
    // The width moves linearly: from 30 to 40 px, t 0.25 gives 32.5.
    s.textWidth = m_from.textWidth + (to.textWidth - m_from.textWidth) * t;
    return s;
}

QColor LatencyBadge::shownTextColor() const
{
    return shown().textColor;
}

QString LatencyBadge::leavingText() const
{
    // Empty once the transition is at rest.
    return m_textChange->running() ? m_from.text : QString();
}

void LatencyBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(look().opacity);
    const QFont f = DS::font(DS::FontToken::caption);
    p.setFont(f);
    const Shown to = target();
    const Shown now = shown();
    const double t = m_textChange->amount();
    // Each text keeps to the trailing edge; the old one rises out as the new one rises in.
    const auto text = [&](const QString &s, double width, double rise, double opacity) {
        if (opacity <= 0)
            return;
        p.save();
        p.setOpacity(p.opacity() * opacity);
        p.setPen(now.textColor);
        p.drawText(QRectF(badgeWidth - width, rise, width + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, s);
        p.restore();
    };
    // The old text's opacity falls as (1 - t)² while the new one's rises as 1 - (1 - t)². At t 0.5
    // they are 0.25 and 0.75, so the new text takes over early.
    if (t < 1)
        text(m_from.text, m_from.textWidth, -textRise * t, (1 - t) * (1 - t));
    text(to.text, to.textWidth, textRise * (1 - t), 1 - (1 - t) * (1 - t));
    if (now.dotColor.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(now.dotColor);
        // The dot's centre sits 7.5 px before the shown text's leading edge, so it slides as the
        // width changes.
        p.drawEllipse(QPointF(badgeWidth - now.textWidth - 5 - 2.5, height() / 2.0), 2.5, 2.5);
    }
}

TakeoverGate TakeoverGate::of(const Core &core)
{
    // Three flags read from Core: attached, takeover worker running, and whether takeover can be
    // toggled; the gate's enabled() decides from them.
    return { core.attachment().has_value(), core.takeover().workerRunning(), core.takeoverOperations().canToggleTakeover() };
}

namespace {

// The groups whose values the takeover gate reads: the run state, the takeover, the profile
// switch and reload, the mode and route changes.
void followTakeover(const Core &core, QObject *receiver, const std::function<void()> &follow)
{
    // Every signal gets the same callback, so follow runs once per emission; the connections end
    // with the receiver.
    for (auto signal : { &Core::statusChanged, &Core::takeoverChanged, &Core::profileChanged, &Core::policiesChanged })
        QObject::connect(&core, signal, receiver, follow);
}

} // namespace

SystemProxyButton::SystemProxyButton(UiContext &context, QWidget *parent)
    : CapsuleButton(QString(), Kind::primary, parent), m_context(context)
{
    // A click asks for the opposite of what is displayed.
    connect(this, &QAbstractButton::clicked, this, [this] { m_context.commands.takeover.setSystemProxy(!m_displayedOn); });
    // refresh runs first so the label is set before any Core state is read; follow refreshes again
    // only if the displayed state differs from m_displayedOn's starting value.
    refresh();
    followTakeover(m_context.core, this, [this] { follow(); });
    follow();
}

void SystemProxyButton::follow()
{
    const Core &core = m_context.core;
    setDisplayedOn(core.takeoverOperations().displayedSystemProxyOn());
    setGate(TakeoverGate::of(core));
}

void SystemProxyButton::setDisplayedOn(bool on)
{
    if (on == m_displayedOn)
        return;
    m_displayedOn = on;
    refresh();
}

void SystemProxyButton::setGate(const TakeoverGate &gate)
{
    setEnabled(gate.enabled());
}

void SystemProxyButton::refresh()
{
    const auto look = KitRules::systemProxyButton(m_displayedOn);
    setText(Localization::translate(look.title));
    setSymbol(look.symbol);
    setToolTip(Localization::translateKey(look.help));
    // Text and symbol change the width, so the layout is asked to query the size again.
    updateGeometry();
}

EnhancedModePill::EnhancedModePill(UiContext &context, QWidget *parent)
    : TogglePill(KitTexts::enhancedMode, QStringLiteral("shield.lefthalf.filled"), parent), m_context(context)
{
    setToolTip(Localization::translateKey(KitTexts::enhancedModeHelp));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // When on, a click returns to the mode Core reported as the return target; when off, it
        // asks for enhanced mode.
        const TakeoverMode target = isOn() ? m_returnTarget : TakeoverMode::enhanced;
        m_context.commands.takeover.requestTakeover(target, TakeoverControl::enhancedMode, false);
    });
    followTakeover(m_context.core, this, [this] { follow(); });
    follow();
}

void EnhancedModePill::follow()
{
    const Core &core = m_context.core;
    setDisplayed(core.takeoverOperations().displayedEnhancedModeOn(), core.takeoverOperations().enhancedModeReturnTarget());
    setGate(TakeoverGate::of(core));
}

void EnhancedModePill::setDisplayed(bool on, TakeoverMode returnTarget)
{
    // The return target is stored before setOn, so a click right after uses the target that
    // matches the state shown.
    m_returnTarget = returnTarget;
    setOn(on);
}

void EnhancedModePill::setGate(const TakeoverGate &gate)
{
    setEnabled(gate.enabled());
}

TestAllLatencyButton::TestAllLatencyButton(UiContext &context, QWidget *parent)
    : CapsuleButton(QString(), Kind::secondary, parent), m_context(context), m_spin(new QVariantAnimation(this))
{
    // One turn from 0 to 360 degrees every 900 ms, with a loop count of -1 so it repeats until
    // stopped.
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setToolTip(Localization::translateKey(KitTexts::testAllHelp));
    connect(this, &QAbstractButton::clicked, this, [this] { m_context.actions.testAll(); });
    for (auto signal : { &Core::latencyChanged, &Core::statusChanged, &Core::policiesChanged })
        connect(&m_context.core, signal, this, [this] { follow(); });
    follow();
}

void TestAllLatencyButton::follow()
{
    const Core &core = m_context.core;
    setProgress(core.latency().isMeasuringLatency(), core.automaticLatencyTotal(), core.automaticLatencyRemaining(),
                core.latency().canTestNodes());
}

void TestAllLatencyButton::setProgress(bool measuring, int total, int remaining, bool canTestNodes)
{
    m_look = KitRules::testAll(measuring, total, remaining, canTestNodes);
    // The total is kept only while measuring and never negative; sizeHint reserves room for the
    // count from it.
    m_total = measuring ? std::max(0, total) : 0;
    setText(Localization::translate(m_look.text));
    // While measuring a spinner stands where the symbol stands (paintSymbol draws it).
    setSymbol(m_look.measuring ? QStringLiteral("arrow.clockwise") : m_look.symbol);
    setEnabled(m_look.enabled);
    // Called after m_look changes, so the spinner starts or stops along with measuring.
    followSpinner();
    updateGeometry();
    update();
}

QSize TestAllLatencyButton::sizeHint() const
{
    // Every label of this run at the widest digits: the idle title, "测试中…" and "测试中… n/total".
    const QFontMetricsF fm(titleFont());
    QStringList labels { Localization::translate(KitTexts::testAll), Localization::translate(KitTexts::testing) };
    if (m_total > 0) {
        const QString count = QString::number(m_total);
        // The count is sized with zeros of the total's length: a total of 120 gives "000/120".
        labels << Localization::translate(KitTexts::testingCountPrefix + QString(count.size(), u'0') + u'/' + count);
    }
    qreal widest = 0;
    for (const QString &label : labels) {
        QString wide = label;
        // Every digit becomes 0, and the wider of the two forms is kept.
        for (QChar &c : wide)
            if (c.isDigit())
                c = u'0';
        widest = std::max({ widest, fm.horizontalAdvance(wide), fm.horizontalAdvance(label) });
    }
    qreal digit = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d)
        digit = std::max(digit, fm.horizontalAdvance(QChar(d)));
    // Digits may differ in width: room for the widest in every place of the count.
    widest += 2 * QString::number(m_total).size() * (digit - fm.horizontalAdvance(u'0'));
    // The symbol box is the font's height plus 6.
    const qreal symbol = fm.height() + 6;
    return { int(std::ceil(widest + symbol)) + 2 * horizontalPadding(), CapsuleButton::sizeHint().height() };
}

void TestAllLatencyButton::paintSymbol(QPainter &p, const QRectF &box, const QColor &color)
{
    if (!m_look.measuring) {
        CapsuleButton::paintSymbol(p, box, color);
        return;
    }
    // A quarter arc turning over a faint ring, once every 0.9 s (standing still under reduced motion).
    const QRectF ring = box.adjusted(2.5, 2.5, -2.5, -2.5);
    QColor track = color;
    track.setAlphaF(0.25f);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(track, 2));
    p.drawEllipse(ring);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    const double angle = m_spin->currentValue().toDouble();
    // Qt angles are in sixteenths of a degree. The arc starts at 90 - angle, at the top and moving
    // clockwise as the angle grows, and spans a quarter turn clockwise.
    p.drawArc(ring, int((90 - angle) * 16), -90 * 16);
    p.restore();
}

void TestAllLatencyButton::showEvent(QShowEvent *e)
{
    CapsuleButton::showEvent(e);
    followSpinner();
}

void TestAllLatencyButton::hideEvent(QHideEvent *e)
{
    CapsuleButton::hideEvent(e);
    followSpinner();
}

void TestAllLatencyButton::followSpinner()
{
    // Turns only while measuring, visible and not under reduce motion; otherwise the spin is
    // stopped. The show and hide events call this to keep it in step.
    const bool turn = m_look.measuring && isVisible() && !DS::reduceMotion();
    if (turn && m_spin->state() != QAbstractAnimation::Running)
        m_spin->start();
    else if (!turn && m_spin->state() != QAbstractAnimation::Stopped)
        m_spin->stop();
}
