/*
 * Builds a subscription card's widgets once and fills them from a SubscriptionCardModel that
 * refresh() works out again from the stored source and the injected clock, or from the current
 * time when no clock was given. The constructor lays out a header, a traffic tile holding a
 * UsageBar, a DetailTiles row and a FailurePlate, then calls refresh(); setSource replaces the
 * source and refreshes too. Edit, rename and delete are handed to the Actions callbacks, each
 * checked before the call. Copying the address or the failure text goes to the context's
 * clipboard. The "more" menu's rename item is gated again on every refresh and each time that menu
 * is about to show, while the secondary-click menu is built fresh for every event.
 */
#include "SubscriptionCard.h"

#include "SubscriptionsTexts.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QContextMenuEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace T = SubscriptionsTexts;

namespace {

// Added to each of the card column's outer margins, so the content sits 20 px inside the shadow
// margin.
constexpr int shadow = Surfaces::shadowMargin;

// Model texts are held untranslated, so the card passes what it displays through here before
// setting it on a label.
QString shown(const QString &text)
{
    return Localization::translate(text);
}

// The last update's failure: a faint fail-toned plate.
class FailurePlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole widget with a rounded rectangle of radius 11 in the fail colour at 6% alpha
    // and draws no border; the icon, texts and link are child widgets painted over it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = DS::color(DS::ColorToken::fail, this);
        fill.setAlphaF(0.06);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 11, 11);
        p.fillPath(shape, fill);
    }
};

} // namespace

// The 6 px height matters to paintEvent: the corner radius is half the height, so both ends of the
// track and of the fill come out fully round.
UsageBar::UsageBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Skips the repaint when nothing changed; two empty optionals compare equal, so an unknown share
// that stays unknown does not repaint either.
void UsageBar::set(std::optional<double> fraction, DS::ColorToken tone)
{
    if (fraction == m_fraction && tone == m_tone)
        return;
    m_fraction = fraction;
    m_tone = tone;
    update();
}

// Paints the track in the tone at 18% alpha, then the filled part in the full tone. For example, a
// width of 200 with share 0.25 fills 50 px. A share of 0.01 gives 2 px, which max() raises to the
// 6 px height, so a tiny share shows as a round dot. An unknown share paints only the track, at
// opacity 0.3. The clamp keeps a share above 1 from running past the track.
void UsageBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(shownOpacity());
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    QColor back = DS::color(m_tone, this);
    back.setAlphaF(0.18);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    p.fillPath(trackPath, back);
    const double share = std::clamp(shownFraction(), 0.0, 1.0);
    if (share <= 0)
        return;
    QRectF filled = track;
    filled.setWidth(std::max(track.height(), track.width() * share));
    QPainterPath fillPath;
    fillPath.addRoundedRect(filled, radius, radius);
    p.fillPath(fillPath, DS::color(m_tone, this));
}

// Creates three tiles whose index order is fixed by set(): 0 is expiry, 1 is nodes and 2 is
// update. In each tile the stretch pushes the note to the bottom once arrange() gives all three
// the same height.
DetailTiles::DetailTiles(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    for (int i = 0; i < 3; ++i) {
        auto *tile = new FillSurface(DS::ColorToken::well, FillSurface::Shape::rounded, 11, this);
        // The object names come out as "subscriptionTile0" to "subscriptionTile2", one per index.
        tile->setObjectName(u"subscriptionTile"_s + QString::number(i));
        auto *column = new QVBoxLayout(tile);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(6);
        auto *title = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, tile);
        title->setObjectName(u"title"_s);
        m_titles[i] = title;
        m_values[i] = new TokenLabel(QString(), DS::FontToken::heading, DS::ColorToken::ink, tile);
        m_values[i]->setElideMode(Qt::ElideRight);
        // A note is a sentence ("The provider gives no expiry date"): it wraps in a narrow tile
        // rather than losing its end.
        m_notes[i] = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, tile);
        m_notes[i]->setWordWrap(true);
        column->addWidget(title);
        column->addWidget(m_values[i]);
        column->addStretch(1);
        column->addWidget(m_notes[i]);
        m_tiles[i] = tile;
    }
}

// New texts change how tall a tile must be. updateGeometry() asks the parent layout to read
// heightForWidth again, and arrange() re-lays the tiles at once, since a text change alone brings
// no resize event.
void DetailTiles::set(const SubscriptionCardModel::Tile &expiry, const SubscriptionCardModel::Tile &nodes,
                      const SubscriptionCardModel::Tile &update)
{
    const SubscriptionCardModel::Tile *tiles[3] = { &expiry, &nodes, &update };
    for (int i = 0; i < 3; ++i) {
        m_titles[i]->setText(shown(tiles[i]->title));
        m_values[i]->setText(shown(tiles[i]->value));
        m_values[i]->setTone(tiles[i]->tone);
        m_notes[i]->setText(shown(tiles[i]->note));
    }
    updateGeometry();
    arrange();
}

// In a row, 600 px gives (600 - 24) / 3 = 192 px per tile. Below 540 px each tile takes the whole
// width, because the tiles are stacked.
int DetailTiles::tileWidth(int width) const
{
    return width >= rowWidth ? (width - 2 * spacing) / 3 : width;
}

// The tallest tile at this width sets the height for all three, and never less than 98. Tiles that
// report heightForWidth are asked at the given width, so a wrapping note makes narrow tiles
// taller.
int DetailTiles::tileHeight(int tileWidth) const
{
    int height = minimumTileHeight;
    for (QWidget *tile : m_tiles)
        height = std::max(height, tile->hasHeightForWidth() ? tile->heightForWidth(tileWidth) : tile->sizeHint().height());
    return height;
}

// Stacked tiles are three tiles tall plus two gaps. For example, a width of 400 with a tile height
// of 110 gives 3 × 110 + 2 × 12 = 354.
int DetailTiles::heightForWidth(int width) const
{
    const int tile = tileHeight(tileWidth(width));
    return width >= rowWidth ? tile : 3 * tile + 2 * spacing;
}

QSize DetailTiles::sizeHint() const
{
    return { rowWidth, heightForWidth(rowWidth) };
}

// A minimum width of 0 lets the card shrink below 540 px and stack its tiles. The minimum height
// is that of a single row, so layouts depend on heightForWidth for the taller stacked height.
QSize DetailTiles::minimumSizeHint() const
{
    return { 0, heightForWidth(rowWidth) };
}

void DetailTiles::resizeEvent(QResizeEvent *)
{
    arrange();
}

// Uses the same 540 px test as tileWidth(), through stacked(), so width and placement always
// agree. In a row the last tile takes whatever the integer division left over. For example, with a
// width of 601 each tile is 192 px, the third starts at x = 408 and is 193 px wide. Stacked tiles
// span the full width at y = 0, tile + 12 and 2 × (tile + 12).
void DetailTiles::arrange()
{
    const int each = tileWidth(width());
    const int tile = tileHeight(each);
    if (!stacked()) {
        for (int i = 0; i < 3; ++i) {
            const int x = i * (each + spacing);
            m_tiles[i]->setGeometry(x, 0, i == 2 ? width() - x : each, tile);
        }
        return;
    }
    for (int i = 0; i < 3; ++i)
        m_tiles[i]->setGeometry(0, i * (tile + spacing), width(), tile);
}

// The clock may be empty, and so may any of the three actions.
SubscriptionCard::SubscriptionCard(UiContext &context, SubscriptionSource source, Actions actions,
                                   std::function<QDateTime()> clock, QWidget *parent)
    : CardSurface(parent), m_context(context), m_source(std::move(source)), m_actions(std::move(actions)),
      m_clock(std::move(clock))
{
    setObjectName(u"subscriptionCard"_s);
    setRadius(16);
    setMaterial(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(shadow + 20, shadow + 20, shadow + 20, shadow + 20);
    column->setSpacing(16);

    // The header.
    auto *headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    m_icon = new IconTile(u"link"_s, true, 32, DS::ColorToken::accent, this);
    headerRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    m_name = new TokenLabel(QString(), DS::FontToken::heading, DS::ColorToken::ink, this);
    m_name->setObjectName(u"subscriptionName"_s);
    // The badge starts empty and off-toned; refresh() at the end of the constructor gives it its
    // label and tone.
    m_badge = new StatusBadge(QString(), DS::ColorToken::off, this);
    first->addWidget(m_name);
    first->addWidget(m_badge, 0, Qt::AlignVCenter);
    first->addStretch(1);
    m_host = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, this);
    m_host->setObjectName(u"subscriptionHost"_s);
    // Middle eliding keeps both the start and the end of a long host visible.
    m_host->setElideMode(Qt::ElideMiddle);
    lines->addLayout(first);
    lines->addWidget(m_host);
    headerRow->addLayout(lines, 1);
    m_edit = new CapsuleButton(shown(T::edit), CapsuleButton::Kind::secondary, this);
    m_edit->setObjectName(u"subscriptionEdit"_s);
    // A card built without an edit action ignores the click instead of calling an empty
    // std::function.
    connect(m_edit, &QAbstractButton::clicked, this, [this] {
        if (m_actions.edit)
            m_actions.edit();
    });
    headerRow->addWidget(m_edit, 0, Qt::AlignVCenter);
    m_moreButton = new MenuGlyphButton(u"ellipsis"_s, 18, this);
    m_moreButton->setObjectName(u"subscriptionMore"_s);
    m_moreButton->setToolTip(Localization::translateKey(T::moreActions));
    m_more = new QMenu(this);
    // The action is kept so gateMenu() can enable or disable it later.
    m_renameItem = m_more->addAction(shown(T::rename), this, [this] {
        if (m_actions.rename)
            m_actions.rename();
    });
    // Reads m_source when clicked, not when built, so the copied address follows setSource().
    m_more->addAction(shown(T::copyAddress), this, [this] { copy(m_source.url); });
    m_more->addSeparator();
    m_more->addAction(shown(T::deleteButton), this, [this] {
        if (m_actions.remove)
            m_actions.remove();
    });
    // Whether the profile may change can differ between refreshes, so the rename item is checked
    // again just before the menu opens.
    connect(m_more, &QMenu::aboutToShow, this, &SubscriptionCard::gateMenu);
    m_moreButton->setMenu(m_more);
    headerRow->addWidget(m_moreButton, 0, Qt::AlignVCenter);
    column->addLayout(headerRow);

    // The traffic tile.
    auto *traffic = new FillSurface(DS::ColorToken::accentWash, FillSurface::Shape::rounded, 11, this);
    traffic->setObjectName(u"subscriptionTraffic"_s);
    auto *trafficColumn = new QVBoxLayout(traffic);
    trafficColumn->setContentsMargins(16, 16, 16, 16);
    trafficColumn->setSpacing(6);
    auto *caption = new QHBoxLayout;
    caption->addWidget(new TokenLabel(shown(T::usedTraffic), DS::FontToken::smallStrong, DS::ColorToken::ink2, traffic));
    caption->addStretch(1);
    m_percent = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::accent, traffic);
    m_percent->setObjectName(u"subscriptionPercent"_s);
    caption->addWidget(m_percent);
    trafficColumn->addLayout(caption);
    auto *figures = new QHBoxLayout;
    figures->setContentsMargins(0, 4, 0, 4);
    figures->setSpacing(8);
    m_used = new TokenLabel(QString(), DS::FontToken::display, DS::ColorToken::ink, traffic);
    m_used->setObjectName(u"subscriptionUsed"_s);
    // Replaces the display token's size with 22 px at medium weight on the inner label, after the
    // label has been built.
    QFont big = m_used->label()->font();
    big.setPixelSize(22);
    big.setWeight(QFont::Medium);
    m_used->label()->setFont(big);
    m_total = new TokenLabel(QString(), DS::FontToken::label, DS::ColorToken::ink2, traffic);
    m_total->setObjectName(u"subscriptionTotal"_s);
    // Baseline alignment lines up the large used figure with the smaller total text beside it.
    figures->addWidget(m_used, 0, Qt::AlignBaseline);
    figures->addWidget(m_total, 0, Qt::AlignBaseline);
    figures->addStretch(1);
    trafficColumn->addLayout(figures);
    m_bar = new UsageBar(traffic);
    trafficColumn->addWidget(m_bar);
    m_trafficNote = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, traffic);
    m_trafficNote->setObjectName(u"subscriptionTrafficNote"_s);
    trafficColumn->addWidget(m_trafficNote);
    column->addWidget(traffic);

    m_tiles = new DetailTiles(this);
    column->addWidget(m_tiles);

    // The failure.
    m_failure = new FailurePlate(this);
    m_failure->setObjectName(u"subscriptionFailure"_s);
    auto *failureRow = new QHBoxLayout(m_failure);
    failureRow->setContentsMargins(10, 10, 10, 10);
    failureRow->setSpacing(8);
    auto *warning = new SymbolView(u"exclamationmark.triangle.fill"_s, m_failure);
    warning->setTone(DS::ColorToken::fail);
    failureRow->addWidget(warning, 0, Qt::AlignTop);
    auto *explanation = new QVBoxLayout;
    explanation->setSpacing(2);
    m_failureHeadline = new TokenLabel(QString(), DS::FontToken::smallStrong, DS::ColorToken::ink, m_failure);
    m_failureHeadline->setWordWrap(true);
    m_failureHint = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, m_failure);
    m_failureHint->setObjectName(u"subscriptionFailureHint"_s);
    m_failureHint->setWordWrap(true);
    explanation->addWidget(m_failureHeadline);
    explanation->addWidget(m_failureHint);
    failureRow->addLayout(explanation, 1);
    auto *copyDetails = new TextLink(shown(T::copyDetails), DS::FontToken::small, m_failure);
    copyDetails->setObjectName(u"subscriptionCopyDetails"_s);
    // Copies the raw error text of the model that is current when clicked; nothing is copied when
    // the model has no failure.
    connect(copyDetails, &QAbstractButton::clicked, this, [this] {
        if (m_model.failure)
            copy(m_model.failure->raw);
    });
    failureRow->addWidget(copyDetails, 0, Qt::AlignTop);
    column->addWidget(m_failure);

    // Fills every label from the initial source; until this runs they hold empty strings.
    refresh();
}

void SubscriptionCard::setSource(SubscriptionSource source)
{
    m_source = std::move(source);
    refresh();
}

void SubscriptionCard::refresh()
{
    // The model is kept in m_model because the copy-details link and the context menu read it
    // after this call returns.
    m_model = SubscriptionCardModel::make(m_source, m_clock ? m_clock() : QDateTime::currentDateTime());
    const SubscriptionCardModel &m = m_model;
    m_icon->setTone(m.iconTone);
    m_name->setText(m_source.name);
    m_badge->setText(shown(m.health.label));
    m_badge->setTone(m.health.tone);
    m_host->setText(shown(m.host));
    m_edit->setEnabled(m.editable);
    m_edit->setToolTip(Localization::translateKey(m.editTip));
    // Hidden when the provider reports no share; the text is still cleared to an empty string so
    // nothing stale is left behind.
    m_percent->setVisible(m.percent.has_value());
    m_percent->setText(shown(m.percent.value_or(QString())));
    m_percent->setTone(m.trafficTone);
    m_used->setText(shown(m.used));
    m_total->setVisible(m.total.has_value());
    m_total->setText(m.total.value_or(QString()));
    m_bar->set(m.fraction, m.trafficTone);
    m_trafficNote->setText(shown(m.trafficNote));
    m_tiles->set(m.expiry, m.nodes, m.update);
    m_failure->setVisible(m.failure.has_value());
    // The hint and the remark are translated separately and then joined, so Failure::joined trims
    // the full stop of the translated hint. Failure::hintText() joins the untranslated texts, so
    // it is not used here.
    if (m.failure) {
        m_failureHeadline->setText(shown(m.failure->headline));
        // The remark is its own entry of the English table.
        m_failureHint->setText(m.failure->keepsNodes ? SubscriptionCardModel::Failure::joined(shown(m.failure->hint), shown(T::keptNodes))
                                                     : shown(m.failure->hint));
    }
    // Gating here keeps the rename item correct even when the menu is inspected without ever being
    // shown.
    gateMenu();
}

void SubscriptionCard::gateMenu()
{
    // The rename item follows the core configuration's canChangeProfile() at the moment of the
    // call.
    m_renameItem->setEnabled(m_context.core.config().canChangeProfile());
}

// The edit item's enabled state comes from the current model, so a legacy subscription gets it
// greyed out.
QMenu *SubscriptionCard::makeContextMenu()
{
    auto *menu = new QMenu(this);
    // The menu is parented to the card and deletes itself when closed, so a new one per event does
    // not pile up; a caller of makeContextMenu() must not keep the pointer past closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Renaming here is not gated: the sheet's save answers while a change may not start.
    menu->addAction(shown(T::rename), this, [this] {
        if (m_actions.rename)
            m_actions.rename();
    });
    QAction *edit = menu->addAction(shown(T::editItem), this, [this] {
        if (m_actions.edit)
            m_actions.edit();
    });
    edit->setEnabled(m_model.editable);
    menu->addAction(shown(T::copyAddress), this, [this] { copy(m_source.url); });
    menu->addAction(shown(T::deleteButton), this, [this] {
        if (m_actions.remove)
            m_actions.remove();
    });
    return menu;
}

void SubscriptionCard::copy(const QString &text)
{
    m_context.clipboard.setText(text);
}

// Public so tests can set the highlight without real pointer events.
void SubscriptionCard::setHover(bool on)
{
    setHighlighted(on);
}

// The hover highlight is set before the base class handles the event.
void SubscriptionCard::enterEvent(QEnterEvent *e)
{
    setHover(true);
    CardSurface::enterEvent(e);
}

void SubscriptionCard::leaveEvent(QEvent *e)
{
    setHover(false);
    CardSurface::leaveEvent(e);
}

void SubscriptionCard::contextMenuEvent(QContextMenuEvent *e)
{
    // Pops up at the event's global position; accepting stops the event from reaching the parent
    // widgets.
    makeContextMenu()->popup(e->globalPos());
    e->accept();
}
