// Open and recent connections, byte counters per connection, policy and outbound,
// per-second rates and a 600-second history.
#pragma once

#include "ConnectionTable.h"
#include "SharedText.h"
#include "StatsReply.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace palvex::dataplane {

// The wall clock, in milliseconds since the epoch: for the times a reader sees (start times,
// the history's time stamps), never for an interval.
std::uint64_t nowMs();
// Steps the wall clock above forward by `ms` (a test hook: a suspend or a time server's step).
void stepWallClock(std::uint64_t ms);

// A rule's text and the names of policies are the policy table's own, shared by every record that
// names them: up to kRecentLimit records of a megabyte-named node cost one megabyte, not two
// thousand.
struct ConnectionInfo {
    std::string network = "tcp";
    std::string target;
    std::string src;
    SharedText rule;
    SharedText policy;
    std::vector<SharedText> chain;
    SharedText outbound;
    std::string process;
};

// One connection as the relays see it. Its counters and what the active list shows of it live
// in the registry's dense table (a slot held as long as this object lives, so a relay that still
// counts after the close never writes into another connection's slot).
struct Connection {
    explicit Connection(std::shared_ptr<ConnectionTable> table);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    std::uint64_t id = 0;
    std::uint64_t startMs = 0;
    ConnectionInfo info;
    const std::shared_ptr<ConnectionTable> table;
    const std::uint32_t slot;
    std::atomic<std::uint64_t> &up;
    std::atomic<std::uint64_t> &down;
    bool fixture = false;
    // Guarded by the registry.
    std::uint32_t policyGroup = 0; // its policy among the registry's, found once when it opens
    bool open = true;
    bool nameComing = false; // its program is being looked up
    bool closeHeld = false;  // closed, its conn_close waiting for the name
    std::function<void()> closer; // aborts the connection's streams from any thread
};

class Registry {
public:
    static constexpr std::size_t kRecentLimit = 2000;
    static constexpr std::size_t kHistorySeconds = 600;

    // An event's name and its payload's JSON text (one line, valid UTF-8), as boost::json writes it.
    using EventSink = std::function<void(const std::string &name, std::string payload)>;
    using LogSink = std::function<void(std::string message)>; // one INFO line, valid UTF-8
    // Runs `then` once `after` has passed, on no thread of the caller's (a timer of the engine).
    using Later = std::function<void(std::chrono::milliseconds after, std::function<void()> then)>;

    // A short-lived client's connection often closes while its program is still looked up: its
    // conn_close waits this long for the name, so the record a reader keeps is named.
    static constexpr std::chrono::milliseconds kCloseWaitsForName{500};

    void setSinks(EventSink events, LogSink log);
    // Whether the events are read now (from any thread); unset, they always are. Unread, the
    // records of connections are not built for them.
    void setEventsWanted(std::function<bool()> wanted);
    // Whether connection lines are written now (from any thread); unset, they always are. Unwritten,
    // a connection's line (its names whole) is not made.
    void setLinesWanted(std::function<bool()> wanted);
    // How a held conn_close is sent at the end of its wait; unset, conn_close is never held.
    void setLater(Later later, std::chrono::milliseconds closeWait = kCloseWaitsForName);

    // Registers an open connection: writes the connection line and sends conn_open. With
    // `nameComing`, its program is being looked up and setProcess will follow.
    std::shared_ptr<Connection> open(ConnectionInfo info, std::function<void()> closer, bool nameComing = false);
    // An open connection that goes another way than it was registered with (a fallback group
    // took its next option): its records name the hops it now takes, and the whole record is
    // sent again as a conn_open under the same id.
    void reroute(const std::shared_ptr<Connection> &connection, std::vector<SharedText> chain, SharedText outbound);
    // Marks it closed, counts its bytes into the totals and sends conn_close (held for a while
    // when its name is being looked up). Idempotent.
    void finish(const std::shared_ptr<Connection> &connection);
    // A name lookup for an open connection has begun: setProcess will follow.
    void expectProcess(const std::shared_ptr<Connection> &connection);
    // Fills in the program of a connection whose name was found after it opened: its records, the
    // active list while it is open, and the whole record again on the event stream (conn_open
    // while open, conn_close once closed; a held conn_close goes now, with the name). A name it
    // has already is kept. "" ends the lookup without a name.
    void setProcess(const std::shared_ptr<Connection> &connection, std::string process);

    bool close(std::uint64_t id); // false when no open connection has this id
    std::size_t closeAll();
    std::uint64_t openedCount() const; // connections registered since the start

    // The test fixture's records: open ones close like real ones, none accrues traffic.
    void addFixture(const boost::json::array &active, const boost::json::array &recent, std::uint64_t up, std::uint64_t down);

    boost::json::object traffic() const;              // {"up","down","active"}
    boost::json::object stats() const;                // TrafficStats
    // The same figures for writing part by part; names are the registry's shared copies.
    StatsView statsView() const;
    boost::json::array active() const;                // ActiveConnection list by start time, then id

    // Appends the open connections as the JSON text of an ActiveConnection list, by start time
    // then id: one walk over the dense table.
    void appendActiveList(std::string &out) const;
    // The open connections in appendActiveList's order, for writing one at a time; an element's
    // text is appendActiveList's, false once the connection is no longer open.
    std::vector<ConnectionTable::Handle> activeView() const { return m_table->listed(); }
    bool appendActiveText(std::string &out, ConnectionTable::Handle h) const { return m_table->appendRecord(out, h); }
    std::size_t openCount() const;
    boost::json::array recent() const;                // Connection list, oldest first
    // The recent records as they are now, oldest first, for writing one at a time: the fixture's
    // and handles of the connections, whose names are not copied.
    struct RecentView {
        std::vector<boost::json::object> fixture;
        std::vector<std::shared_ptr<const Connection>> connections;
    };
    RecentView recentView() const;
    // Appends recent()'s record of `c` as boost::json::serialize writes it, without a copy of its names.
    void appendRecentText(std::string &out, const Connection &c) const;
    // One second's figures: the `traffic` event's members.
    struct Sample {
        std::uint64_t timeMs = 0, up = 0, down = 0, totalUp = 0, totalDown = 0;
        std::int64_t active = 0;
        // The rates of the policies whose bytes moved, in name order, as the JSON text of the
        // event's `policies` array (boost::json's form). Written only when asked (while a stream
        // follows the events): a policy's name may be a megabyte, and nothing else reads it.
        std::string policiesJson = "[]";
    };
    // Advances the per-second rates and history. `timeMs` (the wall clock) only stamps the
    // sample; the rates are the bytes over the interval since the last tick on the monotonic
    // clock, which a suspend or a step of the wall clock leaves be. Reads and copies no policy's
    // name but to write `policiesJson`.
    Sample tick(std::uint64_t timeMs, std::chrono::steady_clock::time_point now, bool writePolicies = true);

private:
    struct Totals {
        std::uint64_t up = 0, down = 0;
    };
    boost::json::object activeJson(const Connection &c) const;
    std::string activeText(const Connection &c) const; // activeJson's serialised text, written directly
    bool eventsWanted() const { return m_events && (!m_eventsWanted || m_eventsWanted()); } // needs m_mutex
    std::map<SharedText, Totals, SharedTextLess> cumulativeByNode() const; // needs m_mutex
    std::vector<Totals> cumulativeByGroup() const;          // by policy group; needs m_mutex
    // The policy's group, found by the policy table's copy of its name (reading none of it when
    // the registry holds that copy), added when new. Needs m_mutex.
    std::uint32_t policyGroup(const SharedText &policy);
    Totals grandTotal() const;                                     // needs m_mutex
    void releaseClose(const std::shared_ptr<Connection> &connection); // a held conn_close goes

    // Locked after m_mutex where both are taken.
    const std::shared_ptr<ConnectionTable> m_table = std::make_shared<ConnectionTable>();
    mutable std::mutex m_mutex;
    EventSink m_events;
    std::function<bool()> m_eventsWanted;
    std::function<bool()> m_linesWanted;
    LogSink m_log;
    Later m_later;
    std::chrono::milliseconds m_closeWait = kCloseWaitsForName;
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<Connection>> m_open;
    std::deque<std::shared_ptr<Connection>> m_recent;
    std::deque<boost::json::object> m_fixtureRecent;
    Totals m_closed;                               // bytes of closed connections and the fixture's totals
    // By the connections' own copies of the outbound's name: finding a megabyte node's totals by
    // the policy table's copy reads none of it.
    std::map<SharedText, Totals, SharedTextLess> m_closedByNode;
    Totals m_lastTotal;
    std::optional<std::chrono::steady_clock::time_point> m_lastTick; // for the measured interval
    // Policies as groups, numbered as they first come: a connection's totals, the per-second sums
    // and the history count by number. A name is the policy table's shared copy, read only where a
    // reader is sent it. By name, for the lists' order (names stay, as totals do, for the run).
    std::map<SharedText, std::uint32_t, SharedTextLess> m_policyGroups;
    std::vector<SharedText> m_policyNames;   // by group
    std::vector<Totals> m_closedByGroup;     // bytes of closed connections, by group
    std::vector<Totals> m_lastByGroup;       // cumulative bytes at the last tick, by group
    std::deque<HistoryPoint> m_history; // a point's policies: those that moved
};

} // namespace palvex::dataplane
