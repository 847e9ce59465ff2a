/*
 * Builds the detail pane's content from one Connection. rebuild recreates every widget on each
 * change and passes the content to ListDetailPane, which either keeps the scroll place or starts
 * at the top. group lays out one titled well of label-value rows and records the titles and pairs
 * in parallel lists, which rows() reads back. setConnection decides whether a rebuild is needed
 * and whether the place is kept.
 */
#include "RequestDetail.h"

#include "ui/pages/lists/DetailText.h"
#include "ui/pages/lists/OutboundTag.h"
#include "RequestDestinationIcon.h"
#include "ui/pages/lists/RequestsRules.h"
#include "ui/pages/lists/ListTexts.h"
#include "ui/pages/lists/RequestsTexts.h"

#include "engine/AppNames.h"
#include "engine/ConnectionBytes.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/Notices.h"
#include "ui/kit/TextMeaning.h"
#include "ui/kit/Surfaces.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The line between two rows of a group, at half the stroke's strength.
class RowDivider : public QWidget {
public:
    // A one-pixel line, filled across the divider's full width.
    explicit RowDivider(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor line = DS::color(DS::ColorToken::stroke, this);
        // Halves whatever alpha the token carries; for example, 0.8 becomes 0.4.
        line.setAlphaF(line.alphaF() * 0.5f);
        painter.fillRect(rect(), line);
    }
};

DetailText *valueLabel(const QString &text)
{
    auto *label = new DetailText(text, DS::FontToken::small, DS::ColorToken::ink);
    // Right-aligned text reads against the trailing edge. Top alignment keeps wrapped values level
    // with their label's first line.
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

} // namespace

RequestDetail::RequestDetail(AppNames &names, QWidget *parent)
    : ListDetailPane(Variant::request, RequestsTexts::noSelectionTitle, RequestsTexts::noSelectionDetail, parent), m_names(names)
{
    setObjectName(u"requestDetail"_s);
    emptyState()->setObjectName(u"requestDetailEmpty"_s);
    scrollArea()->setObjectName(u"requestDetailScroll"_s);
}

void RequestDetail::setConnection(const std::optional<Connection> &connection)
{
    // Equal values rebuild nothing. A new value with the same id keeps its scroll place, and a
    // different id or a change to or from none starts at the top.
    if (connection == m_connection)
        return;
    const bool sameRequest = connection && m_connection && connection->id == m_connection->id;
    m_connection = connection;
    rebuild(sameRequest);
}

QList<std::pair<QString, QString>> RequestDetail::rows(const QString &group) const
{
    const qsizetype at = m_groupTitles.indexOf(group);
    // Titles and row lists are appended together in group, so an index into one is valid in the
    // other. With a repeated title, the first group wins.
    return at < 0 ? QList<std::pair<QString, QString>>() : m_groupRows.at(at);
}

QWidget *RequestDetail::group(const QString &title, const QList<Row> &rows)
{
    // The title is recorded first and its pairs last. Both happen in each call, which keeps the
    // two lists the same length.
    m_groupTitles.append(title);
    QList<std::pair<QString, QString>> shown;

    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new TokenLabel(TextMeaning::translateIn(ListTexts::detailContext, title), DS::FontToken::caption, DS::ColorToken::ink3));

    auto *well = new FillSurface(DS::ColorToken::well, FillSurface::Shape::rounded, 11);
    auto *list = new QVBoxLayout(well);
    list->setContentsMargins(12, 0, 12, 0);
    list->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        // Records the row's plain text rather than the widget's, which is the tag's shown text for
        // the outbound.
        shown.append({ row.label, row.text });
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(12);
        auto *label = new TokenLabel(TextMeaning::translateIn(ListTexts::detailContext, row.label), DS::FontToken::small, DS::ColorToken::ink2);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        line->addWidget(label, 0, Qt::AlignTop);
        // A wrapping text takes all the width beside the label and aligns to its trailing edge:
        // left to its own size hint it would wrap at half the room (and at a hyphen, as in
        // "DOMAIN-SUFFIX").
        const bool text = qobject_cast<DetailText *>(row.value) != nullptr;
        // Other widgets, such as the outbound tag, keep their own width and are pushed to the
        // trailing edge by the stretch.
        if (!text)
            line->addStretch(1);
        line->addWidget(row.value, text ? 1 : 0, Qt::AlignTop);
        list->addLayout(line);
        // Dividers go only between rows, so three rows get two dividers and a single row gets
        // none.
        if (i + 1 < rows.size())
            list->addWidget(new RowDivider);
    }
    column->addWidget(well);
    m_groupRows.append(shown);
    return box;
}

void RequestDetail::rebuild(bool samePlace)
{
    // The test records are cleared first so that they describe only what the next build shows,
    // including the empty state.
    m_groupTitles.clear();
    m_groupRows.clear();
    m_processHelp.clear();
    if (!m_connection) {
        showEmpty();
        return;
    }
    const Connection &c = *m_connection;

    const auto [content, column] = makeContent();
    content->setObjectName(u"requestDetailContent"_s);

    // The destination: the tile, the target (two lines at most) and the network as reported.
    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new RequestDestinationTile(c.outbound), 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *target = new DetailText(c.target, DS::FontToken::heading, DS::ColorToken::ink);
    target->setObjectName(u"requestDetailTarget"_s);
    target->setMaximumLines(2);
    titles->addWidget(target);
    titles->addWidget(new TokenLabel(c.network, DS::FontToken::caption, DS::ColorToken::ink2));
    head->addLayout(titles, 1);
    column->addLayout(head);

    // text builds a row without a label, and labelled fills in the label afterwards. The label
    // stays untranslated here because group translates it.
    const auto text = [](const QString &value) { return Row { QString(), valueLabel(value), value }; };
    const auto labelled = [](const QString &label, Row row) {
        row.label = label;
        return row;
    };

    // Each name of the chain bounded: a node's name may be megabytes long, and the pane would wrap
    // thousands of its characters.
    const QString chain = BoundedElide::words(RequestsRules::policyChain(c), BoundedElide::nameLimit);
    column->addWidget(group(RequestsTexts::routeGroup,
        { labelled(RequestsTexts::rule, text(c.rule)), labelled(RequestsTexts::policyChain, text(chain)),
            Row { RequestsTexts::outbound, new OutboundTag(c.outbound), OutboundTag::shownText(c.outbound) } }));

    const auto counts = byteCounts(c);
    // The traffic group appears only when byteCounts returns at least one pair, and each pair
    // becomes a row.
    if (!counts.isEmpty()) {
        QList<Row> traffic;
        for (const auto &[label, value] : counts) {
            traffic.append({ label, valueLabel(value), value });
        }
        column->addWidget(group(RequestsTexts::trafficGroup, traffic));
    }

    const QString process = c.process ? m_names.display(c.process) : RequestsTexts::absent;
    // The display name is translated already where it is the unrecognised one.
    auto *processLabel = valueLabel(process);
    // Holds the raw process value, which is empty when there is none. The tooltip clips it in the
    // middle to DetailText's shown limit.
    m_processHelp = c.process.value_or(QString());
    processLabel->setToolTip(BoundedElide::clip(m_processHelp, Qt::ElideMiddle, DetailText::shownLimit));
    const QString sourceText = c.src.value_or(RequestsTexts::absent);
    column->addWidget(group(RequestsTexts::requestGroup,
        { labelled(RequestsTexts::time, text(c.time)), Row { RequestsTexts::process, processLabel, process },
            labelled(RequestsTexts::source, text(sourceText)), labelled(RequestsTexts::target, text(c.target)) }));
    // The stretch keeps the groups at the top when the pane is taller than its content.
    column->addStretch(1);
    showContent(content, samePlace);
}
