/*
 * Runs one helper command from the command line: hello, status, stop, or start with a config and
 * an optional pid to watch. It builds a Request from these; start also carries the caller's token
 * and state directories, resolved from the environment and kept only when absolute. It connects to
 * the daemon's socket and sends the request under one deadline, prints a single line, and returns
 * 0 on success, 1 on any error and 2 for usage.
 */
#include "HelperCommandLine.h"

#include "Platform/Text.h"
#include "PalvexHelperShared/HelperSocketClient.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>

using namespace HelperProtocol;

namespace HelperCommandLine {

namespace {

// The caller's own directories for a root core's token and state files.
std::optional<QString> absoluteOrNone(const QString &path)
{
    // A relative path is dropped rather than resolved against the daemon's working directory.
    return path.startsWith(u'/') ? std::optional<QString>(path) : std::nullopt;
}

std::optional<QString> tokenDirectory(const QProcessEnvironment &env)
{
    // An explicit PALVEX_API_TOKEN_DIR wins even when relative, in which case there is no
    // directory and no fallback.
    if (env.contains(QStringLiteral("PALVEX_API_TOKEN_DIR")))
        return absoluteOrNone(env.value(QStringLiteral("PALVEX_API_TOKEN_DIR")));
    const QString data = env.value(QStringLiteral("XDG_DATA_HOME"));
    // Only an absolute XDG_DATA_HOME counts; otherwise HOME, or Qt's home path when HOME is unset,
    // gives ~/.local/share/Palvex.
    if (data.startsWith(u'/'))
        return data + QStringLiteral("/Palvex");
    const QString home = env.value(QStringLiteral("HOME"), QDir::homePath());
    return absoluteOrNone(home + QStringLiteral("/.local/share/Palvex"));
}

std::optional<QString> stateHome(const QProcessEnvironment &env)
{
    const QString state = env.value(QStringLiteral("XDG_STATE_HOME"));
    if (state.startsWith(u'/'))
        return state;
    const QString home = env.value(QStringLiteral("HOME"), QDir::homePath());
    return absoluteOrNone(home + QStringLiteral("/.local/state"));
}

} // namespace

qint32 parseWatchPid(const QString &text)
{
    // One leading '+' is stripped: "+42" gives 42 and "+-5" gives 0; any text that does not parse
    // also gives 0.
    QStringView digits(text);
    if (digits.startsWith(u'+')) {
        digits = digits.mid(1);
        if (digits.startsWith(u'-'))
            return 0;
    }
    return Text::parseInteger<qint32>(digits).value_or(0);
}

int run(const QStringList &arguments, const QProcessEnvironment &env, const std::function<void(const QString &)> &printLine)
{
    const QString command = arguments.value(0);
    Request request;
    if (command == u"hello") {
        request.method = Method::Hello;
    } else if (command == u"status") {
        request.method = Method::Status;
    } else if (command == u"stop") {
        request.method = Method::Stop;
    } else if (command == u"start" && arguments.size() >= 2) {
        request.method = Method::Start;
        request.start.config = arguments[1];
        // With no pid argument, 0 is sent as the pid to watch.
        request.start.appPID = arguments.size() >= 3 ? parseWatchPid(arguments[2]) : 0;
        request.start.tokenDir = tokenDirectory(env);
        request.start.stateHome = stateHome(env);
    } else {
        printLine(usageLine);
        return 2;
    }

    // One bound for the whole request: a daemon whose queue is full holds the connect as long
    // as a silent one holds the reply.
    const HelperSocketClient::Clock::time_point deadline = HelperSocketClient::Clock::now() + kReplyTimeout;
    HelperSocketClient client;
    QString error;
    if (!client.connectTo(PalvexHelperInfo::socketPath(env), deadline, &error)) {
        printLine(QStringLiteral("error: ") + error);
        return 1;
    }
    const auto reply = client.call(request, deadline, &error);
    if (!reply) {
        printLine(QStringLiteral("error: ") + error);
        return 1;
    }
    // Stop has no case of its own and takes the default branch.
    switch (request.method) {
    case Method::Hello:
        printLine(QStringLiteral("helper version ") + reply->version + QStringLiteral(", uid ") + QString::number(reply->uid));
        return 0;
    case Method::Status:
        printLine(QStringLiteral("core pid ") + QString::number(reply->pid));
        return 0;
    case Method::Start:
        // start can fail inside a successful reply; its error text then sets exit code 1.
        if (reply->error) {
            printLine(QStringLiteral("error: ") + *reply->error);
            return 1;
        }
        printLine(QStringLiteral("core pid ") + QString::number(reply->pid) + QStringLiteral(", log ") + reply->logPath);
        return 0;
    default:
        if (reply->error) {
            printLine(QStringLiteral("error: ") + *reply->error);
            return 1;
        }
        printLine(QStringLiteral("stopped"));
        return 0;
    }
}

} // namespace HelperCommandLine
