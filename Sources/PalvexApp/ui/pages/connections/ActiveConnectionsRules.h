// What the active connections list derives from Core's open connections: which it shows and in
// what order, the state drawn over an empty list, the status line, and the texts of the rows'
// traffic cells and of the detail pane. Pure: no widgets here.
#pragma once

#include "api/ActiveConnection.h"
#include "engine/CoreState.h"
#include "engine/LiveTypes.h"
#include "ui/pages/lists/RequestsRules.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class AppNames;

namespace ActiveConnectionsRules {

// The list's kinds: all, proxy and direct (never reject).
QList<RequestsRules::KindOption> kindOptions();

// The requests page's filter: the same controls set it (lists/ListFilterControls).
using Filter = RequestsRules::Filter;

// Positions in `source` of the displayed rows: by (startMs, id) ascending as unsigned numbers,
// passing the kind, the trimmed search (ActiveConnection::matches) and the application.
QList<qsizetype> displayed(const QList<ActiveConnection> &source, const Filter &filter, AppNames &names);

// What is drawn over the list when it shows no row; the first case that holds.
enum class Overlay { none, notRunning, empty, noMatch, error, loading };
struct OverlayInput {
    qsizetype displayed = 0;
    CoreState::Kind state = CoreState::Kind::stopped;
    bool loaded = false;
    bool filterActive = false;
    std::optional<QString> error;
};
Overlay overlay(const OverlayInput &input);
// The error state's detail: the explained hint, or "请稍后重试".
QString errorDetail(const QString &raw);
// The error line above the list: the explained headline.
QString errorHeadline(const QString &raw);

// The status line: paused, or which feed keeps the list current.
QString status(bool paused, bool eventsConnected);

// A rate as one text: number, space, unit, "/s".
QString rateText(const FormattedRate &rate);
// A traffic cell's total: the formatted bytes and " 累计".
QString totalText(quint64 bytes);
// A traffic cell as one accessibility element: the direction word, "，速率 ", the rate text,
// "，累计 " and the formatted total (untranslated).
QString trafficAccessibleText(bool upload, const DisplayedRates &rates, quint64 total);

// The start time in the locale's short date and a time with seconds, in local time; startMs
// beyond the representable range is clamped.
QString startTime(quint64 startMs);

// The detail pane's fields in order: (label, value).
QList<std::pair<QString, QString>> detailFields(const ActiveConnection &connection, const DisplayedRates &rates,
    AppNames &names);

} // namespace ActiveConnectionsRules
