/*
 * Builds the app's notice widgets from design tokens. TokenLabel wraps a MeasuredLabel with a
 * token font and colour; when eliding, it keeps the whole text itself and re-elides at each resize
 * through a cache that every label shares. The cards, error text, empty state, banner and status
 * badge are assembled from TokenLabel, AlertBadge and the surface widgets. Two behaviours need
 * extra care: an event filter hides an empty state's disc when the state is too short for it, and
 * StatusBadge cross-fades from its old text to its new one.
 */
#include "Notices.h"

#include "BoundedElide.h"
#include "Buttons.h"
#include "KitRules.h"
#include "KitTexts.h"
#include "MeasuredLabel.h"
#include "Symbols.h"

#include "api/FriendlyError.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Characters of an elided label's text its tooltip shows.
constexpr qsizetype tooltipLimit = 4096;

// An eliding label shortens its text at every resize, and a page built anew at each visit lays out
// the same texts at the same widths again: what a text became at a width in a font is kept for any
// label. Longer texts (a user's value may be megabytes long) are elided by each label alone; past
// some thousand answers the table starts again. On the main thread.
struct ElideKey {
    // The key holds the font, the DPI, the mode and the width as well as the text, because the
    // same text elides to a different result when any of these differs.
    QString text;
    QFont font;
    int dpi = 0;
    Qt::TextElideMode mode = Qt::ElideRight;
    int width = 0;
    bool operator==(const ElideKey &) const = default;
};

// Hashes every field that operator== compares, so keys that compare equal always hash equal.
size_t qHash(const ElideKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.dpi, int(key.mode), key.width);
}

// Returns the text elided to `width` in the label's font, looked up in the cache first and
// computed and stored on a miss.
QString sharedElide(const QLabel &label, const QString &text, Qt::TextElideMode mode, int width)
{
    constexpr qsizetype sharedTextLimit = 400;
    constexpr qsizetype sharedKeys = 4096;
    // A text over 400 characters is elided without the cache and never becomes a key, so a huge
    // value is not kept alive in the table.
    if (text.size() > sharedTextLimit)
        return BoundedElide::elide(label.fontMetrics(), text, mode, width);
    static QHash<ElideKey, QString> shared;
    ElideKey key { text, label.font(), label.logicalDpiY(), mode, width };
    if (const auto found = shared.constFind(key); found != shared.cend())
        return *found;
    // Clearing the whole table at 4,096 entries bounds its memory without any per-entry
    // bookkeeping; the lookups that follow refill it with the texts in current use.
    if (shared.size() >= sharedKeys)
        shared.clear();
    const QString shown = BoundedElide::elide(label.fontMetrics(), text, mode, width);
    shared.insert(std::move(key), shown);
    return shown;
}

// An empty state's disc gives way when the state is shorter than its words and buttons need
// with it (a page squeezed in the smallest window): hidden, it shows again once there is room.
class DiscGivesWay : public QObject {
public:
    // Parented to the state, so the filter is deleted along with it.
    DiscGivesWay(QWidget *state, QWidget *disc) : QObject(state), m_state(state), m_disc(disc)
    {
        state->installEventFilter(this);
    }

protected:
    // Returns false, so the state still handles its own resize.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_state && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    // Works out the height the column needs at the state's current width and shows the disc only
    // if the state is at least that tall.
    void place()
    {
        QLayout *column = m_state->layout();
        if (!column)
            return;
        const int width = m_state->width();
        // A visible disc is already counted in the total, but the layout leaves a hidden one out.
        // Its hint and the spacing are added back so that a hidden disc only returns when it
        // really fits. For example, with 150 needed for the rest, a 62-high disc and a state 200
        // tall, the need is 220 and the disc stays hidden; otherwise it would show, then hide
        // again at the next resize.
        int needed = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
        if (m_disc->isHidden())
            needed += m_disc->sizeHint().height() + 8; // and the column's spacing under it
        m_disc->setVisible(m_state->height() >= needed);
    }

    QWidget *m_state;
    QWidget *m_disc;
};

} // namespace

TokenLabel::TokenLabel(const QString &text, DS::FontToken font, DS::ColorToken tone, QWidget *parent)
    : QWidget(parent), m_label(new MeasuredLabel(text, this)), m_tone(tone)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    // Plain text keeps a user's value from being read as rich-text markup.
    m_label->setTextFormat(Qt::PlainText);
    // Inside a button the inherited role would be the button's text colour, not the token.
    m_label->setForegroundRole(QPalette::WindowText);
    m_label->setFont(DS::font(font));
    // Applies the tone's colour from the start, before any palette change or paint.
    recolor();
}

void TokenLabel::setText(const QString &text)
{
    // The full text is always kept here; when eliding, only the shortened form ever reaches the
    // label.
    m_fullText = text;
    // An eliding label never holds the whole text: it may be a user's megabyte-long value.
    if (m_elide)
        elide();
    else
        m_label->setText(text);
}

QString TokenLabel::text() const
{
    // When eliding, the label holds only the shortened text, so the kept full text is returned
    // instead.
    return m_elide ? m_fullText : m_label->text();
}

void TokenLabel::setTone(DS::ColorToken tone)
{
    m_tone = tone;
    recolor();
}

void TokenLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    // Takes over the text the label holds, which is still the whole text as long as no eliding has
    // happened yet.
    m_fullText = m_label->text();
    // Any width will do: the text is shortened to what the layout gives.
    m_label->setMinimumWidth(0);
    // With the label's horizontal policy set to Ignored, the text's length no longer sets the
    // width; the Expanding wrapper takes whatever the layout offers, and the text is fitted to
    // that.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    elide();
}

void TokenLabel::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Each new width means a new elision; the shared cache makes repeat widths cheap.
    elide();
}

void TokenLabel::elide()
{
    if (!m_elide)
        return;
    // Uses the wrapper's width, which the label fills because the layout has no margins.
    const QString shown = sharedElide(*m_label, m_fullText, *m_elide, qMax(0, width()));
    // Skipping an unchanged text avoids a needless relayout of the label.
    if (m_label->text() != shown)
        m_label->setText(shown);
    // The tooltip wraps the text; a few thousand characters of it are all anyone reads.
    m_label->setToolTip(shown == m_fullText ? QString() : BoundedElide::clip(m_fullText, Qt::ElideMiddle, tooltipLimit));
}

void TokenLabel::setWordWrap(bool on)
{
    m_label->setWordWrap(on);
}

void TokenLabel::setAlignment(Qt::Alignment alignment)
{
    m_label->setAlignment(alignment);
}

void TokenLabel::setSelectable(bool on)
{
    m_label->setTextInteractionFlags(on ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
}

void TokenLabel::setMaximumTextWidth(int width)
{
    m_label->setMaximumWidth(width);
}

void TokenLabel::changeEvent(QEvent *e)
{
    // A palette change, such as a switch of colour scheme, can change what the token resolves to.
    if (e->type() == QEvent::PaletteChange)
        recolor();
    QWidget::changeEvent(e);
}

void TokenLabel::paintEvent(QPaintEvent *e)
{
    // The colour follows the window's scheme at paint time.
    if (m_label->palette().color(QPalette::WindowText) != DS::color(m_tone, this))
        recolor();
    QWidget::paintEvent(e);
}

void TokenLabel::recolor()
{
    // Setting the palette it has already would still tell the label and its children.
    const QColor color = DS::color(m_tone, this);
    // Skips the update only when the label already has its own palette with this colour. The first
    // call always sets the palette, so from then on the label has its own palette rather than an
    // inherited one.
    if (m_label->testAttribute(Qt::WA_SetPalette) && m_label->palette().color(QPalette::WindowText) == color)
        return;
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, color);
    m_label->setPalette(p);
}

AlertBadge::AlertBadge(DS::ColorToken tone, const QString &symbol, QWidget *parent)
    : QWidget(parent), m_tone(tone), m_symbol(symbol)
{
    // A fixed square size makes drawEllipse on the widget's rect draw a true circle.
    setFixedSize(badgeSize, badgeSize);
}

// Draws a disc filled with the tone and the symbol centred on it in white.
void AlertBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DS::color(m_tone, this));
    p.drawEllipse(QRectF(rect()));
    p.setPen(Qt::white);
    p.setFont(Symbols::font(16));
    p.drawText(rect(), Qt::AlignCenter, Symbols::glyph(m_symbol));
}

AlertSurface *alertCard(DS::ColorToken tone, QWidget *content, QWidget *parent)
{
    // Wraps any content in an alert surface of the given tone, with fixed inner margins.
    auto *surface = new AlertSurface(tone, parent);
    // The content takes the card's width: text that wraps gets the height it needs at that width.
    auto *layout = new QVBoxLayout(surface);
    layout->setContentsMargins(16, 12, 14, 12);
    layout->addWidget(content);
    return surface;
}

NoticeCard::NoticeCard(DS::ColorToken tone, const QString &icon, const QString &title, const QString &detail,
                       QWidget *parent)
    : AlertSurface(tone, parent)
{
    // The row holds the badge, the title and detail column (stretch 1, so it takes the spare
    // width), a 12-pixel gap, then the action buttons.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 14, 12);
    row->setSpacing(12);
    m_badge = new AlertBadge(tone, KitRules::noticeSymbol(icon), this);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(new TokenLabel(Localization::translate(title), DS::FontToken::heading, DS::ColorToken::ink, this));
    auto *d = new TokenLabel(Localization::translate(detail), DS::FontToken::small, DS::ColorToken::ink2, this);
    d->setWordWrap(true);
    column->addWidget(d);
    row->addLayout(column, 1);
    row->addSpacing(12);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    row->addLayout(m_actions);
}

// Reparents the action to the card and adds it at the right end of the row, after any actions
// already there.
void NoticeCard::addAction(QWidget *action)
{
    action->setParent(this);
    m_actions->addWidget(action, 0, Qt::AlignVCenter);
}

ErrorText::ErrorText(Clipboard &clipboard, const QString &raw, std::optional<QString> example, QWidget *parent)
    : QWidget(parent), m_clipboard(clipboard)
{
    // KitRules splits the raw error into a headline and an optional hint, example and details,
    // which decide the parts built below.
    const auto parts = KitRules::errorText(raw, example);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    constexpr int symbolSize = 14, symbolSpacing = 6, hintIndent = 22;
    auto *headRow = new QHBoxLayout;
    headRow->setSpacing(symbolSpacing);
    auto *icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), this);
    icon->setTone(DS::ColorToken::fail);
    icon->setGlyphSize(symbolSize);
    headRow->addWidget(icon, 0, Qt::AlignTop);
    const QString headlineText = Localization::translate(parts.headline);
    auto *headline = new TokenLabel(headlineText, DS::FontToken::smallStrong, DS::ColorToken::fail, this);
    headline->setObjectName(QStringLiteral("errorHeadline"));
    headline->setWordWrap(true);
    headRow->addWidget(headline, 1);
    column->addLayout(headRow);

    // Text after the symbol and the row's spacing, or after the hint's indent below it. A line's
    // first 4,096 characters are wider than any screen: the rest is not measured.
    const auto widest = [](const QString &text, DS::FontToken face, int indent) {
        const QFontMetrics metrics(DS::font(face));
        int width = 0;
        for (QStringView line : QStringView(text).split(u'\n'))
            width = std::max(width, indent + metrics.horizontalAdvance(line.first(std::min<qsizetype>(line.size(), 4096)).toString()));
        return width;
    };
    // The natural width is the widest of the headline's lines (after the symbol and its spacing)
    // and the hint's lines (after the hint's indent).
    m_naturalWidth = widest(headlineText, DS::FontToken::smallStrong, symbolSize + symbolSpacing);
    if (parts.hint) {
        const QString hintText = Localization::translate(*parts.hint);
        m_naturalWidth = std::max(m_naturalWidth, widest(hintText, DS::FontToken::small, hintIndent));
        auto *hint = new TokenLabel(hintText, DS::FontToken::small, DS::ColorToken::ink2, this);
        hint->setObjectName(QStringLiteral("errorHint"));
        hint->setWordWrap(true);
        hint->setContentsMargins(hintIndent, 0, 0, 0);
        column->addWidget(hint);
    }
    if (parts.showExample) {
        auto *box = new FillSurface(DS::ColorToken::well, FillSurface::Shape::rounded, 8, this);
        box->setObjectName(QStringLiteral("errorExample"));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(8);
        auto *text = new TokenLabel(Localization::translate(*example), DS::FontToken::code, DS::ColorToken::ink, box);
        text->setWordWrap(true);
        text->setSelectable(true);
        row->addWidget(text, 1);
        row->addSpacing(4);
        auto *copy = new RoundIconButton(QStringLiteral("doc.on.doc"), false, box);
        copy->setObjectName(QStringLiteral("copyExample"));
        copy->setToolTip(Localization::translateKey(KitTexts::copyExample));
        copy->setAccessibleName(Localization::translateKey(KitTexts::copyExample));
        // The copy button puts the untranslated example on the clipboard, while the box shows the
        // translated one.
        const QString untranslated = *example;
        // Uses the clipboard by reference, so the clipboard must outlive this widget.
        connect(copy, &QAbstractButton::clicked, this, [this, untranslated] { m_clipboard.setText(untranslated); });
        row->addWidget(copy);
        column->addWidget(box);
    }
    if (parts.details) {
        m_disclosure = new QToolButton(this);
        m_disclosure->setObjectName(QStringLiteral("detailsDisclosure"));
        m_disclosure->setText(Localization::translateKey(KitTexts::moreDetails));
        m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_disclosure->setArrowType(Qt::RightArrow);
        m_disclosure->setAutoRaise(true);
        m_disclosure->setFont(DS::font(DS::FontToken::caption));
        auto *wrap = new QHBoxLayout;
        wrap->setContentsMargins(hintIndent, 0, 0, 0);
        wrap->addWidget(m_disclosure);
        wrap->addStretch(1);
        column->addLayout(wrap);
        auto *details = new TokenLabel(Localization::translate(*parts.details), DS::FontToken::code, DS::ColorToken::ink2, this);
        details->setObjectName(QStringLiteral("errorDetails"));
        details->setWordWrap(true);
        details->setSelectable(true);
        details->setContentsMargins(hintIndent, 0, 0, 0);
        // The details start hidden; the disclosure button toggles them through setOpen.
        details->setVisible(false);
        m_details = details;
        column->addWidget(details);
        connect(m_disclosure, &QToolButton::clicked, this, [this] { setOpen(!m_open); });
    }
}

void ErrorText::setOpen(bool open)
{
    // Does nothing when there are no details, or when the state is already the one asked for.
    if (!m_details || open == m_open)
        return;
    // The arrow points right while the details are closed and down while they are open.
    m_open = open;
    m_details->setVisible(open);
    m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

EmptyState::EmptyState(const QString &icon, const QString &title, const QString &detail, std::optional<Action> action,
                       std::optional<Action> secondary, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    // The stretches above and below the column centre it vertically in the state.
    outer->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    // The disc and the room under it, one piece: it gives way when the state is shorter than its
    // words and buttons need.
    auto *discBox = new QWidget(this);
    discBox->setObjectName(QStringLiteral("emptyDisc"));
    new DiscGivesWay(this, discBox);
    auto *discColumn = new QVBoxLayout(discBox);
    // The bottom margin of 6 is the room under the disc, so it hides along with the disc.
    discColumn->setContentsMargins(0, 0, 0, 6);
    auto *disc = new FillSurface(DS::ColorToken::well, FillSurface::Shape::circle, 0, discBox);
    disc->setFixedSize(56, 56);
    auto *discLayout = new QVBoxLayout(disc);
    discLayout->setContentsMargins(0, 0, 0, 0);
    auto *glyph = new SymbolView(icon, disc);
    glyph->setGlyphSize(26);
    glyph->setTone(DS::ColorToken::ink3);
    discLayout->addWidget(glyph, 0, Qt::AlignCenter);
    discColumn->addWidget(disc, 0, Qt::AlignHCenter);
    column->addWidget(discBox);
    auto *t = new TokenLabel(Localization::translate(title), DS::FontToken::heading, DS::ColorToken::ink, this);
    t->setAlignment(Qt::AlignHCenter);
    column->addWidget(t, 0, Qt::AlignHCenter);
    if (!detail.isEmpty()) {
        auto *d = new TokenLabel(Localization::translate(detail), DS::FontToken::small, DS::ColorToken::ink2, this);
        d->setObjectName(QStringLiteral("emptyDetail"));
        d->setWordWrap(true);
        d->setAlignment(Qt::AlignHCenter);
        // No alignment flag on the item: an aligned item is laid out at its hint's width, while the
        // column reserves its height for the full width, so a narrow state cut the text short.
        // The stretches either side centre it instead, at most 360 wide.
        d->setMaximumWidth(360);
        d->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *detailRow = new QHBoxLayout;
        detailRow->setContentsMargins(0, 0, 0, 0);
        detailRow->addStretch(1);
        // With a stretch of 100 against 1 on either side, the detail takes nearly all the spare
        // width up to its maximum of 360, and the side stretches share what is left, centring it.
        detailRow->addWidget(d, 100);
        detailRow->addStretch(1);
        column->addLayout(detailRow);
    }
    if (action || secondary) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->setContentsMargins(0, 8, 0, 0);
        row->addStretch(1);
        // Builds the primary button, then the secondary; an action that is absent is skipped.
        for (const auto &[a, kind] : {std::pair{action, CapsuleButton::Kind::primary},
                                      std::pair{secondary, CapsuleButton::Kind::secondary}}) {
            if (!a)
                continue;
            auto *b = new CapsuleButton(Localization::translate(a->title), kind, this);
            // The callback is copied into the lambda so it does not depend on the loop variable;
            // an empty callback does nothing when clicked.
            const auto run = a->run;
            connect(b, &QAbstractButton::clicked, this, [run] {
                if (run)
                    run();
            });
            row->addWidget(b);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    outer->addLayout(column);
    outer->addStretch(1);
}

ErrorBanner::ErrorBanner(Clipboard &clipboard, const QString &message, QWidget *parent) : QWidget(parent)
{
    // FriendlyError::explain turns the raw message into a headline, an optional hint and optional
    // details.
    const FriendlyError e = FriendlyError::explain(message);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 8, 28, 0);
    auto *surface = new AlertSurface(DS::ColorToken::fail, this);
    auto *row = new QHBoxLayout(surface);
    row->setContentsMargins(18, 10, 10, 10);
    row->setSpacing(12);
    row->addWidget(new AlertBadge(DS::ColorToken::fail, QStringLiteral("exclamationmark"), surface), 0, Qt::AlignVCenter);
    auto *textColumn = new QWidget(surface);
    textColumn->setMinimumHeight(28);
    // The details, if any, are shown as the text column's tooltip; otherwise the tooltip is empty.
    textColumn->setToolTip(Localization::translate(e.detail.value_or(QString())));
    auto *column = new QVBoxLayout(textColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // A headline may name a profile or a command: it wraps rather than widen the window.
    auto *headline = new TokenLabel(Localization::translate(e.headline), DS::FontToken::labelStrong, DS::ColorToken::ink, textColumn);
    headline->setWordWrap(true);
    column->addWidget(headline);
    if (e.hint) {
        auto *hint = new TokenLabel(Localization::translate(*e.hint), DS::FontToken::small, DS::ColorToken::ink2, textColumn);
        hint->setWordWrap(true);
        column->addWidget(hint);
    }
    row->addWidget(textColumn, 1);
    if (e.detail) {
        // Drawn in the accent of the scheme it is painted in.
        auto *copy = new TextLink(Localization::translate(KitTexts::copyDetails), DS::FontToken::small, surface);
        copy->setObjectName(QStringLiteral("copyDetails"));
        const QString raw = *e.detail;
        // Copies the untranslated details. The clipboard is captured by reference, so it must
        // outlive the banner.
        connect(copy, &QAbstractButton::clicked, this, [&clipboard, raw] { clipboard.setText(raw); });
        row->addWidget(copy, 0, Qt::AlignVCenter);
    }
    auto *close = new RoundIconButton(QStringLiteral("xmark"), false, surface);
    close->setObjectName(QStringLiteral("closeBanner"));
    close->setAccessibleName(Localization::translateKey(KitTexts::close));
    // Closing only emits dismissRequested; whoever owns the banner removes it.
    connect(close, &QAbstractButton::clicked, this, &ErrorBanner::dismissRequested);
    row->addWidget(close, 0, Qt::AlignVCenter);
    outer->addWidget(surface);
}

StatusBadge::StatusBadge(const QString &text, std::optional<DS::ColorToken> tone, QWidget *parent)
    : QWidget(parent), m_text(text), m_tone(tone), m_fade(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(badgeHeight);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(crossFadeMs);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // Once the fade ends, the old text is dropped, so paintEvent draws only the new text at
        // full opacity.
        m_previousText.clear();
        update();
    });
}

void StatusBadge::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_fade->stop();
    // A change in the middle of a fade restarts it from the text being faded to, dropping the
    // older one. No fade runs with reduce motion, or when the old text was empty.
    m_previousText = DS::reduceMotion() ? QString() : m_text;
    m_text = text;
    if (!m_previousText.isEmpty())
        m_fade->start();
    updateGeometry();
    update();
}

void StatusBadge::setTone(std::optional<DS::ColorToken> tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    update();
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetricsF fm(DS::font(DS::FontToken::caption));
    // The width adds up a 9-pixel left pad, the 6-wide dot, a 5-pixel gap, the translated text and
    // a 9-pixel right pad. For example, text 40 wide gives 69.
    return {int(std::ceil(9 + 6 + 5 + fm.horizontalAdvance(Localization::translate(m_text)) + 9)), badgeHeight};
}

void StatusBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto look = KitRules::statusBadge(m_tone);
    // The secondary tone has no token of its own: its dot and wash use ink2.
    QColor tone = DS::color(m_tone.value_or(DS::ColorToken::ink2), this);
    QColor wash = tone;
    wash.setAlphaF(float(look.washOpacity));
    QPainterPath capsule;
    const QRectF r = rect();
    // A corner radius of half the height rounds both ends into a capsule.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, wash);
    p.setPen(Qt::NoPen);
    p.setBrush(tone);
    // The dot's centre at x = 12 with radius 3 spans x = 9 to 15, just after the left pad.
    p.drawEllipse(QPointF(9 + 3, r.height() / 2), 3, 3);
    const QFont f = DS::font(DS::FontToken::caption);
    p.setFont(f);
    p.setPen(DS::color(look.text, this));
    // The text starts at x = 20, after the pad, the dot and the gap, and stops 9 pixels short of
    // the right edge.
    const QRectF textRect(9 + 6 + 5, 0, r.width() - 9 - 6 - 5 - 9, r.height());
    const auto draw = [&](const QString &text, double opacity) {
        p.setOpacity(opacity);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(f).elidedText(Localization::translate(text), Qt::ElideMiddle, textRect.width()));
    };
    if (m_previousText.isEmpty()) {
        draw(m_text, 1);
        return;
    }
    // The old text is drawn at 1 − t and the new one at t; at t = 0.25, for example, the old text
    // shows at 0.75 and the new at 0.25.
    const double t = m_fade->currentValue().toDouble();
    draw(m_previousText, 1 - t);
    draw(m_text, t);
}
