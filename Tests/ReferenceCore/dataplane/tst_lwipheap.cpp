// lwIP's heap as the program defines it: the library's own packet buffers come from it (the
// definitions win over the library's), large blocks are reused instead of going back to malloc,
// and the kept ones go once a whole period passes without a large block taken.
#include "tun/LwipHeap.h"

#undef TCP_MSS
extern "C" {
#include <lwip/init.h>
#include <lwip/mem.h>
#include <lwip/pbuf.h>
}

#include <QTest>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace palvex::tun;

class TestLwipHeap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        trimLwipHeap();
        trimLwipHeap();
        QCOMPARE(spareLwipBlocks(), std::size_t(0));
    }

    // The library's pbuf_alloc takes its memory here: a large packet's block comes back for the
    // next one, a small packet's does not.
    void theLibraryUsesTheKeptBlocks()
    {
        pbuf *large = pbuf_alloc(PBUF_TRANSPORT, 60000, PBUF_RAM);
        QVERIFY(large);
        std::memset(large->payload, 0xab, 60000);
        void *first = large;
        pbuf_free(large);
        QCOMPARE(spareLwipBlocks(), std::size_t(1));
        pbuf *again = pbuf_alloc(PBUF_TRANSPORT, 65000, PBUF_RAM);
        QVERIFY(again);
        QCOMPARE(static_cast<void *>(again), first);
        QCOMPARE(spareLwipBlocks(), std::size_t(0));
        pbuf_free(again);

        pbuf *small = pbuf_alloc(PBUF_TRANSPORT, 100, PBUF_RAM);
        QVERIFY(small);
        pbuf_free(small);
        QCOMPARE(spareLwipBlocks(), std::size_t(1));
    }

    void blocksAreAlignedAndZeroedOnRequest_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("small") << qsizetype(24);
        QTest::newRow("large") << qsizetype(40000);
        QTest::newRow("largest kept") << qsizetype(66 * 1024 - 16);
        QTest::newRow("beyond") << qsizetype(200000);
    }

    void blocksAreAlignedAndZeroedOnRequest()
    {
        QFETCH(qsizetype, size);
        // Dirty a reused block first: calloc must still clear it.
        void *dirty = mem_malloc(mem_size_t(size));
        QVERIFY(dirty);
        std::memset(dirty, 0xff, std::size_t(size));
        mem_free(dirty);
        auto *p = static_cast<unsigned char *>(mem_calloc(1, mem_size_t(size)));
        QVERIFY(p);
        QCOMPARE(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), std::uintptr_t(0));
        for (qsizetype i = 0; i < size; ++i)
            if (p[i] != 0)
                QFAIL("calloc left a byte set");
        mem_free(p);
    }

    void overflowingCallocFails()
    {
        QCOMPARE(mem_calloc(mem_size_t(-1) / 2, 4), nullptr);
        mem_free(nullptr); // harmless
    }

    void theKeptBlocksAreBoundedAndTrimmed()
    {
        std::vector<void *> blocks;
        for (int i = 0; i < 40; ++i)
            blocks.push_back(mem_malloc(50000));
        for (void *b : blocks)
            mem_free(b);
        QCOMPARE(spareLwipBlocks(), std::size_t(32));
        trimLwipHeap(); // a block was taken since the last trim: kept
        QCOMPARE(spareLwipBlocks(), std::size_t(32));
        trimLwipHeap();
        QCOMPARE(spareLwipBlocks(), std::size_t(0));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLwipHeap)
#include "tst_lwipheap.moc"
