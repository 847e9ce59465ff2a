/*
 * Shows one IP family's lookup as a bordered tile: a header with title, spinner, status badge and,
 * for IPv6 only, a switch, then the address, a note, a flag and location row, and the operator.
 * setInput turns the input into a TileLook through IPInfoRules::tile, which depends on the
 * interface language. refresh() maps that look onto the widgets' visibility, text, font and tone.
 * The switch is set from outside with setSwitchState. A user toggle is reported through
 * ipv6Toggled, and the switch snaps back to the stored state. paintEvent draws only the rounded
 * border.
 */
#include "IPAddressTile.h"

#include "IPInfoTexts.h"

#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;
using IPInfoRules::TileStatus;

namespace {

constexpr int padding = 16;
constexpr int spacing = 9;
constexpr qreal borderRadius = 11;

TokenLabel *wrapping(const QString &text, FontToken font, ColorToken tone, QWidget *parent)
{
    auto *label = new TokenLabel(text, font, tone, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

IPAddressTile::IPAddressTile(IPFamily family, QWidget *parent)
    : QWidget(parent)
    , m_family(family)
{
    // The object name ends with the family's number, so each tile can be told apart.
    setObjectName(u"ipTile"_s + familyNumber(family));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new TokenLabel(IPInfoRules::familyTitle(family), FontToken::labelStrong, ColorToken::ink, this));
    header->addStretch(1);
    m_spinner = new SmallSpinner(this);
    m_spinner->setObjectName(u"ipTileSpinner"_s);
    header->addWidget(m_spinner);
    m_status = new QWidget(this);
    m_status->setObjectName(u"ipTileStatus"_s);
    auto *status = new QHBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(4);
    m_statusSymbol = new SymbolView({}, m_status);
    m_statusSymbol->setGlyphSize(13);
    // The status text starts empty; refresh() sets its text and tone.
    m_statusText = new TokenLabel({}, FontToken::caption, ColorToken::ok, m_status);
    m_statusText->setObjectName(u"ipTileStatusText"_s);
    status->addWidget(m_statusSymbol, 0, Qt::AlignVCenter);
    status->addWidget(m_statusText, 0, Qt::AlignVCenter);
    header->addWidget(m_status);
    if (family == IPFamily::ipv6) {
        m_switch = new Switch(this);
        m_switch->setObjectName(u"ipv6Switch"_s);
        m_switch->setAccessibleName(Localization::translate(IPInfoTexts::ipv6SwitchLabel));
        m_switch->setToolTip(Localization::translateKey(IPInfoTexts::ipv6SwitchTip));
        // The switch stays disabled until setSwitchState enables it.
        m_switch->setEnabled(false);
        connect(m_switch, &Switch::toggled, this, [this](bool on) {
            // The switch shows the profile, which changes only once the setting was saved.
            m_switch->setShown(m_switchState.on);
            Q_EMIT ipv6Toggled(on);
        });
        header->addWidget(m_switch);
    }
    column->addLayout(header);

    m_address = wrapping({}, FontToken::label, ColorToken::ink3, this);
    m_address->setObjectName(u"ipTileAddress"_s);
    // Selectable so the address can be copied.
    m_address->setSelectable(true);
    column->addWidget(m_address);

    m_note = wrapping({}, FontToken::small, ColorToken::ink3, this);
    m_note->setObjectName(u"ipTileNote"_s);
    column->addWidget(m_note);

    m_locationRow = new QWidget(this);
    auto *location = new QHBoxLayout(m_locationRow);
    location->setContentsMargins(0, 0, 0, 0);
    location->setSpacing(6);
    m_flag = new TokenLabel({}, FontToken::label, ColorToken::ink, m_locationRow);
    m_flag->setObjectName(u"ipTileFlag"_s);
    m_location = wrapping({}, FontToken::small, ColorToken::ink2, m_locationRow);
    m_location->setObjectName(u"ipTileLocation"_s);
    location->addWidget(m_flag, 0, Qt::AlignTop);
    // The location takes the row's spare width, while the flag keeps its own size; both align to
    // the top when the location wraps.
    location->addWidget(m_location, 1, Qt::AlignTop);
    column->addWidget(m_locationRow);

    m_isp = wrapping({}, FontToken::small, ColorToken::ink3, this);
    m_isp->setObjectName(u"ipTileIsp"_s);
    m_isp->setSelectable(true);
    column->addWidget(m_isp);
    // The trailing stretch keeps the content at the top of a taller tile.
    column->addStretch(1);

    // The first refresh shows the default look before any input arrives, and marks the tile as
    // drawn.
    refresh();
}

void IPAddressTile::setInput(const IPInfoRules::TileInput &input)
{
    IPInfoRules::TileLook look = IPInfoRules::tile(input, Localization::isEnglish());
    // The comparison is on the derived look, so different inputs that look alike do not redraw.
    if (m_drawn && look == m_look)
        return;
    m_look = std::move(look);
    refresh();
}

void IPAddressTile::setSwitchState(const SwitchState &state)
{
    // Tiles without a switch ignore the state and do not store it.
    if (!m_switch)
        return;
    // Stored so a later user toggle can snap the switch back to it.
    m_switchState = state;
    m_switch->setShown(state.on);
    m_switch->setEnabled(state.enabled);
}

void IPAddressTile::refresh()
{
    m_drawn = true;
    // The spinner shows only while loading.
    m_spinner->setVisible(m_look.status == TileStatus::loading);
    // Only connected and lastResult show a badge; every other status hides it.
    const bool badge = m_look.status == TileStatus::connected || m_look.status == TileStatus::lastResult;
    m_status->setVisible(badge);
    if (badge) {
        const bool connected = m_look.status == TileStatus::connected;
        const ColorToken tone = connected ? ColorToken::ok : ColorToken::ink3;
        m_statusSymbol->setSymbol(connected ? u"checkmark.circle.fill"_s : u"clock"_s);
        m_statusSymbol->setTone(tone);
        m_statusText->setText(Localization::translate(connected ? IPInfoTexts::connected : IPInfoTexts::lastResult));
        m_statusText->setTone(tone);
    }

    // With an address, the raw text is shown in a monospaced strong font. Without one, the address
    // field holds a text key, shown translated in the lighter style.
    if (m_look.hasAddress) {
        QFont font = DS::font(FontToken::labelStrong);
        font.setFamilies({ DS::monospacedFamily() });
        m_address->label()->setFont(font);
        m_address->setTone(ColorToken::ink);
        m_address->setText(m_look.address);
    } else {
        m_address->label()->setFont(DS::font(FontToken::label));
        m_address->setTone(ColorToken::ink3);
        m_address->setText(Localization::translate(m_look.address));
    }
    // The tooltip is set on both the label and its inner label. No tooltip clears both.
    const QString tip = m_look.tooltip ? Localization::translate(*m_look.tooltip) : QString();
    m_address->setToolTip(tip);
    m_address->label()->setToolTip(tip);

    // The note is hidden when the look has none, and its text is cleared.
    m_note->setVisible(m_look.note.has_value());
    m_note->setText(m_look.note ? Localization::translate(*m_look.note) : QString());

    // The location row shows only with an address. An absent location falls back to the translated
    // no-location text.
    m_locationRow->setVisible(m_look.hasAddress);
    m_flag->setVisible(m_look.flag.has_value());
    m_flag->setText(m_look.flag.value_or(QString()));
    m_location->setText(m_look.location ? *m_look.location : Localization::translate(IPInfoTexts::noLocation));

    // The operator line is hidden when the look has none.
    m_isp->setVisible(m_look.isp.has_value());
    m_isp->setText(m_look.isp.value_or(QString()));
}

void IPAddressTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-px line inside the edge: stroked half a pixel in.
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor stroke = DS::color(ColorToken::stroke, this);
    // The stroke keeps 70% of the colour's own opacity.
    stroke.setAlphaF(stroke.alphaF() * 0.7f);
    p.setPen(QPen(stroke, 1));
    p.setBrush(Qt::NoBrush);
    // The corner radius shrinks by the same half pixel as the edge, so the curve follows the
    // widget's rounded outline.
    p.drawRoundedRect(edge, borderRadius - 0.5, borderRadius - 0.5);
}
