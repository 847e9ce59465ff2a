/*
 * Builds two pieces of the traffic statistics card: a legend row showing one direction's rate from
 * the newest sample, and a three-column table model of per-policy totals. SampleRateLabel
 * remembers the time of the last sample it took, so a refresh that hands it the same newest sample
 * leaves the rate alone; restart clears that memory. TrafficTotalsModel compares each new list
 * with the one it holds, then either resets or signals a narrow dataChanged. It reads its text
 * colour through a callback each time a cell is drawn.
 */
#include "TrafficStatsParts.h"

#include "ActivityTexts.h"

#include "ui/kit/FilledText.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Symbols.h"

#include "api/NodeReference.h"
#include "engine/FormatBytes.h"

#include "Platform/Localization.h"

#include <QBrush>
#include <QHBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

SampleRateLabel::SampleRateLabel(const QString &title, const QString &icon, bool upload, QWidget *parent)
    : QWidget(parent)
    , m_upload(upload)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *symbol = new SymbolView(icon, this);
    symbol->setGlyphSize(13);
    symbol->setTone(DS::ColorToken::ink);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addSpacing(2);
    row->addWidget(new TokenLabel(Localization::translate(title), DS::FontToken::small, DS::ColorToken::ink, this), 0,
        Qt::AlignVCenter);
    m_rateLabel = new TokenLabel(rateText(), DS::FontToken::small, DS::ColorToken::ink, this);
    // The fixed, right-aligned width keeps the title and symbol still while the digits change
    // length.
    m_rateLabel->setFixedWidth(rateWidth);
    m_rateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_rateLabel, 0, Qt::AlignVCenter);
}

QString SampleRateLabel::rateText() const
{
    // Built from the DisplayedRate's formatted number and unit, so a default-constructed rate
    // gives the zero text shown before any sample.
    return Localization::translate(m_rate.formatted.number + u' ' + m_rate.formatted.unit + u"/s"_s);
}

void SampleRateLabel::setSample(const std::optional<TrafficRatePoint> &sample)
{
    // The sample's time is the only thing compared. An absent sample maps to nullopt, so two
    // absent samples in a row also count as the same.
    const std::optional<QDateTime> time = sample ? std::optional(sample->time) : std::nullopt;
    // The first call after construction or restart always passes, because m_started is false then.
    if (m_started && time == m_time)
        return;
    m_started = true;
    m_time = time;
    if (!sample)
        m_rate = DisplayedRate();
    else
        m_rate.update(m_upload ? sample->up : sample->down);
    m_rateLabel->setText(rateText());
}

void SampleRateLabel::restart()
{
    m_started = false;
    m_time.reset();
    m_rate = DisplayedRate();
    m_rateLabel->setText(rateText());
}

TrafficTotalsModel::TrafficTotalsModel(QObject *parent) : QAbstractTableModel(parent) { }

QString TrafficTotalsModel::label(const TrafficStatsRules::TotalRow &row)
{
    // A row without a name is the overall row.
    return row.name ? subscriptionNodeLabel(*row.name) : ActivityTexts::allTraffic;
}

void TrafficTotalsModel::setRows(const QList<TrafficStatsRules::TotalRow> &rows)
{
    if (rows == m_rows)
        return;
    // Names are compared position by position. For example, old [all, A, B] against new [all, B]
    // differs in size and resets; against [all, A, B] with only A's bytes changed it keeps the
    // names.
    const bool sameNames = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), [](const auto &a, const auto &b) { return a.name == b.name; });
    if (!sameNames) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // Only the byte columns of rows whose counts moved.
    int first = -1;
    int last = -1;
    // In the A example the loop finds first = last = 1, so only row 1's two byte cells are
    // re-read.
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i) != m_rows.at(i)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    m_rows = rows;
    if (first >= 0)
        Q_EMIT dataChanged(index(first, uploadColumn), index(last, downloadColumn), {Qt::DisplayRole, Qt::ToolTipRole});
}

int TrafficTotalsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TrafficTotalsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant TrafficTotalsModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes from another model or out of range before m_rows.at is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TrafficStatsRules::TotalRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case policyColumn:
            // A policy's name is shown as written; only the interface's own words are translated.
            return row.name ? FilledText::policyLabel(*row.name) : Localization::translate(label(row));
        case uploadColumn:
            return Localization::translate(formatBytes(double(row.up)));
        case downloadColumn:
            return Localization::translate(formatBytes(double(row.down)));
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == policyColumn)
            return label(row);
        break;
    case Qt::FontRole:
        return DS::font(DS::FontToken::label);
    case Qt::ForegroundRole:
        // Without an ink callback the view's own default colour is used.
        if (m_ink)
            return QBrush(m_ink());
        break;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        break;
    }
    return {};
}

QVariant TrafficTotalsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // This bounds check guards the titles array below, which holds one entry per column.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount_)
        return {};
    if (role == Qt::DisplayRole) {
        static const QString titles[] = {ActivityTexts::policy, ActivityTexts::upload, ActivityTexts::download};
        return Localization::translateKey(titles[section]);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == Qt::FontRole)
        return DS::font(DS::FontToken::caption);
    if (role == Qt::ForegroundRole && m_ink)
        return QBrush(m_ink());
    return {};
}
