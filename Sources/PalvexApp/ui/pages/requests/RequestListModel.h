// The requests list as one flat list: per application a header row, then (unless collapsed) its
// request rows, newest first. The model keeps only where each shown request sits in its source
// list and its id; a change of the source, of the filter or of the collapsed groups computes the
// new rows and turns the difference into row removals and insertions (falling back to a reset
// only when the rows changed in too many places), so selection, scroll position and hover stay.
#pragma once

#include "ui/pages/lists/RequestsRules.h"

#include "engine/LiveData.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

class AppNames;

class RequestListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        isHeaderRole = Qt::UserRole + 1, // bool
        idRole, // qint64, rows only
        keyRole, // the application key
        selectedRole, // bool, rows only
    };
    // More changed places than this in one update make a reset.
    static constexpr int maxChangeRanges = 48;

    // `source` outlives the model; it changes only as apply() and setSource() are told.
    RequestListModel(const QList<Connection> &source, AppNames &names, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Another source list (a paused snapshot, or Core's again), or the same one read afresh.
    void setSource(const QList<Connection> &source);
    const QList<Connection> &source() const { return *m_source; }
    // Follows one change the source has just gone through.
    void apply(const RequestsDelta &delta);

    const RequestsRules::Filter &filter() const { return m_filter; }
    void setFilter(const RequestsRules::Filter &filter);
    const QSet<QString> &collapsed() const { return m_collapsed; }
    void toggleCollapsed(const QString &key);

    // The selected id; rows with it report selectedRole.
    void setSelection(std::optional<qint64> id);
    std::optional<qint64> selection() const { return m_selection; }

    // What the rules show: the shown requests' ids in shown order (collapsed ones included) and
    // their number.
    const QList<qint64> &shownIds() const { return m_shownIds; }
    qsizetype shownCount() const { return m_shownIds.size(); }

    // A row's request, or null for a header or outside the rows.
    const Connection *connection(int row) const;
    bool isHeader(int row) const;
    // A header row's content; an empty one for any other row.
    struct Header {
        QString key;
        std::optional<QString> process;
        qsizetype count = 0;
        bool collapsed = false;
    };
    Header header(int row) const;
    std::optional<int> rowOf(qint64 id) const;
    std::optional<int> headerRow(const QString &key) const;
    // The header of the group a row belongs to.
    std::optional<int> headerRowAbove(int row) const;

    // Statistics of the last update, for tests and the benchmark.
    int resets() const { return m_resets; }

private:
    // Plain values, cheap to move as rows come and go: a header names its application by the
    // index of its key in m_keys, which only grows.
    struct Item {
        bool header = false;
        int key = 0; // index into m_keys
        int duplicate = 0; // rows: how many earlier rows have the same id
        qint64 id = 0; // rows
        qsizetype position = 0; // rows: index in the source

        bool sameIdentity(const Item &other) const
        {
            return header == other.header && (header ? key == other.key : id == other.id && duplicate == other.duplicate);
        }
    };
    struct HeaderInfo {
        std::optional<QString> process; // of the group's first row
        qsizetype count = 0;
        bool collapsed = false;

        bool operator==(const HeaderInfo &) const = default;
    };

    int keyIndex(const QString &key);
    QList<Item> computeItems(QHash<int, HeaderInfo> &headers);
    void sync(QList<Item> items, QHash<int, HeaderInfo> headers, bool sourceReplaced);
    void update(bool sourceReplaced);

    const QList<Connection> *m_source;
    AppNames &m_names;
    RequestsRules::Filter m_filter;
    QSet<QString> m_collapsed;
    std::optional<qint64> m_selection;
    QList<Item> m_items;
    QList<QString> m_keys;
    QHash<QString, int> m_keyIndex;
    QHash<int, HeaderInfo> m_headers; // by key index, for the groups shown
    QList<qint64> m_shownIds;
    int m_resets = 0;
};
