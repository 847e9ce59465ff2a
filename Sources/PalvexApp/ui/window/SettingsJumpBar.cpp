/*
 * Lays out one button per settings section, in SettingsSections::all() order, and draws a rounded
 * highlight behind the current section. arrange() is the single place that decides between the
 * labelled and the icon-only form, places the buttons left to right, marks the highlighted one
 * checked and snaps the highlight to it. Resizes, language or font changes, clicks and setCurrent
 * all go through arrange(). setCurrent keeps the old highlight rectangle from before arrange and,
 * when motion is allowed, m_slide moves m_highlight from there to the new one. A click only emits
 * jump; the highlight moves when setCurrent is later called.
 */
#include "SettingsJumpBar.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int symbolPixels = 12; // 11.5 pt, semibold
// Room between the glyph and the title in the labelled form.
constexpr int labelGap = 5;
// Room on each side of the content in the labelled form.
constexpr int labelPadding = 11;
// Room on each side of the glyph in the icon-only form.
constexpr int iconPadding = 9;

// One section's button, which paints its own glyph and optional title. The bar draws the highlight
// behind it.
class JumpButton : public KitButton {
public:
    JumpButton(SettingsSection section, QWidget *parent)
        : KitButton(parent)
        , m_section(section)
    {
        const QString title = Localization::translate(SettingsSections::info(section).title);
        setToolTip(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    // The fixed size comes from widthFor, so the bar can place the buttons by their widths alone.
    void setForm(bool labels, bool highlighted)
    {
        m_labels = labels;
        m_highlighted = highlighted;
        setFixedSize(widthFor(labels), SettingsJumpBar::buttonHeight);
        // The selected trait: a checked, checkable button.
        setCheckable(true);
        setChecked(highlighted);
        update();
    }

    // For example, a glyph advance of 11.3 gives ceil(11.3) + 18 = 30 in icon form. With a title
    // advance of 40.2 the labelled form gives ceil(11.3 + 5 + 40.2) + 22 = 57 + 22 = 79.
    int widthFor(bool labels) const
    {
        const QFontMetricsF symbol(Symbols::font(symbolPixels));
        const double glyph = symbol.horizontalAdvance(Symbols::glyph(SettingsSections::info(m_section).symbol));
        if (!labels)
            return int(std::ceil(glyph)) + 2 * iconPadding;
        // Measured in the wider (strong) font, so highlighting never changes the width.
        const QFontMetricsF title(DS::font(DS::FontToken::smallStrong));
        const double text = title.horizontalAdvance(Localization::translate(SettingsSections::info(m_section).title));
        return int(std::ceil(glyph + labelGap + text)) + 2 * labelPadding;
    }

protected:
    // The glyph, and in labelled form the title, are centred as one block. The title is measured
    // in the font it is drawn in, so it centres correctly inside the width reserved for the strong
    // font. Each text rectangle gets one extra pixel of slack so that a fractional advance is not
    // clipped.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        applyPress(p);
        const QColor ink = DS::color(m_highlighted ? DS::ColorToken::accent : DS::ColorToken::ink2, this);
        p.setPen(ink);
        const QString glyph = Symbols::glyph(SettingsSections::info(m_section).symbol);
        const QFont symbolFont = Symbols::font(symbolPixels);
        const double glyphWidth = QFontMetricsF(symbolFont).horizontalAdvance(glyph);
        const QFont titleFont = DS::font(m_highlighted ? DS::FontToken::smallStrong : DS::FontToken::small);
        const QString title = Localization::translate(SettingsSections::info(m_section).title);
        const double titleWidth = m_labels ? QFontMetricsF(titleFont).horizontalAdvance(title) : 0;
        const double content = glyphWidth + (m_labels ? labelGap + titleWidth : 0);
        double x = (width() - content) / 2;
        p.setFont(symbolFont);
        p.drawText(QRectF(x, 0, glyphWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, glyph);
        if (!m_labels)
            return;
        x += glyphWidth + labelGap;
        p.setFont(titleFont);
        p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    }

private:
    // Set once here and never changed; it picks the glyph, the title and the button's width.
    SettingsSection m_section;
    // Both flags change only through setForm, which arrange calls.
    bool m_labels = true;
    bool m_highlighted = false;
};

} // namespace

// The buttons follow the order of all(), which button(), widthWith* and arrange rely on when they
// match an index to a section. The final arrange() gives every button a size and form before the
// first layout.
SettingsJumpBar::SettingsJumpBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"settingsJumpBar"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (SettingsSection section : SettingsSections::all()) {
        auto *button = new JumpButton(section, this);
        button->setObjectName(u"jump."_s + SettingsSections::info(section).rawValue);
        // The click handler captures the section by value, so each button reports its own section.
        connect(button, &QAbstractButton::clicked, this, [this, section] {
            arrange(); // a click toggles the checkable button: the model decides
            Q_EMIT jump(section);
        });
        m_buttons.append(button);
    }
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(DS::springDurationMs(DS::spring));
    m_slide->setEasingCurve(DS::springCurve(DS::spring));
    // Each frame of the slide replaces m_highlight and repaints. arrange stops the slide, so a
    // resize during a slide snaps the highlight.
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_highlight = value.toRectF();
        update();
    });
    arrange();
}

SettingsSection SettingsJumpBar::highlighted() const
{
    return m_current.value_or(SettingsSections::all().constFirst());
}

QAbstractButton *SettingsJumpBar::button(SettingsSection section) const
{
    // The section's position in all() is its index in m_buttons. QList::value returns nullptr for
    // an index outside the list.
    return m_buttons.value(SettingsSections::all().indexOf(section));
}

int SettingsJumpBar::widthWithLabels() const
{
    // Each entry is a JumpButton made in the constructor, which makes the cast hold. For example,
    // with 7 buttons the fixed part is 2*3 + 2*6 = 18, plus the width of every button.
    int width = 2 * padding + spacing * int(m_buttons.size() - 1);
    for (QAbstractButton *button : m_buttons)
        width += static_cast<JumpButton *>(button)->widthFor(true);
    return width;
}

int SettingsJumpBar::widthWithIcons() const
{
    int width = 2 * padding + spacing * int(m_buttons.size() - 1);
    for (QAbstractButton *button : m_buttons)
        width += static_cast<JumpButton *>(button)->widthFor(false);
    return width;
}

QSize SettingsJumpBar::sizeHint() const
{
    // The height is 28 + 2*3 = 34 in both forms; only the width differs.
    return { widthWithLabels(), buttonHeight + 2 * padding };
}

QSize SettingsJumpBar::minimumSizeHint() const
{
    // The icon-only width, so a layout may shrink the bar to that point before it must clip.
    return { widthWithIcons(), buttonHeight + 2 * padding };
}

// Setting the same value returns early, so a running slide is not restarted.
void SettingsJumpBar::setCurrent(std::optional<SettingsSection> current)
{
    if (current == m_current)
        return;
    // Taken before arrange, because arrange stops the slide and snaps m_highlight to the new
    // section.
    const QRectF from = m_highlight;
    m_current = current;
    arrange();
    // A null starting rectangle (zero width and height, before any layout) skips the slide, so the
    // highlight simply appears.
    if (Motion::animates(this) && !from.isNull()) {
        const QRectF to = m_highlight;
        m_slide->stop();
        m_slide->setStartValue(from);
        m_slide->setEndValue(to);
        // Reset to the start so that the paint before the first frame does not show the target.
        m_highlight = from;
        m_slide->start();
    }
}

QRectF SettingsJumpBar::buttonRect(SettingsSection section) const
{
    // In the bar's coordinates. The section always comes from all(), so button() finds a button.
    return QRectF(button(section)->geometry());
}

// Any change to the selection, width, font or language passes through here.
void SettingsJumpBar::arrange()
{
    // The labels when the whole bar fits, else the icons.
    m_labels = widthWithLabels() <= width();
    // For example, the first button sits at x = 3 and the next at 3 + its width + 2.
    int x = padding;
    for (int i = 0; i < m_buttons.size(); ++i) {
        auto *button = static_cast<JumpButton *>(m_buttons.at(i));
        const SettingsSection section = SettingsSections::all().at(i);
        const bool selected = section == highlighted();
        button->setForm(m_labels, selected);
        button->move(x, padding);
        x += button->width() + spacing;
    }
    // Stopped so the snapped highlight is not overwritten by a leftover frame of the slide.
    m_slide->stop();
    m_highlight = buttonRect(highlighted());
    update();
    // Reports the changed checked states to assistive tools, only while accessibility is active.
    QAccessibleEvent event(this, QAccessible::StateChanged);
    if (QAccessible::isActive())
        QAccessible::updateAccessibility(&event);
}

void SettingsJumpBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void SettingsJumpBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Either change alters the measured widths, and with them the form and the positions.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange)
        arrange();
}

void SettingsJumpBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pill is only as wide as the buttons of the current form, not the whole widget, and
    // starts at the left edge.
    const int barWidth = m_labels ? widthWithLabels() : widthWithIcons();
    // The half-pixel offset puts the 1-pixel hairline on whole pixels. A radius of half the height
    // gives round ends.
    const QRectF bar(0.5, 0.5, barWidth - 1, height() - 1);
    const double radius = bar.height() / 2;
    QColor fill = DS::color(DS::ColorToken::surface, this);
    fill.setAlphaF(fill.alphaF() * 0.6);
    p.setPen(QPen(DS::color(DS::ColorToken::hairline, this), 1));
    p.setBrush(fill);
    p.drawRoundedRect(bar, radius, radius);

    // Inset by a quarter pixel so the 0.5-wide edge stays inside the button's rectangle.
    const QRectF highlight = m_highlight.adjusted(0.25, 0.25, -0.25, -0.25);
    const double r = highlight.height() / 2;
    QColor wash = DS::color(DS::ColorToken::accent, this);
    wash.setAlphaF(0.12);
    QColor edge = DS::color(DS::ColorToken::accent, this);
    edge.setAlphaF(0.22);
    p.setBrush(wash);
    p.setPen(QPen(edge, 0.5));
    p.drawRoundedRect(highlight, r, r);
}
