/*
 * Serves the control API's two long-running replies, each of which writes its own chunked head and
 * body onto the connection. The event stream sends either a scripted replay or the frames queued
 * on an EventHub subscriber, with timed keep-alives in between. The group test shares a
 * GroupTestRun with up to sixteen probe worker coroutines. Each worker claims an option, stores
 * its record, queues the option's index and cancels the run's timer. The serving loop then wakes,
 * records each latency in the engine and may stream it as an NDJSON line. It returns nullopt when
 * it has written the whole reply itself.
 */
#include "ApiStreams.h"

#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <deque>

#include <linux/sockios.h>
#include <malloc.h>
#include <sys/ioctl.h>

namespace refcore::api {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A keep-alive comment is queued at least this often, so an idle stream still carries bytes.
constexpr auto kKeepAliveInterval = 15s;
// The most probes one group test runs at once; a group with fewer options starts fewer workers.
constexpr std::size_t kProbeParallelism = 16;

namespace {

// State shared by a group test and its probe workers, which may outlive the request.
struct GroupTestRun {
    // The wake timer is bound to the request's executor, the same one the workers are spawned on.
    explicit GroupTestRun(asio::any_io_executor ex)
        : wake(ex)
    {
    }
    // One entry per probe target; results share its indices.
    std::vector<std::string> names;
    // Empty until that option's worker stores its record; the serving loop reads only indices
    // already queued in `finished`.
    std::vector<std::optional<LatencyRecord>> results;
    std::deque<std::size_t> finished; // completion order
    // Index of the next name to hand out; each worker claims one by post-increment before it
    // awaits its probe.
    std::size_t next = 0;
    // Cancelled by a worker after each result, which ends the serving loop's wait early.
    asio::steady_timer wake;
};

} // namespace


asio::awaitable<void> serveEvents(beast::tcp_stream &stream, unsigned version, const Handler &h, Engine &engine,
                                  std::shared_ptr<bool> alive)
{
    // The stream lasts as long as the client stays; only the writes below get a time-out, set
    // around each chunk.
    stream.expires_never();
    co_await writeStreamHead(stream, version, "text/event-stream");
    // Script delays count from this moment, not from the previous item: after_ms 100 then 250
    // sends at 100 ms and 250 ms.
    const auto opened = std::chrono::steady_clock::now();
    auto executor = co_await asio::this_coro::executor;

    if (h.sseScript && h.sseScript->is_array()) {
        // The test script replaces the normal events of this stream.
        engine.log().info("event stream client connected");
        for (const json::value &item : h.sseScript->as_array()) {
            if (!item.is_object())
                continue;
            const json::object &o = item.as_object();
            std::int64_t after = 0;
            // A missing or non-integer after_ms means send at once.
            if (auto *a = o.if_contains("after_ms"); a && a->is_int64())
                after = a->get_int64();
            asio::steady_timer t(executor);
            t.expires_at(opened + std::chrono::milliseconds(after));
            boost::system::error_code ec;
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            // Once *alive is false nothing more is written, not even the last chunk.
            if (!*alive)
                co_return;
            if (auto *c = o.if_contains("close"); c && c->is_bool() && c->get_bool()) {
                // A close item ends the chunked body, and later items are never reached.
                co_await writeLastChunk(stream);
                co_return;
            }
            if (auto *raw = o.if_contains("raw"); raw && raw->is_string())
                co_await writeChunk(stream, raw->as_string());
        }
        // Stay open until the client leaves.
        char byte;
        boost::system::error_code ec;
        // Any outcome of this read (a byte, end of file or an error) ends the stream, so its error
        // is ignored.
        co_await stream.socket().async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }

    EventHub &hub = engine.events();
    auto sub = hub.subscribe(executor);
    // Runs on every way out, thrown or not. It clears both callbacks first, because they capture
    // `stream` by reference and the shared subscriber can outlive this frame. It unsubscribes only
    // while *alive is true.
    struct Unsubscribe {
        EventHub &hub;
        std::shared_ptr<EventHub::Subscriber> sub;
        // A raw pointer into `alive`, which this frame owns for the guard's whole life.
        bool *alive;
        ~Unsubscribe()
        {
            sub->drop = nullptr;
            sub->backedUp = nullptr;
            if (*alive)
                hub.unsubscribe(sub);
            if (sub->overflowed)
                ::malloc_trim(0); // the frames it held were a burst: give the pages back
        }
    } guard { hub, sub, alive.get() };
    // True while the kernel's send queue still holds unsent bytes; a failed query also counts as
    // backed up.
    sub->backedUp = [&stream] {
        int unsent = 0;
        return ::ioctl(stream.socket().native_handle(), SIOCOUTQ, &unsent) != 0 || unsent > 0;
    };
    // Shuts and closes the socket, so a write in progress below fails and the loop ends.
    sub->drop = [&stream] {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    };
    // The keep-alive comment keeps its own schedule: other events do not put it off.
    static const EventHub::Frame keepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
    // Queued first, so the client receives bytes at once.
    sub->push(keepAlive);
    auto nextKeepAlive = std::chrono::steady_clock::now() + kKeepAliveInterval;
    // Every fresh stream delivers a log event, even when the log level hides the line.
    if (engine.log().writes(LogLevel::Info))
        engine.log().info("event stream client connected");
    else
        hub.publish("log", json::object { { "time_ms", std::uint64_t(nowMs()) }, { "level", "INFO" }, { "message", "event stream client connected" } });
    try {
        for (;;) {
            // The loop ends as soon as *alive is false or the subscriber has overflowed.
            if (!*alive || sub->overflowed)
                break;
            // Checked on every pass, so a busy stream still gets its keep-alive on schedule.
            if (std::chrono::steady_clock::now() >= nextKeepAlive) {
                sub->push(keepAlive);
                nextKeepAlive = std::chrono::steady_clock::now() + kKeepAliveInterval;
            }
            if (!sub->frames.empty()) {
                // Sent as they are queued: the frames stay shared with the other streams.
                const std::deque<EventHub::Frame> batch = sub->take();
                // One buffer per frame, pointing into the shared strings; `batch` keeps them alive
                // until the write completes.
                std::vector<asio::const_buffer> buffers;
                buffers.reserve(batch.size());
                // Payload bytes only, without chunk framing; this is the figure written()
                // receives.
                std::size_t bytes = 0;
                for (const auto &frame : batch) {
                    buffers.emplace_back(frame->data(), frame->size());
                    bytes += frame->size();
                }
                // Written a piece at a time: each piece the socket takes shows the client reads.
                const auto chunk = http::make_chunk(buffers);
                // Tracks what is left of the chunk after each partial write.
                beast::buffers_suffix<decltype(chunk)> rest(chunk);
                // The deadline covers the whole chunk, not each piece: a client that does not take
                // all of it within 60 s fails the write.
                stream.expires_after(kStreamWriteTimeout);
                for (std::size_t left = asio::buffer_size(chunk); left > 0;) {
                    const std::size_t n = co_await stream.async_write_some(rest, asio::use_awaitable);
                    rest.consume(n);
                    // The min keeps `left` from wrapping if a write reports more than remains.
                    left -= std::min(n, left);
                    // Each piece accepted is reported, so the subscriber sees progress even while
                    // a large chunk is still going out.
                    sub->progressed();
                }
                stream.expires_never();
                sub->written(bytes);
                continue;
            }
            // Sleeps until the next keep-alive is due; the error of a cancelled wait is absorbed,
            // so an early wake just runs the loop again.
            sub->wake.expires_at(nextKeepAlive);
            boost::system::error_code ec;
            co_await sub->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    } catch (const boost::system::system_error &) {
        // After an overflow, a socket error is the expected end of the stream; any other error
        // propagates.
        if (!sub->overflowed)
            throw;
    }
    if (sub->overflowed && *alive)
        engine.log().warn("event stream client dropped: it did not keep up with its events (" + sub->overflow + ")");
}

namespace {

// `run` is shared, so it stays valid for workers still probing after serveGroupTest has returned;
// `h` and `url` are copies.
asio::awaitable<void> probeWorker(std::shared_ptr<GroupTestRun> run, Handler h, std::string url)
{
    while (run->next < run->names.size()) {
        const std::size_t i = run->next++;
        ProbeOutcome o;
        try {
            // A thrown probe becomes an outcome carrying the exception's text as its error.
            o = co_await h.probe(run->names[i], url);
        } catch (const std::exception &e) {
            // Every option gets a result, or the stream would never complete.
            o = ProbeOutcome {};
            o.error = e.what();
        }
        // The record is stored before the index is queued, so the serving loop never reads an
        // empty slot.
        run->results[i] = h.record(o);
        run->finished.push_back(i);
        run->wake.cancel();
    }
}

} // namespace

// A streamed test writes its own reply and returns nullopt; otherwise the reply to send.
asio::awaitable<std::optional<Reply>> serveGroupTest(beast::tcp_stream &stream, unsigned version, const Handler &h,
                                                     Engine &engine, const Request &r, bool streamed)
{
    // Expects at least two path segments, the second being the group name.
    const std::string group = r.path[1];
    const GroupDef *g = engine.findGroup(group);
    if (!g)
        co_return errorReply(http::status::not_found, "no such group " + quoted(group));
    const std::string type = g->type;
    // A group without its own url parameter is tested against the engine's default test URL.
    const std::string url = g->param("url") ? *g->param("url") : engine.defaultTestUrl();
    auto executor = co_await asio::this_coro::executor;
    auto run = std::make_shared<GroupTestRun>(executor);
    // A chain is measured as a whole, under its own name.
    run->names = type == "relay" ? std::vector<std::string> { group } : engine.options(*g);
    run->results.resize(run->names.size());
    // For example, 40 options start 16 workers and 3 options start 3; an empty group starts none,
    // and the loop below ends at once.
    const std::size_t workers = std::min(kProbeParallelism, run->names.size());
    for (std::size_t i = 0; i < workers; ++i)
        asio::co_spawn(executor, probeWorker(run, h, url), asio::detached);

    if (streamed) {
        stream.expires_never();
        co_await writeStreamHead(stream, version, "application/x-ndjson");
    }
    std::size_t done = 0;
    // Results are consumed in completion order, not option order.
    while (done < run->names.size()) {
        if (run->finished.empty()) {
            // The hour is only a ceiling: each finished probe cancels the timer and the loop
            // checks again.
            run->wake.expires_after(std::chrono::hours(1));
            boost::system::error_code ec;
            co_await run->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        const std::size_t i = run->finished.front();
        run->finished.pop_front();
        ++done;
        const LatencyRecord &rec = *run->results[i];
        // Every latency reaches the engine as it arrives, whether streamed or not.
        engine.recordLatency(run->names[i], rec);
        if (streamed) {
            json::object line { { "kind", "result" } };
            for (const auto &member : Handler::optionJson(run->names[i], rec))
                line[member.key()] = member.value();
            line["test_url"] = url;
            // Each serialized line passes through toValidUtf8 before it is written.
            const std::string text = toValidUtf8(json::serialize(line)) + "\n";
            co_await writeChunk(stream, text);
        }
    }

    // Automatic groups follow the test; a select group keeps its choice.
    const GroupDef *now = engine.findGroup(group); // the profile may have changed meanwhile
    if (now && (now->type == "url-test" || now->type == "fallback")) {
        std::optional<std::size_t> pick;
        // Options with no latency or a negative one are skipped. fallback takes the first working
        // option in list order; url-test takes the lowest latency, keeping the earlier one on a
        // tie, so 120, 80, 80 ms picks the second.
        for (std::size_t i = 0; i < run->names.size(); ++i) {
            const auto &lat = run->results[i]->latencyMs;
            if (!lat || *lat < 0)
                continue;
            if (now->type == "fallback") {
                pick = i;
                break;
            }
            if (!pick || *lat < *run->results[*pick]->latencyMs)
                pick = i;
        }
        if (pick)
            engine.setAutomaticChoice(group, run->names[*pick]);
    }
    json::array results;
    for (std::size_t i = 0; i < run->names.size(); ++i)
        results.push_back(Handler::optionJson(run->names[i], *run->results[i]));
    // "REJECT" is reported when the group is gone from the profile.
    const std::string selected = now ? engine.selected(*now) : std::string("REJECT");
    if (streamed) {
        // The "truncate" hook leaves out the complete line, so the stream ends after the results
        // alone.
        if (engine.hooks().groupTest != "truncate") {
            json::object complete { { "kind", "complete" }, { "tested", group }, { "selected", selected },
                                    { "results", std::move(results) }, { "test_url", url } };
            const std::string text = toValidUtf8(json::serialize(complete)) + "\n";
            co_await writeChunk(stream, text);
        }
        co_await writeLastChunk(stream);
        co_return std::nullopt;
    }
    // The non-streamed reply carries the same summary as the complete line, without the kind
    // field.
    co_return jsonReply(json::object {
        { "tested", group }, { "selected", selected }, { "results", std::move(results) }, { "test_url", url } });
}

} // namespace refcore::api
