/*
 * Builds the execution card's widgets once, then changes only what Core's state moves on each
 * refresh. The card stacks a heading with a segmented mode switch, a slot that holds the path
 * view, and a note. refresh reads the mode, run state, routing gate and global route from Core and
 * sets the switch without a signal. placePath then either puts the path view in a row beside a
 * GlobalOutboundPicker for global mode or returns it alone to the slot. The path view turns the
 * organization's outbound path into one PathChip per hop.
 */
#include "ExecutionCard.h"

#include "GlobalOutboundPicker.h"
#include "OutboundPathLayouts.h"
#include "PolicyTexts.h"

#include "api/NodeReference.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// pathSpacing and maximumChipWidth feed the chip flow layout; rowSpacing is the gap between picker
// and path in the global row; labelPadding sits on each side of a chip's text.
constexpr int pathSpacing = 6;
constexpr int maximumChipWidth = 300;
constexpr int rowSpacing = 16;
constexpr int labelPadding = 10;
constexpr int modeMaximumWidth = 360;

} // namespace

// MARK: PathChip

PathChip::PathChip(const QString &name, bool first, bool last, QWidget *parent)
    // A name may be megabytes long: the chip measures, paints and hands on both of its ends.
    : QWidget(parent), m_label(BoundedElide::name(subscriptionShortLabel(name))), m_first(first), m_last(last)
{
    setToolTip(m_label);
    setAccessibleName(m_label);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QFont PathChip::labelFont() const
{
    return DS::font(m_last ? DS::FontToken::labelStrong : DS::FontToken::label);
}

QSize PathChip::sizeHint() const
{
    // Every chip but the first reserves room for its leading arrow and gap; e.g. a later chip
    // whose label measures 80.3 px asks for 16 + 10 + 81 + 10 = 117 px.
    const int lead = m_first ? 0 : arrowWidth + gap;
    const int text = int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(m_label)));
    return { lead + labelPadding + text + labelPadding, chipHeight };
}

QSize PathChip::minimumSizeHint() const
{
    // The minimum leaves no room for text at all, so a squeezed chip relies on paintEvent eliding
    // its label to whatever width remains.
    return { (m_first ? 0 : arrowWidth + gap) + 2 * labelPadding, chipHeight };
}

void PathChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    qreal x = 0;
    if (!m_first) {
        QFont arrow = Symbols::font(12);
        arrow.setWeight(QFont::DemiBold);
        p.setFont(arrow);
        p.setPen(DS::color(DS::ColorToken::ink3, this));
        p.drawText(QRectF(-1, 0, arrowWidth + 2, height()), Qt::AlignCenter, Symbols::glyph(u"chevron.right"_s));
        x = arrowWidth + gap;
    }
    // The capsule takes the width left after the arrow, clamped at zero, and is centred vertically
    // if the chip is taller than chipHeight.
    const QRectF capsule(x, (height() - chipHeight) / 2.0, std::max<qreal>(0, width() - x), chipHeight);
    QPainterPath shape;
    shape.addRoundedRect(capsule, chipHeight / 2.0, chipHeight / 2.0);
    QColor tone = DS::color(m_last ? DS::ColorToken::accent : DS::ColorToken::ink, this);
    QColor fill = tone;
    // The last hop gets an accent tint at 12% alpha and earlier hops a faint ink tint at 5%, while
    // the text uses the full tone.
    fill.setAlphaF(m_last ? 0.12 : 0.05);
    p.fillPath(shape, fill);
    const QFont font = labelFont();
    p.setFont(font);
    p.setPen(tone);
    const QRectF text = capsule.adjusted(labelPadding, 0, -labelPadding, 0);
    // Middle eliding keeps both ends of the label visible when the layout gives the chip less than
    // its size hint.
    p.drawText(text, Qt::AlignCenter, QFontMetricsF(font).elidedText(m_label, Qt::ElideMiddle, text.width()));
}

// MARK: OutboundPathView

OutboundPathView::OutboundPathView(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"outboundPath"_s);
    m_flow = new OutboundPathFlowLayout(pathSpacing, maximumChipWidth, this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width lets the parent ask how tall the wrapped chips are at a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void OutboundPathView::setPath(const QStringList &path)
{
    // The rebuild is skipped only when the path is unchanged and chips already exist; an empty
    // path therefore always passes through and clears the layout.
    if (path == m_path && !chips().isEmpty())
        return;
    m_path = path;
    // takeAt(0) is repeated until it returns null, which empties the layout. Each old chip is
    // hidden now and deleted on a later pass of the event loop, and the layout item is deleted
    // here.
    while (QLayoutItem *item = m_flow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (qsizetype i = 0; i < path.size(); ++i) {
        // The first and last flags drive the arrow and the accent: a one-hop path gets a single
        // chip that is both, with no arrow and the accent.
        auto *chip = new PathChip(path.at(i), i == 0, i == path.size() - 1, this);
        m_flow->addWidget(chip);
        chip->show();
    }
    // The size hint depends on the chip count, so the parent layout is told to ask again.
    updateGeometry();
}

QList<PathChip *> OutboundPathView::chips() const
{
    QList<PathChip *> result;
    for (int i = 0; i < m_flow->count(); ++i)
        if (auto *chip = qobject_cast<PathChip *>(m_flow->itemAt(i)->widget()))
            result.append(chip);
    return result;
}

// MARK: ExecutionCard

ExecutionCard::ExecutionCard(UiContext &context, QWidget *parent) : CardSurface(parent), m_context(context)
{
    setObjectName(u"executionCard"_s);
    setRadius(16);
    setMaterial(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new TokenLabel(Localization::translate(PolicyTexts::outbound), DS::FontToken::heading,
                                  DS::ColorToken::ink, this));
    top->addSpacing(12);
    top->addStretch(1);
    m_mode = new GlassSegmented({ { OutboundModes::toString(OutboundMode::direct), PolicyTexts::modeDirect,
                                    u"arrow.left.and.right"_s },
                                  { OutboundModes::toString(OutboundMode::global), PolicyTexts::modeGlobal, u"globe"_s },
                                  { OutboundModes::toString(OutboundMode::rule), PolicyTexts::modeRule,
                                    u"arrow.triangle.branch"_s } },
                                this);
    m_mode->setObjectName(u"outboundMode"_s);
    m_mode->setMaximumWidth(modeMaximumWidth);
    top->addWidget(m_mode);
    column->addLayout(top);

    m_pathSlot = new QVBoxLayout;
    m_pathSlot->setContentsMargins(0, 0, 0, 0);
    m_path = new OutboundPathView(this);
    m_pathSlot->addWidget(m_path);
    column->addLayout(m_pathSlot);

    m_note = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, this);
    m_note->setObjectName(u"executionNote"_s);
    m_note->setWordWrap(true);
    column->addWidget(m_note);

    connect(m_mode, &GlassSegmented::selectionChanged, this, [this](const QVariant &value) {
        const QString mode = value.toString();
        // Only the user's picks reach Core: refresh() shows Core's mode without a signal loop.
        if (mode != OutboundModes::toString(modeOf(m_context.core.routing().mode())))
            m_context.commands.routing.changeMode(mode);
    });
}

OutboundMode ExecutionCard::modeOf(const QString &text)
{
    return OutboundModes::fromString(text).value_or(OutboundMode::rule);
}

QString ExecutionCard::note(bool running, OutboundMode mode)
{
    // A stopped core wins over every mode; a running core's note follows the mode, with rule also
    // serving as the fallback after the switch.
    if (!running)
        return PolicyTexts::noteStopped;
    switch (mode) {
    case OutboundMode::direct: return PolicyTexts::noteDirect;
    case OutboundMode::global: return PolicyTexts::noteGlobal;
    case OutboundMode::rule: break;
    }
    return PolicyTexts::noteRule;
}

QString ExecutionCard::noteText() const
{
    return m_note->text();
}

void ExecutionCard::placePath(bool global)
{
    // Nothing happens when the card already has the layout the mode asks for: a global row exists
    // exactly when global is true.
    if (global == (m_globalRow != nullptr))
        return;
    if (global) {
        m_globalRow = new QWidget(this);
        auto *row = new GlobalOutboundRowLayout(rowSpacing, m_globalRow);
        // The picker starts from Core's current route and gate, and its callback forwards a pick
        // straight to the routing command.
        m_picker = new GlobalOutboundPicker(m_context.core.routing().menuGlobalRoute(),
                                            m_context.core.routing().canChangeRouting(),
                                            [this](const QString &name) { m_context.commands.routing.selectGlobal(name); },
                                            m_globalRow);
        // The path view leaves the slot for the row, and adding it to the row's layout reparents
        // it under m_globalRow.
        m_pathSlot->removeWidget(m_path);
        row->addWidget(m_picker);
        row->addWidget(m_path);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        m_globalRow->setSizePolicy(policy);
        m_pathSlot->addWidget(m_globalRow);
    } else {
        // Before the row is deleted, the path view is taken back under the card, or it would be
        // deleted as the row's child; show() is needed because reparenting hides a widget.
        m_path->setParent(this);
        m_pathSlot->addWidget(m_path);
        m_path->show();
        m_pathSlot->removeWidget(m_globalRow);
        delete m_globalRow; // the picker with it
        m_globalRow = nullptr;
        m_picker = nullptr;
    }
}

void ExecutionCard::refresh(const PolicyOrganization &organization)
{
    const Core &core = m_context.core;
    const OutboundMode mode = modeOf(core.routing().mode());
    const bool running = core.state().kind() == CoreState::Kind::running;
    const bool canChange = core.routing().canChangeRouting();
    const GlobalRoute route = core.routing().menuGlobalRoute();

    {
        // The blocker is scoped so that only this programmatic setSelection is silenced; the
        // user's later picks still emit.
        const QSignalBlocker quiet(m_mode);
        m_mode->setSelection(OutboundModes::toString(mode));
    }
    const bool enabled = running && canChange;
    if (!enabled && window()->focusWidget() == m_mode) {
        // Disabled with the focus, the control would hand it down the page's focus chain, and the
        // scroll area would scroll to wherever it landed, out of the user's sight.
        m_mode->clearFocus();
        m_refocusMode = true;
    }
    m_mode->setEnabled(enabled);
    // Focus returns only when the control is enabled again, had lost focus to a disable, and
    // nothing else in the window has taken focus since. The exchange clears the flag on every
    // enabled refresh, so a stale flag never fires later.
    if (enabled && std::exchange(m_refocusMode, false) && !window()->focusWidget())
        m_mode->setFocus(Qt::OtherFocusReason);
    // placePath runs before the picker check, so m_picker is non-null exactly in global mode.
    placePath(mode == OutboundMode::global);
    if (m_picker) {
        m_picker->setRoute(route);
        m_picker->setPickerEnabled(canChange);
    }
    // The chips come from the page's organization for this mode and the route's selected exit.
    m_path->setPath(organization.outboundPath(OutboundModes::toString(mode), route.selected));
    // note() returns untranslated text, which is translated only here.
    m_note->setText(Localization::translate(note(running, mode)));
}
