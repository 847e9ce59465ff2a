/*
 * Builds the argument lists for the core's command-line tools and the environment for tools that
 * may download. downloadEnvironment chooses a profile summary and passes its HTTP listen address
 * to downloadProxy, which turns it into a loopback address the tool can reach. failureText
 * prepares a tool's output for display.
 */
#include "engine/CoreTool.h"

#include "system/SystemProxy.h"

using namespace Qt::StringLiterals;

namespace CoreTool {

std::optional<QString> downloadProxy(const std::optional<QString> &httpListen)
{
    const std::optional<SystemProxy::Endpoint> endpoint = SystemProxy::split(httpListen);
    if (!endpoint)
        return std::nullopt;
    QString host = endpoint->host;
    if (host == u"::"_s || host == u"0.0.0.0"_s || host == u"*"_s)
        host = u"127.0.0.1"_s;
    const QString port = QString::number(endpoint->port);
    if (host == u"127.0.0.1"_s || host == u"localhost"_s)
        return u"127.0.0.1:"_s + port;
    if (host == u"::1"_s)
        return u"[::1]:"_s + port;
    // A listener bound to any other address is not used, so the tool gets no proxy variable.
    return std::nullopt;
}

QHash<QString, QString> downloadEnvironment(
    bool coreRunning, const std::optional<ConfigSummary> &runningSummary, const ConfigSummary &summary)
{
    if (!coreRunning)
        return {};
    // The summary of the profile the core runs decides the listener. The active summary is used
    // only when no running summary is given.
    const ConfigSummary &listening = runningSummary ? *runningSummary : summary;
    const std::optional<QString> proxy = downloadProxy(listening.httpListen);
    if (!proxy)
        return {};
    return { { downloadProxyVariable, *proxy } };
}

QStringList check(const QString &file, bool fetch)
{
    if (fetch)
        return { u"check"_s, file };
    return { u"check"_s, u"--no-fetch"_s, file };
}

QStringList catalog(const QString &file) { return { u"catalog"_s, file }; }

QStringList refreshCatalog(const QString &profile) { return { u"catalog"_s, profile, u"--refresh"_s }; }

QStringList convert() { return { u"convert"_s, u"-"_s }; }

QStringList importProfile(const QString &profile, const std::optional<QString> &name)
{
    QStringList arguments { u"import-profile"_s, u"-"_s, profile };
    if (name)
        arguments.append(*name);
    return arguments;
}

QStringList diagExport(const QString &output, const std::optional<QString> &profile)
{
    QStringList arguments { u"diag"_s, u"export"_s, output };
    if (profile)
        arguments.append(*profile);
    return arguments;
}

QString failureText(const QString &output, bool stripErrorPrefix)
{
    QString text = output;
    // remove drops every occurrence of "error: ", not only a leading one.
    if (stripErrorPrefix)
        text.remove(u"error: "_s);
    return text.trimmed();
}

} // namespace CoreTool
