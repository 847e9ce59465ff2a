// The running core's state: the profile it serves, group selections, mode, global exit, measured
// latencies, the event hub and the data plane. One io_context thread owns all of it.
#pragma once

#include <atomic>

#include "DataPlane.h"
#include "Hooks.h"
#include "Log.h"
#include "Profile.h"
#include "RuleSetRefresh.h"
#include "SubscriptionRefresh.h"
#include "Subscriptions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace refcore {

// The latency test URL when no group names one (PALVEX_TEST_TEST_URL overrides it in tests).
inline constexpr const char *kDefaultTestUrl = "http://connectivitycheck.gstatic.com/generate_204";

// Fan-out of server-sent events to every open stream. A frame's text is shared by every stream
// that still has to send it.
class EventHub {
public:
    using Frame = std::shared_ptr<const std::string>;
    using Clock = std::chrono::steady_clock;
    // When a stream is dropped for not keeping up. A frame arriving while the stream's write is
    // under way drops it when, behind that write, at least kMaxQueuedBytes and kMinQueuedFrames
    // wait, the socket still holds bytes the client has not taken, and either the client has
    // taken nothing for the stall time (5 s unless set) or kMaxLaggingBytes wait.
    // Every record carries its names whole, so a connection through a megabyte-named node makes
    // several events of megabytes each, close together (its line, its open, its program's name,
    // its close): a bound on bytes alone would drop a client that reads at the first of them, and
    // one on a few frames a reader that fell behind for a moment (a busy machine, a window
    // repainting); it would reconnect and read both lists again, over and over. So what decides
    // is whether the client takes anything: one that does not read stalls its write, and is
    // dropped within the stall time and a traffic tick. Counted behind the write, a frame is never
    // refused for its own size; frames that pile up while the loop waits on something else (its
    // own output, a megabyte line to a pipe read late) and the client has taken all it was sent
    // are not the client's doing. The frames are shared, so all streams together hold no more than
    // the longest queue: what the core makes in the stall time, at most kMaxLaggingBytes and a
    // frame.
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMinQueuedFrames = 16;
    static constexpr std::size_t kMaxLaggingBytes = 512 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultStallTime { 5000 };

    struct Subscriber {
        explicit Subscriber(boost::asio::any_io_executor ex)
            : wake(ex)
        {
        }
        std::deque<Frame> frames; // finished frame texts, oldest first
        Clock::time_point progressAt; // when the client last took bytes, or a write began
        std::size_t waitingBytes = 0; // of `frames`: not handed to a write yet
        std::size_t writingBytes = 0; // taken for the write under way, until `written`
        boost::asio::steady_timer wake; // cancelled when a frame arrives
        bool overflowed = false; // dropped: frames released, the stream ends
        std::string overflow; // what had waited when it was dropped, for the log
        std::function<void()> drop; // ends the stream at once (its pending write too)
        std::function<bool()> backedUp; // the socket holds bytes the client has not taken yet

        // Whether a frame arriving now is refused: the client has stopped taking its events, or
        // has fallen too far behind.
        bool full(std::chrono::milliseconds stallTime) const;
        void push(Frame frame);
        // Every queued frame, for one write: they count as being written until `written` is
        // called, and no longer against what may wait.
        std::deque<Frame> take();
        void progressed() { progressAt = Clock::now(); } // part of the write was taken
        void written(std::size_t bytes);
    };

    void setStallTime(std::chrono::milliseconds stall) { m_stallTime = stall; }
    std::shared_ptr<Subscriber> subscribe(boost::asio::any_io_executor ex);
    void unsubscribe(const std::shared_ptr<Subscriber> &s);
    void publish(std::string_view event, const boost::json::value &data);
    // The same for a payload written as JSON text already: one line, valid UTF-8. The frame is
    // made around it in its own buffer (room left before it saves a copy).
    void publishJson(std::string_view event, std::string json);
    // A `log` event of a line the logger wrote (`message` valid UTF-8), written straight into its
    // frame: a connection line may hold a megabyte name.
    void publishLog(std::uint64_t timeMs, std::string_view level, std::string_view message);
    // Whether any stream follows the events, from any thread: an event no one reads is not built
    // (a connection's names may be megabytes long).
    bool followed() const { return m_followers.load(std::memory_order_relaxed) > 0; }

    void connOpen(const ActiveConnection &c) { publish("conn_open", c.toJson()); }
    void connClose(const ActiveConnection &c) { publish("conn_close", c.toJson()); }

    // A time_ms for a traffic event, strictly above the last one.
    std::uint64_t nextTrafficTime();
    std::size_t size() const { return m_subscribers.size(); }

private:
    void deliver(std::string text); // a whole frame to every stream

    std::list<std::shared_ptr<Subscriber>> m_subscribers;
    std::chrono::milliseconds m_stallTime = kDefaultStallTime;
    std::atomic<std::size_t> m_followers {0};
    std::uint64_t m_lastTrafficMs = 0;
};

enum class Mode { Direct, Global, Rule };
const char *modeName(Mode m);

struct LatencyRecord {
    std::optional<std::int64_t> latencyMs; // -1 with error on failure
    std::optional<std::string> error;
};

class Engine {
public:
    Engine(boost::asio::io_context &io, Logger &log, const Hooks &hooks);
    ~Engine();

    boost::asio::io_context &io() { return m_io; }
    Logger &log() { return m_log; }
    const Hooks &hooks() const { return m_hooks; }
    EventHub &events() { return m_events; }
    DataPlane &dataPlane() { return *m_dataPlane; }
    void setDataPlane(std::unique_ptr<DataPlane> dp) { m_dataPlane = std::move(dp); }

    const Profile &profile() const { return *m_profile; }
    const std::string &profilePath() const { return m_profilePath; }
    std::string sideFilePath() const { return m_profilePath + ".selections.json"; }

    // Serves `profile` from now on: selections kept where group and option still exist, else
    // from the side file, else the default.
    void applyProfile(Profile profile, const std::string &path, bool keepSelections);

    // The subscription lists in force (from the cache at first, then as fetched). Applying new
    // lists keeps every selection whose option still exists.
    const SubscriptionSet &subscriptions() const { return *m_subscriptions; }
    std::shared_ptr<const SubscriptionSet> subscriptionSet() const { return m_subscriptions; }
    void setSubscriptions(std::shared_ptr<const SubscriptionSet> set);
    SubscriptionRefresher &refresher() { return *m_refresher; }
    RuleSetRefresher &ruleSets() { return *m_ruleSets; }

    // A profile group, a legacy subscription group or an imported group.
    const GroupDef *findGroup(std::string_view name) const;
    // Groups in the order the API reports them: own groups and chains, legacy subscription
    // groups, then imported groups.
    std::vector<const GroupDef *> orderedGroups() const;
    // Members, then the subscription nodes the group takes; computed when the profile or the
    // lists change, never per connection.
    const std::vector<std::string> &options(const GroupDef &g) const;
    std::string selected(const GroupDef &g) const;
    boost::json::value policyGroupJson(const GroupDef &g) const;
    bool isKnownPolicy(std::string_view name) const { return m_profile->isKnownPolicy(name); }

    enum class SelectResult { Ok, UnknownGroup, NotSelectGroup, UnknownOption };
    SelectResult select(const std::string &group, const std::string &option);
    // After a test: the automatic choice of a url-test / fallback group.
    void setAutomaticChoice(const std::string &group, const std::string &option);

    Mode mode() const { return m_mode; }
    void setMode(Mode m)
    {
        m_mode = m;
        routingChanged();
    }

    std::vector<std::string> globalOptions() const;
    std::string globalSelected() const;
    bool selectGlobal(const std::string &option);

    // The leaf a policy reaches through the current selections, and the policies passed on the
    // way (outermost first, the leaf excluded).
    std::string resolveLeaf(const std::string &policy, std::vector<std::string> *chain = nullptr) const;

    void recordLatency(const std::string &name, const LatencyRecord &r) { m_latency[name] = r; }
    const LatencyRecord *latency(const std::string &name) const;

    std::string defaultTestUrl() const;
    std::string testUrlFor(const std::string &policy) const; // the url of a group listing it

    std::function<void(int code)> requestExit; // graceful end with this status

    // Starts the once-per-second traffic event.
    void startTicker();
    void stopTicker();

private:
    void routingChanged()
    {
        if (m_dataPlane)
            m_dataPlane->routingChanged();
    }
    void loadSideFile();
    void rebuildImported();
    void writeSideFile();
    void ticker();

    boost::asio::io_context &m_io;
    Logger &m_log;
    const Hooks &m_hooks;
    EventHub m_events;
    std::unique_ptr<DataPlane> m_dataPlane;
    std::optional<Profile> m_profile;
    std::string m_profilePath;
    std::map<std::string, std::string> m_selections; // group -> option (select and automatic groups)
    // Side-file choices of options not listed yet (a subscription list still on its way).
    std::map<std::string, std::string> m_pendingSelections;
    std::shared_ptr<const SubscriptionSet> m_subscriptions = std::make_shared<SubscriptionSet>();
    std::vector<GroupDef> m_imported; // groups the subscriptions import
    std::map<std::string, std::vector<std::string>, std::less<>> m_options; // group -> options
    std::unique_ptr<SubscriptionRefresher> m_refresher;
    std::unique_ptr<RuleSetRefresher> m_ruleSets;
    std::map<std::string, LatencyRecord> m_latency;
    Mode m_mode = Mode::Rule;
    std::optional<std::string> m_global;
    boost::asio::steady_timer m_tickTimer;
    bool m_ticking = false;
};

// Writes a file atomically (temporary file in the same directory, then rename), mode 0600.
bool writeFileAtomically(const std::string &path, std::string_view bytes, std::string *error = nullptr);

} // namespace refcore
