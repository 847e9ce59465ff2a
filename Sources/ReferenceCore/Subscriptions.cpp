/*
 * Turns subscription bodies into proxy and group definitions and keeps one JSON cache file per
 * source. parseSubscriptionBody strips a byte-order mark, decodes the body when all of it reads as
 * base64, takes usage figures from a leading comment, and sends proxy lines through the profile
 * parser in one batch and group lines one by one. Downloads go fetchSubscriptions →
 * fetchSubscription → storeDownloadedList, which writes the cache entry together with the change
 * in node names; stateFromEntry then filters nodes, builds their references and imports groups.
 * subscriptionSetFromCache builds the starting set from cache alone, and subscriptionOptions
 * resolves a group's sources to node references.
 */
#include "Subscriptions.h"

#include "Engine.h"
#include "NodeFilter.h"
#include "ShareLink.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace refcore {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

std::uint64_t nowSeconds()
{
    return std::uint64_t(nowMs() / 1000);
}

// "a\r\nb\n" gives "a" and "b": a final newline adds no empty line, but blank lines in between are
// kept as empty views into text.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

bool isCommentLine(std::string_view t)
{
    // Needs a non-empty view; callers trim and test for empty first.
    return t.front() == '#' || t.front() == ';' || t.substr(0, 2) == "//";
}

// One line in its own one-section profile: the parser's own rules, and a line it cannot take
// never takes the others with it.
template <class Pick>
auto parseOne(std::string_view section, std::string_view line, Pick pick, std::string &why) -> decltype(pick(Profile {}))
{
    std::vector<ProfileError> errors;
    try {
        Profile p = parseProfile(std::string(section) + "\n" + std::string(line) + "\n", errors);
        auto picked = pick(std::move(p));
        // why is set only when pick refuses and the parser gave a message; otherwise the caller
        // supplies its own reason.
        if (!picked && !errors.empty())
            why = errors.front().message;
        return picked;
    } catch (const std::exception &e) {
        // A throwing parser yields an empty optional, with this as the reason.
        why = "unreadable entry";
        return {};
    }
}

std::optional<ProxyDef> parseProxyEntry(std::string_view line, std::string &why)
{
    std::string text(line);
    // A share link is first rewritten into a proxy line; a link that cannot be converted fails
    // with its reason and never reaches the parser.
    if (looksLikeShareLink(line)) {
        std::string reason;
        auto converted = shareLinkToProxyLine(line, reason);
        if (!converted) {
            why = "unsupported link: " + reason;
            return std::nullopt;
        }
        text = *converted;
    }
    return parseOne("[Proxy]", text,
                    [](Profile p) -> std::optional<ProxyDef> {
                        // Exactly one proxy must come out, and the built-in direct and reject
                        // types are refused as subscription nodes.
                        if (p.proxies.size() != 1 || p.proxies.front().type == "direct" || p.proxies.front().type == "reject")
                            return std::nullopt;
                        return std::move(p.proxies.front());
                    },
                    why);
}

// Accepts both alphabets and ignores white space; '=' may only trail, so "YWJj\n" passes and
// "ab=c" fails, and a body of only white space or padding fails.
bool isBase64Text(std::string_view body)
{
    bool any = false, padding = false;
    for (char c : body) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding)
            return false;
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '-' || c == '_'))
            return false;
        any = true;
    }
    return any;
}

std::string importedGroupName(std::string_view subscription, std::string_view group)
{
    // Example: subscription S and group G give "@" + encoded S + "/group/" + encoded G; the same
    // form is built for members that name other groups.
    return "@" + encodeReferencePart(subscription) + "/group/" + encodeReferencePart(group);
}

// Parameters of a source's group that make sense once imported.
bool keepImportedParam(std::string_view key)
{
    // Case-insensitive; drops keys that only mean something in the source's own group definition.
    const std::string k = toLower(key);
    return k != "policy-path" && k != "use" && k != "node-filter" && k != "import-groups" && k != "update-interval"
        && k != "policy-regex-filter" && k != "user-agent";
}

std::optional<std::uint64_t> jsonU64(const json::object &o, std::string_view key)
{
    // Non-negative integers may arrive as int64 or uint64 from Boost.JSON; negative numbers and
    // other types read as absent.
    if (const auto *v = o.if_contains(key)) {
        if (v->is_uint64())
            return v->as_uint64();
        if (v->is_int64() && v->as_int64() >= 0)
            return std::uint64_t(v->as_int64());
    }
    return std::nullopt;
}

std::vector<std::string> jsonStrings(const json::value *v)
{
    std::vector<std::string> out;
    if (v && v->is_array())
        for (const auto &e : v->as_array())
            if (e.is_string())
                out.emplace_back(e.as_string());
    return out;
}

json::array toJsonArray(const std::vector<std::string> &list)
{
    json::array a;
    for (const auto &s : list)
        a.emplace_back(json::string(s));
    return a;
}

void putUsage(json::object &o, const Usage &u)
{
    // Only figures that are present are written, so an absent figure stays absent after a cache
    // round trip.
    if (u.upload)
        o["upload"] = *u.upload;
    if (u.download)
        o["download"] = *u.download;
    if (u.total)
        o["total"] = *u.total;
    if (u.expire)
        o["expire"] = *u.expire;
}

// Every entry in one parse, converted links included; an entry the parser refuses stays out with
// its reason. Should the parser fail as a whole, each entry is read on its own.
template <class Skip>
void readProxyEntries(const std::vector<std::string_view> &entries, ParsedBody &out, std::set<std::string> &seen, Skip &skip)
{
    // texts and reasons stay aligned with entries: each entry has either a text to parse or a
    // reason it was refused.
    std::vector<std::string> texts(entries.size()), reasons(entries.size());
    std::string joined = "[Proxy]\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (looksLikeShareLink(entries[i])) {
            std::string reason;
            if (auto line = shareLinkToProxyLine(entries[i], reason))
                texts[i] = std::move(*line);
            else
                reasons[i] = "unsupported link: " + reason;
        } else if (entries[i].front() == '[') {
            reasons[i] = "not a proxy entry";
        } else {
            texts[i] = std::string(entries[i]);
        }
        joined += texts[i].empty() ? std::string("#") : texts[i]; // a comment keeps the numbering
        joined += '\n';
    }
    std::vector<ProfileError> errors;
    std::optional<Profile> parsed;
    try {
        parsed = parseProfile(joined, errors);
    } catch (const std::exception &) {
        parsed.reset();
    }
    auto add = [&](ProxyDef def) {
        // Skipped like a refused entry; the parser accepts direct and reject, but a subscription
        // node may not be one.
        if (def.type == "direct" || def.type == "reject") {
            skip("not a proxy entry");
            return;
        }
        // Names are unique across the body: the first entry with a name wins, and later duplicates
        // are dropped without counting as skipped.
        if (seen.insert(def.name).second)
            out.nodes.push_back(std::move(def));
    };
    // When the batch parse throws, every entry is parsed on its own so one bad entry cannot lose
    // the rest.
    if (!parsed) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string why = reasons[i];
            auto node = why.empty() ? parseProxyEntry(texts[i], why) : std::nullopt;
            if (node)
                add(std::move(*node));
            else
                skip(why.empty() ? "not a proxy entry" : why);
        }
        return;
    }
    std::vector<std::optional<ProxyDef>> byEntry(entries.size());
    // Maps each proxy back to its entry by line number, keeping only the first proxy per line;
    // lines outside the entries are ignored.
    for (ProxyDef &def : parsed->proxies)
        if (def.line >= 2 && std::size_t(def.line - 2) < entries.size() && !byEntry[def.line - 2])
            byEntry[def.line - 2] = std::move(def);
    std::map<int, std::string> firstError;
    // emplace keeps the first message reported for each line.
    for (const ProfileError &e : errors)
        firstError.emplace(e.line, e.message);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (byEntry[i]) {
            add(std::move(*byEntry[i]));
            continue;
        }
        std::string why = reasons[i];
        if (why.empty())
            if (auto it = firstError.find(int(i) + 2); it != firstError.end())
                why = it->second;
        skip(why.empty() ? "not a proxy entry" : why);
    }
}

} // namespace

Usage parseUsage(std::string_view text)
{
    Usage u;
    // Example: "upload=1; download=2; total=10" sets three figures; fields without '=', unknown
    // keys and non-numeric values are ignored, and keys are case-insensitive.
    for (const std::string &field : splitOutsideQuotes(text, ';')) {
        const auto eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = toLower(trimSpaces(std::string_view(field).substr(0, eq)));
        const auto value = parseU64(trimSpaces(std::string_view(field).substr(eq + 1)));
        if (!value)
            continue;
        if (key == "upload")
            u.upload = value;
        else if (key == "download")
            u.download = value;
        else if (key == "total")
            u.total = value;
        else if (key == "expire")
            u.expire = value;
    }
    return u;
}

ParsedBody parseSubscriptionBody(std::string_view body)
{
    ParsedBody out;
    // The UTF-8 byte-order mark.
    if (body.substr(0, 3) == "\xEF\xBB\xBF")
        body.remove_prefix(3);
    std::string decoded;
    if (isBase64Text(body)) {
        // A body that decodes to invalid UTF-8 is kept as it came, since plain text can also pass
        // the base64 test.
        if (auto text = decodeBase64Loose(body); text && isValidUtf8(*text)) {
            decoded = std::move(*text);
            body = decoded;
        }
    }
    const auto lines = splitLines(body);
    for (const auto &raw : lines) {
        const auto t = trimSpaces(raw);
        if (t.empty())
            continue;
        if (isCommentLine(t)) {
            // Drops "//" or the single '#' or ';' before reading the figures.
            std::string_view c = t.substr(t.front() == '/' ? 2 : 1);
            const Usage u = parseUsage(c);
            if (!u.empty())
                out.commentUsage = u;
        }
        break; // only the first non-empty line may carry figures
    }
    // With a [Proxy] header, only lines in that section are proxy entries; without it, every
    // non-comment line is one, section headers included, which readProxyEntries then refuses.
    bool profileText = false;
    for (const auto &raw : lines)
        if (iequals(trimSpaces(raw), "[Proxy]"))
            profileText = true;

    std::set<std::string> seen;
    // Counts every refusal but keeps only the first reason, for the one warning stateFromEntry
    // writes.
    auto skip = [&](const std::string &why) {
        if (out.skipped++ == 0)
            out.firstSkipped = why;
    };
    std::vector<std::string_view> entries;
    if (!profileText)
        for (const auto &raw : lines) {
            const auto t = trimSpaces(raw);
            if (!t.empty() && !isCommentLine(t))
                entries.push_back(t);
        }
    std::string section;
    for (const auto &raw : lines) {
        const auto t = trimSpaces(raw);
        if (t.empty() || isCommentLine(t))
            continue;
        // A bracketed line changes the section and is never itself an entry here; section names
        // are compared case-insensitively.
        if (t.front() == '[' && t.back() == ']') {
            section = std::string(t.substr(1, t.size() - 2));
            continue;
        }
        if (iequals(section, "Proxy")) {
            entries.push_back(t);
        } else if (iequals(section, "Proxy Group")) {
            std::string why;
            auto group = parseOne("[Proxy Group]", t,
                                  [](Profile p) -> std::optional<GroupDef> {
                                      if (p.groups.size() != 1)
                                          return std::nullopt;
                                      return std::move(p.groups.front());
                                  },
                                  why);
            if (group)
                out.groups.push_back(std::move(*group));
            else
                skip(why.empty() ? "not a group" : why);
        }
    }
    // Proxies are read last, in one batch, after the groups have been collected.
    readProxyEntries(entries, out, seen, skip);
    return out;
}

std::string subscriptionCachePath(std::string_view name, std::string_view url)
{
    // The key joins name and URL, so renaming a source or changing its URL starts a new cache
    // file.
    return cacheFileFor("subscriptions", std::string(name) + "|" + std::string(url), ".json");
}

std::optional<CacheEntry> readCacheEntry(std::string_view name, std::string_view url)
{
    const auto text = readWholeFile(subscriptionCachePath(name, url));
    if (!text)
        return std::nullopt;
    std::error_code ec;
    const json::value v = json::parse(*text, ec);
    if (ec || !v.is_object())
        return std::nullopt;
    const auto &o = v.as_object();
    const auto *n = o.if_contains("name");
    const auto *u = o.if_contains("url");
    const auto *b = o.if_contains("body");
    // An entry is refused unless it stores the same name and URL that were asked for, besides
    // being a well-formed object.
    if (!n || !u || !b || !n->is_string() || !u->is_string() || !b->is_string() || n->as_string() != name || u->as_string() != url)
        return std::nullopt;
    CacheEntry e;
    e.name = std::string(name);
    e.url = std::string(url);
    e.body = std::string(b->as_string());
    e.usage.upload = jsonU64(o, "upload");
    e.usage.download = jsonU64(o, "download");
    e.usage.total = jsonU64(o, "total");
    e.usage.expire = jsonU64(o, "expire");
    // Fields missing from older entries default: no figures, last_fetch 0, no names and no change.
    e.lastFetch = jsonU64(o, "last_fetch").value_or(0);
    e.names = jsonStrings(o.if_contains("names"));
    if (const auto *error = o.if_contains("last_error"); error && error->is_string())
        e.lastError = std::string(error->as_string());
    if (const auto *c = o.if_contains("change"); c && c->is_object())
        if (const auto at = jsonU64(c->as_object(), "at"))
            e.change = SubscriptionChange { *at, jsonStrings(c->as_object().if_contains("added")),
                                            jsonStrings(c->as_object().if_contains("removed")) };
    return e;
}

bool writeCacheEntry(const CacheEntry &e, std::string *error)
{
    const std::string path = subscriptionCachePath(e.name, e.url);
    std::error_code ec;
    // A failure to create the directory is ignored here; the atomic write that follows then
    // reports its own failure.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    json::object o { { "name", e.name }, { "url", e.url }, { "body", e.body }, { "last_fetch", e.lastFetch }, { "names", toJsonArray(e.names) } };
    putUsage(o, e.usage);
    if (e.change)
        o["change"] = json::object { { "at", e.change->at }, { "added", toJsonArray(e.change->added) }, { "removed", toJsonArray(e.change->removed) } };
    if (e.lastError)
        o["last_error"] = *e.lastError;
    return writeFileAtomically(path, json::serialize(o), error);
}

SubscriptionState stateFromEntry(const SubscriptionDef &def, const CacheEntry &entry)
{
    SubscriptionState s;
    s.def = def;
    // A state from cache counts as having a list even when filtering leaves no nodes.
    s.hasList = true;
    s.usage = entry.usage;
    s.lastFetch = entry.lastFetch;
    s.change = entry.change;
    s.lastError = entry.lastError;
    ParsedBody body = parseSubscriptionBody(entry.body);
    if (body.skipped > 0)
        s.warnings.push_back("subscription \"" + def.name + "\": skipped " + std::to_string(body.skipped)
                             + " unreadable entr" + (body.skipped == 1 ? "y" : "ies") + " (" + body.firstSkipped + ")");
    // A filter that does not compile falls back to a default-constructed NodeFilter.
    const auto filter = NodeFilter::compile(def.regexFilter).value_or(NodeFilter {});
    std::set<std::string> kept;
    for (auto &node : body.nodes) {
        if (!filter.matches(node.name))
            continue;
        // Only nodes that pass the filter can become members of imported groups.
        kept.insert(node.name);
        std::string reference = makeNodeReference(def.name, node.name);
        s.nodes.push_back({ node.name, std::move(reference), std::move(node) });
    }
    if (def.importGroups) {
        std::set<std::string> groupNames;
        for (const auto &g : body.groups)
            groupNames.insert(g.name);
        for (const auto &g : body.groups) {
            GroupDef imported;
            imported.name = importedGroupName(def.name, g.name);
            imported.type = g.type;
            // Imported groups take the subscription's line, so messages about them point at its
            // declaration.
            imported.line = def.line;
            for (const auto &m : g.members) {
                // Members that pass: DIRECT and REJECT as they are, kept nodes as references, and
                // other groups of the same body as imported names; filtered-out nodes, unknown
                // names and a group naming itself are dropped.
                if (m == "DIRECT" || m == "REJECT")
                    imported.members.push_back(m);
                else if (kept.count(m))
                    imported.members.push_back(makeNodeReference(def.name, m));
                else if (groupNames.count(m) && m != g.name)
                    imported.members.push_back(importedGroupName(def.name, m));
            }
            for (const auto &[k, v] : g.params)
                if (keepImportedParam(k))
                    imported.params.emplace_back(k, v);
            for (const auto &raw : g.rawParams)
                if (keepImportedParam(trimSpaces(std::string_view(raw).substr(0, raw.find('=')))))
                    imported.rawParams.push_back(raw);
            s.groups.push_back(std::move(imported));
        }
    }
    return s;
}

SubscriptionState stateFromCache(const SubscriptionDef &def)
{
    // Without a readable cache entry the state has only its def, so isStale treats it as stale.
    if (auto entry = readCacheEntry(def.name, def.url))
        return stateFromEntry(def, *entry);
    SubscriptionState s;
    s.def = def;
    return s;
}

bool isStale(const SubscriptionState &state, std::uint64_t now)
{
    // An interval of 0 is always stale. Example: lastFetch 1000 and interval 600 are stale from
    // now = 1600 on.
    return !state.hasList || state.def.updateInterval == 0 || state.lastFetch + state.def.updateInterval <= now;
}

json::object SubscriptionState::statusJson() const
{
    json::object o { { "group", def.name }, { "url", def.url } };
    putUsage(o, usage);
    // A source never fetched has lastFetch 0, and the field is left out.
    if (lastFetch > 0)
        o["last_fetch"] = lastFetch;
    if (lastError)
        o["last_error"] = *lastError;
    o["node_count"] = std::int64_t(nodes.size());
    if (change)
        o["change"] = json::object { { "at", change->at }, { "added", toJsonArray(change->added) }, { "removed", toJsonArray(change->removed) } };
    return o;
}

const SubscriptionState *SubscriptionSet::find(std::string_view name) const
{
    // Returns the first match; the pointer lives as long as the set does.
    for (const auto &s : list)
        if (s.def.name == name)
            return &s;
    return nullptr;
}

std::shared_ptr<const SubscriptionSet> subscriptionSetFromCache(const Profile &profile)
{
    auto set = std::make_shared<SubscriptionSet>();
    // One state per declared subscription, in profile order, which the refresher's position-based
    // picks rely on.
    for (const auto &def : profile.subscriptions)
        set->list.push_back(stateFromCache(def));
    return set;
}

std::optional<SubscriptionState> storeDownloadedList(const SubscriptionDef &def, DownloadResult &r)
{
    ParsedBody body = parseSubscriptionBody(r.body);
    // A list with no nodes counts as a failed download: the caller sees the error and the cache is
    // not touched.
    if (body.nodes.empty()) {
        r.ok = false;
        r.error = "no nodes in the downloaded list";
        return std::nullopt;
    }
    CacheEntry entry;
    entry.name = def.name;
    entry.url = def.url;
    entry.body = std::move(r.body);
    entry.lastFetch = nowSeconds();
    // The header's figures take precedence over figures in the body's first line.
    if (auto it = r.headers.find("subscription-userinfo"); it != r.headers.end())
        entry.usage = parseUsage(it->second);
    else if (body.commentUsage)
        entry.usage = *body.commentUsage;
    for (const auto &n : body.nodes)
        entry.names.push_back(n.name);
    const auto old = readCacheEntry(entry.name, entry.url);
    const std::set<std::string> now(entry.names.begin(), entry.names.end());
    const std::set<std::string> before = old ? std::set<std::string>(old->names.begin(), old->names.end()) : std::set<std::string> {};
    // Same set of names as before: the previous change record is kept, so its time marks the last
    // real change.
    if (old && now == before) {
        entry.change = old->change;
    } else {
        SubscriptionChange c;
        // The time always moves forward: old change at 500 and a fetch at 500 give 501, so two
        // changes in one second stay ordered.
        c.at = std::max(entry.lastFetch, old && old->change ? old->change->at + 1 : 0);
        for (const auto &n : entry.names)
            if (!before.count(n))
                c.added.push_back(n);
        // On a first download every name counts as added and none as removed.
        if (old)
            for (const auto &n : old->names)
                if (!now.count(n))
                    c.removed.push_back(n);
        entry.change = std::move(c);
    }
    std::string error;
    // A cache that cannot be written still serves this run.
    writeCacheEntry(entry, &error);
    // The state is built from the entry in memory, so it is the same whether or not the write
    // succeeded.
    return stateFromEntry(def, entry);
}

asio::awaitable<SubscriptionState> fetchSubscription(SubscriptionState current, FetchOptions options)
{
    DownloadRequest request;
    request.url = current.def.url;
    request.userAgent = current.def.userAgent;
    request.baseDir = options.baseDir;
    request.proxy = options.proxy;
    // The earlier of the batch deadline and this download's own limit.
    request.deadline = std::min(options.deadline, std::chrono::steady_clock::now() + downloadLimits().each);
    DownloadResult r = co_await download(request);
    if (r.ok)
        if (auto stored = storeDownloadedList(current.def, r))
            co_return std::move(*stored);
    // On failure the state passed in is returned as it was, with its old nodes, plus the new
    // error.
    current.lastError = r.error;
    // The cached list stays in use and carries the cause, so that a later reader (a catalog run
    // after a failed `catalog --refresh`) reports the failure rather than a healthy source.
    if (auto entry = readCacheEntry(current.def.name, current.def.url)) {
        entry->lastError = r.error;
        writeCacheEntry(*entry);
    }
    co_return current;
}

asio::awaitable<std::vector<SubscriptionState>> fetchSubscriptions(std::vector<SubscriptionState> states, std::vector<bool> chosen,
                                                                   FetchOptions options)
{
    auto executor = co_await asio::this_coro::executor;
    auto done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    // Results start as copies of the inputs, so sources not chosen, or whose fetch threw, come
    // back unchanged.
    auto results = std::make_shared<std::vector<SubscriptionState>>(states);
    auto pending = std::make_shared<std::size_t>(0);
    for (std::size_t i = 0; i < states.size(); ++i) {
        // A chosen list shorter than states leaves the missing positions unchosen.
        if (i >= chosen.size() || !chosen[i])
            continue;
        ++*pending;
        asio::co_spawn(executor, fetchSubscription(states[i], options),
                       [i, results, pending, done](std::exception_ptr e, SubscriptionState s) {
                           if (!e)
                               (*results)[i] = std::move(s);
                           // The last fetch to finish cancels done, which ends the wait below.
                           if (--*pending == 0)
                               done->cancel();
                       });
    }
    boost::system::error_code ec;
    // With nothing chosen, pending is 0 and the copies return at once; the loop also re-waits if
    // the wait ends before pending reaches 0.
    while (*pending > 0)
        co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return std::move(*results);
}

std::vector<std::string> subscriptionOptions(const GroupDef &group, const SubscriptionSet &set)
{
    std::vector<std::string> sources;
    // Sources named in use=, split on '|' outside quotes, with empty names dropped.
    if (const std::string *use = group.param("use"))
        for (const std::string &s : splitOutsideQuotes(*use, '|'))
            if (!s.empty())
                sources.push_back(s);
    // A legacy subscription group also draws from the source of its own name.
    if (group.isLegacySubscription())
        sources.push_back(group.name);
    if (sources.empty())
        return {};
    std::optional<NodeFilter> filter;
    // When compile returns no filter, filter stays empty and every node passes.
    if (const std::string *f = group.param("node-filter"))
        filter = NodeFilter::compile(*f);
    std::vector<std::string> out;
    std::set<std::string_view> listed;
    // Order follows the sources, then each source's node order; unknown sources add nothing, and a
    // reference listed twice appears once.
    for (const std::string &source : sources)
        if (const SubscriptionState *s = set.find(source))
            for (const auto &node : s->nodes)
                if ((!filter || filter->matches(node.name)) && listed.insert(node.reference).second)
                    out.push_back(node.reference);
    return out;
}

} // namespace refcore
