// The readiness of a preview launch's page, and the report written once it shows live data.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class Core;

namespace E2EReadiness {

// The core runs and traffic, statistics, recent connections and 4 rate samples have arrived;
// "logs" also waits for the event stream and a core log line, "requests-active" for an active
// connection.
bool dataLive(const Core &core, const QString &destination);

// The report's 12 keys, sorted, without indentation.
QByteArray report(const Core &core, const QString &destination, qint64 window, bool helperBundled);

// Replaces `path` at once; the error's description when it cannot.
std::optional<QString> write(const QString &path, const QByteArray &bytes);

// "E2E window/data readiness timed out for <destination>"
QString timeoutLine(const QString &destination);

} // namespace E2EReadiness
