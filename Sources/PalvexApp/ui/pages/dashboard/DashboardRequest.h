// One row of the dashboard's request tables, made from a recent request or an open connection:
// a flat value of display texts and counters, so that one table, one search, one grouping and one
// inspector serve both tabs. The application name is resolved once, when the row is made.
#pragma once

#include "api/ActiveConnection.h"
#include "api/Connection.h"

#include <QFont>
#include <QLocale>
#include <QString>

#include <optional>

class AppNames;
class TextSearch;

struct DashboardRequest {
    QString id; // "recent:<id>" or "active:<id>": unique across both kinds
    quint64 number = 0; // the connection id; negative recent ids give 0
    QString time; // display time
    qint64 sortTime = 0; // milliseconds since 1970 the time column sorts by
    std::optional<QString> process; // as the core reported it, untrimmed
    QString target;
    QString source; // the client address, "—" when the core reported none
    QString network;
    QString rule;
    QString policy; // the policy path shown
    QString outbound; // raw; may be a subscription node reference
    quint64 up = 0;
    quint64 down = 0;
    QString application; // ApplicationRequestFilter::key of `process`
    QString host; // DashboardHost::of(target), the host grouping's key


    static DashboardRequest recent(const Connection &connection, AppNames &names);
    // `previous`, the row of the same connection before, lends what did not change (its start
    // time's text and its application), which costs a locale and a process lookup to make.
    static DashboardRequest active(const ActiveConnection &connection, AppNames &names,
        const DashboardRequest *previous = nullptr);

    // The start of an open connection in the user's time zone, time of day only, in the format
    // the recent tab's times come in: one format for both tables in every language (a locale's
    // "6:55:52 AM" beside "06:55:52" read as two kinds of time).
    static inline const QString timeFormat = QStringLiteral("HH:mm:ss");
    static QString activeTime(quint64 startMs);
    // The widest text timeFormat gives in `font`: every digit its widest one.
    static QString widestTime(const QFont &font);

    // The search: an empty query matches; else the query (trimmed by the caller) contained, case
    // ignored in the user's locale, in the target, application, process, policy, rule, outbound
    // or source.
    bool matches(const QString &query) const;
    // The same for a search kept across passes over many rows.
    bool matches(const TextSearch &search) const;

    bool operator==(const DashboardRequest &) const = default;
};

// Rows move in memory as lists of them change: relocating copies their bytes.
Q_DECLARE_TYPEINFO(DashboardRequest, Q_RELOCATABLE_TYPE);
