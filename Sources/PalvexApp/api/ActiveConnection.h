// One open connection of the core (GET /v1/connections/active, the "conn_open" and "conn_close"
// events), with the logic every live connection list relies on.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class TextSearch;
namespace Wire {
class ObjectReader;
}

struct ActiveConnection {
    quint64 id = 0;
    quint64 startMs = 0;
    QString network;
    QString target;
    std::optional<QString> src;
    QString rule;
    QString policy;
    QStringList chain; // outermost first; entries may be subscription node references
    QString outbound; // may be a subscription node reference
    std::optional<QString> process;
    quint64 up = 0;
    quint64 down = 0;
    quint64 rateUp = 0;
    quint64 rateDown = 0;

    // The chain as one display line, each entry as its label, joined by " → ".
    QString policyChain() const;
    // The search filter of the connection lists: a case-insensitive containment test (under the
    // current locale) over the texts and labels; the empty query matches everything.
    bool matches(const QString &query) const;
    // The same for a search kept across passes (its answers for long names are kept).
    bool matches(const TextSearch &search) const;

    // Merges a fetched snapshot with the list that events kept changing meanwhile: for the ids in
    // `changedIDs` the current list decides (kept, replaced or dropped), otherwise the snapshot's
    // fresher counters win. Sorted by start time, then id.
    static QList<ActiveConnection> reconcile(const QList<ActiveConnection> &snapshot,
        const QList<ActiveConnection> &current, const QSet<quint64> &changedIDs);

    static ActiveConnection fromJson(const Wire::ObjectReader &object);
    bool operator==(const ActiveConnection &) const = default;
};
