#include "Registry.h"

#include "JsonText.h"
#include "Text.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace palvex::dataplane {
namespace json = boost::json;

namespace {

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t subtractFloor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::optional<std::uint64_t> u64(const json::object &o, std::string_view key)
{
    const auto *v = o.if_contains(key);
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->as_uint64();
    if (v->is_int64() && v->as_int64() >= 0) return std::uint64_t(v->as_int64());
    return std::nullopt;
}

std::string str(const json::object &o, std::string_view key)
{
    const auto *v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A client's odd host name must not make a list or an event undecodable: the texts are made
// valid UTF-8 once, when the connection is registered, so lists are written without a check.
void sanitize(ConnectionInfo &info)
{
    // The policy table's texts were checked when it was built (a shared text knows the answer):
    // only a fixture's may be bad. A shared text is replaced, never changed, as other records hold
    // it too.
    for (SharedText *text : {&info.rule, &info.policy, &info.outbound})
        if (!text->validUtf8())
            *text = refcore::toValidUtf8(text->str());
    for (std::string *text : {&info.network, &info.target, &info.src, &info.process})
        if (!refcore::isValidUtf8(*text))
            *text = refcore::toValidUtf8(std::move(*text));
    for (auto &hop : info.chain)
        if (!hop.validUtf8())
            hop = refcore::toValidUtf8(hop.str());
}

// The connection line's message, `[UDP ]<target> -> <policy> [<rule>] via <outbound>`, written
// into one buffer.
std::string connectionLine(const ConnectionInfo &i)
{
    const bool udp = i.network == "udp";
    std::string line;
    line.reserve((udp ? 4 : 0) + i.target.size() + 4 + i.policy.str().size() + 2 + i.rule.str().size() + 6 + i.outbound.str().size());
    if (udp)
        line += "UDP ";
    line += i.target;
    line += " -> ";
    line += i.policy.str();
    line += " [";
    line += i.rule.str();
    line += "] via ";
    line += i.outbound.str();
    return line;
}

// The entry of `key` in a map ordered by SharedTextLess, or the end. An equal key held as another
// copy (the same name from an earlier table, before a reload) becomes this copy: the next
// connection finds it by identity, reading none of it.
template <class Map>
typename Map::iterator findShared(Map &map, const SharedText &key)
{
    auto it = map.find(key);
    if (it != map.end() && !it->first.sameAs(key)) {
        auto node = map.extract(it);
        node.key() = key;
        it = map.insert(std::move(node)).position;
    }
    return it;
}

// Names longer than this are left to the policy table's copy in an open connection's list text.
constexpr std::size_t kSharedNameBytes = 256;

void writeFixedJson(const Connection &c, std::uint32_t group)
{
    std::vector<ConnectionTable::SharedName> names;
    auto name = [&names](std::string &out, const SharedText &text) {
        if (text.str().size() > kSharedNameBytes)
            names.push_back({std::uint32_t(out.size()), text});
        else
            appendJsonString(out, text.str());
    };
    auto field = [](std::string &out, std::string_view key) {
        out += '"';
        out += key;
        out += "\":";
    };
    std::string head = "{\"id\":";
    appendJsonNumber(head, c.id);
    head += ",\"start_ms\":";
    appendJsonNumber(head, c.startMs);
    head += ',';
    field(head, "network");
    appendJsonString(head, c.info.network);
    head += ',';
    field(head, "target");
    appendJsonString(head, c.info.target);
    head += ',';
    field(head, "rule");
    name(head, c.info.rule);
    head += ',';
    field(head, "policy");
    name(head, c.info.policy);
    head += ",\"chain\":[";
    for (std::size_t i = 0; i < c.info.chain.size(); ++i) {
        if (i)
            head += ',';
        name(head, c.info.chain[i]);
    }
    head += "],";
    field(head, "outbound");
    name(head, c.info.outbound);
    head += ',';
    std::string tail;
    if (!c.info.src.empty()) {
        tail += ",\"src\":";
        appendJsonString(tail, c.info.src);
    }
    if (!c.info.process.empty()) {
        tail += ",\"process\":";
        appendJsonString(tail, c.info.process);
    }
    tail += '}';
    c.table->list(c.slot, c.id, c.startMs, group, head, tail, std::move(names));
}

} // namespace

Connection::Connection(std::shared_ptr<ConnectionTable> t)
    : table(std::move(t))
    , slot(table->acquire())
    , up(table->slot(slot).up)
    , down(table->slot(slot).down)
{
}

Connection::~Connection()
{
    table->release(slot);
}

namespace {
std::atomic<std::uint64_t> g_wallClockStepMs {0};
}

std::uint64_t nowMs()
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count())
        + g_wallClockStepMs.load(std::memory_order_relaxed);
}

void stepWallClock(std::uint64_t ms)
{
    g_wallClockStepMs.fetch_add(ms, std::memory_order_relaxed);
}

void Registry::setSinks(EventSink events, LogSink log)
{
    std::lock_guard lock(m_mutex);
    m_events = std::move(events);
    m_log = std::move(log);
}

void Registry::setEventsWanted(std::function<bool()> wanted)
{
    std::lock_guard lock(m_mutex);
    m_eventsWanted = std::move(wanted);
}

void Registry::setLinesWanted(std::function<bool()> wanted)
{
    std::lock_guard lock(m_mutex);
    m_linesWanted = std::move(wanted);
}

std::uint64_t Registry::openedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_nextId - 1;
}

void Registry::setLater(Later later, std::chrono::milliseconds closeWait)
{
    std::lock_guard lock(m_mutex);
    m_later = std::move(later);
    m_closeWait = closeWait;
}

std::shared_ptr<Connection> Registry::open(ConnectionInfo info, std::function<void()> closer, bool nameComing)
{
    auto connection = std::make_shared<Connection>(m_table);
    connection->info = std::move(info);
    sanitize(connection->info);
    connection->nameComing = nameComing && connection->info.process.empty();
    connection->startMs = nowMs();
    connection->closer = std::move(closer);
    EventSink events;
    LogSink log;
    std::string payload;
    {
        std::lock_guard lock(m_mutex);
        connection->id = m_nextId++;
        connection->policyGroup = policyGroup(connection->info.policy);
        writeFixedJson(*connection, connection->policyGroup);
        m_open.emplace(connection->id, connection);
        m_recent.push_back(connection);
        while (m_recent.size() + m_fixtureRecent.size() > kRecentLimit) {
            if (!m_fixtureRecent.empty())
                m_fixtureRecent.pop_front();
            else
                m_recent.pop_front();
        }
        if (eventsWanted()) {
            payload = activeText(*connection);
            events = m_events;
        }
        if (!m_linesWanted || m_linesWanted())
            log = m_log;
    }
    if (log)
        log(connectionLine(connection->info));
    if (events)
        events("conn_open", std::move(payload));
    return connection;
}

void Registry::reroute(const std::shared_ptr<Connection> &connection, std::vector<SharedText> chain, SharedText outbound)
{
    ConnectionInfo changed;
    changed.chain = std::move(chain);
    changed.outbound = std::move(outbound);
    sanitize(changed);
    std::lock_guard lock(m_mutex);
    if (!connection->open)
        return;
    connection->info.chain = std::move(changed.chain);
    connection->info.outbound = std::move(changed.outbound);
    writeFixedJson(*connection, connection->policyGroup);
    // A reader replaces the row of that id, as for a late name; sent under the lock, so it never
    // follows the connection's conn_close.
    if (eventsWanted()) {
        try {
            m_events("conn_open", activeText(*connection));
        } catch (...) { // a sink's failure costs only this update
        }
    }
}

void Registry::finish(const std::shared_ptr<Connection> &connection)
{
    EventSink events;
    std::string payload;
    Later later;
    std::chrono::milliseconds wait {};
    {
        std::lock_guard lock(m_mutex);
        if (!connection->open)
            return;
        connection->open = false;
        m_open.erase(connection->id);
        const std::uint64_t up = connection->up.load(), down = connection->down.load();
        if (!connection->fixture) { // the fixture's totals already hold its connections
            m_closed.up = addSaturating(m_closed.up, up);
            m_closed.down = addSaturating(m_closed.down, down);
        }
        auto &policy = m_closedByGroup[connection->policyGroup];
        policy.up = addSaturating(policy.up, up);
        policy.down = addSaturating(policy.down, down);
        auto nodeIt = findShared(m_closedByNode, connection->info.outbound);
        if (nodeIt == m_closedByNode.end())
            nodeIt = m_closedByNode.emplace(connection->info.outbound, Totals {}).first;
        auto &node = nodeIt->second;
        node.up = addSaturating(node.up, up);
        node.down = addSaturating(node.down, down);
        m_table->unlist(connection->slot); // also zeroes its rates
        connection->closer = nullptr; // releases the streams it refers to
        if (connection->nameComing && m_later) {
            // The close is told once the name has come or the wait is over (setProcess,
            // releaseClose), whichever is first; the totals and the active list have it now.
            connection->closeHeld = true;
            later = m_later;
            wait = m_closeWait;
        } else if (eventsWanted()) {
            payload = activeText(*connection);
            events = m_events;
        }
    }
    if (later) {
        later(wait, [this, connection] { releaseClose(connection); });
        return;
    }
    if (events)
        events("conn_close", std::move(payload));
}

void Registry::expectProcess(const std::shared_ptr<Connection> &connection)
{
    std::lock_guard lock(m_mutex);
    if (connection->open && connection->info.process.empty())
        connection->nameComing = true;
}

void Registry::releaseClose(const std::shared_ptr<Connection> &connection)
{
    std::lock_guard lock(m_mutex);
    connection->nameComing = false;
    if (!std::exchange(connection->closeHeld, false) || !eventsWanted())
        return;
    try {
        m_events("conn_close", activeText(*connection));
    } catch (...) { // a sink's failure costs only this record's close
    }
}

void Registry::setProcess(const std::shared_ptr<Connection> &connection, std::string process)
{
    if (connection->fixture)
        return;
    if (!refcore::isValidUtf8(process))
        process = refcore::toValidUtf8(std::move(process));
    std::lock_guard lock(m_mutex);
    connection->nameComing = false;
    const bool held = std::exchange(connection->closeHeld, false); // this update is its conn_close
    const bool named = !process.empty() && connection->info.process.empty(); // a name it has is kept
    if (named) {
        connection->info.process = std::move(process);
        if (connection->open)
            writeFixedJson(*connection, connection->policyGroup);
    }
    // The event that told the record last is told again with the name: conn_open while it is
    // open (a reader replaces the row of that id), conn_close once it has closed (a reader has
    // no row of it and reads the recent records again). Sent under the lock, so an update of an
    // open connection never follows its conn_close.
    if ((named || held) && eventsWanted()) {
        try {
            m_events(connection->open ? "conn_open" : "conn_close", activeText(*connection));
        } catch (...) { // a sink's failure costs only this update
        }
    }
}

bool Registry::close(std::uint64_t id)
{
    std::shared_ptr<Connection> connection;
    std::function<void()> closer;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_open.find(id);
        if (it == m_open.end())
            return false;
        connection = it->second;
        closer = connection->closer;
    }
    if (closer)
        closer();
    else
        finish(connection);
    return true;
}

std::size_t Registry::closeAll()
{
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, c] : m_open)
            ids.push_back(id);
    }
    std::size_t closed = 0;
    for (const auto id : ids)
        closed += close(id) ? 1 : 0;
    return closed;
}

void Registry::addFixture(const json::array &active, const json::array &recent, std::uint64_t up, std::uint64_t down)
{
    std::lock_guard lock(m_mutex);
    for (const auto &value : active) {
        if (!value.is_object())
            continue;
        const auto &o = value.as_object();
        auto c = std::make_shared<Connection>(m_table);
        c->fixture = true;
        c->id = u64(o, "id").value_or(0);
        c->startMs = u64(o, "start_ms").value_or(0);
        c->info.network = str(o, "network");
        c->info.target = str(o, "target");
        c->info.src = str(o, "src");
        c->info.rule = str(o, "rule");
        c->info.policy = str(o, "policy");
        c->info.outbound = str(o, "outbound");
        c->info.process = str(o, "process");
        if (const auto *chain = o.if_contains("chain"); chain && chain->is_array())
            for (const auto &hop : chain->as_array())
                if (hop.is_string())
                    c->info.chain.emplace_back(std::string(hop.as_string()));
        c->up = u64(o, "up").value_or(0);
        c->down = u64(o, "down").value_or(0);
        m_table->setFixtureRates(c->slot, u64(o, "rate_up").value_or(0), u64(o, "rate_down").value_or(0));
        sanitize(c->info);
        c->policyGroup = policyGroup(c->info.policy);
        writeFixedJson(*c, c->policyGroup);
        if (c->id < (std::uint64_t(1) << 62))
            m_nextId = std::max(m_nextId, c->id + 1);
        m_open[c->id] = c;
    }
    for (const auto &value : recent) {
        if (!value.is_object())
            continue;
        m_fixtureRecent.push_back(value.as_object());
        if (const auto id = u64(value.as_object(), "id"); id && *id < (std::uint64_t(1) << 62))
            m_nextId = std::max(m_nextId, *id + 1);
    }
    m_closed.up = addSaturating(m_closed.up, up);
    m_closed.down = addSaturating(m_closed.down, down);
    m_lastTotal = grandTotal();
    m_lastByGroup = cumulativeByGroup();
}

json::object Registry::activeJson(const Connection &c) const
{
    json::object o;
    o["id"] = c.id;
    o["start_ms"] = c.startMs;
    o["network"] = c.info.network;
    o["target"] = c.info.target;
    if (!c.info.src.empty())
        o["src"] = c.info.src;
    o["rule"] = c.info.rule.str();
    o["policy"] = c.info.policy.str();
    json::array chain;
    for (const auto &hop : c.info.chain)
        chain.emplace_back(hop.str());
    o["chain"] = std::move(chain);
    o["outbound"] = c.info.outbound.str();
    if (!c.info.process.empty())
        o["process"] = c.info.process;
    o["up"] = c.up.load();
    o["down"] = c.down.load();
    const auto rates = m_table->rates(c.slot);
    o["rate_up"] = rates.up;
    o["rate_down"] = rates.down;
    return o;
}

std::string Registry::activeText(const Connection &c) const
{
    // The members in activeJson's order, each written as boost::json::serialize writes it: the
    // events stay what they were, and a megabyte name is escaped once, not per event.
    std::string out;
    std::size_t names = c.info.rule.str().size() + c.info.policy.str().size() + c.info.outbound.str().size();
    for (const auto &hop : c.info.chain)
        names += hop.str().size();
    // Room for an event frame around it too.
    out.reserve(names + c.info.target.size() + c.info.src.size() + c.info.process.size() + 256);
    out += "{\"id\":";
    appendJsonNumber(out, c.id);
    out += ",\"start_ms\":";
    appendJsonNumber(out, c.startMs);
    out += ",\"network\":";
    appendSerializedJsonString(out, c.info.network);
    out += ",\"target\":";
    appendSerializedJsonString(out, c.info.target);
    if (!c.info.src.empty()) {
        out += ",\"src\":";
        appendSerializedJsonString(out, c.info.src);
    }
    out += ",\"rule\":";
    c.info.rule.appendSerializedJson(out);
    out += ",\"policy\":";
    c.info.policy.appendSerializedJson(out);
    out += ",\"chain\":[";
    for (std::size_t i = 0; i < c.info.chain.size(); ++i) {
        if (i)
            out += ',';
        c.info.chain[i].appendSerializedJson(out);
    }
    out += "],\"outbound\":";
    c.info.outbound.appendSerializedJson(out);
    if (!c.info.process.empty()) {
        out += ",\"process\":";
        appendSerializedJsonString(out, c.info.process);
    }
    out += ",\"up\":";
    appendJsonNumber(out, c.up.load());
    out += ",\"down\":";
    appendJsonNumber(out, c.down.load());
    const auto rates = m_table->rates(c.slot);
    out += ",\"rate_up\":";
    appendJsonNumber(out, rates.up);
    out += ",\"rate_down\":";
    appendJsonNumber(out, rates.down);
    out += '}';
    return out;
}

std::map<SharedText, Registry::Totals, SharedTextLess> Registry::cumulativeByNode() const
{
    auto totals = m_closedByNode;
    for (const auto &[id, c] : m_open) {
        auto &t = totals[c->info.outbound];
        t.up = addSaturating(t.up, c->up.load());
        t.down = addSaturating(t.down, c->down.load());
    }
    return totals;
}

std::vector<Registry::Totals> Registry::cumulativeByGroup() const
{
    auto totals = m_closedByGroup;
    for (const auto &[id, c] : m_open) {
        auto &t = totals[c->policyGroup];
        t.up = addSaturating(t.up, c->up.load());
        t.down = addSaturating(t.down, c->down.load());
    }
    return totals;
}

std::uint32_t Registry::policyGroup(const SharedText &policy)
{
    if (const auto it = findShared(m_policyGroups, policy); it != m_policyGroups.end()) {
        m_policyNames[it->second] = it->first; // the copy in use now: an earlier table's may go
        return it->second;
    }
    const auto group = std::uint32_t(m_policyNames.size());
    m_policyGroups.emplace(policy, group);
    m_policyNames.push_back(policy);
    m_closedByGroup.emplace_back();
    m_lastByGroup.emplace_back();
    return group;
}

Registry::Totals Registry::grandTotal() const
{
    Totals total = m_closed;
    for (const auto &[id, c] : m_open) {
        if (c->fixture)
            continue;
        total.up = addSaturating(total.up, c->up.load());
        total.down = addSaturating(total.down, c->down.load());
    }
    return total;
}

json::object Registry::traffic() const
{
    std::lock_guard lock(m_mutex);
    const auto total = grandTotal();
    return {{"up", total.up}, {"down", total.down}, {"active", std::int64_t(m_open.size())}};
}

json::object Registry::stats() const
{
    std::lock_guard lock(m_mutex);
    const auto total = grandTotal();
    json::array policies;
    const auto byGroup = cumulativeByGroup();
    for (const auto &[name, group] : m_policyGroups)
        policies.push_back(json::object{{"name", name.str()}, {"up", byGroup[group].up}, {"down", byGroup[group].down}});
    json::array nodes;
    for (const auto &[name, t] : cumulativeByNode())
        nodes.push_back(json::object{{"name", name.str()}, {"up", t.up}, {"down", t.down}});
    json::array history;
    for (const auto &point : m_history) {
        json::array rates;
        for (const auto &rate : point.policies)
            rates.push_back(json::object{{"policy", m_policyNames[rate.group].str()}, {"up", rate.up}, {"down", rate.down}});
        history.push_back(json::object{{"time_ms", point.timeMs}, {"up", point.up}, {"down", point.down}, {"policies", std::move(rates)}});
    }
    return {{"up", total.up},
            {"down", total.down},
            {"active", std::int64_t(m_open.size())},
            {"policies", std::move(policies)},
            {"nodes", std::move(nodes)},
            {"history", std::move(history)}};
}

StatsView Registry::statsView() const
{
    std::lock_guard lock(m_mutex);
    StatsView view;
    const auto total = grandTotal();
    view.total = {total.up, total.down};
    view.active = std::int64_t(m_open.size());
    const auto byGroup = cumulativeByGroup();
    view.policies.reserve(m_policyGroups.size());
    for (const auto &[name, group] : m_policyGroups)
        view.policies.push_back({name, {byGroup[group].up, byGroup[group].down}});
    for (const auto &[name, t] : cumulativeByNode())
        view.nodes.push_back({name, {t.up, t.down}});
    view.policyNames = m_policyNames;
    view.history.assign(m_history.begin(), m_history.end());
    return view;
}

json::array Registry::active() const
{
    std::vector<std::shared_ptr<Connection>> list;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, c] : m_open)
            list.push_back(c);
    }
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return a->startMs != b->startMs ? a->startMs < b->startMs : a->id < b->id;
    });
    json::array out;
    std::lock_guard lock(m_mutex);
    for (const auto &c : list)
        out.push_back(activeJson(*c));
    return out;
}

std::size_t Registry::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_open.size();
}

void Registry::appendActiveList(std::string &out) const
{
    m_table->appendList(out);
}

json::array Registry::recent() const
{
    std::lock_guard lock(m_mutex);
    json::array out;
    for (const auto &o : m_fixtureRecent)
        out.push_back(o);
    for (const auto &c : m_recent) {
        json::object o;
        o["id"] = std::int64_t(c->id);
        o["time_ms"] = std::int64_t(c->startMs);
        o["network"] = c->info.network;
        o["target"] = c->info.target;
        if (!c->info.src.empty())
            o["src"] = c->info.src;
        o["policy"] = c->info.policy.str();
        o["rule"] = c->info.rule.str();
        o["outbound"] = c->info.outbound.str();
        if (!c->info.process.empty())
            o["process"] = c->info.process;
        o["up"] = c->up.load();
        o["down"] = c->down.load();
        out.push_back(std::move(o));
    }
    return out;
}

Registry::RecentView Registry::recentView() const
{
    std::lock_guard lock(m_mutex);
    RecentView view;
    view.fixture.assign(m_fixtureRecent.begin(), m_fixtureRecent.end());
    view.connections.assign(m_recent.begin(), m_recent.end());
    return view;
}

void Registry::appendRecentText(std::string &out, const Connection &c) const
{
    // recent()'s members in the order the reply has always had them; under the lock, as a
    // reroute or a late program name may change them meanwhile.
    std::lock_guard lock(m_mutex);
    out += "{\"id\":";
    appendJsonNumber(out, c.id);
    out += ",\"time_ms\":";
    appendJsonNumber(out, c.startMs);
    out += ",\"network\":";
    appendSerializedJsonString(out, c.info.network);
    out += ",\"target\":";
    appendSerializedJsonString(out, c.info.target);
    out += ",\"policy\":";
    c.info.policy.appendSerializedJson(out);
    out += ",\"rule\":";
    c.info.rule.appendSerializedJson(out);
    out += ",\"outbound\":";
    c.info.outbound.appendSerializedJson(out);
    if (!c.info.src.empty()) {
        out += ",\"src\":";
        appendSerializedJsonString(out, c.info.src);
    }
    if (!c.info.process.empty()) {
        out += ",\"process\":";
        appendSerializedJsonString(out, c.info.process);
    }
    out += ",\"up\":";
    appendJsonNumber(out, c.up.load());
    out += ",\"down\":";
    appendJsonNumber(out, c.down.load());
    out += '}';
}

Registry::Sample Registry::tick(std::uint64_t timeMs, std::chrono::steady_clock::time_point now, bool writePolicies)
{
    // The open connections' part comes from the dense table: once a second, a walk through
    // every connection's record on the engine's loop would hold it for milliseconds. Under the
    // registry's lock, so no connection moves into the closed totals halfway.
    std::lock_guard lock(m_mutex);
    // Rates are the bytes over the interval measured since the last tick (nominally a second),
    // on the monotonic clock: the wall clock jumps with a suspend or a time server's step.
    std::uint64_t interval = 1000;
    if (m_lastTick && now > *m_lastTick)
        interval = std::max<std::uint64_t>(std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_lastTick).count()), 1);
    m_lastTick = now;
    const auto sums = m_table->tick(interval);
    Totals total = m_closed;
    total.up = addSaturating(total.up, sums.total.up);
    total.down = addSaturating(total.down, sums.total.down);
    HistoryPoint point;
    point.timeMs = timeMs;
    point.up = perSecond(subtractFloor(total.up, m_lastTotal.up), interval);
    point.down = perSecond(subtractFloor(total.down, m_lastTotal.down), interval);
    // By number, in name order: the map's walk compares no names.
    for (const auto &[name, group] : m_policyGroups) {
        Totals t = m_closedByGroup[group];
        if (group < sums.byGroup.size()) {
            t.up = addSaturating(t.up, sums.byGroup[group].up);
            t.down = addSaturating(t.down, sums.byGroup[group].down);
        }
        Totals &last = m_lastByGroup[group];
        const auto up = perSecond(subtractFloor(t.up, last.up), interval);
        const auto down = perSecond(subtractFloor(t.down, last.down), interval);
        last = t;
        if (up || down)
            point.policies.push_back({group, up, down});
    }
    m_lastTotal = total;
    Sample sample;
    sample.timeMs = timeMs;
    sample.up = point.up;
    sample.down = point.down;
    sample.totalUp = total.up;
    sample.totalDown = total.down;
    sample.active = std::int64_t(m_open.size());
    if (!point.policies.empty() && writePolicies) {
        // Each member as boost::json::serialize writes {"policy","up","down"}; a long name's
        // escaped form is the one its shared copy keeps.
        std::string &out = sample.policiesJson;
        out = "[";
        for (const auto &rate : point.policies) {
            if (out.size() > 1)
                out += ',';
            out += "{\"policy\":";
            m_policyNames[rate.group].appendSerializedJson(out);
            out += ",\"up\":";
            appendJsonNumber(out, rate.up);
            out += ",\"down\":";
            appendJsonNumber(out, rate.down);
            out += '}';
        }
        out += ']';
    }
    m_history.push_back(std::move(point));
    while (m_history.size() > kHistorySeconds)
        m_history.pop_front();
    return sample;
}

} // namespace palvex::dataplane
