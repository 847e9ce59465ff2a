/*
 * Builds a policy group's card. GroupSection is a card whose header is a disclosure button
 * (chevron, kind tile, title, source badge, description lines), with an actions menu, a test
 * result, a spinner and a test button beside it. When expanded, the card owns a ChipGrid of
 * OptionChips. The setters store their input and call refresh(), which recomputes the header from
 * GroupCardRules, and rebuildChips(), which creates, keeps or removes the grid. Each chip derives
 * its look from GroupCardRules::chip and the shared GroupCardState and repaints only when that
 * look changes. Chip clicks emit selectRequested or nodeTestRequested, which the grid and the
 * section pass on.
 */
#include "GroupCard.h"

#include "BoundedElide.h"
#include "ChipGrid.h"
#include "FilledText.h"
#include "FocusRing.h"
#include "GroupCardTexts.h"
#include "KitRules.h"
#include "Notices.h"
#include "SpringTransition.h"
#include "StatusControls.h"
#include "Symbols.h"

#include "api/NodeReference.h"
#include "config/PolicyOrganization.h"

#include "Platform/Localization.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using DS::ColorToken;
namespace T = GroupCardTexts;

namespace {

// Gathers what GroupCardRules::chip needs for one option. isTestingNode is a callable that is only
// called when it is set; without it, the option is never counted as testing.
GroupCardRules::ChipInputs chipInputs(const GroupCardState &state, const PolicyGroup &group, const GroupOption &option,
                                      bool interactive)
{
    GroupCardRules::ChipInputs in;
    in.interactive = interactive;
    in.state = state.state;
    in.reloading = state.reloading;
    in.restarting = state.restarting;
    in.canTestNodes = state.canTestNodes;
    in.nodeTesting = state.testingNodes.contains(option.name);
    in.isTestingNode = state.isTestingNode && state.isTestingNode(option.name);
    in.groupTesting = state.testingGroups.contains(group.group);
    return in;
}

} // namespace

// The disclosure chevron, turned a quarter while open.
class Chevron : public QWidget {
public:
    // The translation to the centre makes the quarter turn pivot about the middle; the text
    // rectangle from −7 to 7 then covers the whole 14×14 widget.
    explicit Chevron(QWidget *parent) : QWidget(parent) { setFixedSize(14, 14); }
    void setOpen(bool on)
    {
        m_open = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_open ? 90 : 0);
        p.setPen(DS::color(ColorToken::ink2, this));
        p.setFont(Symbols::font(14));
        p.drawText(QRectF(-7, -7, 14, 14), Qt::AlignCenter, Symbols::glyph(u"chevron.right"_s));
    }

private:
    bool m_open = false;
};

namespace {

// The header's disclosure: its children are the label; a click anywhere on it toggles.
class ExpandButton : public QAbstractButton {
public:
    // TabFocus alone means a click toggles the card without taking the focus, so the focus ring
    // appears only for keyboard users.
    explicit ExpandButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // Its size comes from the layout that holds the label widgets; without a layout, it asks for
    // no size.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // Paints only the focus ring; the chevron, tile and lines are child widgets that paint
    // themselves.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        FocusRing::paint(p, this, QRectF(rect()), 10);
    }
    // The repaint on focus in and out shows or drops the ring at once.
    void focusInEvent(QFocusEvent *e) override
    {
        QAbstractButton::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QAbstractButton::focusOutEvent(e);
        update();
    }
};

// A line cut to its room that still asks for its whole text: beside a badge and a stretch it
// takes what it needs before the stretch takes the rest (an eliding label alone asks for nothing).
class NaturalLine : public TokenLabel {
public:
    using TokenLabel::TokenLabel;
    // The measured width is cached per text, so repeated layout passes do not measure the same
    // string again. Only the first 400 characters count.
    QSize sizeHint() const override
    {
        if (text() != m_measured) {
            m_measured = text();
            // Wider than any card: a megabyte-long name costs what its first characters do.
            m_width = int(std::ceil(QFontMetricsF(label()->font()).horizontalAdvance(BoundedElide::clip(m_measured, Qt::ElideRight, 400))));
        }
        return { m_width, TokenLabel::sizeHint().height() };
    }

private:
    // Mutable so that the const sizeHint() can fill the cache.
    mutable QString m_measured;
    mutable int m_width = 0;
};

} // namespace

// ---- SmallSpinner

SmallSpinner::SmallSpinner(QWidget *parent) : QWidget(parent), m_turn(new QVariantAnimation(this))
{
    setFixedSize(16, 16);
    setAccessibleName(Localization::translateKey(T::testingLabel));
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    // One turn takes 900 ms and loops with no end (−1); each new value repaints the widget.
    m_turn->setDuration(900);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void SmallSpinner::showEvent(QShowEvent *)
{
    // Under reduce motion the animation never starts, so the arc rests at angle 0.
    if (!DS::reduceMotion())
        m_turn->start();
}

void SmallSpinner::hideEvent(QHideEvent *)
{
    m_turn->stop();
}

void SmallSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPen track(DS::color(ColorToken::wellStrong, this), 2);
    p.setPen(track);
    p.drawEllipse(r);
    QPen arc(DS::color(ColorToken::ink2, this), 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    const double angle = m_turn->currentValue().isValid() ? m_turn->currentValue().toDouble() : 0;
    // Qt's arc angles are in sixteenths of a degree and run counter-clockwise, so the negated
    // angle turns the 100° arc clockwise. Before the first start, the value is invalid and the arc
    // sits at 0.
    p.drawArc(r, int(-angle * 16), 100 * 16);
}

// ---- OptionChip

OptionChip::OptionChip(const GroupCardState &state, const PolicyGroup &group, const GroupOption &option, bool interactive,
                       QWidget *parent)
    : KitButton(parent), m_state(state), m_group(group), m_option(option), m_interactive(interactive),
      m_check(new SymbolView(u"checkmark"_s, this)), m_name(new TokenLabel(QString(), DS::FontToken::label, ColorToken::ink, this)),
      m_badge(new LatencyBadge(this)), m_testAction(new QAction(this)), m_selection(new SpringTransition(this, DS::spring))
{
    // The row widens freely, but its height stays fixed at the size hint's chipHeight.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    m_check->setTone(ColorToken::accent);
    // The check mark is 2 px larger than the caption size: 14 px with a 12-px caption.
    m_check->setGlyphSize(DS::fontSpec(DS::FontToken::caption).pixelSize + 2);
    row->addWidget(m_check);
    m_name->setElideMode(Qt::ElideMiddle);
    row->addWidget(m_name, 1);
    row->addSpacing(4);
    row->addWidget(m_badge);
    // Triggered from the context menu; apply() sets its title and whether it is enabled.
    connect(m_testAction, &QAction::triggered, this, [this] { Q_EMIT nodeTestRequested(m_option.name); });
    // The check mark fades in and out with the selection; it leaves the row once faded out.
    connect(m_selection, &SpringTransition::moved, this, [this] {
        // Each step of the selection spring fades the check mark. Once unselected and fully faded,
        // the mark is hidden, so it leaves the row.
        m_check->setOpacity(m_selection->amount());
        m_check->setVisible(m_look.selected || m_selection->amount() > 0);
    });

    // The grid that holds the chip tells it when the state changes.
    apply(currentLook(), true);
}

GroupCardRules::Chip OptionChip::currentLook() const
{
    return GroupCardRules::chip(m_group, m_option, chipInputs(m_state, m_group, m_option, m_interactive));
}

void OptionChip::setGroup(const PolicyGroup &group, const GroupOption &option)
{
    // A changed option forces apply() even when the look compares equal, since the name and
    // latency it shows come from m_option rather than from the look.
    const bool optionChanged = !(option == m_option);
    m_group = group;
    m_option = option;
    apply(currentLook(), optionChanged);
}

void OptionChip::refresh()
{
    // For a change of the shared state: the chip is rebuilt only if its own look differs.
    apply(currentLook(), false);
}

void OptionChip::apply(const GroupCardRules::Chip &look, bool optionChanged)
{
    // Most changes of the state leave a chip as it is: a latency result touches one option.
    if (m_shown && !optionChanged && look == m_look)
        return;
    // The first apply() always runs in full, whatever m_look held before.
    m_shown = true;
    m_look = look;
    m_name->setText(subscriptionShortLabel(m_option.name));
    // The selection animates towards 1 or 0. The opacity and visibility are also set now, so they
    // match the current amount before the spring's next step.
    m_selection->moveTo(look.selected ? 1 : 0);
    m_check->setOpacity(m_selection->amount());
    m_check->setVisible(look.selected || m_selection->amount() > 0);
    // A selected option's name is set in the stronger label weight.
    QFont f = DS::font(look.selected ? DS::FontToken::labelStrong : DS::FontToken::label);
    m_name->label()->setFont(f);
    m_badge->setLatency(m_option.latencyMs, look.badgeTesting);
    // Disabled with the focus (the core reloading), the chip would hand it to the next option and
    // the page would scroll there: it lets go instead, and takes it back once enabled again.
    if (!look.enabled && window()->focusWidget() == this) {
        clearFocus();
        m_refocus = true;
    }
    setEnabled(look.enabled);
    // Takes the focus back only if it let go of it earlier and no other widget in the window has
    // taken the focus meanwhile; std::exchange clears the flag either way.
    if (look.enabled && std::exchange(m_refocus, false) && !window()->focusWidget())
        setFocus(Qt::OtherFocusReason);
    // The pointing hand shows only for a chip that presses and has a click action.
    setCursor(look.button && look.click != GroupCardRules::Chip::Click::none ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(look.help ? FilledText::filled(*look.help, look.helpValue) : QString());
    m_testAction->setText(Localization::translate(look.menuTitle));
    m_testAction->setEnabled(look.menuEnabled);
    update();
}

QSize OptionChip::sizeHint() const
{
    // A nominal width; the Expanding policy lets the row grow it, and the height is fixed.
    return {200, chipHeight};
}

void OptionChip::activate()
{
    // A disabled chip or a content-only chip does nothing; otherwise the look's click kind chooses
    // the signal.
    if (!isEnabled() || !m_look.button)
        return;
    switch (m_look.click) {
    case GroupCardRules::Chip::Click::select:
        Q_EMIT selectRequested(m_group.group, m_option.name);
        break;
    case GroupCardRules::Chip::Click::test:
        Q_EMIT nodeTestRequested(m_option.name);
        break;
    case GroupCardRules::Chip::Click::none:
        break;
    }
}

void OptionChip::mousePressEvent(QMouseEvent *e)
{
    // Content-only chips do not press.
    if (!m_look.button) {
        // Ignored, the press passes to the parent widget, and the chip shows no pressed state.
        e->ignore();
        return;
    }
    KitButton::mousePressEvent(e);
}

void OptionChip::mouseReleaseEvent(QMouseEvent *e)
{
    // The down state is read before the base class clears it. The chip activates only when a press
    // that began on it is released inside its rect.
    const bool wasDown = isDown();
    KitButton::mouseReleaseEvent(e);
    if (wasDown && rect().contains(e->position().toPoint()))
        activate();
}

void OptionChip::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    menu.addAction(m_testAction);
    // Runs modally; the menu lives on the stack and closes before this returns.
    menu.exec(e->globalPos());
}

void OptionChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only a chip that presses takes the press effect.
    if (m_look.button)
        applyPress(p);
    // The half-pixel inset puts the 1-px border on whole pixels.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 11, 11);
    // The unselected fill and the selected wash and border, mixed by how far the chip is selected.
    const ColorToken rest = hovering() && m_group.type == u"select" ? ColorToken::wellStrong : ColorToken::well;
    const double selected = m_selection->amount();
    // The fill blends the rest colour into the accent wash by the selection amount: at 0.5, it is
    // halfway between them.
    p.fillPath(path, Blend::mix(DS::color(rest, this), DS::color(ColorToken::accentWash, this), selected));
    if (selected > 0) {
        // The border reaches 35% accent opacity when fully selected, and scales down with the
        // amount while fading.
        p.setPen(QPen(Blend::faded(DS::color(ColorToken::accent, this), 0.35 * selected), 1));
        p.drawPath(path);
    }
}

// ---- GroupSection

GroupSection::GroupSection(const PolicyGroup &group, QWidget *parent)
    : CardSurface(parent), m_group(group)
{
    setRadius(16);
    setMaterial(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    // Leaves room for the card's shadow plus 20 px of padding on every side.
    const int m = Surfaces::shadowMargin + 20;
    column->setContentsMargins(m, m, m, m);
    column->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    column->addLayout(header);

    // The header's label widgets are children of this button, so a click anywhere on them toggles
    // the card.
    m_expand = new ExpandButton(this);
    auto *label = new QHBoxLayout(m_expand);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(10);
    m_chevron = new Chevron(m_expand);
    label->addWidget(m_chevron);
    m_tile = new IconTile(QString(), false, 28, ColorToken::accentSolid, m_expand);
    label->addWidget(m_tile);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    label->addLayout(lines, 1);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_title = new NaturalLine(QString(), DS::FontToken::heading, ColorToken::ink, m_expand);
    titleRow->addWidget(m_title);
    // The subscription a group came from, in a capsule badge.
    m_sourceBadge = new FillSurface(ColorToken::wellStrong, FillSurface::Shape::capsule, 0, m_expand);
    m_sourceBadge->setFixedHeight(18);
    // The title gives way first; a long source name is cut inside the badge's own bound.
    m_sourceBadge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_sourceBadge->setMaximumWidth(180);
    auto *badge = new QHBoxLayout(m_sourceBadge);
    badge->setContentsMargins(7, 0, 7, 0);
    m_source = new NaturalLine(QString(), DS::FontToken::caption, ColorToken::ink2, m_sourceBadge);
    badge->addWidget(m_source);
    titleRow->addWidget(m_sourceBadge);
    titleRow->addStretch(1);
    lines->addLayout(titleRow);
    m_description = new TokenLabel(QString(), DS::FontToken::caption, ColorToken::ink2, m_expand);
    m_current = new TokenLabel(QString(), DS::FontToken::caption, ColorToken::accent, m_expand);
    m_usageLabel = new TokenLabel(QString(), DS::FontToken::caption, ColorToken::ink3, m_expand);
    lines->addWidget(m_description);
    lines->addWidget(m_current);
    lines->addWidget(m_usageLabel);
    // A subscription's group and node names run long: the lines are cut to the card's width (the
    // whole text in a tooltip) rather than widen the card past the page, which pushed the test
    // button out of the window's reach.
    for (TokenLabel *line : { m_title, m_source, m_description, m_current, m_usageLabel })
        line->setElideMode(Qt::ElideRight);
    header->addWidget(m_expand, 1);
    header->addSpacing(8);

    m_menuButton = new MenuGlyphButton(u"ellipsis"_s, 18, this);
    header->addWidget(m_menuButton);

    m_result = new TokenLabel(QString(), DS::FontToken::caption, ColorToken::ink2, this);
    header->addWidget(m_result);
    m_spinner = new SmallSpinner(this);
    header->addWidget(m_spinner);
    m_test = new CapsuleButton(QString(), CapsuleButton::Kind::secondary, this);
    m_test->setToolTip(Localization::translateKey(T::testHelp));
    header->addWidget(m_test);

    // Toggles first, then emits the new value.
    connect(m_expand, &QAbstractButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        Q_EMIT expandedChanged(m_expanded);
    });
    connect(m_test, &QAbstractButton::clicked, this, [this] { Q_EMIT groupTestRequested(m_group.group); });
    // The constructor builds no chip grid; chips appear only through setExpanded(true).
    rebuildMenu();
    refresh();
}

void GroupSection::setGroup(const PolicyGroup &group)
{
    // An unchanged group skips both the header refresh and the rebuild of the chips.
    if (group == m_group)
        return;
    m_group = group;
    refresh();
    rebuildChips();
}

void GroupSection::setState(const GroupCardState &state)
{
    m_state = state;
    refresh();
    // m_grid is null while the card is collapsed.
    if (m_grid)
        m_grid->setState(m_state);
}

void GroupSection::setExpanded(bool on)
{
    if (on == m_expanded)
        return;
    m_expanded = on;
    refresh();
    rebuildChips();
}

void GroupSection::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuildChips();
}

void GroupSection::setInteractive(bool on)
{
    if (on == m_interactive)
        return;
    m_interactive = on;
    refresh();
    rebuildChips();
}

void GroupSection::setUsage(const std::optional<QString> &usage)
{
    m_usage = usage;
    refresh();
}

void GroupSection::setPageActions(PageActions actions)
{
    m_actions = std::move(actions);
    rebuildMenu();
}

QMenu *GroupSection::actionsMenu() const
{
    // Null when no page action is present, since the menu button is then hidden.
    return m_menuButton->isHidden() ? nullptr : m_menuButton->menu();
}

QList<OptionChip *> GroupSection::chips() const
{
    return m_grid ? m_grid->chips() : QList<OptionChip *>();
}

QStringList GroupSection::headerTexts() const
{
    QStringList texts;
    // Only the lines on show. The source text is skipped when its badge is hidden, even though its
    // own label is not.
    for (const TokenLabel *l : {m_title, m_source, m_description, m_current, m_usageLabel, m_result})
        if (!l->isHidden() && !(l == m_source && m_sourceBadge->isHidden()))
            texts << l->text();
    return texts;
}

bool GroupSection::spinnerShown() const
{
    return !m_spinner->isHidden();
}

void GroupSection::rebuildMenu()
{
    // The presence flags go in the order edit, copy, default, rule, references.
    const GroupCardRules::PageActions present{bool(m_actions.onEdit), bool(m_actions.onCopy),
                                              bool(m_actions.onDefault), bool(m_actions.onRule),
                                              bool(m_actions.onReferences)};
    const QList<GroupCardRules::MenuItem> items = GroupCardRules::menuItems(present);
    // Deleting the old menu also deletes its actions; the button is hidden when no item remains.
    delete m_menuButton->menu();
    m_menuButton->setMenu(nullptr);
    m_menuButton->setHidden(items.isEmpty());
    if (items.isEmpty())
        return;
    auto *menu = new QMenu(m_menuButton);
    for (const GroupCardRules::MenuItem &item : items) {
        if (item.dividerBefore)
            menu->addSeparator();
        std::function<void()> run;
        switch (item.action) {
        case GroupCardRules::Action::edit: run = m_actions.onEdit; break;
        case GroupCardRules::Action::copy: run = m_actions.onCopy; break;
        case GroupCardRules::Action::makeDefault: run = m_actions.onDefault; break;
        case GroupCardRules::Action::rule: run = m_actions.onRule; break;
        case GroupCardRules::Action::references: run = m_actions.onReferences; break;
        }
        QAction *action = menu->addAction(Localization::translate(item.title));
        // Each action holds its own copy of the callback that was current when the menu was built.
        connect(action, &QAction::triggered, this, [run] { run(); });
    }
    m_menuButton->setMenu(menu);
}

void GroupSection::refresh()
{
    const GroupCardRules::Kind kind = GroupCardRules::kind(m_group.type);
    m_chevron->setOpen(m_expanded);
    m_tile->setSymbol(kind.symbol);
    m_title->setText(subscriptionShortLabel(m_group.group));
    const std::optional<QString> source = PolicyOrganization::importedSource(m_group.group);
    m_sourceBadge->setVisible(source.has_value());
    m_source->setText(source.value_or(QString()));
    // Their wish follows the whole text, which an unchanged cut text would not tell the layout.
    m_title->updateGeometry();
    m_source->updateGeometry();
    // The lines naming the group's pick are translated with "%@" in its place, then the name put in.
    PolicyGroup masked = m_group;
    masked.selected = u"%@"_s;
    const QString pick = subscriptionShortLabel(m_group.selected);
    m_description->setText(FilledText::filled(
        GroupCardRules::description(masked, m_interactive, m_state.state), pick));
    const std::optional<QString> current = GroupCardRules::currentLine(masked, m_expanded);
    m_current->setVisible(current.has_value());
    m_current->setText(current ? FilledText::filled(*current, pick) : QString());
    m_usageLabel->setVisible(m_usage.has_value());
    if (m_usage) {
        m_usageLabel->setText(Localization::translate(*m_usage));
        m_usageLabel->setTone(GroupCardRules::usageTone(*m_usage));
    }
    const QString label = subscriptionNodeLabel(m_group.group);
    // The words in the interface language and its word order; the group's name as it is.
    m_expand->setAccessibleName(FilledText::filled(m_expanded ? T::collapseGroup : T::expandGroup, label));
    m_expand->setToolTip(Localization::translateKey(m_expanded ? T::collapseHelp : T::expandHelp));
    m_menuButton->setAccessibleName(FilledText::filled(T::groupActions, label));

    // With no result, the label is hidden, and it keeps its previous text and tone.
    const std::optional<GroupCardRules::Result> result = GroupCardRules::result(m_group.options);
    m_result->setVisible(result.has_value());
    if (result) {
        m_result->setText(Localization::translate(result->text));
        m_result->setTone(result->tone);
    }
    const bool groupTesting = m_state.testingGroups.contains(m_group.group);
    const GroupCardRules::TestButton test
        = GroupCardRules::testButton(m_interactive, m_state.canTestNodes, !m_state.testingNodes.isEmpty(), groupTesting);
    m_spinner->setVisible(test.spinner);
    m_test->setText(Localization::translate(test.title));
    m_test->setEnabled(test.enabled);
    // The title's length can change with the state, so the layout asks again for its width.
    m_test->updateGeometry();
    update();
}

void GroupSection::rebuildChips()
{
    // A collapsed card owns no chips; an expanded one keeps its grid, which keeps the chips of the
    // same options, so that a new selection moves over rather than being drawn afresh.
    if (!m_expanded || (m_grid && m_grid->interactive() != m_interactive)) {
        delete m_grid;
        m_grid = nullptr;
    }
    if (!m_expanded)
        return;
    const bool made = !m_grid;
    if (made) {
        m_grid = new ChipGrid(m_interactive, this);
        m_grid->setState(m_state);
        connect(m_grid, &ChipGrid::selectRequested, this, &GroupSection::selectRequested);
        connect(m_grid, &ChipGrid::nodeTestRequested, this, &GroupSection::nodeTestRequested);
        // The grid joins the card's column under the header.
        static_cast<QVBoxLayout *>(layout())->addWidget(m_grid);
    }
    // Only the options that pass the filter go to the grid.
    m_grid->setOptions(m_group, GroupCardRules::shownOptions(m_group, m_filter));
    // On a card in view the chips of the first rows come with the click, not a frame later.
    if (made && isVisible()) {
        // Showing the grid and activating the layout now gives the first rows their geometry in
        // this event, not a frame later.
        m_grid->show();
        layout()->activate();
    }
}
