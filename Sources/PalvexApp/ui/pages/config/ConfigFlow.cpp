/*
 * Draws a strip summarising a structured profile: four clickable steps (subscriptions, groups,
 * rules, fallback) joined by chevrons, with a text-mode button at the right end. setDocument
 * derives the counts and the fallback policy through Figures::of and writes them into the steps as
 * values. setSelection lights the step whose mode matches and sets the text button's checked
 * state; a click only emits modeChosen with the step's mode, so what shows as chosen follows
 * setSelection. On each resize and document change, the strip compares its width with fullWidth()
 * and switches between a full layout (icon tiles, stretch before the button) and a compact one (no
 * tiles, steps sharing the spare width).
 */
#include "ConfigFlow.h"

#include "ConfigTexts.h"

#include "api/NodeReference.h"
#include "config/StructuredConfig.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

// Step geometry shared by sizeHint, paintEvent and fullWidth: a full step is padding, tile, gap,
// text, slack, padding, so 60 px of text needs 10 + 28 + 10 + 60 + 6 + 10 = 124 px.
constexpr int padding = 10;
constexpr int tile = 28;
constexpr int gap = 10;
constexpr int fullSpacing = 6;
constexpr int compactSpacing = 4;
constexpr int fullSpacer = 12;
constexpr int compactSpacer = 6;
// Room for the fallback faces that draw a layer's text a little wider than its measured font.
constexpr int textSlack = 6;

// The chevron between two steps.
class FlowArrow : public QWidget {
public:
    // Its fixed 12-px width is what fullWidth adds for each arrow.
    explicit FlowArrow(QWidget *parent) : QWidget(parent) { setFixedSize(12, ConfigFlow::stepHeight); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(Symbols::font(12));
        painter.setPen(DS::color(DS::ColorToken::ink3, this));
        painter.drawText(rect(), Qt::AlignCenter, Symbols::glyph(QStringLiteral("chevron.right")));
    }
};

// The text button, outlined in the accent while its mode is chosen.
class TextModeButton : public CapsuleButton {
public:
    explicit TextModeButton(QWidget *parent) : CapsuleButton(Localization::translate(ConfigTexts::text), Kind::secondary, parent)
    {
        setSymbol(QStringLiteral("doc.plaintext"));
        // Checkable so the accent outline can follow isChecked(); ConfigFlow resets the state
        // after each click.
        setCheckable(true);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        CapsuleButton::paintEvent(event);
        if (!isChecked())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(DS::color(DS::ColorToken::accent, this), 1.5));
        // Inset by half the 1.5-px pen so the whole stroke stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    }
};

} // namespace

// Takes the first rule whose type is FINAL in any letter case as the fallback; with none, fallback
// stays empty and fallbackLabel shows the not-set text.
ConfigFlow::Figures ConfigFlow::Figures::of(const StructuredConfig &document)
{
    Figures figures;
    figures.subscriptions = document.subscriptionNames().size();
    figures.groups = document.strategyGroups().size();
    // Every rule the rules table lists, the final ones too: the strip and the table beside it
    // never disagree on the count.
    const QList<StructuredConfig::RuleEntry> rules = document.rules();
    figures.rules = rules.size();
    for (const StructuredConfig::RuleEntry &entry : rules) {
        if (entry.value.type.toUpper() == u"FINAL") {
            figures.fallback = entry.value.policy;
            break;
        }
    }
    return figures;
}

QString ConfigFlow::Figures::fallbackLabel() const
{
    return fallback ? subscriptionShortLabel(*fallback) : ConfigTexts::notSet;
}

ConfigFlow::Step::Step(const QString &title, const QString &symbol, const QString &note, const QString &mode, QWidget *parent)
    : QAbstractButton(parent), m_title(title), m_symbol(symbol), m_mode(mode)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The tooltip is looked up as one key built from the title, a separator and the note, not as
    // two translated parts.
    setToolTip(Localization::translateKey(title + ConfigTexts::stepHelpSeparator + note));
    setAccessibleName(Localization::translate(title));
    setFixedHeight(stepHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ConfigFlow::Step::setValue(const QString &value)
{
    if (value == m_value)
        return;
    m_value = value;
    setAccessibleDescription(Localization::translate(value));
    updateGeometry();
    update();
}

void ConfigFlow::Step::setHighlighted(bool on)
{
    if (on == m_highlighted)
        return;
    m_highlighted = on;
    update();
}

// Compact steps may grow to share spare width but never shrink below compactStepWidth; full ones
// keep their hinted width.
void ConfigFlow::Step::setCompact(bool on)
{
    m_compact = on;
    setSizePolicy(on ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumWidth(on ? compactStepWidth : 0);
    updateGeometry();
    update();
}

QSize ConfigFlow::Step::sizeHint() const
{
    const QFontMetrics title(DS::font(DS::FontToken::caption));
    const QFontMetrics value(DS::font(DS::FontToken::labelStrong));
    const int text = std::max(title.horizontalAdvance(Localization::translate(m_title)),
        value.horizontalAdvance(Localization::translate(m_value)));
    // The tile and its gap count only in full mode, since compact steps draw no tile.
    const int width = 2 * padding + (m_compact ? 0 : tile + gap) + text + textSlack;
    return { std::max(width, m_compact ? compactStepWidth : fullStepWidth), stepHeight };
}

QSize ConfigFlow::Step::minimumSizeHint() const
{
    // A full step refuses to shrink below its hint; only a compact one may shrink to
    // compactStepWidth and elide its texts.
    return m_compact ? QSize(compactStepWidth, stepHeight) : sizeHint();
}

void ConfigFlow::Step::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DS::Scheme scheme = DS::scheme(this);
    QPainterPath well;
    // The half-pixel inset keeps the 1-px highlight border on whole pixels.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    well.addRoundedRect(frame, 11, 11);
    painter.fillPath(well, DS::color(m_highlighted ? DS::ColorToken::accentWash : DS::ColorToken::well, scheme));
    if (m_highlighted) {
        QColor border = DS::color(DS::ColorToken::accent, scheme);
        border.setAlphaF(0.4f);
        painter.setPen(QPen(border, 1));
        painter.drawPath(well);
    }
    // Set after the well is filled, so a pressed step dims only its tile and texts.
    if (isDown())
        painter.setOpacity(0.85);

    int x = padding;
    if (!m_compact) {
        const QRectF box(x, (height() - tile) / 2.0, tile, tile);
        QPainterPath tilePath;
        tilePath.addRoundedRect(box, 7, 7);
        painter.fillPath(tilePath, DS::color(m_highlighted ? DS::ColorToken::accent : DS::ColorToken::accentFill, scheme));
        painter.setFont(Symbols::font(15));
        painter.setPen(m_highlighted ? QColor(Qt::white) : DS::color(DS::ColorToken::accent, scheme));
        painter.drawText(box, Qt::AlignCenter, Symbols::glyph(m_symbol));
        x += tile + gap;
    }
    const int textWidth = std::max(0, width() - x - padding);
    const QFont titleFont = DS::font(DS::FontToken::caption);
    const QFont valueFont = DS::font(DS::FontToken::labelStrong);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics valueMetrics(valueFont);
    // Title and value are stacked with one pixel between them and centred as a pair.
    const int total = titleMetrics.height() + 1 + valueMetrics.height();
    const int top = (height() - total) / 2;
    painter.setFont(titleFont);
    painter.setPen(DS::color(DS::ColorToken::ink2, scheme));
    painter.drawText(QRect(x, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(Localization::translate(m_title), Qt::ElideRight, textWidth));
    painter.setFont(valueFont);
    painter.setPen(DS::color(DS::ColorToken::ink, scheme));
    painter.drawText(QRect(x, top + titleMetrics.height() + 1, textWidth, valueMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, valueMetrics.elidedText(Localization::translate(m_value), Qt::ElideMiddle, textWidth));
    if (hasFocus()) {
        // The focus ring is drawn at full opacity even while the step is pressed.
        painter.setOpacity(1);
        painter.setPen(QPen(DS::color(DS::ColorToken::accent, scheme), 2));
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 10, 10);
    }
}

ConfigFlow::ConfigFlow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("configFlow"));
    setFixedHeight(stripHeight);
    // The fallback step's mode is the rules mode: choosing it opens the rules, though setSelection
    // never lights it.
    m_steps = {
        new Step(ConfigTexts::subscriptions, QStringLiteral("link"), ConfigTexts::subscriptionsNote, ConfigTexts::subscriptions, this),
        new Step(ConfigTexts::groups, QStringLiteral("square.stack.3d.up"), ConfigTexts::groupsNote, ConfigTexts::groups, this),
        new Step(ConfigTexts::rules, QStringLiteral("list.bullet"), ConfigTexts::rulesNote, ConfigTexts::rules, this),
        new Step(ConfigTexts::fallback, QStringLiteral("flag.checkered"), ConfigTexts::fallbackNote, ConfigTexts::rules, this),
    };
    for (Step *step : m_steps) {
        const QString mode = step->mode();
        connect(step, &QAbstractButton::clicked, this, [this, mode] { Q_EMIT modeChosen(mode); });
    }
    // One arrow between each pair of the four steps.
    for (int i = 0; i < 3; ++i)
        m_arrows.append(new FlowArrow(this));
    m_text = new TextModeButton(this);
    m_text->setObjectName(QStringLiteral("configFlowText"));
    m_text->setToolTip(Localization::translateKey(ConfigTexts::textHelp));
    connect(m_text, &QAbstractButton::clicked, this, [this] {
        // Clicking a checkable button toggles it; resetting it to the current selection leaves the
        // checked state to setSelection.
        m_text->setChecked(m_selection == ConfigTexts::text); // the mode, not the click, decides
        Q_EMIT modeChosen(ConfigTexts::text);
    });

    // Items in order: step, arrow, step, arrow, step, arrow, step (indices 0–6), fixed spacer (7),
    // stretch (8), text button (9); arrange finds the spacer and stretch by counting from the end.
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        m_row->addWidget(m_steps[i], 0, Qt::AlignVCenter);
        if (i < 3)
            m_row->addWidget(m_arrows[i], 0, Qt::AlignVCenter);
    }
    m_row->addSpacing(fullSpacer);
    m_row->addStretch(1);
    m_row->addWidget(m_text, 0, Qt::AlignVCenter);
    // Fills the steps with the figures of an empty profile, so they never start without a value.
    setDocument(StructuredConfig());
    arrange(false);
}

void ConfigFlow::setDocument(const StructuredConfig &document)
{
    const Figures figures = Figures::of(document);
    // The empty-value check lets the first call through even when the figures equal the default
    // ones already held.
    if (figures == m_figures && !m_steps[0]->value().isEmpty())
        return;
    m_figures = figures;
    m_steps[0]->setValue(QString::number(figures.subscriptions) + ConfigTexts::countUnit);
    m_steps[1]->setValue(QString::number(figures.groups) + ConfigTexts::countUnit);
    m_steps[2]->setValue(QString::number(figures.rules) + ConfigTexts::ruleUnit);
    m_steps[3]->setValue(figures.fallbackLabel());
    // Before the strip has a width (0) it stays in full mode; resizeEvent settles it once laid
    // out.
    arrange(width() > 0 && width() < fullWidth());
}

void ConfigFlow::setSelection(const QString &mode)
{
    m_selection = mode;
    for (int i = 0; i < 3; ++i)
        m_steps[i]->setHighlighted(m_steps[i]->mode() == mode);
    m_steps[3]->setHighlighted(false); // the default exit selects the rules but is never the one lit
    m_text->setChecked(mode == ConfigTexts::text);
    m_text->update();
}

int ConfigFlow::fullWidth() const
{
    int width = 0;
    for (Step *step : m_steps) {
        const QFontMetrics title(DS::font(DS::FontToken::caption));
        const QFontMetrics value(DS::font(DS::FontToken::labelStrong));
        const int text = std::max(title.horizontalAdvance(Localization::translate(step->title())),
            value.horizontalAdvance(Localization::translate(step->value())));
        // Same measure as Step::sizeHint in full mode, with tile and gap, taken whatever mode the
        // steps are in now.
        width += std::max(2 * padding + tile + gap + text + textSlack, int(fullStepWidth));
    }
    for (QWidget *arrow : m_arrows)
        width += arrow->width();
    // Seven gaps between the steps and arrows, two around the spacer.
    width += 7 * fullSpacing + fullSpacer + 2 * fullSpacing + m_text->sizeHint().width();
    return width;
}

void ConfigFlow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width() < fullWidth());
}

void ConfigFlow::arrange(bool compact)
{
    // The spacing check lets the first call run even when compact already equals m_compact, while
    // the layout still has its default spacing.
    if (compact == m_compact && m_row->spacing() == (compact ? compactSpacing : fullSpacing))
        return;
    m_compact = compact;
    m_row->setSpacing(compact ? compactSpacing : fullSpacing);
    // Compact steps share the spare width; full ones leave it to the stretch before the button.
    for (Step *step : m_steps) {
        step->setCompact(compact);
        m_row->setStretchFactor(step, compact ? 1 : 0);
    }
    // Index count − 2 is the stretch: in full mode it takes the spare width; in compact mode the
    // steps take it instead.
    m_row->setStretch(m_row->count() - 2, compact ? 0 : 1);
    // The fixed spacer sits just before the stretch.
    const int spacerIndex = m_row->count() - 3;
    if (QLayoutItem *item = m_row->itemAt(spacerIndex); item && item->spacerItem())
        item->spacerItem()->changeSize(compact ? compactSpacer : fullSpacer, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // Forces the layout to recompute with the new spacing, stretches and spacer size.
    m_row->invalidate();
}
