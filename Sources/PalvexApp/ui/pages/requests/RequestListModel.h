// The requests list as one flat list: per application a header row, then (unless collapsed) its
// request rows, newest first. A row keeps where its request sits in the source list; a change of
// the source, of the filter or of the collapsed groups computes the new rows, which the shared
// sectioned list turns into row removals and insertions.
#pragma once

#include "ui/pages/lists/RequestsRules.h"
#include "ui/pages/lists/SectionedListModel.h"

#include "engine/LiveData.h"

#include <QHash>
#include <QList>

#include <optional>

class AppNames;

class RequestListModel : public SectionedListModel<qint64> {
    Q_OBJECT
public:
    enum Role { isHeaderRole = headerRole };
    // More changed places than this in one update make a reset.
    static constexpr int maxChangeRanges = 48;

    // `source` outlives the model; it changes only as apply() and setSource() are told.
    RequestListModel(const QList<Connection> &source, AppNames &names, QObject *parent = nullptr);

    // Another source list (a paused snapshot, or Core's again), or the same one read afresh.
    void setSource(const QList<Connection> &source);
    const QList<Connection> &source() const { return *m_source; }
    // Follows one change the source has just gone through.
    void apply(const RequestsDelta &delta);

    const RequestsRules::Filter &filter() const { return m_filter; }
    void setFilter(const RequestsRules::Filter &filter);
    void toggleCollapsed(const QString &key);

    // What the rules show: the shown requests' ids in shown order (collapsed ones included) and
    // their number.
    const QList<qint64> &shownIds() const { return m_shownIds; }
    qsizetype shownCount() const { return m_shownIds.size(); }

    // A row's request, or null for a header or outside the rows.
    const Connection *connection(int row) const;
    bool isHeader(int row) const;
    // A header row's content; an empty one for any other row.
    Header header(int row) const;
    std::optional<int> rowOf(qint64 id) const;
    std::optional<int> headerRow(const QString &key) const;
    // The header of the group a row belongs to.
    std::optional<int> headerRowAbove(int row) const;

protected:
    QString rowText(int row) const override;

private:
    // A row's place is its index in the source.
    struct HeaderInfo {
        std::optional<QString> process; // of the group's first row
        qsizetype count = 0;
        bool collapsed = false;

        bool operator==(const HeaderInfo &) const = default;
    };

    QList<Item> computeItems(QHash<int, HeaderInfo> &headers);
    void sync(QList<Item> items, QHash<int, HeaderInfo> headers, bool sourceReplaced);
    void update(bool sourceReplaced);

    const QList<Connection> *m_source;
    AppNames &m_names;
    RequestsRules::Filter m_filter;
    QHash<int, HeaderInfo> m_headers; // by key index, for the groups shown
    QList<qint64> m_shownIds;
};
