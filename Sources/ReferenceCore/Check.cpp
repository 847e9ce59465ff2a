/*
 * Runs the check command. It loads and validates a profile and prints each error to stderr. Unless
 * --no-fetch is given, it then downloads the subscriptions without a cached copy, within a
 * deadline of kCheckBudget or the download limit, whichever is shorter. Failed downloads are
 * reported as profile errors, ordered by their line. It returns 2 on bad usage, 1 when any error
 * was printed, and 0 otherwise.
 */
#include "Check.h"

#include "Hooks.h"
#include "Subscriptions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <unistd.h>

namespace refcore {

namespace asio = boost::asio;

int runCheckCommand(int argc, char **argv)
{
    // `--no-fetch` downloads nothing: a source without a cached copy is "not downloaded yet", as at
    // `run`, so that a save never waits on the network.
    const bool fetch = !(argc == 4 && std::string_view(argv[2]) == "--no-fetch");
    if (argc != 3 && fetch) {
        std::fputs("usage: palvex check [--no-fetch] <file>\n", stderr);
        return 2;
    }
    // The file is always the last argument, whichever form was used.
    const char *file = argv[argc - 1];
    // Test hook: a check that takes its time (the application's check time-out).
    if (const int delay = Hooks::fromEnvironment().delayFor("cli-check"); delay > 0)
        ::usleep(useconds_t(delay) * 1000);
    std::error_code ec;
    const std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
    LoadedProfile loaded = loadProfileFile(path);
    std::string out;
    if (!loaded.profile) {
        // A load that fails without per-line errors has only its summary message to print.
        if (loaded.errors.empty())
            out = "error: " + loaded.error + "\n";
        for (const ProfileError &e : loaded.errors)
            out += "error: " + e.text() + "\n";
        std::fputs(out.c_str(), stderr);
        return 1;
    }

    // Only sources without a cached copy are fetched: a stale copy still lets the profile start.
    std::vector<SubscriptionState> states;
    std::vector<bool> chosen;
    bool any = false;
    for (const SubscriptionDef &def : loaded.profile->subscriptions) {
        states.push_back(stateFromCache(def));
        // With --no-fetch nothing is chosen, so no io_context is made and nothing is downloaded.
        chosen.push_back(fetch && !states.back().hasList);
        any |= chosen.back();
    }
    if (any) {
        FetchOptions options;
        options.proxy = downloadProxyFromEnvironment();
        options.baseDir = std::filesystem::path(path).parent_path().string();
        options.deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(kCheckBudget, downloadLimits().all);
        asio::io_context io;
        std::vector<SubscriptionState> results;
        asio::co_spawn(io, fetchSubscriptions(states, chosen, options), [&](std::exception_ptr e, std::vector<SubscriptionState> r) {
            if (!e)
                results = std::move(r);
        });
        io.run();
        std::vector<std::pair<int, std::string>> failures;
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (!chosen[i])
                continue;
            // A source counts as fetched only with a list and no error. A missing result, as after
            // a thrown fetch, is reported as "download failed".
            const bool fetched = i < results.size() && results[i].hasList && !results[i].lastError;
            if (fetched)
                continue;
            const std::string reason = i < results.size() && results[i].lastError ? *results[i].lastError : "download failed";
            failures.emplace_back(states[i].def.line, "subscription \"" + states[i].def.name + "\": " + reason);
        }
        // stable_sort keeps profile order among failures on the same line.
        std::stable_sort(failures.begin(), failures.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[line, message] : failures)
            out += "error: " + ProfileError { line, message }.text() + "\n";
    }
    // Nothing was printed, so the profile passes.
    if (out.empty())
        return 0;
    std::fputs(out.c_str(), stderr);
    return 1;
}

} // namespace refcore
