// Parts of the traffic statistics section: a legend item that smooths the newest sample's rate,
// and the model of the cumulative totals table.
#pragma once

#include "ActivityCardRules.h"

#include "engine/LiveTypes.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class TokenLabel;

// A legend item: the direction's symbol and title, then its rate (smoothed and formatted as one
// direction of the displayed rates) in a 100-wide trailing column. A sample with the time of the
// previous one changes nothing; no sample shows 0 KB/s.
class SampleRateLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int rateWidth = 100;

    SampleRateLabel(const QString &title, const QString &icon, bool upload, QWidget *parent = nullptr);
    void setSample(const std::optional<TrafficRatePoint> &sample);
    // Starts again with a fresh rate, as a newly made label does.
    void restart();
    const DisplayedRate &rate() const { return m_rate; }
    // "1.5 MB/s", translated.
    QString rateText() const;

private:
    bool m_upload;
    bool m_started = false;
    std::optional<QDateTime> m_time;
    DisplayedRate m_rate;
    TokenLabel *m_rateLabel = nullptr;
};

// The totals: the policy, its upload and its download, one row per TotalRow. A new list with the
// same names in the same order changes values in place; another list resets.
class TrafficTotalsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { policyColumn, uploadColumn, downloadColumn, columnCount_ };

    explicit TrafficTotalsModel(QObject *parent = nullptr);
    // The text colour of the cells, read when they are drawn (the scheme of the table's window).
    void setInk(std::function<QColor()> ink) { m_ink = std::move(ink); }
    void setRows(const QList<TrafficStatsRules::TotalRow> &rows);
    const QList<TrafficStatsRules::TotalRow> &rows() const { return m_rows; }
    // "全部流量" for the overall row, else the name's display label; untranslated.
    static QString label(const TrafficStatsRules::TotalRow &row);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<TrafficStatsRules::TotalRow> m_rows;
    std::function<QColor()> m_ink;
};
