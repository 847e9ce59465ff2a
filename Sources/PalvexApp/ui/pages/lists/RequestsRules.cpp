/*
 * Pure rules over Connection rows for the request lists. shownRows sorts row positions by
 * descending id and keeps those passing the kind, text and application tests; groups then groups
 * those positions by process. subtitle, empty and footer pick texts and states from counts and
 * flags, keptSelection and selected follow the selection across updates, and policyChain and
 * byteText build row texts. Outbound kinds compare the whole name exactly against "DIRECT" and
 * "REJECT".
 */
#include "RequestsRules.h"

#include "RequestsTexts.h"

#include "api/NodeReference.h"
#include "ui/pages/lists/ApplicationRequestFilter.h"
#include "ui/pages/lists/ListTexts.h"

#include "Platform/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace RequestsRules {

namespace {

// Exact, case-sensitive names: any other outbound counts as proxy in both passesKind and
// outboundClass.
const QString direct = u"DIRECT"_s;
const QString reject = u"REJECT"_s;

bool contains(const QString &text, const QString &query)
{
    return text.contains(query, Qt::CaseInsensitive);
}

} // namespace

QList<KindOption> kindOptions()
{
    return {
        { OutboundKind::all, RequestsTexts::kindAll },
        { OutboundKind::proxy, RequestsTexts::kindProxy },
        { OutboundKind::direct, RequestsTexts::kindDirect },
        { OutboundKind::reject, RequestsTexts::kindReject },
    };
}

bool passesKind(OutboundKind kind, const QString &outbound)
{
    switch (kind) {
    case OutboundKind::all: return true;
    case OutboundKind::proxy: return outbound != direct && outbound != reject;
    case OutboundKind::direct: return outbound == direct;
    case OutboundKind::reject: return outbound == reject;
    }
    // Reached only for a value outside the enum, which then passes.
    return true;
}

OutboundClass outboundClass(const QString &outbound)
{
    if (outbound == reject)
        return OutboundClass::reject;
    if (outbound == direct)
        return OutboundClass::direct;
    return OutboundClass::proxy;
}

bool Filter::active() const
{
    // The search is checked untrimmed here, so a search of spaces alone makes the filter active,
    // while shownRows trims it to empty and lets every row pass the text test.
    return kind != OutboundKind::all || !search.isEmpty() || application.has_value();
}

bool passesText(const QString &query, const Connection &connection)
{
    // No trimming happens here; shownRows trims the query before calling.
    if (query.isEmpty())
        return true;
    if (contains(connection.target, query) || contains(connection.policy, query) || contains(connection.outbound, query)
        || contains(connection.process.value_or(QString()), query))
        return true;
    // Only a node reference has a label of its own; any other name was searched already.
    return connection.outbound.startsWith(u'@') && contains(subscriptionNodeLabel(connection.outbound), query);
}

QList<qsizetype> shownRows(const QList<Connection> &rows, const Filter &filter, AppNames &names)
{
    // Positions are sorted rather than rows, so the result still indexes `rows` as given;
    // stable_sort keeps equal ids in input order, e.g. ids [3, 7, 5] give [1, 2, 0].
    QList<qsizetype> order(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&rows](qsizetype a, qsizetype b) { return rows.at(a).id > rows.at(b).id; });
    const QString query = Text::trimWhitespace(filter.search).toString();
    // Many rows share a process: each name's application is looked up once.
    QHash<QString, bool> applicationShown;
    QList<qsizetype> shown;
    shown.reserve(order.size());
    for (const qsizetype i : std::as_const(order)) {
        const Connection &row = rows.at(i);
        if (!passesKind(filter.kind, row.outbound) || !passesText(query, row))
            continue;
        if (filter.application) {
            const QString process = row.process.value_or(QString());
            auto known = applicationShown.constFind(process);
            if (known == applicationShown.cend())
                known = applicationShown.insert(process, ApplicationRequestFilter::shows(filter.application, row.process, names));
            if (!*known)
                continue;
        }
        shown.append(i);
    }
    return shown;
}

QList<RequestApplicationGroup<qsizetype>> groups(const QList<Connection> &rows, const QList<qsizetype> &shown,
    AppNames &names)
{
    return RequestApplicationGroup<qsizetype>::group(
        shown, [&rows](const qsizetype &i) { return rows.at(i).process; }, names);
}

QString subtitle(bool activity, qsizetype activeCount, qsizetype shown, qsizetype current, bool filterActive)
{
    // The active list's count wins; shown, current and the filter are then ignored.
    if (activity)
        return QString::number(activeCount) + RequestsTexts::activeSuffix;
    // For example shown 12 and current 40 with a filter give "显示 12 / 40" followed by the count
    // suffix.
    if (filterActive)
        return RequestsTexts::shownPrefix + QString::number(shown) + RequestsTexts::shownSeparator
            + QString::number(current) + ListTexts::requestCountSuffix;
    return QString::number(current) + ListTexts::requestCountSuffix;
}

Empty empty(const EmptyInput &input)
{
    // Order matters: any shown row means no empty state, and notRunning needs both a stopped core
    // and an empty core list, even before loading ends.
    if (input.shown > 0)
        return Empty::none;
    if (!input.coreRunning && input.coreConnectionsEmpty)
        return Empty::notRunning;
    if (!input.connectionsLoaded)
        return Empty::loading;
    // Once loaded, an empty core list means nothing arrived yet; otherwise rows exist but the
    // filter or paused snapshot hides them all.
    return input.coreConnectionsEmpty ? Empty::empty : Empty::noMatch;
}

std::optional<qint64> keptSelection(std::optional<qint64> selection, const QList<qint64> &shownIds)
{
    // No selection stays none; a selection no longer among the shown ids is dropped.
    if (selection && !shownIds.contains(*selection))
        return std::nullopt;
    return selection;
}

std::optional<Connection> selected(const QList<Connection> &current, std::optional<qint64> selection)
{
    if (!selection)
        return std::nullopt;
    // Searches `current` in its own order, so with duplicate ids the first one wins.
    for (const Connection &row : current)
        if (row.id == *selection)
            return row;
    return std::nullopt;
}

QString policyChain(const Connection &connection)
{
    // Equal names give one label with no arrow.
    if (connection.policy == connection.outbound)
        return subscriptionNodeLabel(connection.policy);
    return subscriptionNodeLabel(connection.policy) + RequestsTexts::chainArrow + subscriptionNodeLabel(connection.outbound);
}

QString byteText(const std::pair<QString, QString> &count)
{
    // Keeps only the label's first character, so an empty label leaves just the space; e.g. label
    // "↓ in" with value "3 KB" gives "↓ 3 KB".
    return count.first.left(1) + u' ' + count.second;
}

QString footer(bool paused)
{
    return paused ? RequestsTexts::pausedFooter : RequestsTexts::liveFooter;
}

} // namespace RequestsRules
