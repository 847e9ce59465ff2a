/*
 * Builds the fixed-height dashboard card and the flat button that can sit in its header. The card
 * stacks a header row (title, stretch, note label, then an optional action button) over a body
 * widget that subclasses fill through body(). setNote and setAction may be called at any time.
 * setAction replaces any earlier button, and the flag from setActionEnabled carries over to each
 * new button. DashboardActionButton paints its own symbol and title rather than the inherited
 * button look.
 */
#include "DashboardCard.h"

#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Edge of the symbol's square in pixels, shared by sizeHint and paintEvent so measurement and
// drawing agree.
constexpr int glyphSize = 13;
constexpr int glyphGap = 4;

} // namespace

DashboardActionButton::DashboardActionButton(const QString &title, const QString &icon, QWidget *parent)
    : KitButton(parent)
    , m_title(Localization::translate(title))
    , m_icon(icon)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tooltip keeps the title as written.
    setToolTip(title);
    setAccessibleName(m_title);
    setText(m_title);
}

QSize DashboardActionButton::sizeHint() const
{
    const QFontMetrics metrics(DS::font(DS::FontToken::caption));
    const int text = metrics.horizontalAdvance(m_title);
    // For a title 60 px wide: 13 + 4 + 60 + 2 = 79 wide, and 4 taller than the larger of the font
    // height and the glyph.
    return {glyphSize + glyphGap + text + 2, std::max(metrics.height(), glyphSize) + 4};
}

void DashboardActionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The precedence is disabled (0.4) over pressed (0.7) over hover (0.85), then fully opaque.
    const double opacity = !isEnabled() ? 0.4 : (isDown() ? 0.7 : (hovering() ? 0.85 : 1.0));
    p.setOpacity(opacity);
    const QColor tone = DS::color(DS::ColorToken::ink2, this);
    p.setPen(tone);
    p.setFont(Symbols::font(glyphSize));
    // The symbol sits at the left edge, centred vertically.
    const QRect glyph(0, (height() - glyphSize) / 2, glyphSize, glyphSize);
    p.drawText(glyph, Qt::AlignCenter, Symbols::glyph(m_icon));
    p.setFont(DS::font(DS::FontToken::caption));
    // The title starts 17 px in, after the symbol and its gap.
    p.drawText(rect().adjusted(glyphSize + glyphGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_title);
}

DashboardCard::DashboardCard(const QString &title, const QString &icon, QWidget *parent) : CardSurface(parent)
{
    setRadius(16);
    setMaterial(true);
    // The widget height includes the shadow margin on both sides; the visible card is cardHeight
    // tall.
    setFixedHeight(cardHeight + 2 * Surfaces::shadowMargin);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding); // inside the shadow margin
    column->setSpacing(spacing);

    m_header = new QWidget(this);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto *cardTitle = new CardTitle(title, icon, m_header);
    header->addWidget(cardTitle, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_noteLabel = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink3, m_header);
    m_noteLabel->setObjectName(QStringLiteral("dashboardCardNote"));
    m_noteLabel->setWordWrap(true);
    m_noteLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_noteLabel->hide();
    // Because it is placed after the stretch, the note is pushed to the right end of the header.
    header->addWidget(m_noteLabel, 0, Qt::AlignVCenter);
    column->addWidget(m_header);

    m_bodyWidget = new QWidget(this);
    m_bodyWidget->setObjectName(QStringLiteral("dashboardCardBody"));
    m_body = new QVBoxLayout(m_bodyWidget);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(bodySpacing);
    // The card never grows: a body taller than the room left is cut at the card's edge.
    m_bodyWidget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    column->addWidget(m_bodyWidget, 1);
}

void DashboardCard::setNote(const QString &note)
{
    // The same note again returns early, without translating it a second time.
    if (note == m_note)
        return;
    m_note = note;
    m_noteLabel->setText(Localization::translate(note));
    // An empty note hides the label entirely.
    m_noteLabel->setVisible(!note.isEmpty());
}

void DashboardCard::setAction(std::optional<Action> action)
{
    // m_button is reset to null after the delete, so setActionEnabled never touches a deleted
    // button.
    delete m_button;
    m_button = nullptr;
    m_action = std::move(action);
    if (!m_action)
        return;
    m_button = new DashboardActionButton(m_action->title, m_action->icon, m_header);
    m_button->setObjectName(QStringLiteral("dashboardCardAction"));
    // A new button takes the enabled flag already stored.
    m_button->setEnabled(m_actionEnabled);
    // The header's layout is the QHBoxLayout made in the constructor; the button is appended after
    // the note.
    static_cast<QHBoxLayout *>(m_header->layout())->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // The click is checked again, so a disabled card or an empty perform function does
        // nothing.
        if (m_action && m_action->perform && m_actionEnabled)
            m_action->perform();
    });
}

void DashboardCard::setActionEnabled(bool enabled)
{
    // The flag is kept even without a button, for the next setAction.
    m_actionEnabled = enabled;
    if (m_button)
        m_button->setEnabled(enabled);
}
