/*
 * Keeps each connection's list entry in a 512-byte slot inside blocks of kSlotsPerBlock, found
 * through a free bitmap, so a slot's index stays fixed while the table grows and shrinks. A
 * connection takes a slot with acquire, fills its text with list, has its counters bumped through
 * slot, is rated by the periodic tick, leaves the list with unlist and hands the slot back with
 * release. Everything but the two atomic counters is read and written under m_mutex. appendList
 * writes the whole list; listed hands out id-checked handles so appendRecord can write records one
 * at a time.
 */
#include "ConnectionTable.h"

#include "JsonText.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <limits>
#include <tuple>

namespace palvex::dataplane {

static_assert(sizeof(ConnectionTable::Slot) == 512, "a slot is meant to fill eight cache lines exactly");

namespace {

// 16 words of 64 bits cover one block's 1024 slots, so block b's bits start at word b * 16.
constexpr std::size_t kWordsPerBlock = ConnectionTable::kSlotsPerBlock / 64;

// Counter deltas stop at zero instead of wrapping: 100 - 300 gives 0.
std::uint64_t subtractFloor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Sums pin at the maximum rather than wrap, so a huge total never reads as small.
std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

// Takes raw memory for every slot but constructs none; make builds them on demand, and made counts
// how many exist.
ConnectionTable::Block::Block()
    : slots(static_cast<Slot *>(::operator new(sizeof(Slot) * kSlotsPerBlock)))
{
}

ConnectionTable::Block::~Block()
{
    std::destroy_n(slots, made);
    ::operator delete(slots);
}

ConnectionTable::Slot &ConnectionTable::Block::make(std::size_t i)
{
    // Builds every slot from made up to i, so made is a high-water mark. With made 3 and i 5,
    // slots 3, 4 and 5 are built and made becomes 6. Slots below it keep their old contents when
    // reused.
    for (; made <= i; ++made)
        new (slots + made) Slot;
    return slots[i];
}

ConnectionTable::Slot &ConnectionTable::at(std::uint32_t index) const
{
    // No checks: index must come from acquire and not yet be released, so its block exists. Index
    // 1500 is block 1, slot 476.
    return m_blocks[index / kSlotsPerBlock]->slots[index % kSlotsPerBlock];
}

ConnectionTable::Slot &ConnectionTable::slot(std::uint32_t index)
{
    // The reference outlives the lock; it stays usable until release, since a block is freed only
    // when none of its slots is taken.
    std::lock_guard lock(m_mutex);
    return at(index);
}

std::uint32_t ConnectionTable::acquire()
{
    std::lock_guard lock(m_mutex);
    std::size_t word = 0;
    // Takes the first word with any free bit, so the lowest free slot wins and the table stays
    // packed toward block 0.
    while (word < m_free.size() && m_free[word] == 0)
        ++word;
    if (word == m_free.size()) {
        m_blocks.emplace_back();
        m_used.push_back(0);
        m_free.resize(m_free.size() + kWordsPerBlock, ~std::uint64_t(0));
    }
    // countr_zero picks the lowest free bit: word 2 holding 0b1000 gives index 2 * 64 + 3 = 131.
    const auto index = std::uint32_t(word * 64 + std::size_t(std::countr_zero(m_free[word])));
    const std::size_t block = index / kSlotsPerBlock;
    // An entry is null when it was just appended or freed by release (its free bits stay set), so
    // the block is made here on first use.
    if (!m_blocks[block])
        m_blocks[block] = std::make_unique<Block>();
    // x & (x - 1) clears the lowest set bit, marking the slot taken: 0b1100 becomes 0b1000.
    m_free[word] &= m_free[word] - 1;
    ++m_used[block];
    Slot &s = m_blocks[block]->make(index % kSlotsPerBlock);
    // A reused slot is constructed only once per block, so every field is reset here to keep
    // counters, text and listing from leaking out of the previous connection.
    s.up.store(0, std::memory_order_relaxed);
    s.down.store(0, std::memory_order_relaxed);
    s.id = s.startMs = 0;
    s.rateUp = s.rateDown = s.lastUp = s.lastDown = 0;
    s.headSize = s.tailSize = 0;
    s.group = 0;
    s.listed = s.fixture = false;
    s.longText.reset();
    return index;
}

void ConnectionTable::unlistLocked(Slot &s)
{
    if (s.listed) {
        s.listed = false;
        --m_listed;
    }
}

void ConnectionTable::release(std::uint32_t index)
{
    std::lock_guard lock(m_mutex);
    Slot &s = at(index);
    unlistLocked(s);
    s.longText.reset();
    m_free[index / 64] |= std::uint64_t(1) << (index % 64);
    const std::size_t block = index / kSlotsPerBlock;
    --m_used[block];
    // Free the blocks left empty, but keep the first and keep room below the next block to be
    // taken, so one connection opening and closing at a block's edge does not map and unmap.
    std::size_t used = 0;
    for (const auto n : m_used)
        used += n;
    // Block 0 is always kept. An empty block b goes once the used count plus half a block reaches
    // no further than b's first index. With 400 slots in use, block 1 goes (912 <= 1024); with 600
    // in use it stays (1112 > 1024).
    for (std::size_t b = 1; b < m_blocks.size(); ++b)
        if (m_blocks[b] && m_used[b] == 0 && used + kSlotsPerBlock / 2 <= b * kSlotsPerBlock)
            m_blocks[b].reset();
}

// Splices each shared name, as a JSON string, into the slot's own head at its offset, so offsets
// must ascend. Head AB with one name at 1 gives A, the quoted name, then B.
void ConnectionTable::Slot::appendHead(std::string &out) const
{
    const std::string_view own = head();
    if (!longText || longText->names.empty()) {
        out += own;
        return;
    }
    std::size_t from = 0;
    for (const SharedName &shared : longText->names) {
        out.append(own.substr(from, shared.at - from));
        appendJsonString(out, shared.name.str());
        from = shared.at;
    }
    out.append(own.substr(from));
}

void ConnectionTable::list(std::uint32_t index, std::uint64_t id, std::uint64_t startMs, std::uint32_t group, std::string_view head,
                           std::string_view tail, std::vector<SharedName> names)
{
    std::unique_ptr<LongText> longText;
    // Text over kInlineText bytes, or any shared name, moves to the heap. It is allocated before
    // the lock is taken, so the allocation holds no other thread up.
    if (head.size() + tail.size() > kInlineText || !names.empty()) {
        longText = std::make_unique<LongText>();
        longText->bytes = std::make_unique<char[]>(head.size() + tail.size());
        longText->names = std::move(names);
    }
    std::lock_guard lock(m_mutex);
    Slot &s = at(index);
    s.longText = std::move(longText);
    // Head and tail are stored back to back; headSize marks where head() ends and tail() begins.
    char *text = s.longText ? s.longText->bytes.get() : s.text;
    std::memcpy(text, head.data(), head.size());
    std::memcpy(text + head.size(), tail.data(), tail.size());
    s.headSize = std::uint32_t(head.size());
    s.tailSize = std::uint32_t(tail.size());
    s.id = id;
    s.startMs = startMs;
    s.group = group;
    if (!s.listed) {
        s.listed = true;
        ++m_listed;
    }
}

void ConnectionTable::unlist(std::uint32_t index)
{
    std::lock_guard lock(m_mutex);
    Slot &s = at(index);
    unlistLocked(s);
    s.rateUp = s.rateDown = 0;
    // A closed connection's record may be kept for long among the recent ones: its text (a rule
    // or host name may make it many kilobytes) goes now, not with the record.
    s.longText.reset();
    s.headSize = s.tailSize = 0;
}

void ConnectionTable::setFixtureRates(std::uint32_t index, std::uint64_t rateUp, std::uint64_t rateDown)
{
    std::lock_guard lock(m_mutex);
    Slot &s = at(index);
    s.rateUp = rateUp;
    s.rateDown = rateDown;
    s.fixture = true;
    s.lastUp = s.up.load(std::memory_order_relaxed);
    s.lastDown = s.down.load(std::memory_order_relaxed);
}

ConnectionTable::Rates ConnectionTable::rates(std::uint32_t index) const
{
    std::lock_guard lock(m_mutex);
    const Slot &s = at(index);
    return {s.rateUp, s.rateDown};
}

ConnectionTable::TickSums ConnectionTable::tick(std::uint64_t intervalMs)
{
    // A zero interval becomes 1 ms, so the division always has a divisor.
    intervalMs = std::max<std::uint64_t>(intervalMs, 1);
    TickSums sums;
    std::lock_guard lock(m_mutex);
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        if (!m_blocks[b] || m_used[b] == 0)
            continue;
        for (std::size_t i = 0; i < m_blocks[b]->made; ++i) {
            Slot &s = m_blocks[b]->slots[i];
            if (!s.listed)
                continue;
            const auto up = s.up.load(std::memory_order_relaxed), down = s.down.load(std::memory_order_relaxed);
            if (!s.fixture) {
                // Bytes since the last tick are scaled to one second: up 5000 and lastUp 3000 over
                // 2000 ms give 1000 per second. The totals below add the cumulative counters, not
                // the rates.
                s.rateUp = perSecond(subtractFloor(up, s.lastUp), intervalMs);
                s.rateDown = perSecond(subtractFloor(down, s.lastDown), intervalMs);
                sums.total.up = addSaturating(sums.total.up, up);
                sums.total.down = addSaturating(sums.total.down, down);
            }
            s.lastUp = up;
            s.lastDown = down;
            // byGroup grows to the highest group seen plus one, and fixture slots are counted here
            // though not in total.
            if (s.group >= sums.byGroup.size())
                sums.byGroup.resize(s.group + 1);
            Sums &g = sums.byGroup[s.group];
            g.up = addSaturating(g.up, up);
            g.down = addSaturating(g.down, down);
        }
    }
    return sums;
}

void ConnectionTable::appendList(std::string &out) const
{
    struct Entry {
        std::uint64_t startMs, id;
        const Slot *slot;
    };
    std::lock_guard lock(m_mutex);
    std::vector<Entry> order;
    order.reserve(m_listed);
    std::size_t textBytes = 0;
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        if (!m_blocks[b] || m_used[b] == 0)
            continue;
        for (std::size_t i = 0; i < m_blocks[b]->made; ++i) {
            const Slot &s = m_blocks[b]->slots[i];
            if (!s.listed)
                continue;
            order.push_back({s.startMs, s.id, &s});
            textBytes += s.headSize + s.tailSize;
            // Each shared name adds its length plus two quotes; escaping can add more, so the
            // reserve is only an estimate.
            if (s.longText)
                for (const SharedName &shared : s.longText->names)
                    textBytes += shared.name.str().size() + 2;
        }
    }
    // Slots are reused lowest first, so the table's order is the opening order only until the
    // first close.
    const auto earlier = [](const Entry &a, const Entry &b) { return std::tie(a.startMs, a.id) < std::tie(b.startMs, b.id); };
    if (!std::is_sorted(order.begin(), order.end(), earlier))
        std::sort(order.begin(), order.end(), earlier);
    // Four counters of up to 20 digits and their names.
    out.reserve(out.size() + 2 + textBytes + order.size() * (4 * 20 + 40));
    out += '[';
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0)
            out += ',';
        appendRecordLocked(out, *order[i].slot);
    }
    out += ']';
}

// Head ends with the comma before up. Nothing is written between the rate_down value and the tail,
// so the tail must begin with its own comma or the closing brace.
void ConnectionTable::appendRecordLocked(std::string &out, const Slot &s)
{
    s.appendHead(out);
    out += "\"up\":";
    appendJsonNumber(out, s.up.load(std::memory_order_relaxed));
    out += ",\"down\":";
    appendJsonNumber(out, s.down.load(std::memory_order_relaxed));
    out += ",\"rate_up\":";
    appendJsonNumber(out, s.rateUp);
    out += ",\"rate_down\":";
    appendJsonNumber(out, s.rateDown);
    out += s.tail();
}

std::vector<ConnectionTable::Handle> ConnectionTable::listed() const
{
    struct Entry {
        std::uint64_t startMs;
        Handle handle;
    };
    std::vector<Entry> order;
    {
        // Only the scan holds the lock; the sort and the copy run after it is released.
        std::lock_guard lock(m_mutex);
        order.reserve(m_listed);
        for (std::size_t b = 0; b < m_blocks.size(); ++b) {
            if (!m_blocks[b] || m_used[b] == 0)
                continue;
            for (std::size_t i = 0; i < m_blocks[b]->made; ++i) {
                const Slot &s = m_blocks[b]->slots[i];
                if (s.listed)
                    order.push_back({s.startMs, {std::uint32_t(b * kSlotsPerBlock + i), s.id}});
            }
        }
    }
    const auto earlier = [](const Entry &a, const Entry &b) {
        return std::tie(a.startMs, a.handle.id) < std::tie(b.startMs, b.handle.id);
    };
    if (!std::is_sorted(order.begin(), order.end(), earlier))
        std::sort(order.begin(), order.end(), earlier);
    std::vector<Handle> out;
    out.reserve(order.size());
    for (const Entry &e : order)
        out.push_back(e.handle);
    return out;
}

bool ConnectionTable::appendRecord(std::string &out, Handle h) const
{
    std::lock_guard lock(m_mutex);
    const std::size_t block = h.index / kSlotsPerBlock, i = h.index % kSlotsPerBlock;
    // The slot may have been released, its block freed or the slot taken by another connection.
    if (block >= m_blocks.size() || !m_blocks[block] || i >= m_blocks[block]->made)
        return false;
    const Slot &s = m_blocks[block]->slots[i];
    // A different id means the slot was released and taken by another connection since listed()
    // ran.
    if (!s.listed || s.id != h.id)
        return false;
    appendRecordLocked(out, s);
    return true;
}

std::size_t ConnectionTable::listedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_listed;
}

std::size_t ConnectionTable::blockCount() const
{
    std::lock_guard lock(m_mutex);
    return std::size_t(std::count_if(m_blocks.begin(), m_blocks.end(), [](const auto &b) { return b != nullptr; }));
}

} // namespace palvex::dataplane
