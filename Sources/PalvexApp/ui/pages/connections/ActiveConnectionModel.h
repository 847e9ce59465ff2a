// The active connections as a two-level model: one section per application (its header), and
// under it the connections (none while the section is folded), oldest first. The model keeps
// only each connection's id and where it sits in the source list; every change of the source,
// the filter or the folded sections computes the new sections and turns the difference into
// removals and insertions of sections and rows, one dataChanged per section for rows whose
// values changed, and one over the rate role when the rates move. It resets only when rows moved
// in many places at once.
#pragma once

#include "ActiveConnectionsRules.h"

#include "engine/LiveData.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

class AppNames;

class ActiveConnectionModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        isSectionRole = Qt::UserRole + 1, // bool
        idRole, // quint64, rows
        keyRole, // the application key
        selectedRole, // bool, rows
        ratesRole, // changes when the rates do
    };
    // QTreeView lays all its rows out again after each removal or insertion it is told of, so
    // past a few places a reset (one layout) is cheaper; the view keeps its first row in view.
    static constexpr int maxChangeRanges = 16;

    ActiveConnectionModel(const QList<ActiveConnection> &source, const LiveData::ConnectionRateMap &rates, AppNames &names,
        QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Another source (the paused copies, or Core's again).
    void setSource(const QList<ActiveConnection> &source, const LiveData::ConnectionRateMap &rates);
    // Follows one change of the source; `delta.changed` rows are repainted.
    void apply(const ConnectionsDelta &delta);
    // The rates moved: one dataChanged over the rate role per section.
    void ratesChanged();

    const ActiveConnectionsRules::Filter &filter() const { return m_filter; }
    void setFilter(const ActiveConnectionsRules::Filter &filter);
    void toggleCollapsed(const QString &key);
    const QSet<QString> &collapsed() const { return m_collapsed; }
    void setSelection(std::optional<quint64> id);

    // The displayed connections' ids in order, folded ones included.
    const QList<quint64> &displayedIds() const { return m_displayedIds; }
    const ActiveConnection *connection(const QModelIndex &index) const;
    DisplayedRates rates(quint64 id) const;
    bool isSection(const QModelIndex &index) const { return index.isValid() && index.internalId() == 0; }
    struct Header {
        QString key;
        std::optional<QString> process;
        qsizetype count = 0;
        bool collapsed = false;
    };
    Header header(const QModelIndex &section) const;
    QModelIndex indexOf(quint64 id) const;
    QModelIndex sectionOf(const QString &key) const;
    int resets() const { return m_resets; }

private:
    struct Row {
        quint64 id = 0;
        qsizetype position = 0;
    };
    struct Section {
        int key = 0; // index into m_keys
        std::optional<QString> process;
        qsizetype count = 0;
        bool collapsed = false;
        QList<Row> shown; // empty while folded
    };

    int keyIndex(const QString &key);
    int sectionRow(int key) const;
    QList<Section> compute();
    void sync(QList<Section> next, const QSet<quint64> &changed, bool allChanged);
    void update(const QSet<quint64> &changed, bool allChanged);

    const QList<ActiveConnection> *m_source;
    const LiveData::ConnectionRateMap *m_rates;
    AppNames &m_names;
    ActiveConnectionsRules::Filter m_filter;
    QSet<QString> m_collapsed;
    std::optional<quint64> m_selection;
    QList<Section> m_sections;
    QList<QString> m_keys;
    QHash<QString, int> m_keyIndex;
    QList<quint64> m_displayedIds;
    int m_resets = 0;
};
