/*
 * Builds the rules card: a painted title bar holding the resizable ColumnHeader, a QTableView over
 * RuleTableModel drawn by RuleRowDelegate, a loading row, and an EmptyState for no rules or no
 * match. The page calls present with rows and a Situation. present switches which part shows and
 * rebuilds the empty state when the situation changes. The widget's maximum height follows
 * sizeHint (header plus rows or one state row), so the card grows with its rows. layoutColumns
 * keeps the view's column widths in step with the header's shares, the scroll bar and the widget's
 * width. setActions supplies the callbacks the empty state's buttons run.
 */
#include "RuleTable.h"

#include "RulePageRules.h"
#include "RuleRowDelegate.h"
#include "RuleTableModel.h"
#include "RulesTexts.h"

#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/ResizableColumns.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Taken from the delegate so the titles and the painted cells share one padding and gap.
constexpr int sidePadding = RuleRowDelegate::sidePadding;
constexpr int gap = RuleRowDelegate::columnGap;

// The titles' bar: surface fill with the card's 16-point top corners and square bottom corners.
class TitleBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const qreal radius = 16;
        QPainterPath path;
        // The path starts one past the bottom so the fill reaches the inclusive bottom pixel row.
        // Each arcTo sweeps 90 degrees clockwise to round only the two top corners.
        path.moveTo(r.left(), r.bottom() + 1);
        path.lineTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
        path.lineTo(r.right() + 1 - radius, r.top());
        path.arcTo(QRectF(r.right() + 1 - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
        path.lineTo(r.right() + 1, r.bottom() + 1);
        path.closeSubpath();
        p.fillPath(path, DS::color(DS::ColorToken::surface, this));
    }
};

} // namespace

RuleTable::RuleTable(Defaults &defaults, QWidget *parent) : QWidget(parent), m_model(new RuleTableModel(this))
{
    setObjectName(QStringLiteral("ruleTable"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_titleBar = new TitleBar(this);
    m_titleBar->setFixedHeight(headerHeight);
    auto *titleRow = new QHBoxLayout(m_titleBar);
    titleRow->setContentsMargins(0, 0, 0, 0);
    m_header = new ColumnHeader(defaults, ColumnSizing::rulesBrowser,
        { RulesTexts::columnIndex, RulesTexts::columnType, RulesTexts::columnTarget, RulesTexts::columnPolicy },
        RulePageRules::defaultShares, m_titleBar);
    // The same padding and gap the delegate trims from its cells, so each title sits over its
    // column's content.
    m_header->setSpacing({ sidePadding, sidePadding, gap });
    m_header->setTitleFont(DS::FontToken::caption);
    m_header->setFixedHeight(headerHeight);
    titleRow->addWidget(m_header);
    m_column->addWidget(m_titleBar);

    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("ruleRows"));
    m_view->setModel(m_model);
    // Parented to the view, so the delegate lives as long as the view does.
    m_view->setItemDelegate(new RuleRowDelegate(m_view));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setShowGrid(false);
    // Rows are display only: no selection, focus or editing.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setWordWrap(false);
    m_view->horizontalHeader()->hide();
    m_view->verticalHeader()->hide();
    // A fixed 52-point row height matches the delegate's sizeHint and the arithmetic in sizeHint
    // below.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setMinimumSectionSize(RuleRowDelegate::rowHeight);
    m_view->verticalHeader()->setDefaultSectionSize(RuleRowDelegate::rowHeight);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A zero minimum lets layoutColumns set any width, however narrow.
    m_view->horizontalHeader()->setMinimumSectionSize(0);
    // With no fill of their own, the view and viewport show the card's background beneath the
    // rows.
    m_view->setAutoFillBackground(false);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    // Viewport resizes and the scroll bar's show and hide both trigger layoutColumns through
    // eventFilter.
    m_view->viewport()->installEventFilter(this);
    m_view->verticalScrollBar()->installEventFilter(this);
    m_column->addWidget(m_view, 1);

    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("rulesLoading"));
    m_loading->setFixedHeight(stateHeight);
    auto *loadingRow = new QHBoxLayout(m_loading);
    loadingRow->addStretch(1);
    loadingRow->addWidget(new SmallSpinner(m_loading));
    loadingRow->addWidget(new TokenLabel(Localization::translate(RulesTexts::loading), DS::FontToken::small,
        DS::ColorToken::ink2, m_loading));
    loadingRow->addStretch(1);
    m_column->addWidget(m_loading);

    connect(m_header, &ColumnHeader::sharesChanged, this, &RuleTable::layoutColumns);
    // Inserting or removing rows changes the height sizeHint gives, so the cap and the geometry
    // are refreshed.
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(m_model, signal, this, [this] {
            setMaximumHeight(sizeHint().height());
            updateGeometry();
        });
    // A reset (a search that changes much) keeps the columns' widths.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        layoutColumns();
        setMaximumHeight(sizeHint().height());
        updateGeometry();
    });
    // The table starts with no rows and the loading row until the page's first call to present.
    present({}, Situation::loading);
}

void RuleTable::setActions(std::function<void()> addRule, std::function<void()> clearSearch)
{
    m_addRule = std::move(addRule);
    m_clearSearch = std::move(clearSearch);
}

void RuleTable::present(const QList<RuleRow> &rows, Situation situation)
{
    m_model->setRows(rows);
    m_view->setVisible(situation == Situation::rows);
    m_loading->setVisible(situation == Situation::loading);
    // The empty state is rebuilt when the situation changes. It is also rebuilt when noRules or
    // noMatch repeats without its widget. Repeating noMatch with the widget present leaves it
    // alone.
    if (situation != m_situation || (!m_empty && (situation == Situation::noRules || situation == Situation::noMatch))) {
        if (m_empty) {
            // Its own button may be what changed the situation: it goes once that click is over.
            m_empty->hide();
            m_empty->deleteLater();
            m_empty = nullptr;
        }
        const QString icon = QStringLiteral("line.3.horizontal.decrease.circle");
        if (situation == Situation::noRules) {
            // The callbacks are checked first because setActions may not have run, and calling an
            // empty std::function throws.
            m_empty = new EmptyState(icon, RulesTexts::emptyTitle, RulesTexts::emptyDetail,
                EmptyState::Action { RulesTexts::emptyAction, [this] {
                    if (m_addRule)
                        m_addRule();
                } },
                std::nullopt, this);
        } else if (situation == Situation::noMatch) {
            m_empty = new EmptyState(icon, RulesTexts::noMatchTitle, RulesTexts::noMatchDetail,
                EmptyState::Action { RulesTexts::clearSearch, [this] {
                    if (m_clearSearch)
                        m_clearSearch();
                } },
                std::nullopt, this);
        }
        // The rows, loading and titlesOnly situations get no empty state.
        if (m_empty) {
            m_empty->setObjectName(QStringLiteral("rulesEmptyState"));
            m_empty->setFixedHeight(stateHeight);
            m_column->addWidget(m_empty);
            m_empty->show();
        }
    }
    m_situation = situation;
    // Updated after m_situation is stored, because sizeHint reads it.
    setMaximumHeight(sizeHint().height());
    updateGeometry();
}

void RuleTable::setHitRule(const std::optional<QString> &rule)
{
    m_model->setHitRule(rule);
}

QList<int> RuleTable::contentWidths() const
{
    return m_header->columnWidths();
}

QSize RuleTable::sizeHint() const
{
    // Example: ten rows give headerHeight plus 520. Loading, noRules and noMatch add one
    // stateHeight, and titlesOnly shows the header alone. The width of 600 is only a nominal hint.
    int height = headerHeight;
    if (m_situation == Situation::rows)
        height += m_model->rowCount() * RuleRowDelegate::rowHeight;
    else if (m_situation != Situation::titlesOnly)
        height += stateHeight;
    return { 600, height };
}

QSize RuleTable::minimumSizeHint() const
{
    // The rows scroll: a few of them are enough when the page is short.
    const int rows = m_situation == Situation::rows ? std::min(m_model->rowCount(), 2) : 0;
    const int state = m_situation == Situation::loading || m_situation == Situation::noRules
            || m_situation == Situation::noMatch
        ? stateHeight
        : 0;
    return { 0, headerHeight + rows * RuleRowDelegate::rowHeight + state };
}

void RuleTable::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    layoutColumns();
}

bool RuleTable::eventFilter(QObject *watched, QEvent *e)
{
    // The scroll bar comes and goes with the rows: the titles keep to the width the rows have.
    if ((watched == m_view->verticalScrollBar() && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
        || (watched == m_view->viewport() && e->type() == QEvent::Resize))
        layoutColumns();
    return QWidget::eventFilter(watched, e);
}

void RuleTable::layoutColumns()
{
    const QScrollBar *bar = m_view->verticalScrollBar();
    // The bar's width counts only while both the view and its bar are visible.
    const int barWidth = m_view->isVisible() && bar->isVisible() ? bar->width() : 0;
    if (barWidth != m_barWidth) {
        // The new width is stored first so that when setSpacing's relayout comes back here, it
        // finds it equal and sets the widths.
        m_barWidth = barWidth;
        m_header->setSpacing({ sidePadding, sidePadding + barWidth, gap }); // lays the columns out again
        return;
    }
    // The header's shares split the widget's width less the scroll bar and a fixed 68, clamped at
    // zero.
    const QList<int> widths = ColumnSizing::widths(m_header->shares(), std::max(0, width() - barWidth - 68));
    for (int column = 0; column < widths.size(); ++column) {
        // Each cell holds its column with the padding or half gap on either side (the delegate
        // takes them off again), so the rows line up with the titles.
        const int outer = column == 0 || column == widths.size() - 1 ? sidePadding + gap / 2 : gap;
        m_view->setColumnWidth(column, widths.at(column) + outer);
    }
}
