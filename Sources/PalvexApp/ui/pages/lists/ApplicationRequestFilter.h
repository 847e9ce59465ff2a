// The application a request comes from, as the request lists group and filter by it: one key per
// application name, so that two processes of one application count as one, and every request
// without a usable process name falls under "未识别应用". No widgets here.
#pragma once

#include <QList>
#include <QString>

#include <optional>

class AppNames;

// One entry of the application picker.
struct ApplicationRequestCount {
    QString id; // the application key
    qsizetype count = 0; // requests with that key

    bool operator==(const ApplicationRequestCount &) const = default;
};

namespace ApplicationRequestFilter {

// The process name trimmed of white space and line breaks; absent or empty gives
// AppNames::unknownName (untranslated: only its display translates), else the application's
// display name through `names`.
QString key(const std::optional<QString> &process, AppNames &names);

// One entry per key among `processes` (one element per request): most requests first, equal
// counts by key in the localized order.
QList<ApplicationRequestCount> counts(const QList<std::optional<QString>> &processes, AppNames &names);

// The filter every list applies: no selection shows every row, a selection the rows whose key
// is exactly that selection.
bool shows(const std::optional<QString> &selection, const std::optional<QString> &process, AppNames &names);

} // namespace ApplicationRequestFilter
