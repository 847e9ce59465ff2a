/*
 * Draws the kit's own buttons on a shared base that tracks hover, paints the focus ring over each
 * button after its own paint, and animates a press value from 0 to 1. Each subclass calls
 * applyPress first in paintEvent, so the press turns into a slight shrink and fade of all it
 * draws. CapsuleButton draws a rounded pill, primary or secondary, with an optional symbol before
 * its elided label. RoundIconButton draws a fixed circle with one symbol, TextLink draws text
 * underlined on hover, and MenuGlyphButton opens its menu below itself when clicked.
 */
#include "Buttons.h"

#include "FocusRing.h"
#include "Symbols.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

KitButton::KitButton(QWidget *parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    // Tab focus only: a mouse click does not move the focus to these buttons.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
}

bool KitButton::event(QEvent *e)
{
    // The base runs first so the focus ring is painted on top of what paintEvent drew.
    const bool handled = QAbstractButton::event(e);
    switch (e->type()) {
    case QEvent::Paint:
        FocusRing::paintOver(this, focusRadius());
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // Repaints so the focus ring appears or disappears with the focus.
        update();
        break;
    default:
        break;
    }
    return handled;
}

void KitButton::setHovering(bool on)
{
    // Only a real change of hover reaches the hook.
    if (on == m_hovering)
        return;
    m_hovering = on;
    hoveringChanged();
}

void KitButton::enterEvent(QEnterEvent *e)
{
    setHovering(true);
    QAbstractButton::enterEvent(e);
}

void KitButton::leaveEvent(QEvent *e)
{
    setHovering(false);
    QAbstractButton::leaveEvent(e);
}

void KitButton::changeEvent(QEvent *e)
{
    // Colours and opacity depend on the enabled state, so the button is repainted when it changes.
    if (e->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(e);
}

void KitButton::animatePress(bool down)
{
    const qreal target = down ? 1.0 : 0.0;
    // With reduced motion the value jumps straight to its end and no animation is made.
    if (DS::reduceMotion()) {
        m_press = target;
        update();
        return;
    }
    // The animation is made once, on the first press, and reused afterwards.
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setEasingCurve(DS::springCurve(DS::spring));
        m_animation->setDuration(DS::springDurationMs(DS::spring));
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_press = v.toReal();
            update();
        });
    }
    // Starting from the current value lets a release during the press turn back from where the
    // press got to instead of jumping.
    m_animation->stop();
    m_animation->setStartValue(m_press);
    m_animation->setEndValue(target);
    m_animation->start();
}

void KitButton::applyPress(QPainter &p) const
{
    // At rest the painter is left untouched.
    if (m_press <= 0)
        return;
    // Example: a full press scales by 0.97 around the centre and multiplies the opacity by 0.85.
    const qreal scale = 1.0 - 0.03 * m_press;
    const QPointF c = QRectF(rect()).center();
    p.translate(c);
    p.scale(scale, scale);
    p.translate(-c);
    p.setOpacity(p.opacity() * (1.0 - 0.15 * m_press));
}

CapsuleButton::CapsuleButton(const QString &text, Kind kind, QWidget *parent) : KitButton(parent), m_kind(kind)
{
    setText(text);
    // Fixed in both directions until setFill widens it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleButton::setKind(Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

void CapsuleButton::setLarge(bool on)
{
    if (on == m_large)
        return;
    m_large = on;
    // A larger size uses a larger font and so a larger size hint, hence the layout update as well
    // as the repaint.
    updateGeometry();
    update();
}

void CapsuleButton::setFill(bool on)
{
    if (on == m_fill)
        return;
    m_fill = on;
    // With fill the button takes spare width in its row; the height stays fixed.
    setSizePolicy(on ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

void CapsuleButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

QSize CapsuleButton::sizeHint() const
{
    // Example: with a font 16 high, text 40 wide and a symbol, the width is 40 + 16 + 6 = 62 plus
    // both paddings, and the height is the larger of the minimum height and 24.
    const QFont f = DS::font(m_large ? DS::FontToken::labelStrong : DS::FontToken::smallStrong);
    const QFontMetricsF fm(f);
    qreal w = fm.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        w += fm.height() + 6;
    const int h = std::max(minimumHeight(), int(std::ceil(fm.height())) + 8);
    return {int(std::ceil(w)) + 2 * horizontalPadding(), h};
}

QSize CapsuleButton::minimumSizeHint() const
{
    // With fill the label may shrink horizontally; the height never does.
    return m_fill ? QSize(2 * horizontalPadding(), sizeHint().height()) : sizeHint();
}

void CapsuleButton::setForeground(std::optional<DS::ColorToken> tone)
{
    m_foreground = tone;
    update();
}

void CapsuleButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DS::Scheme scheme = DS::scheme(this);
    const bool enabled = isEnabled();
    // A disabled secondary fades as a whole; a disabled primary only weakens its fill below.
    if (m_kind == Kind::secondary && !enabled)
        p.setOpacity(0.55);
    applyPress(p);
    // The half-pixel inset puts the one-pixel outline on pixel centres so it is drawn sharp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    QColor fg;
    if (m_kind == Kind::primary) {
        QColor fill = DS::color(DS::ColorToken::accentSolid, scheme);
        // The white label stays opaque; only the fill fades to 40 percent.
        if (!enabled)
            fill.setAlphaF(0.4f);
        p.fillPath(shape, fill);
        fg = Qt::white;
    } else {
        // The hover fill shows only on an enabled button.
        p.fillPath(shape, DS::color(hovering() && enabled ? DS::ColorToken::well : DS::ColorToken::surface, scheme));
        p.setPen(QPen(DS::color(DS::ColorToken::stroke, scheme), 1));
        p.drawPath(shape);
        // A tone set with setForeground replaces the default ink.
        fg = DS::color(m_foreground.value_or(DS::ColorToken::ink), scheme);
    }
    const QFont f = DS::font(m_large ? DS::FontToken::labelStrong : DS::FontToken::smallStrong);
    const QFontMetricsF fm(f);
    const QRectF content = QRectF(rect()).adjusted(horizontalPadding(), 4, -horizontalPadding(), -4);
    // The symbol takes a square as high as the font plus a 6 pixel gap, the same amount sizeHint
    // adds.
    qreal symbolWidth = m_symbol.isEmpty() ? 0 : fm.height() + 6;
    // The label gets the width the symbol leaves; the floor at 0 keeps a narrow button from
    // passing a negative width.
    const QString label = fm.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, content.width() - symbolWidth));
    const qreal total = symbolWidth + fm.horizontalAdvance(label);
    // Symbol and label are centred as one group inside the padded content.
    qreal x = content.center().x() - total / 2;
    p.setPen(fg);
    if (!m_symbol.isEmpty()) {
        paintSymbol(p, QRectF(x, content.center().y() - fm.height() / 2, fm.height(), fm.height()), fg);
        x += symbolWidth;
    }
    p.setFont(f);
    p.drawText(QRectF(x, content.top(), total - symbolWidth + 1, content.height()), Qt::AlignVCenter | Qt::AlignLeft,
               label);
}

void CapsuleButton::paintSymbol(QPainter &p, const QRectF &box, const QColor &color)
{
    p.setPen(color);
    // The symbol's font is sized to the square it fills.
    p.setFont(Symbols::font(int(box.height())));
    p.drawText(box, Qt::AlignCenter, Symbols::glyph(m_symbol));
}

QFont CapsuleButton::titleFont() const
{
    // The same font choice that sizeHint and paintEvent use.
    return DS::font(m_large ? DS::FontToken::labelStrong : DS::FontToken::smallStrong);
}

RoundIconButton::RoundIconButton(const QString &symbol, bool prominent, QWidget *parent)
    : KitButton(parent), m_symbol(symbol), m_prominent(prominent)
{
    // Fixed to the diameter, so the ellipse below is a circle.
    setFixedSize(diameter, diameter);
}

void RoundIconButton::setProminent(bool on)
{
    if (on == m_prominent)
        return;
    m_prominent = on;
    update();
}

void RoundIconButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DS::Scheme scheme = DS::scheme(this);
    // Disabled as the secondary capsule is: the whole button fades.
    if (!isEnabled())
        p.setOpacity(0.55);
    applyPress(p);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fg;
    if (m_prominent) {
        // The platform's gradient of one colour: a little lighter at the top.
        const QColor accent = DS::color(DS::ColorToken::accent, scheme);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        // The top stop is 12 percent lighter than the accent, fading into the accent itself at the
        // bottom.
        g.setColorAt(0, accent.lighter(112));
        g.setColorAt(1, accent);
        p.setBrush(g);
        fg = Qt::white;
    } else {
        // A stronger well shows while hovered; unlike the capsule, the hover colour shows even
        // when disabled.
        p.setBrush(DS::color(hovering() ? DS::ColorToken::wellStrong : DS::ColorToken::well, scheme));
        fg = DS::color(DS::ColorToken::ink2, scheme);
    }
    p.setPen(Qt::NoPen);
    p.drawEllipse(r);
    p.setPen(fg);
    p.setFont(Symbols::font(16));
    p.drawText(rect(), Qt::AlignCenter, Symbols::glyph(m_symbol));
}

// ---- TextLink

TextLink::TextLink(const QString &text, DS::FontToken font, QWidget *parent) : KitButton(parent)
{
    setText(text);
    setFont(DS::font(font));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextLink::setTone(DS::ColorToken tone)
{
    m_tone = tone;
    update();
}

QSize TextLink::sizeHint() const
{
    const QFontMetrics fm(font());
    // Text advance plus 12 pixels, and never shorter than 24 pixels.
    return {fm.horizontalAdvance(text()) + 12, std::max(fm.height() + 8, 24)};
}

void TextLink::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    applyPress(p);
    QFont f = font();
    // The underline comes and goes with hover and never shows when disabled.
    f.setUnderline(hovering() && isEnabled());
    p.setFont(f);
    // A disabled link is drawn in the faintest ink whatever its tone.
    p.setPen(DS::color(isEnabled() ? m_tone : DS::ColorToken::ink3, this));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- MenuGlyphButton

MenuGlyphButton::MenuGlyphButton(const QString &symbol, int glyphSize, QWidget *parent)
    : KitButton(parent), m_symbol(symbol), m_size(glyphSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The menu opens at the button's bottom left corner, mapped to screen coordinates; with no
    // menu a click opens nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_menu)
            m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
}

void MenuGlyphButton::setMenu(QMenu *menu)
{
    m_menu = menu;
}

QMenu *MenuGlyphButton::menu() const
{
    return m_menu;
}

void MenuGlyphButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyPress(p);
    // The rounded hover background, radius 7, is drawn only on an enabled button.
    if (hovering() && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(DS::color(DS::ColorToken::well, this));
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    // The glyph dims to the faintest ink when disabled.
    p.setPen(DS::color(isEnabled() ? DS::ColorToken::ink2 : DS::ColorToken::ink3, this));
    p.setFont(Symbols::font(m_size));
    p.drawText(rect(), Qt::AlignCenter, Symbols::glyph(m_symbol));
}
