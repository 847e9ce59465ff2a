/*
 * Runs one latency test from the command line without a running core: either one node, or every
 * member of a group streamed line by line. prepare loads the profile and builds a policy table
 * from cached subscription nodes. It then creates an engine with options from the test hooks and
 * the profile's ipv6 setting, and restores saved group selections. Each command spawns the
 * engine's test coroutine on its own io_context and runs it to completion. Results go to stdout as
 * JSON lines and failures to stderr; the exit status is 2 for bad usage and 1 for a failure.
 */
#include "ProbeCommands.h"

#include "Subscriptions.h"

#include "ProfileBridge.h"
#include "ProxyEngine.h"

#include "Engine.h"
#include "Hooks.h"
#include "Profile.h"
#include "Subscriptions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace palvex::dataplane {
namespace {

namespace json = boost::json;

void writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        // A failed or zero-byte write ends the output quietly; both commands ignore SIGPIPE, so a
        // closed reader shows up here as an error rather than ending the process.
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

void fail(const std::string &message) { writeAll(2, message + "\n"); }

std::map<std::string, std::string> readSelections(const std::string &profilePath)
{
    std::map<std::string, std::string> out;
    std::ifstream in(profilePath + ".selections.json", std::ios::binary);
    if (!in)
        return out;
    std::ostringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    const auto value = json::parse(text.str(), ec);
    // A missing file, bad JSON or a non-object all give an empty map, so no selection is restored;
    // non-string values are skipped one by one.
    if (ec || !value.is_object())
        return out;
    for (const auto &[key, option] : value.as_object())
        if (option.is_string())
            out.emplace(std::string(key), std::string(option.as_string()));
    return out;
}

// Loads the profile and builds an engine for it; nullptr after writing the reason.
std::shared_ptr<ProxyEngine> prepare(boost::asio::io_context &io, const std::string &profilePath, const refcore::Hooks &hooks)
{
    auto loaded = refcore::loadProfileFile(profilePath);
    if (!loaded.profile) {
        fail(loaded.error);
        return nullptr;
    }
    std::vector<LineError> errors;
    // Subscription nodes come from the cache the running core and the catalog keep; no download.
    const auto subscriptions = refcore::subscriptionSetFromCache(*loaded.profile);
    auto table = tableFromProfile(*loaded.profile, profilePath, &errors, subscriptions.get());
    if (!table) {
        // Errors come in line order, so the first one reported is the earliest line's.
        fail(errors.empty() ? std::string("the profile cannot be used") : errors.front().text());
        return nullptr;
    }
    EngineOptions options;
    options.defaultTestUrl = hooks.testUrl.value_or(refcore::kDefaultTestUrl); // the running core's default too
    if (hooks.probeFile) {
        std::ifstream in(*hooks.probeFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string why;
        options.probeFixture = readProbeFixture(text.str(), &why);
        if (!options.probeFixture) {
            fail("PALVEX_TEST_PROBE: " + why);
            return nullptr;
        }
    }
    const auto &general = loaded.profile->general.values;
    // Only "true" or "1" turn IPv6 on; any other value, such as "yes", turns it off, and an absent
    // key keeps the option's default.
    if (const auto ipv6 = general.find("ipv6"); ipv6 != general.end())
        options.connect.ipv6 = ipv6->second == "true" || ipv6->second == "1";
    auto engine = ProxyEngine::create(io.get_executor(), options);
    engine->setTable(std::move(table));
    const auto selections = readSelections(profilePath);
    engine->withRouter([&](Router &router) {
        router.applySelections(selections);
        return 0;
    });
    return engine;
}

// Writes the reason a probe task failed with; false when it did not fail.
bool reportFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        fail(e.what());
    }
    return true;
}

void delayStart(const refcore::Hooks &hooks, const std::string &key)
{
    // The hook's delay is in milliseconds: 250 becomes usleep(250000).
    if (const int ms = hooks.delayFor(key); ms > 0)
        ::usleep(useconds_t(ms) * 1000);
}

} // namespace

int runProbeCommand(int argc, char **argv)
{
    // The arguments are argv[2] profile, argv[3] node name and an optional argv[4] test URL;
    // without the URL, an empty string is passed to testNode.
    if (argc != 4 && argc != 5) {
        fail("usage: palvex probe <profile> <name> [<test URL>]");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const auto hooks = refcore::Hooks::fromEnvironment();
    delayStart(hooks, "cli-probe");
    boost::asio::io_context io;
    auto engine = prepare(io, argv[2], hooks);
    if (!engine)
        return 1;
    const std::string name = argv[3];
    const std::string url = argc == 5 ? argv[4] : std::string();
    int status = 0;
    // The handler runs inside io.run below, so capturing status by reference holds until the
    // function returns.
    boost::asio::co_spawn(io, engine->testNode(name, url), [&](std::exception_ptr error, json::object result) {
        if (reportFailure(error))
            status = 1;
        else
            writeAll(1, json::serialize(result) + "\n");
    });
    io.run();
    return status;
}

int runProbeGroupCommand(int argc, char **argv)
{
    if (argc != 5 || std::string(argv[4]) != "--stream") {
        fail("usage: palvex probe-group <profile> <group> --stream");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const auto hooks = refcore::Hooks::fromEnvironment();
    delayStart(hooks, "cli-probe-group");
    boost::asio::io_context io;
    auto engine = prepare(io, argv[2], hooks);
    if (!engine)
        return 1;
    // With the "truncate" hook, testGroup gets false as its last argument, and even a run that
    // succeeds ends with status 1 and a message on stderr.
    const bool truncate = hooks.groupTest == "truncate";
    int status = 0;
    auto emit = [](const json::object &line) { writeAll(1, json::serialize(line) + "\n"); };
    boost::asio::co_spawn(io, engine->testGroup(argv[3], emit, !truncate), [&](std::exception_ptr error) {
        if (reportFailure(error)) {
            status = 1;
        } else if (truncate) {
            fail("test hook: stream truncated");
            status = 1;
        }
    });
    io.run();
    return status;
}

} // namespace palvex::dataplane
