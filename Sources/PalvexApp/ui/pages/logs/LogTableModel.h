// The shown lines of the log as table rows (time, level, message): the lines of a source list
// that pass the page's filter, in the source's order. The model keeps only where each shown line
// sits in the source and its id, and follows the source's change events: lines trimmed at the
// front become row removals, appended lines that pass become row inserts; a new filter or a
// replaced source rebuilds the rows. A line may be megabytes long: the message cell and its tooltip
// hold a bounded start of it, each long run cut in its middle (copy and export take the lines
// themselves).
#pragma once

#include "LogsRules.h"

#include "engine/LogLine.h"
#include "engine/LogsDelta.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <optional>

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { timeColumn, levelColumn, messageColumn, columnTotal };
    // Characters of a message a cell shows at most: more than the widest column can hold, at one
    // pixel or more per character.
    static constexpr qsizetype cellLimit = 4096;
    static constexpr qsizetype tooltipLimit = 4096;
    // Characters of one run without a space that a cell shows at most, cut in the middle: more
    // than any column shows of one word. A connection line's runs (its policy's and its node's
    // names) are cut as every name is (BoundedElide::nameLimit), so its node's ends show.
    static constexpr qsizetype cellWordLimit = 256;
    enum Role {
        severityRole = Qt::UserRole + 1, // LogSeverity as an int
        lineIdRole, // qint64
    };

    // `source` outlives the model and changes only as the deltas handed to apply() say.
    explicit LogTableModel(const QList<LogLine> &source, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const LogsRules::Filter &filter() const { return m_filter; }
    // A different filter rebuilds the rows; the same one does nothing.
    void setFilter(const LogsRules::Filter &filter);
    // Follows one change the source has just gone through.
    void apply(const LogsDelta &delta);
    // Reads the rows afresh from the source (a reset).
    void rebuild();

    // The line of a row, or null outside the rows.
    const LogLine *line(int row) const;
    std::optional<qint64> lineId(int row) const;
    std::optional<int> rowOf(qint64 id) const;
    // The shown lines, in order.
    QList<LogLine> lines() const;
    QList<LogLine> lines(const QList<int> &rows) const;

private:
    struct Row {
        qsizetype position; // the line's index in the source plus m_trimmed
        qint64 id;
    };
    qsizetype sourceIndex(const Row &row) const { return row.position - m_trimmed; }

    // The message with its long runs cut in the middle.
    static QString boundedRuns(const QString &message);
    // The cell's text; a line longer than cellLimit is read whole once: its text is kept.
    QString cellText(const LogLine &line) const;

    const QList<LogLine> &m_source;
    mutable QHash<qint64, QString> m_longCells; // by line id
    LogsRules::Filter m_filter;
    QList<Row> m_rows;
    qsizetype m_trimmed = 0; // lines trimmed from the source's front since the last rebuild
};
