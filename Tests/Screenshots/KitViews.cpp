// Pictures of the design kit: surfaces, buttons in every state, type and symbols.
#include "ShowcaseViews.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"

#include "engine/Pane.h"
#include "shell/ShellTexts.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// A label in the given font token and colour token. The colour is resolved against the parent, so
// it follows the parent's scheme. By default it is a small caption in the third ink.
QLabel *caption(const QString &text, QWidget *parent, DS::FontToken font = DS::FontToken::caption,
                DS::ColorToken tone = DS::ColorToken::ink3)
{
    auto *label = new QLabel(text, parent);
    label->setFont(DS::font(font));
    QPalette p = label->palette();
    // WindowText is the role a QLabel draws its text with.
    p.setColor(QPalette::WindowText, DS::color(tone, parent));
    label->setPalette(p);
    return label;
}

// A card with a heading and a wrapped body. highlighted switches the card's highlighted look.
QWidget *inCard(QWidget *page, bool highlighted, const QString &title, const QString &body)
{
    auto *card = new CardSurface(page);
    card->setHighlighted(highlighted);
    auto *layout = new QVBoxLayout(card);
    // Each side adds Surfaces::shadowMargin to the visible padding, so text stays 16 points from
    // the left and right edges and 14 from the top and bottom.
    layout->setContentsMargins(Surfaces::shadowMargin + 16, Surfaces::shadowMargin + 14, Surfaces::shadowMargin + 16,
                               Surfaces::shadowMargin + 14);
    layout->addWidget(caption(title, card, DS::FontToken::heading, DS::ColorToken::ink));
    auto *text = caption(body, card, DS::FontToken::small, DS::ColorToken::ink2);
    text->setWordWrap(true);
    layout->addWidget(text);
    return card;
}

// Grid layout: row 0 holds the plain and highlighted cards, rows 1 and 2 hold the four alerts two
// per row, row 3 holds the fill swatches, and row 4 stretches.
void surfaces(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setSpacing(12);
    const QString hint = Localization::translate(ShellTexts::noticeFallbackHint);
    grid->addWidget(inCard(page, false, QStringLiteral("CardSurface"), hint), 0, 0);
    grid->addWidget(inCard(page, true, QStringLiteral("CardSurface · highlighted"), hint), 0, 1);
    int column = 0;
    for (const auto tone : {DS::ColorToken::ok, DS::ColorToken::warn, DS::ColorToken::fail, DS::ColorToken::info}) {
        auto *alert = new AlertSurface(tone, page);
        alert->setMinimumHeight(64);
        auto *l = new QVBoxLayout(alert);
        l->setContentsMargins(18, 10, 12, 10);
        l->addWidget(caption(QStringLiteral("AlertSurface · ") + DS::tokenName(tone), alert, DS::FontToken::smallStrong, tone));
        l->addWidget(caption(Localization::translate(ShellTexts::troubleshootingHeading), alert, DS::FontToken::small,
                             DS::ColorToken::ink2));
        // Two alerts per row. With column 0..3 this places ok at (1,0), warn at (1,1), fail at
        // (2,0) and info at (2,1).
        grid->addWidget(alert, 1 + column / 2, column % 2);
        ++column;
    }
    auto *fills = new QWidget(page);
    auto *row = new QHBoxLayout(fills);
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(16);
    struct Fill {
        DS::ColorToken token;
        FillSurface::Shape shape;
        QSize size;
    };
    // Five swatches. Each pairs a colour token with a shape and size; the capsule is shorter, at
    // 28.
    for (const Fill &f : {Fill{DS::ColorToken::well, FillSurface::Shape::rounded, {90, 44}},
                          Fill{DS::ColorToken::wellStrong, FillSurface::Shape::rounded, {90, 44}},
                          Fill{DS::ColorToken::accentFill, FillSurface::Shape::capsule, {90, 28}},
                          Fill{DS::ColorToken::accentWash, FillSurface::Shape::rectangle, {90, 44}},
                          Fill{DS::ColorToken::well, FillSurface::Shape::circle, {44, 44}}}) {
        // A layout made without a parent; row->addLayout below takes it over.
        auto *cell = new QVBoxLayout;
        auto *surface = new FillSurface(f.token, f.shape, 10, fills);
        surface->setFixedSize(f.size);
        cell->addWidget(surface, 0, Qt::AlignHCenter);
        cell->addWidget(caption(DS::tokenName(f.token), fills), 0, Qt::AlignHCenter);
        row->addLayout(cell);
    }
    row->addStretch(1);
    // Spans both columns under the alerts.
    grid->addWidget(fills, 3, 0, 1, 2);
    // Stretches the empty row below, so the content stays at the top.
    grid->setRowStretch(4, 1);
}

// One column per state, headed in row 0. Column 0 names each row, and there are four rows for the
// two kinds at normal and large size.
void buttons(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    const QStringList states{QStringLiteral("rest"), QStringLiteral("hover"), QStringLiteral("pressed"),
                             QStringLiteral("disabled")};
    for (int c = 0; c < states.size(); ++c)
        grid->addWidget(caption(states[c], page), 0, c + 1, Qt::AlignHCenter);
    int row = 1;
    for (const auto kind : {CapsuleButton::Kind::primary, CapsuleButton::Kind::secondary}) {
        for (const bool large : {false, true}) {
            // Gives names such as "primary" or "secondary · large".
            const QString name = QStringLiteral("%1%2").arg(kind == CapsuleButton::Kind::primary ? QStringLiteral("primary")
                                                                                                   : QStringLiteral("secondary"),
                                                            large ? QStringLiteral(" · large") : QString());
            grid->addWidget(caption(name, page), row, 0);
            for (int c = 0; c < states.size(); ++c) {
                // The label alternates by column: rest and pressed read acknowledge, hover and
                // disabled read showLogs.
                auto *b = new CapsuleButton(Localization::translate(c % 2 ? ShellTexts::showLogs : ShellTexts::acknowledge),
                                            kind, page);
                b->setLarge(large);
                if (c == 1)
                    b->setHovering(true);
                // The comma operator keeps both steps under the if. The button is set down and its
                // pressed signal is emitted, so the button reacts as if pressed.
                if (c == 2)
                    b->setDown(true), Q_EMIT b->pressed();
                if (c == 3)
                    b->setEnabled(false);
                grid->addWidget(b, row, c + 1, Qt::AlignHCenter);
            }
            ++row;
        }
    }
    grid->addWidget(caption(QStringLiteral("fill + symbol"), page), row, 0);
    auto *filled = new CapsuleButton(Localization::translate(ShellTexts::copyDetail), CapsuleButton::Kind::primary, page);
    filled->setFill(true);
    filled->setSymbol(QStringLiteral("doc.on.doc"));
    // The two filled buttons each span two state columns, 1–2 and 3–4.
    grid->addWidget(filled, row, 1, 1, 2);
    auto *filled2 = new CapsuleButton(Localization::translate(ShellTexts::showLogs), CapsuleButton::Kind::secondary, page);
    filled2->setFill(true);
    filled2->setSymbol(QStringLiteral("doc.text"));
    grid->addWidget(filled2, row, 3, 1, 2);
    ++row;
    grid->addWidget(caption(QStringLiteral("round"), page), row, 0);
    // One cell per state, each holding a plain gearshape button and a prominent power button.
    for (int c = 0; c < states.size(); ++c) {
        auto *cell = new QWidget(page);
        auto *l = new QHBoxLayout(cell);
        l->setContentsMargins(0, 0, 0, 0);
        for (const bool prominent : {false, true}) {
            auto *b = new RoundIconButton(prominent ? QStringLiteral("power") : QStringLiteral("gearshape"), prominent, cell);
            if (c == 1)
                b->setHovering(true);
            if (c == 2)
                b->setDown(true), Q_EMIT b->pressed();
            if (c == 3)
                b->setEnabled(false);
            l->addWidget(b);
        }
        grid->addWidget(cell, row, c + 1, Qt::AlignHCenter);
    }
    // Stretches the row after the last, so the rows stay packed at the top.
    grid->setRowStretch(row + 1, 1);
}

// Every font token renders the same sample: three pane titles and the digits, so the glyph widths
// can be compared.
void type(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(6);
    const QString sample = Localization::translate(Panes::title(Pane::activity)) + QStringLiteral(" · ")
        + Localization::translate(Panes::title(Pane::policy)) + QStringLiteral(" · ")
        + Localization::translate(Panes::title(Pane::dns)) + QStringLiteral("  0123456789 ms");
    // The names are written labels. The sizes in them are text, not read from the fonts.
    const struct {
        DS::FontToken token;
        const char *name;
    } fonts[] = {{DS::FontToken::title, "title 22"}, {DS::FontToken::sheetTitle, "sheetTitle 18"},
                 {DS::FontToken::display, "display 20"}, {DS::FontToken::heading, "heading 15"},
                 {DS::FontToken::navigation, "navigation 14"}, {DS::FontToken::navigationSelected, "navigationSelected 14"},
                 {DS::FontToken::label, "label 14"}, {DS::FontToken::labelStrong, "labelStrong 14"},
                 {DS::FontToken::small, "small 13"}, {DS::FontToken::smallStrong, "smallStrong 13"},
                 {DS::FontToken::caption, "caption 12"}, {DS::FontToken::code, "code 12"},
                 {DS::FontToken::codeStrong, "codeStrong 12"}};
    for (const auto &f : fonts) {
        auto *row = new QHBoxLayout;
        auto *name = caption(QString::fromLatin1(f.name), page);
        // A fixed width lines every sample up at the same x.
        name->setFixedWidth(170);
        row->addWidget(name);
        row->addWidget(caption(sample, page, f.token, DS::ColorToken::ink), 1);
        layout->addLayout(row);
    }
    auto *inks = new QHBoxLayout;
    // Each colour token is drawn as its own name in that colour.
    for (const auto tone : {DS::ColorToken::ink, DS::ColorToken::ink2, DS::ColorToken::ink3, DS::ColorToken::accent,
                            DS::ColorToken::ok, DS::ColorToken::warn, DS::ColorToken::fail, DS::ColorToken::info}) {
        inks->addWidget(caption(DS::tokenName(tone), page, DS::FontToken::labelStrong, tone));
    }
    inks->addStretch(1);
    layout->addSpacing(8);
    layout->addLayout(inks);
    layout->addStretch(1);
}

// One cell per entry of Symbols::table, laid out in three columns by i / 3 and i % 3. For example,
// the seventh entry (i = 6) lands at row 2, column 0.
void symbols(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    int i = 0;
    constexpr int columns = 3;
    for (const Symbols::Entry &e : Symbols::table()) {
        auto *cell = new QWidget(page);
        auto *l = new QHBoxLayout(cell);
        l->setContentsMargins(0, 0, 0, 0);
        auto *glyph = new SymbolView(QString::fromLatin1(e.symbol), cell);
        glyph->setGlyphSize(20);
        glyph->setTone(DS::ColorToken::accent);
        l->addWidget(glyph);
        l->addWidget(caption(QString::fromLatin1(e.symbol), cell, DS::FontToken::small, DS::ColorToken::ink), 1);
        grid->addWidget(cell, i / columns, i % columns);
        ++i;
    }
    // Stretches the row after the last filled one, so the cells stay at the top.
    grid->setRowStretch(i / columns + 1, 1);
}

} // namespace

// Name, page size and builder for each kit picture.
std::vector<ShowcaseView> kitViews()
{
    return {
        {QStringLiteral("kit-surfaces"), {760, 420}, surfaces},
        {QStringLiteral("kit-buttons"), {820, 420}, buttons},
        {QStringLiteral("kit-type"), {900, 560}, type},
        {QStringLiteral("kit-symbols"), {900, 0}, symbols},
    };
}
