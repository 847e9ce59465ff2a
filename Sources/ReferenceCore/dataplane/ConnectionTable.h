// What the active list shows of each connection, kept in one dense table: the fixed JSON text,
// the byte counters and the rates of every connection sit side by side in large blocks, so a
// list of thousands is one walk over a few megabytes instead of a chase through records spread
// over the whole heap.
#pragma once

#include "SharedText.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace palvex::dataplane {

// A rate per second from the bytes moved over `intervalMs`: a tick that comes late must not
// report the bytes of two seconds as one second's.
inline std::uint64_t perSecond(std::uint64_t bytes, std::uint64_t intervalMs)
{
    if (intervalMs == 1000 || intervalMs == 0)
        return bytes;
    const unsigned __int128 rate = static_cast<unsigned __int128>(bytes) * 1000 / intervalMs;
    return rate > UINT64_MAX ? UINT64_MAX : std::uint64_t(rate);
}

class ConnectionTable {
public:
    // Sized so a slot is 512 bytes; longer texts go to the heap.
    static constexpr std::size_t kInlineText = 424;

    // A name written into a connection's text where the slot's own text leaves it out: a long
    // policy or node name (megabytes, from a subscription) is kept once, by the policy table,
    // and written as a JSON string when the list is.
    struct SharedName {
        std::uint32_t at = 0; // offset in the head where it goes
        SharedText name;
    };
    // A text too long for the slot.
    struct LongText {
        std::unique_ptr<char[]> bytes;
        std::vector<SharedName> names; // in head order
    };
    static constexpr std::size_t kSlotsPerBlock = 1024; // 512 KiB: mapped and unmapped whole

    struct Slot {
        // Written by the relays without a lock.
        std::atomic<std::uint64_t> up {0};
        std::atomic<std::uint64_t> down {0};
        // The rest under the table's lock.
        std::uint64_t id = 0;
        std::uint64_t startMs = 0;
        std::uint64_t rateUp = 0, rateDown = 0, lastUp = 0, lastDown = 0;
        std::uint32_t headSize = 0, tailSize = 0;
        std::uint32_t group = 0; // the caller's grouping of the per-second sums (the policy)
        bool listed = false; // open: part of the active list
        bool fixture = false; // the test fixture's: fixed rates, not in the grand total
        std::unique_ptr<LongText> longText;
        char text[kInlineText];

        const char *bytes() const { return longText ? longText->bytes.get() : text; }
        std::string_view head() const { return {bytes(), headSize}; } // without its shared names
        std::string_view tail() const { return {bytes() + headSize, tailSize}; }
        void appendHead(std::string &out) const; // with its shared names
    };

    ConnectionTable() = default;
    ConnectionTable(const ConnectionTable &) = delete;
    ConnectionTable &operator=(const ConnectionTable &) = delete;

    // A fresh slot (counters zero, not listed), the lowest free one so the table stays compact.
    std::uint32_t acquire();
    // Gives a slot back once nothing can write its counters any more; a block left empty is freed.
    void release(std::uint32_t index);
    // The counters of a slot: their address stays valid until the slot is released.
    Slot &slot(std::uint32_t index);

    // Starts listing a connection. `head` runs from "{" to the comma before "up", `tail` holds
    // the members after the rates and the closing "}". Each of `names` is written, quoted, at its
    // place in `head`, which leaves it out.
    void list(std::uint32_t index, std::uint64_t id, std::uint64_t startMs, std::uint32_t group, std::string_view head,
              std::string_view tail, std::vector<SharedName> names = {});
    void unlist(std::uint32_t index); // also zeroes its rates
    // The test fixture's connections keep these rates.
    void setFixtureRates(std::uint32_t index, std::uint64_t rateUp, std::uint64_t rateDown);
    struct Rates {
        std::uint64_t up = 0, down = 0;
    };
    Rates rates(std::uint32_t index) const;
    struct Sums {
        std::uint64_t up = 0, down = 0;
    };
    struct TickSums {
        Sums total;                // listed connections but the fixture's
        std::vector<Sums> byGroup; // every listed connection, by group
    };
    // Advances every listed connection's per-second rates from its counters (the bytes since the
    // last tick over `intervalMs`), and sums them.
    TickSums tick(std::uint64_t intervalMs = 1000);

    // Appends the listed connections as a JSON array, by start time then id.
    void appendList(std::string &out) const;
    // A listed connection, to write its record later without holding the table meanwhile.
    struct Handle {
        std::uint32_t index = 0;
        std::uint64_t id = 0;
    };
    // The listed connections now, in appendList's order.
    std::vector<Handle> listed() const;
    // Appends appendList's element for `h`; false, appending nothing, once it is no longer listed.
    bool appendRecord(std::string &out, Handle h) const;
    std::size_t listedCount() const;
    std::size_t blockCount() const; // blocks held now

private:
    // Slots are made when first taken: the pages of a block's unused end are never touched.
    struct Block {
        Block();
        ~Block();
        Block(const Block &) = delete;
        Block &operator=(const Block &) = delete;
        Slot &make(std::size_t i); // makes every slot up to i
        Slot *slots;
        std::size_t made = 0;
    };

    Slot &at(std::uint32_t index) const;
    void unlistLocked(Slot &s); // needs m_mutex
    static void appendRecordLocked(std::string &out, const Slot &s); // needs m_mutex

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Block>> m_blocks; // null where a block was freed
    std::vector<std::uint32_t> m_used;             // slots taken per block
    std::vector<std::uint64_t> m_free;             // one bit per slot of every block, 1 = free
    std::size_t m_listed = 0;
};

} // namespace palvex::dataplane
