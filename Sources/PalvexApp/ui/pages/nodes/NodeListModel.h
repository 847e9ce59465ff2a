// The node page's list: a section header row before each section's node rows, by position (two
// entries of one name are two rows). A refresh or a new filter lays the rows out again; latency
// and test changes reach only the rows whose values changed, as dataChanged.
#pragma once

#include "NodeBrowserRules.h"

#include <QAbstractListModel>

#include <functional>
#include <optional>

class NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        HeaderRole = Qt::UserRole + 1, // bool: a section's header
        SubtitleRole,
        KindRole,        // the kind tag
        SymbolRole,      // "link", "server.rack"
        LocalRole,       // a header of the profile's own nodes
        CountRole,       // a header: the number of its rows
        LatencyRole,     // qint64, or null when unknown
        TestingRole,
        PositionRole,    // a row: its place in its section, from 0
        SectionSizeRole, // a row: the rows of its section
    };

    explicit NodeListModel(QObject *parent = nullptr);

    // Everything the list shows; the entries are indices into `entries`.
    void setContent(QList<NodeBrowserRules::Entry> entries, const QList<NodeBrowserRules::Section> &sections);
    // What a row shows of latency: `latency` and `testing` of a record's reference.
    using LatencyOf = std::function<std::optional<qint64>(const QString &reference)>;
    using TestingOf = std::function<bool(const QString &reference)>;
    void setLatencySource(LatencyOf latency, TestingOf testing);
    // Reads every row's latency and test state again; changed rows report dataChanged.
    void updateLatencies();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    bool isHeader(int row) const { return m_items.at(row).entry < 0; }
    // The record of a node row.
    const NodeRecord &record(int row) const { return m_entries.at(m_items.at(row).entry).record; }
    std::optional<qint64> latency(int row) const { return m_items.at(row).latency; }
    bool testing(int row) const { return m_items.at(row).testing; }
    const QList<NodeBrowserRules::Entry> &entries() const { return m_entries; }
    // Node rows only.
    int nodeCount() const { return m_nodeCount; }

private:
    struct Item {
        int entry = -1; // a header: -1
        int section = 0;
        int position = 0;
        std::optional<qint64> latency;
        bool testing = false;
    };
    QList<NodeBrowserRules::Entry> m_entries;
    QList<NodeBrowserRules::Section> m_sections;
    QList<Item> m_items;
    int m_nodeCount = 0;
    LatencyOf m_latency;
    TestingOf m_testing;
};
