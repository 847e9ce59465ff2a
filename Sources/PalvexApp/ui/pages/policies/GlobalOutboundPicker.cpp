/*
 * Implements the global exit picker: a button showing the selected exit that opens a frameless
 * pop-up listing every exit of the route with a search. The GlobalOutbound helpers give each name
 * one label for display, tooltips and filtering. The picker owns the panel as a parentless
 * top-level window and deletes it itself. setRoute flows from the picker to the panel, where a
 * changed route rebuilds one GlobalOutboundOption per exit, while each keystroke only hides and
 * shows those rows. A clicked row emits chosen, which the picker turns into a call of its select
 * callback and a hidden panel.
 */
#include "GlobalOutboundPicker.h"

#include "PolicyTexts.h"

#include "api/NodeReference.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSet>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace GlobalOutbound {

QString optionLabel(const QString &name)
{
    return name == u"DIRECT" ? PolicyTexts::directLabel : subscriptionShortLabel(name);
}

QString shownLabel(const QString &name)
{
    return name == u"DIRECT" ? Localization::translate(PolicyTexts::directLabel)
                             : BoundedElide::name(subscriptionShortLabel(name));
}

QString tipLabel(const QString &name)
{
    return BoundedElide::name(optionLabel(name));
}

QStringList matching(const QStringList &options, const QString &filter)
{
    // A query of only spaces trims to empty and returns every option unfiltered, in the original
    // order.
    const QString query = filter.trimmed();
    if (query.isEmpty())
        return options;
    QStringList result;
    for (const QString &name : options)
        if (optionLabel(name).contains(query, Qt::CaseInsensitive))
            result.append(name);
    return result;
}

} // namespace GlobalOutbound

namespace {

// Row geometry is shared by labelRect, heightForWidth and paintEvent: the icon tile at the leading
// edge, the check at the trailing edge, and the padding and gaps between them. Changing one value
// moves the label area in all three.
constexpr int tileSize = 28;
constexpr int rowSpacing = 12;
constexpr int rowPaddingX = 10;
constexpr int rowPaddingY = 8;
constexpr int checkSize = 16;

QPainterPath rounded(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The label on at most two lines, the second elided.
QStringList twoLines(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
        // If the second line stops short of the text's end, it is replaced by everything from its
        // start, elided at the right to the same width. For example, a label that would wrap to
        // three lines yields its first line and the rest squeezed into one elided line.
        if (lines.size() == 2 && line.textStart() + line.textLength() < text.size())
            lines.last() = QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
    }
    layout.endLayout();
    return lines;
}

// The picker's button: the current exit on a recessed well, a chevron at the trailing edge.
class PickerButton : public KitButton {
public:
    explicit PickerButton(QWidget *parent) : KitButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(Localization::translate(PolicyTexts::globalExit));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The cap equals the panel's 420 width, so a long exit name never stretches the button
        // past it.
        setMaximumWidth(GlobalOutboundPicker::buttonMaximumWidth);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(DS::font(DS::FontToken::labelStrong));
        // The width mirrors paintEvent's insets (12 left, 8 before the chevron, 14 for the
        // chevron, 12 right) plus 10 more, capped at buttonMaximumWidth; e.g. a 100 px label asks
        // for 156 px.
        return { std::min(GlobalOutboundPicker::buttonMaximumWidth, 12 + fm.horizontalAdvance(text()) + 10 + 8 + 14 + 12),
                 GlobalOutboundPicker::buttonHeight };
    }
    // The 120 minimum lets the row shrink the button, and paintEvent then elides the label in the
    // middle.
    QSize minimumSizeHint() const override { return { 120, GlobalOutboundPicker::buttonHeight }; }

protected:
    double focusRadius() const override { return 11; }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        applyPress(p);
        // A disabled button draws its well, chevron and label at half opacity.
        if (!isEnabled())
            p.setOpacity(0.5);
        // The half-pixel inset puts the one-pixel stroke on whole pixels instead of splitting it
        // across two.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.fillPath(rounded(box, 11), DS::color(DS::ColorToken::well, this));
        p.setPen(QPen(DS::color(DS::ColorToken::stroke, this), 1));
        p.drawPath(rounded(box, 11));
        const QFont chevronFont = Symbols::font(14);
        const QRectF chevron(width() - 12 - 14, 0, 14, height());
        p.setFont(chevronFont);
        p.setPen(DS::color(DS::ColorToken::ink3, this));
        p.drawText(chevron, Qt::AlignCenter, Symbols::glyph(u"chevron.up.chevron.down"_s));
        const QFont font = DS::font(DS::FontToken::labelStrong);
        p.setFont(font);
        p.setPen(DS::color(DS::ColorToken::ink, this));
        // The label runs from the 12 px inset to 8 px short of the chevron, clamped at zero on a
        // very narrow button.
        const QRectF label(12, 0, std::max(0.0, chevron.left() - 8 - 12), height());
        p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                   BoundedElide::elide(QFontMetricsF(font), text(), Qt::ElideMiddle, label.width()));
    }
};

} // namespace

// MARK: GlobalOutboundOption

GlobalOutboundOption::GlobalOutboundOption(const QString &name, bool selected, QWidget *parent)
    : KitButton(parent), m_name(name), m_selected(selected)
{
    // The shown label becomes the button's text, so text() is what heightForWidth and paintEvent
    // measure and draw.
    setText(GlobalOutbound::shownLabel(name));
    setToolTip(GlobalOutbound::tipLabel(name));
    setAccessibleName(text());
    // Only the selected row is checkable, so only it reports a checked state; the others act as
    // plain buttons.
    setCheckable(selected); // the selected trait
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QRectF GlobalOutboundOption::labelRect(const QRectF &row) const
{
    // The label area lies between the tile plus its gap and the check plus its gap, whether or not
    // the check is drawn, and is at least 1 wide. For a 360 px row, left is 10 + 28 + 12 = 50 and
    // right is 360 − 10 − 16 − 12 = 322, giving 272.
    const qreal left = row.left() + rowPaddingX + tileSize + rowSpacing;
    const qreal right = row.right() - rowPaddingX - checkSize - rowSpacing;
    return QRectF(left, row.top() + rowPaddingY, std::max<qreal>(1, right - left), row.height() - 2 * rowPaddingY);
}

int GlobalOutboundOption::heightForWidth(int width) const
{
    // A selected row is measured in the heavier font it is painted with, since the bolder text may
    // need a second line.
    const QFont font = DS::font(m_selected ? DS::FontToken::labelStrong : DS::FontToken::label);
    const QStringList lines = twoLines(text(), font, labelRect(QRectF(0, 0, width, 0)).width());
    // At least one line's height counts even for empty text. Two lines at 17 px spacing give 34 +
    // 16 = 50, while one line gives 33, which is raised to 44.
    const int textHeight = int(std::ceil(QFontMetricsF(font).lineSpacing() * std::max<qsizetype>(1, lines.size())));
    return std::max(minimumRowHeight, textHeight + 2 * rowPaddingY);
}

QSize GlobalOutboundOption::sizeHint() const
{
    // The 360 width is only a preference; a layout that honours height-for-width asks
    // heightForWidth again at the width it actually gives.
    return { 360, heightForWidth(360) };
}

void GlobalOutboundOption::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyPress(p);
    const QRectF row = rect();
    // A selected row gets the accent wash; other rows get the well colour only while hovered.
    if (m_selected)
        p.fillPath(rounded(row, 9), DS::color(DS::ColorToken::accentWash, this));
    else if (hovering())
        p.fillPath(rounded(row, 9), DS::color(DS::ColorToken::well, this));

    const QRectF tile(row.left() + rowPaddingX, row.center().y() - tileSize / 2.0, tileSize, tileSize);
    p.fillPath(rounded(tile, 8), DS::color(m_selected ? DS::ColorToken::accentFill : DS::ColorToken::well, this));
    p.setFont(Symbols::font(15));
    p.setPen(DS::color(m_selected ? DS::ColorToken::accent : DS::ColorToken::ink3, this));
    p.drawText(tile, Qt::AlignCenter,
               Symbols::glyph(m_name == u"DIRECT" ? u"arrow.up.right"_s : u"globe.asia.australia"_s));

    const QFont font = DS::font(m_selected ? DS::FontToken::labelStrong : DS::FontToken::label);
    const QRectF label = labelRect(row);
    const QStringList lines = twoLines(text(), font, label.width());
    const qreal lineHeight = QFontMetricsF(font).lineSpacing();
    // The lines are stacked around the row's middle: one line sits centred, and two straddle the
    // centre.
    qreal y = row.center().y() - lineHeight * lines.size() / 2.0;
    p.setFont(font);
    p.setPen(DS::color(DS::ColorToken::ink, this));
    for (const QString &line : lines) {
        p.drawText(QRectF(label.left(), y, label.width(), lineHeight), Qt::AlignVCenter | Qt::AlignLeft, line);
        y += lineHeight;
    }

    if (m_selected) {
        const QRectF check(row.right() - rowPaddingX - checkSize, row.center().y() - checkSize / 2.0, checkSize,
                           checkSize);
        p.setFont(Symbols::font(checkSize));
        p.setPen(DS::color(DS::ColorToken::accent, this));
        p.drawText(check, Qt::AlignCenter, Symbols::glyph(u"checkmark.circle.fill"_s));
    }
}

// MARK: GlobalOutboundPanel

GlobalOutboundPanel::GlobalOutboundPanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"globalOutboundPanel"_s);
    // The fixed size keeps the pop-up at panelSize whatever the list holds; longer lists scroll
    // inside it.
    setFixedSize(panelSize);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    // Header: symbol, title, count badge.
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *symbol = new SymbolView(u"arrow.up.right.circle"_s, this);
    symbol->setTone(DS::ColorToken::accent);
    symbol->setGlyphSize(18);
    header->addWidget(symbol);
    header->addWidget(new TokenLabel(Localization::translate(PolicyTexts::globalExit), DS::FontToken::heading,
                                     DS::ColorToken::ink, this));
    header->addStretch(1);
    auto *badge = new FillSurface(DS::ColorToken::well, FillSurface::Shape::capsule, 0, this);
    auto *badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(8, 4, 8, 4);
    m_count = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink3, badge);
    m_count->setObjectName(u"globalOutboundCount"_s);
    badgeLayout->addWidget(m_count);
    header->addWidget(badge);
    column->addLayout(header);

    // Search.
    auto *field = new FillSurface(DS::ColorToken::well, FillSurface::Shape::rounded, 9, this);
    field->setFixedHeight(38);
    auto *fieldLayout = new QHBoxLayout(field);
    fieldLayout->setContentsMargins(12, 0, 8, 0);
    fieldLayout->setSpacing(8);
    auto *glass = new SymbolView(u"magnifyingglass"_s, field);
    glass->setTone(DS::ColorToken::ink3);
    glass->setGlyphSize(15);
    fieldLayout->addWidget(glass);
    m_search = new QLineEdit(field);
    m_search->setObjectName(u"globalOutboundSearch"_s);
    m_search->setFrame(false);
    m_search->setPlaceholderText(Localization::translate(PolicyTexts::search));
    m_search->setFont(DS::font(DS::FontToken::label));
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_search->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    fieldLayout->addWidget(m_search, 1);
    m_clear = new RoundIconButton(u"xmark.circle.fill"_s, false, field);
    m_clear->setAccessibleName(Localization::translate(PolicyTexts::clearSearch));
    m_clear->setFixedSize(22, 22);
    // The clear button stays hidden until the search has text.
    m_clear->hide();
    fieldLayout->addWidget(m_clear);
    column->addWidget(field);

    auto *divider = new FillSurface(DS::ColorToken::wellStrong, FillSurface::Shape::rectangle, 0, this);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The list scrolls only vertically; long labels wrap to two lines instead of widening it.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The list has no parent yet; setWidget below hands it to the scroll area.
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    m_empty = new TokenLabel(Localization::translate(PolicyTexts::noMatchingNode), DS::FontToken::small,
                             DS::ColorToken::ink3, m_list);
    m_empty->setObjectName(u"globalOutboundEmpty"_s);
    m_empty->setContentsMargins(8, 8, 8, 8);
    m_empty->setAlignment(Qt::AlignCenter);
    // The empty text sits before the stretch, and rebuild inserts rows ahead of it, so it always
    // follows the rows.
    m_rows->addWidget(m_empty);
    m_rows->addStretch(1);
    scroll->setWidget(m_list);
    m_list->setAutoFillBackground(false); // setWidget turned it on: the panel's surface shows through
    column->addWidget(scroll, 1);

    // Each text change shows the clear button only for non-empty text and refilters; the clear
    // button's clear() goes through this same path.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        m_clear->setVisible(!m_search->text().isEmpty());
        applyFilter();
    });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_search->clear(); });
    // The first rebuild runs with an empty route, so it leaves no rows, shows the empty text and a
    // count of 0.
    rebuild();
}

void GlobalOutboundPanel::setRoute(const GlobalRoute &route)
{
    // An equal route keeps the existing rows rather than recreating them.
    if (route == m_route)
        return;
    m_route = route;
    rebuild();
}

QString GlobalOutboundPanel::filter() const
{
    return m_search->text();
}

void GlobalOutboundPanel::setFilter(const QString &filter)
{
    // Setting a different text refilters through the textChanged connection.
    m_search->setText(filter);
}

QList<GlobalOutboundOption *> GlobalOutboundPanel::rows() const
{
    QList<GlobalOutboundOption *> shown;
    // isHidden rather than isVisible, so rows the filter keeps still count while the pop-up itself
    // is closed.
    for (GlobalOutboundOption *row : m_allRows)
        if (!row->isHidden())
            shown.append(row);
    return shown;
}

void GlobalOutboundPanel::rebuild()
{
    // Old rows leave the layout and are detached from the list at once, so they vanish now, while
    // their deletion waits for the event loop.
    for (GlobalOutboundOption *row : std::as_const(m_allRows)) {
        m_rows->removeWidget(row);
        row->deleteLater();
        row->setParent(nullptr);
    }
    m_allRows.clear();
    int at = 0;
    // Rows are inserted from index 0 upward, ahead of the empty text. Each row's click emits
    // chosen with its own name, the selected row included.
    for (const QString &name : std::as_const(m_route.options)) {
        auto *row = new GlobalOutboundOption(name, name == m_route.selected, m_list);
        connect(row, &QAbstractButton::clicked, this, [this, name] { Q_EMIT chosen(name); });
        m_rows->insertWidget(at++, row);
        m_allRows.append(row);
    }
    // The current search is applied to the new rows, so a route change while the pop-up is open
    // keeps its filter.
    applyFilter();
}

void GlobalOutboundPanel::applyFilter()
{
    m_options = GlobalOutbound::matching(m_route.options, m_search->text());
    m_count->setText(Localization::translate(QString::number(m_options.size())));
    // Rows are matched by name through a set, so options with duplicate names show or hide
    // together.
    const QSet<QString> matching(m_options.cbegin(), m_options.cend());
    for (GlobalOutboundOption *row : std::as_const(m_allRows))
        row->setHidden(!matching.contains(row->name()));
    // The empty text appears only when no exit matches.
    m_empty->setVisible(m_options.isEmpty());
}

void GlobalOutboundPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The corners outside the rounded box stay clear only because the picker sets
    // WA_TranslucentBackground on the panel.
    p.fillPath(rounded(box, 12), DS::color(DS::ColorToken::surface, this));
    p.setPen(QPen(DS::color(DS::ColorToken::stroke, this), 1));
    p.drawPath(rounded(box, 12));
}

// MARK: GlobalOutboundPicker

GlobalOutboundPicker::GlobalOutboundPicker(GlobalRoute route, bool enabled,
                                           std::function<void(const QString &)> select, QWidget *parent)
    : QWidget(parent), m_select(std::move(select))
{
    setObjectName(u"globalOutboundPicker"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new TokenLabel(Localization::translate(PolicyTexts::globalExit), DS::FontToken::label,
                                  DS::ColorToken::ink2, this));
    m_button = new PickerButton(this);
    m_button->setObjectName(u"globalOutboundButton"_s);
    row->addWidget(m_button, 1);

    // The panel has no parent so that it can be its own pop-up window, which is why the destructor
    // deletes it.
    m_panel = new GlobalOutboundPanel(nullptr);
    // The Popup flag makes Qt close the panel when the user clicks outside it.
    m_panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    // A pick calls select and hides the panel; the button's text waits for the next setRoute.
    connect(m_panel, &GlobalOutboundPanel::chosen, this, [this](const QString &name) {
        if (m_select)
            m_select(name);
        m_panel->hide();
    });
    connect(m_button, &QAbstractButton::clicked, this, &GlobalOutboundPicker::open);
    // Both the first route and later ones fill the button and panel through setRoute.
    setRoute(route);
    setPickerEnabled(enabled);
}

GlobalOutboundPicker::~GlobalOutboundPicker()
{
    delete m_panel;
}

void GlobalOutboundPicker::setRoute(const GlobalRoute &route)
{
    m_route = route;
    m_button->setText(GlobalOutbound::shownLabel(route.selected));
    m_button->setToolTip(GlobalOutbound::tipLabel(route.selected));
    // updateGeometry lets the row resize for the new text's size hint.
    m_button->updateGeometry();
    m_button->update();
    // The panel rebuilds its rows only if the route actually differs.
    m_panel->setRoute(route);
}

void GlobalOutboundPicker::setPickerEnabled(bool enabled)
{
    m_button->setEnabled(enabled);
    // The panel is disabled with the button, so an already open pop-up cannot issue a pick either.
    m_panel->setEnabled(enabled);
}

void GlobalOutboundPicker::open()
{
    // open() is public and callable directly, so it checks the button's state itself instead of
    // relying on the click.
    if (!m_button->isEnabled())
        return;
    // The search is cleared before showing, so every open starts with the full list.
    m_panel->setFilter(QString());
    // The panel is a separate window, so it takes the picker's colour scheme each time it opens.
    DS::applyScheme(m_panel, DS::scheme(this));
    // Under the button, its leading edges aligned, kept on the button's screen.
    const QPoint below = m_button->mapToGlobal(QPoint(0, m_button->height() + 6));
    m_panel->move(below);
    m_panel->show();
    m_panel->raise();
    // Focus goes to the search so that typing filters at once.
    m_panel->searchEdit()->setFocus();
}

bool GlobalOutboundPicker::presented() const
{
    return m_panel->isVisible();
}
