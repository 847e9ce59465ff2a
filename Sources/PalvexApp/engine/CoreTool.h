// The core's command-line tools as the application calls them: each command's argument list and
// the environment that sends a tool's downloads through the running core's HTTP listener.
#pragma once

#include "config/ConfigSummary.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace CoreTool {

inline const QString downloadProxyVariable = QStringLiteral("PALVEX_DOWNLOAD_PROXY");

// "127.0.0.1:<port>" or "[::1]:<port>" for an HTTP listener on a loopback or wildcard host; none
// for any other host, an empty one or an unusable value.
std::optional<QString> downloadProxy(const std::optional<QString> &httpListen);

// The extra environment of a tool that may download: the proxy variable only while a core runs,
// for the listener of the profile it runs (else the active one).
QHash<QString, QString> downloadEnvironment(
    bool coreRunning, const std::optional<ConfigSummary> &runningSummary, const ConfigSummary &summary);

// Without `fetch` the core downloads nothing (`--no-fetch`).
QStringList check(const QString &file, bool fetch = false);
QStringList catalog(const QString &file);
QStringList refreshCatalog(const QString &profile);
// The link or the source travels on standard input ("-"): a command line is visible to everyone.
QStringList convert();
QStringList importProfile(const QString &profile, const std::optional<QString> &name);
QStringList diagExport(const QString &output, const std::optional<QString> &profile);

// A failure's text as shown: trimmed, and for `check` and `convert` without any "error: ".
QString failureText(const QString &output, bool stripErrorPrefix);

} // namespace CoreTool
