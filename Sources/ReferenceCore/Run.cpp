/*
 * Starts the long-running core and returns its exit status. It loads and checks the profile, binds
 * every listener, writes the API token and pid file, and only then builds the engine, data plane
 * and API server, all on one io_context. Test hooks read from the environment can fail the start,
 * delay it, preload a fixture, replay log lines or schedule an exit. Every stop goes through
 * engine.requestExit: a signal, the exit timer, a handler exception or the engine itself.
 * requestExit stops each part, removes the pid and token files while they still hold this
 * process's values, and stops io.
 */
#include "Run.h"

#include "Api.h"
#include "DataPlane.h"
#include "Engine.h"
#include "Hooks.h"
#include "Log.h"
#include "Privilege.h"
#include "Profile.h"
#include "Text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace refcore {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// An unset variable and an empty one both give the fallback.
std::string envOr(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// With HOME unset or empty, every default directory below is built under "/".
std::string homeDir()
{
    return envOr("HOME", "/");
}

// Creates every missing directory of `path` with mode 0700.
bool makeDirs(const std::string &path)
{
    std::string current;
    std::size_t pos = 0;
    // Tries each prefix that ends before a '/', then the whole path. For "/a/b" it creates "/a",
    // then "/a/b". An existing directory (EEXIST) is not an error, and an empty path creates
    // nothing.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        current = path.substr(0, pos);
        if (current.empty())
            continue;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Fills 32 bytes from getrandom, retrying after EINTR and after short reads. The bytes become 64
// lower-case hex characters; any other failure throws.
std::string randomToken()
{
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("no random bytes for the API token");
        got += std::size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// An absolute path is returned as given. A relative one is joined to the working directory, or
// returned unchanged if getcwd fails.
std::string absolutePath(const std::string &path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char buf[4096];
    if (!::getcwd(buf, sizeof buf))
        return path;
    return std::string(buf) + "/" + path;
}

// Maps the usual bind failures to fixed wording; any other error uses the system message in lower
// case.
std::string bindErrorText(const boost::system::error_code &ec)
{
    if (ec == asio::error::address_in_use)
        return "AddrInUse";
    if (ec == asio::error::access_denied || ec == boost::system::errc::permission_denied)
        return "permission denied";
    if (ec == boost::system::errc::address_not_available)
        return "address not available";
    return toLower(ec.message());
}

// Binds one listener; on failure `error` holds the whole start-up error message.
std::optional<tcp::acceptor> bindListener(asio::io_context &io, const Listener &l, std::string &error)
{
    boost::system::error_code ec;
    asio::ip::address address;
    if (l.host == "localhost")
        address = asio::ip::make_address("127.0.0.1");
    else if (l.host == "*")
        address = asio::ip::make_address("0.0.0.0");
    else
        address = asio::ip::make_address(l.host, ec);
    // ec can only be set here by the literal-address parse, so "localhost" and "*" never reach the
    // resolver. Any other host that is not a literal address is resolved, and the first result is
    // used.
    if (ec) {
        tcp::resolver resolver(io);
        auto results = resolver.resolve(l.host, std::to_string(l.port), ec);
        if (ec || results.empty()) {
            error = "listen on " + l.text + ": failed to lookup host";
            return std::nullopt;
        }
        address = results.begin()->endpoint().address();
    }
    // Said plainly, and whatever the kernel's unprivileged port floor: a core started by the daemon
    // never holds the capability, so a low port is the profile's to change.
    if (l.port > 0 && l.port < 1024 && !mayBindLowPorts()) {
        error = "listen on " + l.text + ": port " + std::to_string(l.port)
            + " is below 1024 and needs a privilege this core does not have (CAP_NET_BIND_SERVICE)";
        return std::nullopt;
    }
    const tcp::endpoint endpoint(address, l.port);
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // Each step runs only while ec is clear, so the first failing step is the one reported. An
    // IPv6 listener is made v6-only so it does not also take IPv4 connections.
    if (!ec && address.is_v6())
        acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "listen on " + l.text + ": " + bindErrorText(ec);
        return std::nullopt;
    }
    return acceptor;
}

// "[time LEVEL] message": the level and message of a line in log format.
bool splitLogLine(std::string_view line, std::string &level, std::string &message)
{
    // The word after the first space or tab inside the brackets is the level and may hold only
    // letters, digits and underscores. The message starts two characters after ']'. Example:
    // "[12:00:01 WARN] slow" gives level WARN and message "slow".
    if (line.size() < 4 || line.front() != '[')
        return false;
    const auto close = line.find(']');
    if (close == std::string_view::npos || close + 1 >= line.size() || (line[close + 1] != ' ' && line[close + 1] != '\t'))
        return false;
    std::string_view inside = line.substr(1, close - 1);
    const auto space = inside.find_first_of(" \t");
    if (space == 0 || space == std::string_view::npos)
        return false;
    std::string_view rest = trimSpaces(inside.substr(space));
    if (rest.empty())
        return false;
    for (char c : rest)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    level = std::string(rest);
    message = std::string(line.substr(close + 2));
    return true;
}

// True when the file starts with content and nothing but spaces and line ends follows. A pid file
// written as "<pid>\n" therefore matches the bare pid. An unreadable file gives false.
bool fileHolds(const std::string &path, std::string_view content)
{
    auto text = readWholeFile(path);
    return text && std::string_view(*text).substr(0, content.size()) == content
        && trimSpaces(std::string_view(*text).substr(content.size())).find_first_not_of("\r\n") == std::string_view::npos;
}

// Every connection costs a descriptor: take all the system grants, not the soft default.
void raiseDescriptorLimit()
{
    rlimit limit {};
    // Only the soft limit moves, up to the hard limit; a refused setrlimit is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int runCore(const std::string &profileArgument, const DataPlaneFactory &makeDataPlane)
{
    // Ignoring SIGPIPE makes a write to a closed peer fail with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    const Hooks hooks = Hooks::fromEnvironment();
    Logger log;
    log.setSplitUtf8(hooks.splitUtf8);

    // A start-failure hook logs each of its texts as fatal and returns its code before the profile
    // is read.
    if (hooks.startFailCode) {
        for (const std::string &t : hooks.startFailTexts)
            log.fatal(t);
        return *hooks.startFailCode;
    }

    const std::string profilePath = absolutePath(profileArgument);
    LoadedProfile loaded = loadProfileFile(profilePath);
    // When the loader reports no per-line errors, its single message is logged instead.
    if (!loaded.profile) {
        if (loaded.errors.empty())
            log.fatal(loaded.error);
        for (const ProfileError &e : loaded.errors)
            log.fatal(e.text());
        return 1;
    }
    Profile profile = std::move(*loaded.profile);
    // A copy is kept because profile is moved into the engine below, while the listeners and
    // warnings in general are still read afterwards.
    const General general = profile.general;
    if (!general.api) {
        log.fatal("api-listen is missing in [General]");
        return 1;
    }
    // An unknown level name falls back to Info.
    log.setLevel(levelFromName(general.loglevel).value_or(LogLevel::Info));
    // Checked before anything is bound or written: without the privilege nothing changes.
    if (general.enhancedMode && !mayAdministerNetwork()) {
        log.fatal("enhanced mode needs root or CAP_NET_ADMIN");
        return 1;
    }

    asio::io_context io;
    asio::signal_set signals(io);
    // An ignored signal is never added to the set, so it neither ends a delayed start nor reaches
    // requestExit.
    if (hooks.ignoreInt)
        std::signal(SIGINT, SIG_IGN);
    else
        signals.add(SIGINT);
    if (hooks.ignoreTerm)
        std::signal(SIGTERM, SIG_IGN);
    else
        signals.add(SIGTERM);

    if (hooks.startDelayMs && *hooks.startDelayMs > 0) {
        // A stop that overtakes a slow start ends it cleanly, before anything is bound.
        bool stopped = false;
        signals.async_wait([&](const boost::system::error_code &ec, int) {
            if (!ec) {
                stopped = true;
                io.stop();
            }
        });
        io.run_for(std::chrono::milliseconds(*hooks.startDelayMs));
        if (stopped)
            return 0;
        // No signal came during the delay: the pending wait is cancelled, poll runs its cancelled
        // handler, and the second restart leaves io ready for the real run with no handler left
        // over.
        boost::system::error_code ignored;
        signals.cancel(ignored);
        io.restart();
        io.poll();
        io.restart();
    }

    // Every listener first: a core that cannot bind touches no file of the core that holds the port.
    std::string bindError;
    // The order is api, then http, then socks5, and a failure skips the listeners after it, so
    // bindError holds exactly one message.
    auto api = bindListener(io, *general.api, bindError);
    std::optional<tcp::acceptor> http, socks5;
    if (api && general.http)
        http = bindListener(io, *general.http, bindError);
    if (api && bindError.empty() && general.socks5)
        socks5 = bindListener(io, *general.socks5, bindError);
    if (!bindError.empty()) {
        log.fatal(bindError);
        return 1;
    }

    // The token directory comes from its own environment variable, else the XDG data directory,
    // else ~/.local/share. The file name carries the API port, so cores on different ports write
    // different token files.
    const std::string tokenDir = envOr("PALVEX_API_TOKEN_DIR", envOr("XDG_DATA_HOME", homeDir() + "/.local/share") + "/Palvex");
    const std::string tokenPath = tokenDir + "/api-token-" + std::to_string(general.api->port);
    const std::string logDir = envOr("XDG_STATE_HOME", homeDir() + "/.local/state") + "/Palvex/logs";
    const std::string pidPath = logDir + "/core.pid";
    const std::string logPath = logDir + "/core.log";
    const std::string token = randomToken();
    std::string error;
    // error stays empty when makeDirs fails, so errno's text is used for the message in that case.
    if (!makeDirs(tokenDir) || !writeFileAtomically(tokenPath, token, &error)) {
        log.fatal("cannot write the API token " + tokenPath + (error.empty() ? ": " + toLower(std::strerror(errno)) : ": " + error));
        return 1;
    }
    const std::string pidText = std::to_string(::getpid()) + "\n";
    // A log directory that cannot be made is not fatal; the pid file is then not written and no
    // log file is kept. keepPreviousLog runs before the new log file is opened.
    if (makeDirs(logDir)) {
        writeFileAtomically(pidPath, pidText);
        keepPreviousLog(logPath);
        log.openFile(logPath);
    } else {
        log.openFile(""); // no log directory: nothing is kept for a file
    }

    Engine engine(io, log, hooks);
    // The hook holds engine by reference, which is why it is cleared on every return path after
    // this point.
    log.onLog = [&engine](std::int64_t ms, const char *level, std::string_view message) {
        // Built only while a stream follows, in one buffer: a connection line may be a megabyte.
        if (!engine.events().followed())
            return;
        engine.events().publishLog(std::uint64_t(ms), level, message);
    };
    for (const std::string &warning : general.warnings)
        log.warn(warning);
    // The profile is in the engine before the factory runs, so the data plane is built against the
    // applied profile.
    engine.applyProfile(std::move(profile), profilePath, false);
    engine.setDataPlane(makeDataPlane(engine));
    // A fixture that cannot be read or parsed only produces a warning, and the start goes on.
    if (hooks.fixtureFile) {
        try {
            auto text = readWholeFile(*hooks.fixtureFile);
            if (!text)
                throw std::runtime_error("cannot read");
            engine.dataPlane().preload(Fixture::fromJson(boost::json::parse(*text)));
        } catch (const std::exception &e) {
            log.warn("test hook PALVEX_TEST_FIXTURE: " + *hooks.fixtureFile + ": " + e.what());
        }
    }

    if (general.enhancedMode) {
        // A failed capture undoes this start's files. The pid and token files are removed only
        // while they still hold this process's pid and token, so files already rewritten by
        // another core are left in place.
        if (const auto failure = engine.dataPlane().startCapture()) {
            log.fatal(*failure);
            if (fileHolds(pidPath, std::to_string(::getpid())))
                ::unlink(pidPath.c_str());
            if (fileHolds(tokenPath, token))
                ::unlink(tokenPath.c_str());
            log.onLog = nullptr;
            log.closeFile();
            return 1;
        }
        log.info("enhanced mode: capturing the machine's traffic on palvex0");
    }

    // Hook values replace the default API timeouts only when positive.
    ApiTimeouts apiTimeouts;
    if (hooks.apiAuthenticateMs && *hooks.apiAuthenticateMs > 0)
        apiTimeouts.authenticate = std::chrono::milliseconds(*hooks.apiAuthenticateMs);
    if (hooks.longReplyWindowMs && *hooks.longReplyWindowMs > 0)
        apiTimeouts.longReplyWindow = std::chrono::milliseconds(*hooks.longReplyWindowMs);
    ApiServer server(engine, std::move(*api), token, logPath, apiTimeouts);
    asio::steady_timer exitTimer(io);
    int exitCode = 0;
    bool exiting = false;
    // Runs its body once; later calls return at once, so an exit code is never overwritten.
    // Cancelling the signal wait and the exit timer keeps their handlers from calling it again,
    // and io.stop makes io.run return.
    engine.requestExit = [&](int code) {
        if (exiting)
            return;
        exiting = true;
        exitCode = code;
        log.info("core stopping");
        server.stop();
        engine.dataPlane().stop();
        engine.stopTicker();
        engine.refresher().stop();
        boost::system::error_code ec;
        signals.cancel(ec);
        exitTimer.cancel();
        if (fileHolds(pidPath, std::to_string(::getpid())))
            ::unlink(pidPath.c_str());
        if (fileHolds(tokenPath, token))
            ::unlink(tokenPath.c_str());
        io.stop();
    };

    signals.async_wait([&](boost::system::error_code ec, int signal) {
        if (ec)
            return;
        log.info(signal == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)");
        engine.requestExit(0);
    });

    log.info("profile loaded: " + profilePath);
    log.info("control API listening on " + general.api->text);
    if (http)
        log.info("HTTP proxy listening on " + general.http->text);
    if (socks5)
        log.info("SOCKS5 proxy listening on " + general.socks5->text);
    if (hooks.splitUtf8)
        log.info("测试：中文日志");

    // The proxy acceptors move into the data plane. Then the API server and ticker start,
    // subscription warnings are logged, and stale subscriptions and remote rule sets are refreshed
    // in the background.
    engine.dataPlane().start(std::move(http), std::move(socks5));
    server.start();
    engine.startTicker();
    for (const SubscriptionState &s : engine.subscriptions().list)
        for (const std::string &w : s.warnings)
            log.warn(w);
    engine.refresher().refreshStaleInBackground(true);
    engine.ruleSets().start();

    // Replays the hook's file line by line into the log exactly as written. Each line in log
    // format is also published as a "log" event stamped with the current time; a trailing CR is
    // dropped only for the event.
    if (hooks.outputFile) {
        if (auto text = readWholeFile(*hooks.outputFile)) {
            std::size_t start = 0;
            while (start < text->size()) {
                auto end = text->find('\n', start);
                const std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
                log.rawLine(line);
                std::string level, message;
                std::string_view forEvent = line;
                if (!forEvent.empty() && forEvent.back() == '\r')
                    forEvent.remove_suffix(1);
                if (splitLogLine(forEvent, level, message))
                    engine.events().publish("log",
                                            boost::json::object { { "time_ms", std::uint64_t(nowMs()) }, { "level", level }, { "message", message } });
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
        }
    }
    // After the delay the hook logs its optional fatal text and exits through requestExit with its
    // code.
    if (hooks.exitAfterMs) {
        exitTimer.expires_after(std::chrono::milliseconds(*hooks.exitAfterMs));
        exitTimer.async_wait([&](boost::system::error_code ec) {
            if (ec)
                return;
            if (hooks.exitAfterText)
                log.fatal(*hooks.exitAfterText);
            engine.requestExit(hooks.exitAfterCode);
        });
    }

    try {
        io.run();
    } catch (const std::exception &e) {
        // A fault in a handler is a fatal runtime error: its `error:` line, the usual clean-up
        // (pid and token files, listeners) and status 1, not an abort.
        log.fatal(e.what());
        engine.requestExit(1);
        exitCode = 1;
    }
    // The exit has begun and finishes on its own (the engine's threads join as it goes): a
    // second stop signal must not cut it short with a status of its own. SIGKILL still ends it.
    boost::system::error_code cleared;
    signals.clear(cleared);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    log.onLog = nullptr; // the engine goes before the logger
    if (hooks.finalOutput)
        log.rawUnterminated(*hooks.finalOutput);
    log.closeFile();
    // The code given to the first requestExit, 0 after a stop signal, or 1 after a handler threw.
    return exitCode;
}

} // namespace refcore
