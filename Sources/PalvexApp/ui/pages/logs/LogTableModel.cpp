/*
 * Shows the lines of a source list that pass the filter as table rows. Each row stores a position
 * and the line's id, where the position is the source index plus the trimmed count at the time it
 * was stored. sourceIndex() subtracts the current m_trimmed, so front trims shift no stored rows.
 * For example, after a rebuild a line at index 5 has position 5; after 3 lines are trimmed, rows
 * with positions below 3 are removed and position 5 reads source index 2. line() checks the id
 * against the source and returns null on a mismatch.
 */
#include "LogTableModel.h"

#include "LogSeverity.h"
#include "LogsTexts.h"

#include "Platform/Localization.h"

#include "ui/kit/BoundedElide.h"

#include <algorithm>

LogTableModel::LogTableModel(const QList<LogLine> &source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source)
{
    rebuild();
}

int LogTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LogTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

QVariant LogTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Null for a row outside the model or one whose source line no longer matches its id.
    const LogLine *shown = line(index.row());
    if (!shown)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case timeColumn: return shown->time;
        case levelColumn: return shown->level;
        default: return cellText(*shown);
        }
    // A few thousand characters are all a tooltip shows; it lays out the whole text it gets.
    case Qt::ToolTipRole: return BoundedElide::clip(boundedRuns(shown->message), Qt::ElideRight, tooltipLimit);
    // Computed from the level on every call, not stored.
    case severityRole: return int(LogSeverities::fromLevel(shown->level));
    case lineIdRole: return shown->id;
    default: return {};
    }
}

QString LogTableModel::boundedRuns(const QString &message)
{
    // A connection line ("target -> policy [rule] via node") names a policy and a node: each is cut
    // as every name is, so the line shows its node's ends and what follows.
    const bool connection = message.contains(u" -> ") && message.contains(u"] via ");
    // Connection lines use the tighter name limit for their runs; all other lines use
    // cellWordLimit.
    return BoundedElide::words(message, connection ? BoundedElide::nameLimit : cellWordLimit);
}

QString LogTableModel::cellText(const LogLine &line) const
{
    const auto shown = [&line] {
        return LogsRules::cellMessage(BoundedElide::clip(boundedRuns(line.message), Qt::ElideRight, cellLimit));
    };
    // Messages within cellLimit are rebuilt on each call; only longer ones are cached.
    if (line.message.size() <= cellLimit)
        return shown();
    if (const auto found = m_longCells.constFind(line.id); found != m_longCells.cend())
        return *found;
    constexpr qsizetype keptCells = 256;
    // The cache is emptied entirely once it holds 256 entries, rather than evicting single
    // entries.
    if (m_longCells.size() >= keptCells)
        m_longCells.clear();
    // insert() returns an iterator to the stored text, which is dereferenced to return it.
    return *m_longCells.insert(line.id, shown());
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case timeColumn: return Localization::translate(LogsTexts::timeColumn);
    case levelColumn: return Localization::translate(LogsTexts::levelColumn);
    case messageColumn: return Localization::translate(LogsTexts::messageColumn);
    default: return {};
    }
}

void LogTableModel::setFilter(const LogsRules::Filter &filter)
{
    // An equal filter causes no reset, so the selection and scroll position stay.
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
}

void LogTableModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    m_longCells.clear();
    // With m_trimmed at zero, positions equal source indices again.
    m_trimmed = 0;
    for (qsizetype i = 0; i < m_source.size(); ++i)
        if (LogsRules::passes(m_source.at(i), m_filter))
            m_rows.append({ i, m_source.at(i).id });
    endResetModel();
}

void LogTableModel::apply(const LogsDelta &delta)
{
    // A replaced source cannot be followed incrementally, so everything is rebuilt.
    if (delta.replaced) {
        rebuild();
        return;
    }
    if (delta.trimmed > 0) {
        m_trimmed += delta.trimmed;
        // Rows are in source order, so the trimmed lines' rows are the first ones.
        const auto kept = std::find_if(m_rows.cbegin(), m_rows.cend(),
            [this](const Row &row) { return row.position >= m_trimmed; });
        // With m_trimmed at 3 and row positions 1, 4, 6, the first row at or above 3 is at offset
        // 1, so one row is removed.
        const int gone = int(kept - m_rows.cbegin());
        if (gone > 0) {
            beginRemoveRows({}, 0, gone - 1);
            m_rows.remove(0, gone);
            endRemoveRows();
        }
    }
    if (delta.appended > 0) {
        // Appended lines sit at the end of the source; the max guards against a count larger than
        // the source.
        const qsizetype first = std::max<qsizetype>(0, m_source.size() - delta.appended);
        QList<Row> added;
        for (qsizetype i = first; i < m_source.size(); ++i)
            if (LogsRules::passes(m_source.at(i), m_filter))
                added.append({ i + m_trimmed, m_source.at(i).id });
        if (!added.isEmpty()) {
            beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + added.size() - 1));
            m_rows.append(added);
            endInsertRows();
        }
    }
}

const LogLine *LogTableModel::line(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    const qsizetype at = sourceIndex(m_rows.at(row));
    if (at < 0 || at >= m_source.size() || m_source.at(at).id != m_rows.at(row).id)
        return nullptr; // the source moved on without telling: show nothing rather than another line
    return &m_source.at(at);
}

std::optional<qint64> LogTableModel::lineId(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows.at(row).id;
}

std::optional<int> LogTableModel::rowOf(qint64 id) const
{
    // A linear scan that returns the first row with the id.
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows.at(row).id == id)
            return row;
    return std::nullopt;
}

QList<LogLine> LogTableModel::lines() const
{
    QList<LogLine> result;
    result.reserve(m_rows.size());
    // Rows whose line no longer resolves are skipped, so the result may be shorter than
    // rowCount().
    for (int row = 0; row < m_rows.size(); ++row)
        if (const LogLine *shown = line(row))
            result.append(*shown);
    return result;
}

QList<LogLine> LogTableModel::lines(const QList<int> &rows) const
{
    QList<LogLine> result;
    for (const int row : rows)
        if (const LogLine *shown = line(row))
            result.append(*shown);
    return result;
}
