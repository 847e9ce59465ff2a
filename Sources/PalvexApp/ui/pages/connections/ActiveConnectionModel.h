// The active connections as one flat list: per application a section header row, then (unless
// the section is folded) its connections, oldest first. The model keeps each displayed
// connection's id and start time per section, and caches per id what placing it costs (its
// application key and whether it passes the filter), so a change of the source touches only the
// connections it names: their sections' id sequences are updated, the new rows are diffed with
// the shown ones in one ordered pass, and the shared sectioned list sends the difference out as
// removals and insertions, followed by one dataChanged span. A tick never resets; a new filter or
// source resets only when rows move in very many places.
#pragma once

#include "ActiveConnectionsRules.h"

#include "ui/pages/lists/SectionedListModel.h"

#include "api/TextSearch.h"
#include "engine/LiveData.h"

#include "Platform/LocalizedOrder.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

class AppNames;

class ActiveConnectionModel : public SectionedListModel<quint64> {
    Q_OBJECT
public:
    enum Role {
        isSectionRole = headerRole,
        ratesRole = firstOwnRole, // changes when the rates do
    };
    // For accessibility a row is named by its target and described by its route and its two
    // traffic cells (direction, rate and total); a header by its application and folded state.
    // A new filter or source that moves rows in more places than this resets the model.
    static constexpr int maxChangeRanges = 256;

    // `source` and `rates` outlive the model; they change only as apply(), ratesChanged() and
    // setSource() are told.
    ActiveConnectionModel(const QList<ActiveConnection> &source, const LiveData::ConnectionRateMap &rates, AppNames &names,
        QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Another source (the paused copies, or Core's again).
    void setSource(const QList<ActiveConnection> &source, const LiveData::ConnectionRateMap &rates);
    // Follows one change the source has just gone through; `delta.changed` rows are repainted.
    void apply(const ConnectionsDelta &delta);
    // The shown rates of these connections moved: their shown rows are repainted, no other.
    void ratesChanged(const QList<quint64> &ids);

    const ActiveConnectionsRules::Filter &filter() const { return m_filter; }
    void setFilter(const ActiveConnectionsRules::Filter &filter);
    void toggleCollapsed(const QString &key);

    // The displayed connections' ids, folded ones included, by (startMs, id) across the sections.
    const QList<quint64> &displayedIds() const;
    qsizetype displayedCount() const { return m_displayedCount; }
    bool isDisplayed(quint64 id) const;
    qsizetype sectionCount() const { return m_sections.size(); }

    // A row's connection, or null for a header or a row on its way out.
    const ActiveConnection *connection(const QModelIndex &index) const;
    DisplayedRates rates(quint64 id) const;
    bool isSection(const QModelIndex &index) const;
    // A header's process is that of its oldest connection.
    Header header(const QModelIndex &section) const;
    QModelIndex indexOf(quint64 id) const;
    QModelIndex sectionOf(const QString &key) const;

protected:
    QString rowText(int row) const override;

private:
    struct Member {
        quint64 startMs = 0;
        quint64 id = 0;
        bool operator==(const Member &) const = default;
        bool operator<(const Member &o) const { return startMs != o.startMs ? startMs < o.startMs : id < o.id; }
    };
    struct Section {
        int key = 0; // index into m_keys
        bool collapsed = false;
        QList<Member> members; // displayed, by (startMs, id)
    };
    // A row's place is its start time.
    static Member memberOf(const Item &item) { return { quint64(item.place), item.id }; }
    // What placing a connection of the source needs, cached per id.
    struct Entry {
        int key = 0;
        bool passes = false;
        quint64 startMs = 0;
    };

    QString accessibleDescription(const Item &item) const;
    int keyOf(const std::optional<QString> &process);
    Entry entryFor(const ActiveConnection &connection);
    void indexSource() const;
    // Every entry and section afresh, from the source and the filter.
    void computeSections();
    const ActiveConnection *byId(quint64 id) const;
    int sectionAt(int key) const;
    void place(quint64 id, const Entry &entry, QSet<int> &touched);
    void unplace(quint64 id, const Entry &entry, QSet<int> &touched);
    bool itemLess(const Item &a, const Item &b);
    QList<Item> flatten() const;
    // The header row of each section, in order.
    QList<int> headerRows() const;
    int rowOf(int section, const Member &member, const QList<int> &headers) const;
    // Brings the rows in line with m_sections; `changed` ids and `touched` sections' headers are
    // repainted (all rows with `everyRow`).
    void sync(const QList<quint64> &changed, const QSet<int> &touched, bool everyRow, bool mayReset);

    const QList<ActiveConnection> *m_source;
    const LiveData::ConnectionRateMap *m_rates;
    AppNames &m_names;
    LocalizedOrder m_order;
    ActiveConnectionsRules::Filter m_filter;
    TextSearch m_search; // the trimmed search
    QList<Section> m_sections; // by key in the localized order
    QHash<QString, int> m_keyOfName;
    std::optional<int> m_keyOfAbsent;
    QHash<quint64, Entry> m_entries;
    mutable QHash<quint64, qsizetype> m_position; // id -> index in the source
    qsizetype m_displayedCount = 0;
    mutable QList<quint64> m_displayedIds;
    mutable bool m_displayedIdsStale = true;
};
