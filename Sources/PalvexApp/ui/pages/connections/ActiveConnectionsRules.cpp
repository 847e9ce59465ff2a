/*
 * Pure helpers that turn connections and core state into what the list and the detail pane show.
 * They decide which source positions pass the filter and in what order, and which overlay covers
 * an empty list. They also build the status, traffic, start-time and detail-field texts, with
 * error texts explained through FriendlyError.
 */
#include "ActiveConnectionsRules.h"

#include "ActiveConnectionsTexts.h"

#include "ui/pages/lists/RequestsTexts.h"

#include "api/FriendlyError.h"
#include "api/TextSearch.h"
#include "engine/AppNames.h"
#include "engine/FormatBytes.h"
#include "ui/pages/lists/ApplicationRequestFilter.h"

#include "Platform/Localization.h"
#include "Platform/Text.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace ActiveConnectionsRules {

QList<RequestsRules::KindOption> kindOptions()
{
    QList<RequestsRules::KindOption> options = RequestsRules::kindOptions();
    // Reject is dropped from the requests page's options, so the active list offers only the other
    // kinds.
    options.removeIf([](const RequestsRules::KindOption &o) { return o.kind == OutboundKind::reject; });
    return options;
}

QList<qsizetype> displayed(const QList<ActiveConnection> &source, const Filter &filter, AppNames &names)
{
    QList<qsizetype> order(source.size());
    for (qsizetype i = 0; i < source.size(); ++i)
        order[i] = i;
    // Positions are sorted instead of copies. The final tie on position keeps the order fixed for
    // repeated (startMs, id) pairs: two entries with start 10 and id 4 at positions 3 and 1 come
    // out as 1, 3.
    std::sort(order.begin(), order.end(), [&source](qsizetype a, qsizetype b) {
        const ActiveConnection &x = source.at(a);
        const ActiveConnection &y = source.at(b);
        return x.startMs != y.startMs ? x.startMs < y.startMs : x.id != y.id ? x.id < y.id : a < b;
    });
    // The search is trimmed once, so leading or trailing spaces match the same as none.
    const TextSearch search(Text::trimWhitespace(filter.search).toString());
    QHash<QString, bool> applicationShown;
    QList<qsizetype> shown;
    shown.reserve(order.size());
    for (const qsizetype at : std::as_const(order)) {
        const ActiveConnection &c = source.at(at);
        if (!RequestsRules::passesKind(filter.kind, c.outbound) || !c.matches(search))
            continue;
        if (filter.application) {
            const QString process = c.process.value_or(QString());
            auto known = applicationShown.constFind(process);
            // ApplicationRequestFilter::shows is asked once per process name, and the cached
            // answer is reused for every other connection of that name.
            if (known == applicationShown.cend())
                known = applicationShown.insert(process, ApplicationRequestFilter::shows(filter.application, c.process, names));
            if (!*known)
                continue;
        }
        shown.append(at);
    }
    return shown;
}

Overlay overlay(const OverlayInput &input)
{
    // Checked in order, and the first case that holds wins. With no rows, Core running, loaded and
    // a filter set, the result is noMatch; if not loaded, an error gives error, otherwise loading.
    if (input.displayed > 0)
        return Overlay::none;
    if (input.state != CoreState::Kind::running)
        return Overlay::notRunning;
    if (input.loaded)
        return input.filterActive ? Overlay::noMatch : Overlay::empty;
    return input.error ? Overlay::error : Overlay::loading;
}

QString errorDetail(const QString &raw)
{
    // Without a hint from FriendlyError, the generic retry text is shown.
    return FriendlyError::explain(raw).hint.value_or(ActiveConnectionsTexts::retryLater);
}

QString errorHeadline(const QString &raw)
{
    return FriendlyError::explain(raw).headline;
}

QString status(bool paused, bool eventsConnected)
{
    if (paused)
        return RequestsTexts::pausedFooter;
    return eventsConnected ? ActiveConnectionsTexts::eventsStatus : ActiveConnectionsTexts::pollingStatus;
}

QString rateText(const FormattedRate &rate)
{
    return rate.number + u' ' + rate.unit + u"/s"_s;
}

QString totalText(quint64 bytes)
{
    return formatBytes(double(bytes)) + ActiveConnectionsTexts::totalSuffix;
}

QString trafficAccessibleText(bool upload, const DisplayedRates &rates, quint64 total)
{
    using namespace ActiveConnectionsTexts;
    return (upload ? ActiveConnectionsTexts::upload : download) + rateLabel
        + rateText(upload ? rates.up.formatted : rates.down.formatted) + totalLabel + formatBytes(double(total));
}

QString startTime(quint64 startMs)
{
    // startMs above qint64's maximum is clamped, so the conversion cannot wrap to a negative time.
    const qint64 ms = startMs > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(startMs);
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
    // English when the app is in English, otherwise Chinese (China) for the short date.
    const QLocale locale = Localization::isEnglish() ? QLocale(QLocale::English) : QLocale(QLocale::Chinese, QLocale::China);
    // A moment QDateTime cannot represent shows the absent text instead of a date.
    if (!moment.isValid())
        return ActiveConnectionsTexts::absent;
    return locale.toString(moment.date(), QLocale::ShortFormat) + u' ' + moment.time().toString(u"HH:mm:ss"_s);
}

QList<std::pair<QString, QString>> detailFields(const ActiveConnection &c, const DisplayedRates &rates, AppNames &names)
{
    using namespace ActiveConnectionsTexts;
    // The order here is the order of the pane's rows; a missing process or source shows the absent
    // text.
    return {
        { policyChain, c.policyChain() },
        { rule, c.rule },
        { process, c.process ? names.display(c.process) : absent },
        { source, c.src.value_or(absent) },
        { protocol, c.network.toUpper() },
        { started, startTime(c.startMs) },
        { upload, formatBytes(double(c.up)) + u" · "_s + rateText(rates.up.formatted) },
        { download, formatBytes(double(c.down)) + u" · "_s + rateText(rates.down.formatted) },
    };
}

} // namespace ActiveConnectionsRules
