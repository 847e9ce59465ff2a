/*
 * Decodes open-connection records, sharing names repeated across them, and gives the live lists a
 * chain label, a search filter and a snapshot merge. reconcile takes a fetched snapshot, the list
 * that events kept updating, and the ids those events touched, and returns one list ordered by
 * start time.
 */
#include "api/ActiveConnection.h"

#include "api/NamePool.h"
#include "api/NodeReference.h"
#include "api/TextSearch.h"
#include "api/WireDecoding.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

ActiveConnection ActiveConnection::fromJson(const Wire::ObjectReader &o)
{
    // Names repeat across records and may be megabytes long: one copy serves them all.
    QStringList chain = o.required<QStringList>("chain");
    for (QString &entry : chain)
        entry = NamePool::shared(std::move(entry));
    return {
        .id = o.required<quint64>("id"),
        .startMs = o.required<quint64>("start_ms"),
        .network = o.required<QString>("network"),
        .target = o.required<QString>("target"),
        .src = o.optional<QString>("src"),
        .rule = NamePool::shared(o.required<QString>("rule")),
        .policy = NamePool::shared(o.required<QString>("policy")),
        .chain = std::move(chain),
        .outbound = NamePool::shared(o.required<QString>("outbound")),
        .process = o.optional<QString>("process"),
        .up = o.required<quint64>("up"),
        .down = o.required<quint64>("down"),
        .rateUp = o.required<quint64>("rate_up"),
        .rateDown = o.required<quint64>("rate_down"),
    };
}

QString ActiveConnection::policyChain() const
{
    QString line;
    // The separator goes before every entry but the first, so ["A","B"] gives "label(A) →
    // label(B)" and an empty chain gives an empty string.
    for (qsizetype i = 0; i < chain.size(); ++i) {
        if (i > 0)
            line += u" → "_s;
        line += subscriptionNodeLabel(chain[i]);
    }
    return line;
}

bool ActiveConnection::matches(const QString &query) const
{
    // Builds a new TextSearch on every call; a loop over many connections can build one and call
    // the other overload.
    return matches(TextSearch(query));
}

bool ActiveConnection::matches(const TextSearch &search) const
{
    if (search.isEmpty())
        return true;
    // Outbound goes through hitName and the other texts through hit; a missing src or process is
    // searched as an empty string.
    if (search.hit(target) || search.hit(src.value_or(QString())) || search.hit(rule) || search.hit(policy)
        || search.hitName(outbound) || search.hit(process.value_or(QString())))
        return true;
    return std::any_of(chain.cbegin(), chain.cend(), [&](const QString &entry) { return search.hitName(entry); });
}

QList<ActiveConnection> ActiveConnection::reconcile(const QList<ActiveConnection> &snapshot,
    const QList<ActiveConnection> &current, const QSet<quint64> &changedIDs)
{
    // A later entry with the same id wins, in both lists.
    QHash<quint64, ActiveConnection> merged;
    // Each insert replaces any earlier entry with the same id, so the later duplicate in the
    // snapshot is the one kept.
    merged.reserve(snapshot.size());
    for (const ActiveConnection &connection : snapshot)
        merged.insert(connection.id, connection);
    // With no changed ids the current list is never read and the snapshot alone decides.
    if (!changedIDs.isEmpty()) {
        QHash<quint64, const ActiveConnection *> currentByID;
        currentByID.reserve(current.size());
        for (const ActiveConnection &connection : current)
            currentByID.insert(connection.id, &connection);
        // A changed id present in current replaces the snapshot entry. One absent from current was
        // closed meanwhile and is dropped even if the snapshot still holds it. Snapshot {1,2} with
        // current {2'} and changed {1,2} gives {2'}.
        for (const quint64 id : changedIDs) {
            if (const auto it = currentByID.constFind(id); it != currentByID.constEnd())
                merged.insert(id, **it);
            else
                merged.remove(id);
        }
    }
    QList<ActiveConnection> result;
    result.reserve(merged.size());
    // Hash order is arbitrary, so the sort below makes the result order stable.
    for (auto it = merged.cbegin(); it != merged.cend(); ++it)
        result.append(it.value());
    std::sort(result.begin(), result.end(), [](const ActiveConnection &a, const ActiveConnection &b) {
        // Equal start times fall back to id, so two connections opened in the same millisecond
        // always keep one order.
        return a.startMs != b.startMs ? a.startMs < b.startMs : a.id < b.id;
    });
    return result;
}
