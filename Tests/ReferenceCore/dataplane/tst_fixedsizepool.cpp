// The pool behind the core's per-socket records: blocks stay inside one dense region, come back
// most recently freed first, and a full or empty pool hands out nothing rather than failing.
#include "dataplane/FixedSizePool.h"

#include <QTest>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using palvex::dataplane::FixedSizePool;

// Each test uses its own static pool, so the four pools are separate and none is shared between
// tests.
class TestFixedSizePool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocksAreDistinctAlignedAndOwned()
    {
        // A 40-byte request is rounded up to 48, the next multiple of 16, so consecutive blocks
        // keep the 16-byte alignment checked below.
        static FixedSizePool pool(40, 1 << 20);
        QCOMPARE(pool.blockSize(), std::size_t(48));
        std::set<void *> seen;
        std::vector<void *> blocks;
        for (int i = 0; i < 100; ++i) {
            void *p = pool.allocate();
            QVERIFY(p);
            QVERIFY(pool.owns(p));
            QCOMPARE(reinterpret_cast<std::uintptr_t>(p) % 16, std::uintptr_t(0));
            // insert returns false in second for a pointer already seen, which would mean the pool
            // handed out a block twice.
            QVERIFY(seen.insert(p).second);
            std::memset(p, 0xAB, pool.blockSize()); // the whole block is writable
            blocks.push_back(p);
        }
        // A malloc'd block lies outside the pool's region, so owns returns false for it, as it
        // does for null.
        void *elsewhere = std::malloc(48);
        QVERIFY(!pool.owns(elsewhere));
        std::free(elsewhere);
        QVERIFY(!pool.owns(nullptr));
        QCOMPARE(pool.inUse(), std::size_t(100));
        for (void *p : blocks)
            pool.release(p);
        QCOMPARE(pool.inUse(), std::size_t(0));
    }

    // A second burst reuses the first one's blocks: the region does not grow.
    void releasedBlocksAreReusedFirst()
    {
        static FixedSizePool pool(64, 1 << 20);
        std::vector<void *> first;
        for (int i = 0; i < 50; ++i)
            first.push_back(pool.allocate());
        const std::size_t touched = pool.touchedBytes();
        // 64 is already a multiple of 16, so 50 fresh blocks touch exactly 50 × 64 = 3200 bytes of
        // the region.
        QCOMPARE(touched, std::size_t(50 * 64));
        // Releasing block 10 and then block 20 gets them back in reverse order, 20 first, because
        // the most recently freed block is handed out first.
        pool.release(first[10]);
        pool.release(first[20]);
        QCOMPARE(pool.allocate(), first[20]);
        QCOMPARE(pool.allocate(), first[10]);
        for (void *p : first)
            pool.release(p);
        // After all 50 are back, a new burst of 50 is served from freed blocks, so touchedBytes
        // stays at 3200.
        for (int i = 0; i < 50; ++i)
            QVERIFY(pool.owns(pool.allocate()));
        QCOMPARE(pool.touchedBytes(), touched);
    }

    void fullOrEmptyPoolHandsOutNothing()
    {
        // A region of 64 × 3 bytes holds exactly three 64-byte blocks. A fourth allocate returns
        // null until one is released, and the released block is what comes back.
        static FixedSizePool full(64, 64 * 3);
        void *a = full.allocate();
        void *b = full.allocate();
        void *c = full.allocate();
        QVERIFY(a && b && c);
        QVERIFY(!full.allocate());
        full.release(b);
        QCOMPARE(full.allocate(), b);
        QVERIFY(!full.allocate());

        // A pool with zero block size and zero region hands out nothing and owns no pointer.
        static FixedSizePool none(0, 0);
        QVERIFY(!none.allocate());
        QVERIFY(!none.owns(a));
    }

    // Threads allocating and releasing at once never share a block, and every block comes back.
    void threadsNeverShareABlock()
    {
        // Eight threads run 2000 rounds each, stamping every block with the thread index in its
        // high 32 bits. Whenever 17 blocks are held, each is checked for the thread's own stamp
        // before all are released. A block also handed to another thread would carry a foreign
        // stamp and count as a clash.
        static FixedSizePool pool(32, 1 << 20);
        std::vector<std::thread> threads;
        std::atomic<int> clashes {0};
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t, &clashes] {
                std::vector<std::uint64_t *> held;
                for (int round = 0; round < 2000; ++round) {
                    auto *p = static_cast<std::uint64_t *>(pool.allocate());
                    *p = std::uint64_t(t) << 32 | std::uint64_t(round);
                    held.push_back(p);
                    if (held.size() > 16) {
                        for (std::size_t k = 0; k < held.size(); ++k)
                            if (*held[k] >> 32 != std::uint64_t(t))
                                ++clashes;
                        for (auto *q : held)
                            pool.release(q);
                        held.clear();
                    }
                }
                for (auto *q : held)
                    pool.release(q);
            });
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(clashes.load(), 0);
        // Every thread releases what it still holds at the end, so no block remains in use.
        QCOMPARE(pool.inUse(), std::size_t(0));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestFixedSizePool)
#include "tst_fixedsizepool.moc"
