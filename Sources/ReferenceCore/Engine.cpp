/*
 * Implements the core's server-sent event fan-out, an atomic file writer and the Engine's routing
 * state. The Engine keeps the profile, the subscription set, the groups the subscriptions import
 * and a cached option list per group. applyProfile and setSubscriptions rebuild that cache through
 * rebuildImported before any selection is checked against it, then tell the data plane through
 * routingChanged. Selections come from choices made in this run, then the side file, then each
 * group's default; side-file choices whose option is not listed yet wait in m_pendingSelections.
 * EventHub turns each event into one shared frame text queued to every subscriber, dropping those
 * that stop reading, and the ticker publishes a traffic event each second while it runs.
 */
#include "Engine.h"

#include "Text.h"

#include <boost/json.hpp>

#include <algorithm>
#include <set>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace refcore {

namespace json = boost::json;

constexpr auto kTrafficInterval = std::chrono::seconds(1);
// Bounds resolveLeaf, so groups that select each other in a cycle end in REJECT after 64 steps
// instead of looping forever.
constexpr int kMaxResolveDepth = 64;
// ---- EventHub ----

bool EventHub::Subscriber::full(std::chrono::milliseconds stallTime) const
{
    // Never refused unless a write is under way and both the byte and the frame thresholds are
    // met: 5 MiB waiting in 10 frames is still accepted.
    if (writingBytes == 0 || waitingBytes < kMaxQueuedBytes || frames.size() < kMinQueuedFrames)
        return false;
    // Below kMaxLaggingBytes the client gets the whole stall time since it last made progress; at
    // or above it, the stall time no longer matters.
    if (waitingBytes < kMaxLaggingBytes && Clock::now() - progressAt < stallTime)
        return false;
    // With no backedUp callback set, the socket counts as backed up.
    return !backedUp || backedUp();
}

void EventHub::Subscriber::push(Frame frame)
{
    // Counted before the move, which would leave `frame` empty.
    waitingBytes += frame->size();
    frames.push_back(std::move(frame));
}

std::deque<EventHub::Frame> EventHub::Subscriber::take()
{
    // Waiting bytes become writing bytes, and progressAt is reset so the new write gets a full
    // stall time.
    writingBytes += std::exchange(waitingBytes, 0);
    progressed();
    return std::exchange(frames, {});
}

void EventHub::Subscriber::written(std::size_t bytes)
{
    // Clamped, so a report larger than what was taken cannot wrap the unsigned counter below zero.
    writingBytes -= std::min(bytes, writingBytes);
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe(boost::asio::any_io_executor ex)
{
    auto s = std::make_shared<Subscriber>(ex);
    m_subscribers.push_back(s);
    // Mirrors the list size in an atomic so followed() can be read from other threads; the list
    // itself is touched only here and in unsubscribe and deliver.
    m_followers.store(m_subscribers.size(), std::memory_order_relaxed);
    return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber> &s)
{
    m_subscribers.remove(s);
    m_followers.store(m_subscribers.size(), std::memory_order_relaxed);
}

void EventHub::publish(std::string_view event, const json::value &data)
{
    if (m_subscribers.empty())
        return;
    // toValidUtf8 keeps the frame valid UTF-8 even when the data holds invalid bytes.
    publishJson(event, toValidUtf8(json::serialize(data)));
}

void EventHub::publishJson(std::string_view event, std::string data)
{
    if (m_subscribers.empty())
        return;
    // The payload's own buffer: it may hold a megabyte name.
    std::string head;
    head.append("event: ").append(event).append("\ndata: ");
    // Reserving the full frame size lets the head be inserted and the trailer appended without a
    // second reallocation of a possibly huge payload.
    data.reserve(head.size() + data.size() + 2);
    data.insert(0, head);
    // The blank line ends a server-sent event.
    data.append("\n\n");
    deliver(std::move(data));
}

void EventHub::publishLog(std::uint64_t timeMs, std::string_view level, std::string_view message)
{
    if (m_subscribers.empty())
        return;
    // The members in the order and form boost::json::serialize gives the object
    // {"time_ms","level","message"}, the message escaped by the same serializer.
    std::string text;
    text.reserve(message.size() + 96);
    text.append("event: log\ndata: {\"time_ms\":").append(std::to_string(timeMs)).append(",\"level\":");
    // Serializing the level as a JSON string gives it the quotes and escapes.
    text.append(json::serialize(json::string_view(level.data(), level.size()))).append(",\"message\":");
    json::serializer serializer;
    // The streaming serializer writes the escaped message in 4096-byte chunks straight into the
    // frame, without a separate serialized copy of a megabyte message.
    serializer.reset(json::string_view(message.data(), message.size()));
    char chunk[4096];
    while (!serializer.done())
        text.append(serializer.read(chunk, sizeof chunk));
    text.append("}\n\n");
    deliver(std::move(text));
}

void EventHub::deliver(std::string text)
{
    // One allocation shared by every subscriber that queues it.
    auto frame = std::make_shared<const std::string>(std::move(text));
    for (const auto &s : m_subscribers) {
        // A dropped subscriber gets nothing more; its stream is ending.
        if (s->overflowed)
            continue;
        if (s->full(m_stallTime)) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s->progressAt);
            // Integer division rounds down: 1.9 MiB waiting is logged as "1 MiB".
            s->overflow = std::to_string(s->waitingBytes / (1024 * 1024)) + " MiB in " + std::to_string(s->frames.size())
                          + " events waiting, nothing taken for " + std::to_string(idle.count()) + " ms";
            s->overflowed = true;
            // The queued frames are released at once, not when the stream finally closes.
            s->frames.clear();
            s->waitingBytes = 0;
            if (s->drop)
                s->drop();
        } else {
            s->push(frame);
        }
        // The wake timer is cancelled in both branches, so a dropped stream's writer also wakes
        // and sees `overflowed`.
        s->wake.cancel();
    }
}

std::uint64_t EventHub::nextTrafficTime()
{
    const auto now = std::uint64_t(nowMs());
    // Strictly increasing: with the last value 1000 and the clock reading 1000 (or 990 after a
    // step back), the result is 1001.
    m_lastTrafficMs = std::max(now, m_lastTrafficMs + 1);
    return m_lastTrafficMs;
}

const char *modeName(Mode m)
{
    switch (m) {
    case Mode::Direct: return "direct";
    case Mode::Global: return "global";
    case Mode::Rule: return "rule";
    }
    // Reached only for a value outside the enum's three cases.
    return "rule";
}

// ---- files ----

bool writeFileAtomically(const std::string &path, std::string_view bytes, std::string *error)
{
    const auto slash = path.rfind('/');
    // The temporary file lives in the target's directory so the rename stays within one file
    // system; a path without a slash uses the current directory.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string tmp = dir + "/.palvex-tmp-XXXXXX";
    // mkostemp replaces the XXXXXX in place, so `tmp` then names the file actually created.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC); // 0600
    auto fail = [&](const char *what) {
        if (error)
            *error = std::string(what) + ": " + toLower(std::strerror(errno));
        return false;
    };
    if (fd < 0)
        return fail("cannot create a file");
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        // A write interrupted by a signal before writing anything is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = saved;
            return fail("cannot write");
        }
        rest.remove_prefix(std::size_t(n));
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    // rename replaces an existing file at `path` in one step; on failure the temporary file is
    // removed.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return fail("cannot rename");
    }
    return true;
}

// ---- Engine ----

namespace {

// The option as the group lists it: the same text, or a reference to the same node written with
// other escapes (lower-case hex, an escaped character that needs none).
std::optional<std::string> findOption(const std::vector<std::string> &options, const std::string &name)
{
    // An exact match returns the name as given.
    if (std::find(options.begin(), options.end(), name) != options.end())
        return name;
    // Only node references have other spellings; any other unlisted name is not found.
    const auto ref = parseNodeReference(name);
    if (!ref)
        return std::nullopt;
    for (const std::string &o : options)
        if (parseNodeReference(o) == ref)
            return o;
    return std::nullopt;
}

} // namespace

Engine::Engine(boost::asio::io_context &io, Logger &log, const Hooks &hooks)
    : m_io(io)
    , m_log(log)
    , m_hooks(hooks)
    , m_tickTimer(io)
{
    // Both refreshers keep a reference to this Engine.
    m_refresher = std::make_unique<SubscriptionRefresher>(*this);
    m_ruleSets = std::make_unique<RuleSetRefresher>(*this);
    // A negative hook value is ignored and the default stall time stays.
    if (hooks.eventStallMs && *hooks.eventStallMs >= 0)
        m_events.setStallTime(std::chrono::milliseconds(*hooks.eventStallMs));
}

Engine::~Engine() = default;

void Engine::applyProfile(Profile profile, const std::string &path, bool keepSelections)
{
    std::map<std::string, std::string> old;
    // Copied before m_selections is cleared below.
    if (keepSelections)
        old = m_selections;
    m_profile = std::move(profile);
    m_profilePath = path;
    m_selections.clear();
    m_pendingSelections.clear();
    // Lists already held stay (with their last error); others come from the cache.
    auto set = std::make_shared<SubscriptionSet>();
    for (const SubscriptionDef &def : m_profile->subscriptions) {
        const SubscriptionState *held = m_subscriptions->find(def.name);
        // A held list is reused only while its URL, filter and imported groups are unchanged; its
        // def is still replaced so other edits apply. Otherwise the list comes from the cache.
        if (held && held->def.url == def.url && held->def.regexFilter == def.regexFilter && held->def.importGroups == def.importGroups) {
            set->list.push_back(*held);
            set->list.back().def = def;
        } else {
            set->list.push_back(stateFromCache(def));
        }
    }
    m_subscriptions = std::move(set);
    // The option cache must be rebuilt before the side file is read, since its choices are matched
    // against the options.
    rebuildImported();
    loadSideFile();
    // Choices made in this run win over the side file where they still apply.
    for (const auto &[group, option] : old) {
        const GroupDef *g = findGroup(group);
        if (!g)
            continue;
        const auto opts = options(*g);
        if (std::find(opts.begin(), opts.end(), option) != opts.end())
            m_selections[group] = option;
    }
    // A global exit that no longer exists is dropped, so globalSelected falls back to the FINAL
    // rule.
    if (m_global) {
        const auto opts = globalOptions();
        if (std::find(opts.begin(), opts.end(), *m_global) == opts.end())
            m_global.reset();
    }
    routingChanged();
}

void Engine::loadSideFile()
{
    const auto text = readWholeFile(sideFilePath());
    if (!text)
        return;
    std::error_code ec;
    const json::value v = json::parse(*text, ec);
    // A file that fails to parse or is not an object is ignored as a whole, with a warning.
    if (ec || !v.is_object()) {
        m_log.warn("selections file " + sideFilePath() + " is not a JSON object; ignored");
        return;
    }
    for (const auto &[key, value] : v.as_object()) {
        if (!value.is_string())
            continue;
        const std::string group(key), option(value.as_string());
        const GroupDef *g = findGroup(group);
        // Entries for groups that exist but are not select groups are skipped.
        if (g && g->type != "select")
            continue;
        if (g)
            if (auto listed = findOption(options(*g), option)) {
                m_selections[g->name] = *listed;
                continue;
            }
        // A node or an imported group whose subscription list has not arrived yet.
        if (g ? parseNodeReference(option).has_value() : parseNodeReference(group).has_value())
            m_pendingSelections[group] = option;
    }
}

void Engine::writeSideFile()
{
    json::object o;
    // Only select groups are written, so automatic choices from setAutomaticChoice never reach the
    // file.
    for (const auto &[group, option] : m_selections)
        if (const GroupDef *g = findGroup(group); g && g->type == "select")
            o[group] = option;
    // Pending choices are kept so they survive a rewrite; a live selection of the same group wins.
    for (const auto &[group, option] : m_pendingSelections)
        if (!o.contains(group))
            o[group] = option;
    std::string error;
    const std::string path = sideFilePath();
    // A write failure is only logged; the selection stays in force for this run.
    if (!writeFileAtomically(path, json::serialize(o), &error))
        m_log.warn("cannot write selections file " + path + ": " + error);
}

std::vector<const GroupDef *> Engine::orderedGroups() const
{
    std::vector<const GroupDef *> out;
    for (const auto &g : m_profile->groups)
        if (!g.isLegacySubscription())
            out.push_back(&g);
    for (const auto &g : m_profile->groups)
        if (g.isLegacySubscription())
            out.push_back(&g);
    for (const auto &g : m_imported)
        out.push_back(&g);
    return out;
}

const std::vector<std::string> &Engine::options(const GroupDef &g) const
{
    // A static empty list, so the returned reference stays valid for groups without cached
    // options.
    static const std::vector<std::string> kNone;
    const auto it = m_options.find(g.name);
    return it == m_options.end() ? kNone : it->second;
}

const GroupDef *Engine::findGroup(std::string_view name) const
{
    // Profile groups shadow imported groups of the same name.
    if (const GroupDef *g = m_profile->findGroup(name))
        return g;
    for (const GroupDef &g : m_imported)
        if (g.name == name)
            return &g;
    return nullptr;
}

void Engine::rebuildImported()
{
    m_imported.clear();
    for (const SubscriptionState &s : m_subscriptions->list)
        for (const GroupDef &g : s.groups)
            if (!m_profile->findGroup(g.name))
                m_imported.push_back(g);
    m_options.clear();
    for (const GroupDef *g : orderedGroups()) {
        std::vector<std::string> out = g->members;
        // Holds copies because `out` grows below; subscription references already among the
        // members are filtered out.
        std::set<std::string> listed(out.begin(), out.end()); // copies: `out` reallocates
        for (std::string &ref : subscriptionOptions(*g, *m_subscriptions))
            if (!listed.count(ref))
                out.push_back(std::move(ref));
        m_options[g->name] = std::move(out);
    }
}

void Engine::setSubscriptions(std::shared_ptr<const SubscriptionSet> set)
{
    m_subscriptions = std::move(set);
    rebuildImported();
    // A side-file choice waiting for its node applies once the node is listed.
    for (auto it = m_pendingSelections.begin(); it != m_pendingSelections.end();) {
        const GroupDef *g = findGroup(it->first);
        const auto option = g && g->type == "select" ? findOption(options(*g), it->second) : std::nullopt;
        // A selection already made wins, and the pending entry then stays.
        if (option && !m_selections.count(it->first)) {
            m_selections[it->first] = *option;
            it = m_pendingSelections.erase(it);
        } else {
            ++it;
        }
    }
    routingChanged();
}

std::string Engine::selected(const GroupDef &g) const
{
    const auto opts = options(g);
    // A relay reports its last option, or REJECT when it has none.
    if (g.type == "relay")
        return opts.empty() ? "REJECT" : opts.back();
    // The data plane's own choice for a load-balance or fallback group comes first, but only while
    // that option is still listed.
    if ((g.type == "load-balance" || g.type == "fallback") && m_dataPlane)
        if (auto used = m_dataPlane->ownChoice(g.name); used && std::find(opts.begin(), opts.end(), *used) != opts.end())
            return *used;
    // A stored selection whose option is no longer listed is ignored rather than removed.
    if (auto it = m_selections.find(g.name); it != m_selections.end())
        if (std::find(opts.begin(), opts.end(), it->second) != opts.end())
            return it->second;
    if (g.type == "subnet" || g.type == "ssid")
        if (const std::string *d = g.param("default"))
            return *d;
    // Otherwise the first option; a group without options resolves to REJECT.
    return opts.empty() ? "REJECT" : opts.front();
}

const LatencyRecord *Engine::latency(const std::string &name) const
{
    auto it = m_latency.find(name);
    return it == m_latency.end() ? nullptr : &it->second;
}

json::value Engine::policyGroupJson(const GroupDef &g) const
{
    json::array opts;
    for (const std::string &name : options(g)) {
        json::object o { { "name", name } };
        if (const LatencyRecord *r = latency(name)) {
            if (r->latencyMs)
                o["latency_ms"] = *r->latencyMs;
            if (r->error)
                o["error"] = *r->error;
        }
        opts.push_back(std::move(o));
    }
    json::object out { { "group", g.name }, { "type", g.type }, { "selected", selected(g) }, { "options", std::move(opts) } };
    if (const std::string *u = g.param("url"))
        out["url"] = *u;
    if (const std::string *i = g.param("interval"); i && parseU64(*i))
        out["interval"] = *parseU64(*i);
    if (const std::string *t = g.param("tolerance"); t && parseU64(*t))
        out["tolerance"] = *parseU64(*t);
    json::array params;
    for (const std::string &raw : g.rawParams) {
        // The key is the text before the first '=', trimmed and lower-cased; a parameter without
        // '=' is its own key. These three keys are left out because they are reported as fields
        // above.
        const std::string key = toLower(trimSpaces(std::string_view(raw).substr(0, raw.find('='))));
        if (key != "url" && key != "interval" && key != "tolerance")
            params.emplace_back(json::string(raw));
    }
    out["parameters"] = std::move(params);
    return out;
}

Engine::SelectResult Engine::select(const std::string &group, const std::string &option)
{
    const GroupDef *g = findGroup(group);
    if (!g)
        return SelectResult::UnknownGroup;
    if (g->type != "select")
        return SelectResult::NotSelectGroup;
    const auto listed = findOption(options(*g), option);
    if (!listed)
        return SelectResult::UnknownOption;
    m_selections[group] = *listed;
    // Erased so the stale side-file choice cannot replace this one when lists arrive.
    m_pendingSelections.erase(group);
    writeSideFile();
    routingChanged();
    return SelectResult::Ok;
}

void Engine::setAutomaticChoice(const std::string &group, const std::string &option)
{
    // Neither checked against the options nor written to the side file; selected() ignores it
    // while its option is not listed.
    m_selections[group] = option;
    routingChanged();
}

std::vector<std::string> Engine::globalOptions() const
{
    // DIRECT first, then groups, profile proxies and subscription nodes; duplicate names are not
    // removed.
    std::vector<std::string> out { "DIRECT" };
    for (const GroupDef *g : orderedGroups())
        out.push_back(g->name);
    for (const auto &p : m_profile->proxies)
        out.push_back(p.name);
    for (const auto &s : m_subscriptions->list)
        for (const auto &n : s.nodes)
            out.push_back(n.reference);
    return out;
}

std::string Engine::globalSelected() const
{
    if (m_global)
        return *m_global;
    const auto opts = globalOptions();
    // The first FINAL rule decides: its policy if it is a global option, otherwise DIRECT.
    for (const auto &r : m_profile->rules)
        if (r.type == "FINAL")
            return std::find(opts.begin(), opts.end(), r.policy) != opts.end() ? r.policy : "DIRECT";
    return "DIRECT";
}

bool Engine::selectGlobal(const std::string &option)
{
    const auto opts = globalOptions();
    if (std::find(opts.begin(), opts.end(), option) == opts.end())
        return false;
    m_global = option;
    routingChanged();
    return true;
}

std::string Engine::resolveLeaf(const std::string &policy, std::vector<std::string> *chain) const
{
    std::string current = policy;
    // A selecting B selecting node n gives chain [A, B] and returns n.
    for (int depth = 0; depth < kMaxResolveDepth; ++depth) {
        const GroupDef *g = findGroup(current);
        if (!g)
            return current;
        if (chain)
            chain->push_back(current);
        current = selected(*g);
    }
    return "REJECT";
}

std::string Engine::defaultTestUrl() const
{
    return m_hooks.testUrl.value_or(kDefaultTestUrl);
}

std::string Engine::testUrlFor(const std::string &policy) const
{
    // The policy's own url parameter wins; otherwise the first group in API order that lists the
    // policy and has a url.
    if (const GroupDef *g = findGroup(policy))
        if (const std::string *u = g->param("url"))
            return *u;
    for (const GroupDef *g : orderedGroups()) {
        const std::string *u = g->param("url");
        if (!u)
            continue;
        const auto opts = options(*g);
        if (std::find(opts.begin(), opts.end(), policy) != opts.end())
            return *u;
    }
    return defaultTestUrl();
}

void Engine::startTicker()
{
    // The flag is set before the first wait is armed; stopTicker clears it because a completion
    // already queued may still run after cancel.
    m_ticking = true;
    ticker();
}

void Engine::stopTicker()
{
    m_ticking = false;
    m_tickTimer.cancel();
}

void Engine::ticker()
{
    m_tickTimer.expires_after(kTrafficInterval);
    // The handler captures `this`, so the wait must be cancelled or complete before the Engine is
    // destroyed.
    m_tickTimer.async_wait([this](boost::system::error_code ec) {
        if (ec || !m_ticking)
            return;
        // The data plane is sampled and a time taken every second, even with no subscriber; only
        // the event text depends on one.
        TrafficSample s = m_dataPlane->tick();
        const std::uint64_t timeMs = m_events.nextTrafficTime();
        if (m_events.size() > 0) {
            // boost::json's text of {"time_ms","up","down","policies","total_up","total_down",
            // "active"}, the policies as the data plane wrote them: a name is not copied again.
            std::string text = "{\"time_ms\":" + std::to_string(timeMs) + ",\"up\":" + std::to_string(s.up)
                               + ",\"down\":" + std::to_string(s.down) + ",\"policies\":";
            std::string tail = ",\"total_up\":" + std::to_string(s.totals.up) + ",\"total_down\":"
                               + std::to_string(s.totals.down) + ",\"active\":" + std::to_string(s.totals.active) + "}";
            // The 32 extra bytes cover the "event: traffic\ndata: " head and the closing blank
            // line that publishJson adds, 23 bytes, so it never reallocates.
            s.policiesJson.reserve(text.size() + s.policiesJson.size() + tail.size() + 32); // room for the frame too
            s.policiesJson.insert(0, text);
            s.policiesJson += tail;
            m_events.publishJson("traffic", std::move(s.policiesJson));
        }
        // Re-armed after each tick; an error or a cleared flag ends the chain.
        ticker();
    });
}

} // namespace refcore
