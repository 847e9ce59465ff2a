/*
 * Recognises the end-to-end preview launch and prepares its isolated settings. parse needs both
 * environment values and four valid options. current runs parse once over the process's own
 * arguments and environment and keeps the result for the life of the process. preferences then
 * seeds a Defaults store in the launch's fresh domain.
 */
#include "engine/E2ELaunch.h"

#include "Platform/Defaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUuid>

using namespace Qt::StringLiterals;

const QMap<QString, Pane> &E2ELaunch::destinations()
{
    // Several keys lead to one page. For example, "requests-recent" and "requests-active" both
    // open Pane::requests, and both settings keys open Pane::overview.
    static const QMap<QString, Pane> table {
        { u"activity"_s, Pane::activity },
        { u"requests"_s, Pane::requests },
        { u"requests-recent"_s, Pane::requests },
        { u"requests-active"_s, Pane::requests },
        { u"policy"_s, Pane::policy },
        { u"policies"_s, Pane::policy },
        { u"nodes"_s, Pane::nodes },
        { u"rule"_s, Pane::rule },
        { u"rules"_s, Pane::rule },
        { u"dns"_s, Pane::dns },
        { u"stats"_s, Pane::activity },
        { u"profile"_s, Pane::profile },
        { u"profiles"_s, Pane::profile },
        { u"editor-rules"_s, Pane::profile },
        { u"editor-policies"_s, Pane::profile },
        { u"settings"_s, Pane::overview },
        { u"settings-maintenance"_s, Pane::overview },
        { u"logs"_s, Pane::logs },
    };
    return table;
}

namespace {

// The argument right after the first occurrence of `name`, whatever it is.
std::optional<QString> option(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    // A name given as the last argument has no value and counts as absent.
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments[at + 1];
}

// "<host>:<port>" with one of the loopback names exactly as written and a decimal port from 1 to
// 65535; nothing before or after. The IPv6 name is reported without its brackets.
std::optional<std::pair<QString, int>> hostAndPort(const QString &value)
{
    // The split is at the last colon. "[::1]:8080" gives host "[::1]" and port "8080". A bare
    // "::1:8080" gives host "::1", which is rejected. A leading colon leaves an empty host.
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QString host = value.left(colon);
    const QString port = value.mid(colon + 1);
    QString reported;
    if (host == u"127.0.0.1"_s || host == u"localhost"_s)
        reported = host;
    else if (host == u"[::1]"_s)
        reported = u"::1"_s;
    else
        return std::nullopt;
    // The length limit and the digit loop reject signs, spaces and long numbers before toInt. For
    // example, "+80" and "123456" fail, while "00080" passes as 80.
    if (port.isEmpty() || port.size() > 5)
        return std::nullopt;
    for (const QChar c : port)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int number = port.toInt();
    if (number < 1 || number > 65535)
        return std::nullopt;
    return std::pair { reported, number };
}

} // namespace

std::optional<E2ELaunch> E2ELaunch::parse(const QStringList &arguments, const QHash<QString, QString> &environment)
{
    // Both values must match exactly; any other value, or an unset variable, means an ordinary
    // launch.
    if (environment.value(u"GITHUB_ACTIONS"_s) != u"true"_s)
        return std::nullopt;
    if (environment.value(u"PALVEX_E2E"_s) != u"1"_s)
        return std::nullopt;

    const auto api = option(arguments, u"-PalvexE2EAPI"_s);
    if (!api)
        return std::nullopt;
    // The host is compared as written: a URL parser would turn "127.1", "LOCALHOST" or "0x7f.1"
    // into an accepted loopback name.
    const auto address = hostAndPort(*api);
    if (!address)
        return std::nullopt;

    const auto config = option(arguments, u"-PalvexE2EConfig"_s);
    // The profile and the readiness report are accepted only as absolute paths.
    if (!config || !config->startsWith(u'/'))
        return std::nullopt;
    const auto destination = option(arguments, u"-PalvexE2EPane"_s);
    if (!destination || !destinations().contains(*destination))
        return std::nullopt;
    const auto ready = option(arguments, u"-PalvexE2EReady"_s);
    if (!ready || !ready->startsWith(u'/'))
        return std::nullopt;

    E2ELaunch launch;
    launch.host = address->first;
    launch.port = address->second;
    launch.config = *config;
    launch.destination = *destination;
    launch.ready = *ready;
    // contains tells an unset variable from one set to an empty string, and an empty value is
    // still kept as the path.
    if (environment.contains(u"PALVEX_E2E_NODE_TESTS"_s))
        launch.nodeTests = environment.value(u"PALVEX_E2E_NODE_TESTS"_s);
    // A new UUID on each parse means no two launches share a settings domain.
    launch.preferenceDomain = u"dev.palvex.e2e."_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return launch;
}

const std::optional<E2ELaunch> &E2ELaunch::current()
{
    // The lambda runs only on the first call. Because QCoreApplication::arguments reads from the
    // application object, that call must come after one exists.
    static const std::optional<E2ELaunch> launch = [] {
        QHash<QString, QString> environment;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString &name : system.keys())
            environment.insert(name, system.value(name));
        return parse(QCoreApplication::arguments(), environment);
    }();
    return launch;
}

QString E2ELaunch::activeProfileName() const
{
    // completeBaseName drops only the last suffix, so "/tmp/work.e2e.yaml" gives "work.e2e".
    return QFileInfo(config).completeBaseName();
}

std::unique_ptr<Defaults> E2ELaunch::preferences(const AppPaths &paths) const
{
    auto store = std::make_unique<Defaults>(paths.settingsDirectory, preferenceDomain);
    store->setString(u"configPath"_s, config);
    store->setString(u"activeProfileName"_s, activeProfileName());
    store->setBool(u"autoStart"_s, false);
    store->setString(u"appearance"_s, u"light"_s);
    return store;
}
