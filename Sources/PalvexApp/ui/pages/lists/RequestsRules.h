// What the requests page derives from the recent requests: which rows it shows and in what
// order, its groups, counts, texts and empty states, and how the selection follows. Pure: no
// widgets here (the row and detail painters take their texts from these rules).
#pragma once

#include "api/Connection.h"
#include "ui/pages/lists/RequestApplicationGroup.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class AppNames;

// The outbound-kind filter of the request lists. "DIRECT" and "REJECT" are recognised by exact,
// case-sensitive comparison of the whole name; every other name is a proxy.
enum class OutboundKind { all, proxy, direct, reject };

// The class of an outbound, which colours its tag and tile.
enum class OutboundClass { reject, direct, proxy };

namespace RequestsRules {

struct KindOption {
    OutboundKind kind;
    QString label;
};
// The kind picker's options in order: all, proxy, direct, reject.
QList<KindOption> kindOptions();
bool passesKind(OutboundKind kind, const QString &outbound);
OutboundClass outboundClass(const QString &outbound);

struct Filter {
    QString search; // as typed
    OutboundKind kind = OutboundKind::all;
    std::optional<QString> application; // an application key; none: all

    // A kind, an application or any search text, spaces included.
    bool active() const;
    bool operator==(const Filter &) const = default;
};

// An empty query passes; else the target, policy, outbound, the outbound's decoded label or the
// process name contains it, in any letter case. `query` is trimmed.
bool passesText(const QString &query, const Connection &connection);

// Positions in `rows` of the shown rows: highest id first (signed; equal ids keep their order),
// passing the kind, text and application tests.
QList<qsizetype> shownRows(const QList<Connection> &rows, const Filter &filter, AppNames &names);
// The shown rows (positions in `rows`) grouped by application key, groups in localized order.
QList<RequestApplicationGroup<qsizetype>> groups(const QList<Connection> &rows, const QList<qsizetype> &shown,
    AppNames &names);

// The header's subtitle: "<n> 个活动连接" for the active list; "显示 <shown> / <current> 个请求"
// while a filter is active; else "<current> 个请求".
QString subtitle(bool activity, qsizetype activeCount, qsizetype shown, qsizetype current, bool filterActive);

// What the list shows when it has no row: the first case that holds.
enum class Empty { none, notRunning, loading, empty, noMatch };
struct EmptyInput {
    qsizetype shown = 0;
    bool coreRunning = false;
    bool coreConnectionsEmpty = true; // Core's list, not the paused snapshot
    bool connectionsLoaded = false;
};
Empty empty(const EmptyInput &input);

// The selection after the shown rows changed: kept while a shown row has it, else none.
std::optional<qint64> keptSelection(std::optional<qint64> selection, const QList<qint64> &shownIds);
// The first current row with the selected id (unsorted, unfiltered), or none.
std::optional<Connection> selected(const QList<Connection> &current, std::optional<qint64> selection);

// "policy" alone when it equals the outbound, else "policy → outbound"; both as decoded labels.
QString policyChain(const Connection &connection);
// A row's byte text: the label's arrow, a space, the value.
QString byteText(const std::pair<QString, QString> &count);
// The footer's text.
QString footer(bool paused);

} // namespace RequestsRules
