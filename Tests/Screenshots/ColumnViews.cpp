// Pictures of the resizable columns and panes: the rules header with its dividers over the
// showcase profile's rules, beside a detail pane with its edge.
#include "ShowcaseViews.h"

#include "ui/kit/Notices.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/Surfaces.h"

#include "Showcase.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Creates the showcase core once, on first call, and returns its defaults store, so the header and
// the pane read and write one shared store.
Defaults &pictureDefaults()
{
    static Showcase::ShowcaseCore instance;
    return instance.core->defaults();
}

// Rows laid out at the header's column widths, again whenever the shares change.
class RuleRows : public QWidget {
public:
    // Builds one label per cell up front and only moves them later. Column 2 uses the code font
    // and column 0 the ink3 colour, and long text is cut with an ellipsis.
    RuleRows(ColumnHeader *header, QList<QStringList> rows, QWidget *parent)
        : QWidget(parent), m_header(header), m_rows(std::move(rows))
    {
        for (qsizetype r = 0; r < m_rows.size(); ++r) {
            QList<TokenLabel *> cells;
            for (qsizetype c = 0; c < m_rows[r].size(); ++c) {
                auto *cell = new TokenLabel(m_rows[r][c], c == 2 ? DS::FontToken::code : DS::FontToken::small,
                                            c == 0 ? DS::ColorToken::ink3 : DS::ColorToken::ink, this);
                cell->setElideMode(Qt::ElideRight);
                cells << cell;
            }
            m_cells << cells;
        }
        // Each row is 32 px high, so the four rows here ask for at least 128 px.
        setMinimumHeight(int(m_rows.size()) * 32);
        // Dragging a divider changes the shares without resizing this widget, so the rows are laid
        // out again here as well as on resize.
        connect(header, &ColumnHeader::sharesChanged, this, [this] { place(); });
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        // The header's shares are turned into pixel widths for the current width. A cell sits 12
        // px into its column and is 20 px narrower than it, never below 0: a 100 px column gives a
        // cell at x+12 that is 80 px wide. Row r sits at y = 32·r, and columns past the last width
        // are left where they are.
        const QList<int> widths = ColumnSizing::widths(m_header->shares(), width());
        for (qsizetype r = 0; r < m_cells.size(); ++r) {
            int x = 0;
            for (qsizetype c = 0; c < m_cells[r].size() && c < widths.size(); ++c) {
                m_cells[r][c]->setGeometry(x + 12, int(r) * 32, std::max(0, widths[c] - 20), 32);
                x += widths[c];
            }
        }
    }
    ColumnHeader *m_header;
    QList<QStringList> m_rows;
    QList<QList<TokenLabel *>> m_cells;
};

// Puts the rules card, its rows following the header's dividers, beside a detail card held in a
// resizable pane.
void columns(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    // The right margin is 0 so the pane's edge meets the page's edge.
    row->setContentsMargins(16, 16, 0, 16);
    row->setSpacing(0);

    auto *card = new CardSurface(page);
    auto *table = new QVBoxLayout(card);
    // Card content is inset by the shadow margin plus 12 px so it clears the card's shadow.
    const int m = Surfaces::shadowMargin + 12;
    table->setContentsMargins(m, m, m, m);
    table->setSpacing(4);
    auto *header = new ColumnHeader(pictureDefaults(), ColumnSizing::rulesBrowser,
                                    {u"序号"_s, u"类型"_s, u"匹配目标 / 选项"_s, u"出站策略"_s},
                                    ColumnSizing::fallback(ColumnSizing::rulesBrowser), card);
    table->addWidget(header);
    table->addWidget(new RuleRows(header,
                                  {{u"1"_s, u"DOMAIN-SUFFIX"_s, u"local"_s, u"DIRECT"_s},
                                   {u"2"_s, u"DOMAIN-SUFFIX"_s, u"netflix.com"_s, u"Streaming"_s},
                                   {u"3"_s, u"GEOIP"_s, u"CN"_s, u"DIRECT"_s},
                                   {u"4"_s, u"FINAL"_s, QString(), u"Proxy"_s}},
                                  card));
    table->addStretch(1);
    row->addWidget(card, 1);
    row->addSpacing(16);

    auto *detail = new CardSurface(page);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(m, m, m, m);
    detailLayout->addWidget(new TokenLabel(u"netflix.com"_s, DS::FontToken::heading, DS::ColorToken::ink, detail));
    detailLayout->addWidget(new TokenLabel(u"DOMAIN-SUFFIX · Streaming"_s, DS::FontToken::small, DS::ColorToken::ink2, detail));
    detailLayout->addStretch(1);
    // The pane uses the request-detail sizing and the same defaults store as the header.
    row->addWidget(new ResizablePane(pictureDefaults(), PaneSizing::requestsDetail(), detail, page));
}

} // namespace

// One picture, 1280 by 300.
std::vector<ShowcaseView> columnViews()
{
    return {{u"kit-columns"_s, {1280, 300}, columns}};
}
