// Subscriptions: what a source returns (a profile text, proxy lines or base64 share links), the
// cache shared by `run` and the tool commands, and the node lists and imported groups a profile
// gets from them.
#pragma once

#include "Download.h"
#include "Profile.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refcore {

struct Usage {
    std::optional<std::uint64_t> upload, download, total, expire;
    bool empty() const { return !upload && !download && !total && !expire; }
};
// "upload=<n>; download=<n>; total=<n>; expire=<n>"; fields that do not parse are ignored.
Usage parseUsage(std::string_view text);

struct ParsedBody {
    std::vector<ProxyDef> nodes; // unique names, the first of a repeated name kept
    std::vector<GroupDef> groups; // a profile text's own groups
    int skipped = 0; // entries that could not be read
    std::string firstSkipped; // why the first of them was refused
    std::optional<Usage> commentUsage; // figures on the first comment line
};
ParsedBody parseSubscriptionBody(std::string_view body);

struct SubscriptionChange {
    std::uint64_t at = 0;
    std::vector<std::string> added, removed;
};

// One cache record per subscription name and source.
struct CacheEntry {
    std::string name, url, body;
    Usage usage;
    std::uint64_t lastFetch = 0;
    std::vector<std::string> names; // the node names of the body, for `change`
    std::optional<SubscriptionChange> change;
    // Why the last refresh of this list failed; the next successful one writes an entry without.
    // Kept here so that a tool run (`catalog --refresh`) leaves it for the next reader to report.
    std::optional<std::string> lastError;
};
std::string subscriptionCachePath(std::string_view name, std::string_view url);
std::optional<CacheEntry> readCacheEntry(std::string_view name, std::string_view url); // corrupt = missing
bool writeCacheEntry(const CacheEntry &entry, std::string *error = nullptr);

struct SubscriptionNode {
    std::string name;
    std::string reference; // "@<enc sub>/<enc name>"
    ProxyDef def;
};

struct SubscriptionState {
    SubscriptionDef def;
    bool hasList = false; // a cached or fetched node list exists
    std::vector<SubscriptionNode> nodes; // after policy-regex-filter
    std::vector<GroupDef> groups; // imported: "@<enc sub>/group/<enc name>", members are references
    Usage usage;
    std::uint64_t lastFetch = 0;
    // When the running core last tried a fetch, failed ones included (seconds; 0: not yet): a
    // failing source then waits its interval like a fresh one instead of being fetched at once.
    std::uint64_t lastAttempt = 0;
    std::optional<std::string> lastError;
    std::optional<SubscriptionChange> change;
    std::vector<std::string> warnings; // about the body (unreadable entries)

    boost::json::object statusJson() const;
};

// The node list and groups of one record (filters applied, references made).
SubscriptionState stateFromEntry(const SubscriptionDef &def, const CacheEntry &entry);
// From the cache only: no network.
SubscriptionState stateFromCache(const SubscriptionDef &def);
bool isStale(const SubscriptionState &state, std::uint64_t nowSeconds);

// Every subscription of a profile, in profile order.
struct SubscriptionSet {
    std::vector<SubscriptionState> list;
    const SubscriptionState *find(std::string_view name) const;
};
std::shared_ptr<const SubscriptionSet> subscriptionSetFromCache(const Profile &profile);

struct FetchOptions {
    std::string proxy; // PALVEX_DOWNLOAD_PROXY of a tool command; empty for `run`
    std::string baseDir; // the profile's directory
    std::chrono::steady_clock::time_point deadline; // of the whole batch
};

// Records a downloaded body as the subscription's list (cache and `change`). Nullopt, with
// `r.error` set, when the body holds no node.
std::optional<SubscriptionState> storeDownloadedList(const SubscriptionDef &def, DownloadResult &r);
// Fetches one subscription again. On success the record (and `change`) is written to the cache and
// the new state returned; on failure the old state comes back with `lastError` set.
boost::asio::awaitable<SubscriptionState> fetchSubscription(SubscriptionState current, FetchOptions options);
// Fetches the chosen ones in parallel; returns every state, in the same order.
boost::asio::awaitable<std::vector<SubscriptionState>> fetchSubscriptions(std::vector<SubscriptionState> states,
                                                                          std::vector<bool> chosen, FetchOptions options);

// The group options a subscription contributes to a profile group (`use` + `node-filter`, or the
// legacy group's own source).
std::vector<std::string> subscriptionOptions(const GroupDef &group, const SubscriptionSet &set);

} // namespace refcore
