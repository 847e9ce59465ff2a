/*
 * Runs the catalog command. It loads a profile into an engine on a private io_context, then
 * fetches the stale subscriptions, or all of them with --refresh. Without --refresh it prints
 * nodes, groups, subscription status and warnings as one JSON line on stdout. With --refresh it
 * prints nothing on success and lists the failures on stderr, returning 1. Engine warnings and
 * errors are collected through the logger's onLog callback and put into the output instead of
 * being printed.
 */
#include "Catalog.h"

#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace refcore {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

void writeOut(FILE *to, const std::string &text)
{
    // Flushed at once, so each piece reaches its stream before anything that follows.
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

} // namespace

int runCatalogCommand(int argc, char **argv)
{
    const bool refresh = argc == 4 && std::string_view(argv[3]) == "--refresh";
    if (argc != 3 && !refresh) {
        std::fputs("usage: palvex catalog <file> [--refresh]\n", stderr);
        return 2;
    }
    const Hooks hooks = Hooks::fromEnvironment();
    // The cli-catalog hook's delay, in milliseconds, runs before anything is loaded.
    if (const int delay = hooks.delayFor("cli-catalog"); delay > 0)
        ::usleep(useconds_t(delay) * 1000);
    std::error_code ec;
    // Absolute and normalized, so the fetch's base directory below is the profile's own directory.
    const std::string path = std::filesystem::absolute(argv[2], ec).lexically_normal().string();
    LoadedProfile loaded = loadProfileFile(path);
    if (!loaded.profile) {
        writeOut(stderr, loaded.error + "\n");
        return 1;
    }

    asio::io_context io;
    Logger log;
    log.setQuiet(true); // stdout carries the JSON alone; problems become warnings
    std::vector<std::string> warnings;
    // Only WARN and ERROR lines are kept, so their text goes into the JSON instead of the
    // terminal.
    log.onLog = [&warnings](std::int64_t, const char *level, std::string_view message) {
        if (std::string_view(level) == "WARN" || std::string_view(level) == "ERROR")
            warnings.emplace_back(message);
    };
    Engine engine(io, log, hooks);
    engine.applyProfile(std::move(*loaded.profile), path, false);

    const auto held = engine.subscriptionSet();
    // Whole seconds, the unit isStale is given.
    const std::uint64_t now = std::uint64_t(nowMs() / 1000);
    std::vector<bool> chosen;
    for (const auto &s : held->list)
        chosen.push_back(refresh || isStale(s, now));
    FetchOptions options;
    options.proxy = downloadProxyFromEnvironment();
    options.baseDir = std::filesystem::path(path).parent_path().string();
    // The whole download, across every subscription, must end by this deadline.
    options.deadline = std::chrono::steady_clock::now() + downloadLimits().all;
    std::vector<SubscriptionState> results;
    // A thrown fetch leaves `results` empty.
    asio::co_spawn(io, fetchSubscriptions(held->list, chosen, options), [&](std::exception_ptr e, std::vector<SubscriptionState> r) {
        if (!e)
            results = std::move(r);
    });
    io.run();
    // A size mismatch, including a thrown fetch, falls back to the held states, so the report
    // shows the cached data.
    if (results.size() != held->list.size())
        results = held->list;

    std::vector<std::string> failures;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const SubscriptionState &r = results[i];
        const std::string name = "subscription \"" + r.def.name + "\": ";
        // Only fetched sources can fail here; the warning adds a note when a cached list is still
        // in use.
        if (chosen[i] && r.lastError) {
            failures.push_back(name + *r.lastError);
            warnings.push_back(name + *r.lastError + (held->list[i].hasList ? "; using stale cache" : ""));
        }
        for (const auto &w : r.warnings)
            warnings.push_back(w);
    }
    if (refresh) {
        if (failures.empty())
            return 0;
        std::string text;
        for (const auto &f : failures)
            text += f + "\n";
        writeOut(stderr, text);
        return 1;
    }

    // The fetched states replace the engine's subscriptions, so the nodes and groups below come
    // from them.
    engine.setSubscriptions(std::make_shared<SubscriptionSet>(SubscriptionSet { results }));
    json::array nodes, groups, subscriptions, warningList;
    std::optional<json::value> info;
    // Optional figures file: an unreadable file or a parse error means no figures are added.
    if (hooks.subscriptionInfoFile)
        if (const auto text = readWholeFile(*hooks.subscriptionInfoFile)) {
            std::error_code parseError;
            json::value v = json::parse(*text, parseError);
            if (!parseError)
                info = std::move(v);
        }
    for (const SubscriptionState &s : engine.subscriptions().list) {
        for (const SubscriptionNode &n : s.nodes) {
            json::object o { { "id", n.reference }, { "name", n.name }, { "source", s.def.name }, { "kind", n.def.type } };
            if (!n.def.server.empty())
                o["server"] = n.def.server;
            if (n.def.port != 0)
                o["port"] = n.def.port;
            nodes.push_back(std::move(o));
        }
        json::object status = s.statusJson();
        // PALVEX_TEST_SUBSCRIPTION_INFO: the same figures the running core would report.
        if (info && info->is_object())
            if (const auto *figures = info->as_object().if_contains(s.def.name); figures && figures->is_object())
                for (const char *k : { "upload", "download", "total", "expire" })
                    if (const auto *v = figures->as_object().if_contains(k); v && (v->is_uint64() || (v->is_int64() && v->get_int64() >= 0)))
                        status[k] = *v;
        subscriptions.push_back(std::move(status));
    }
    for (const GroupDef *g : engine.orderedGroups())
        groups.push_back(engine.policyGroupJson(*g));
    for (const auto &w : warnings)
        warningList.emplace_back(json::string(w));
    json::object out { { "nodes", std::move(nodes) }, { "groups", std::move(groups) }, { "warnings", std::move(warningList) },
                       { "subscriptions", std::move(subscriptions) } };
    // The JSON goes out as a single line, followed by a newline.
    writeOut(stdout, toValidUtf8(json::serialize(out)) + "\n");
    return 0;
}

} // namespace refcore
