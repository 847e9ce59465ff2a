// What a captured flow received, held in lwIP's packet buffers until the data plane reads it:
// read in pieces of any size across segments and chains, every byte comes out once and in
// order; a flow is charged the memory the buffers really hold, and given it back as each is
// read to its end.
#include "tun/LwipHeap.h"
#include "tun/ReceivedSegments.h"

#undef TCP_MSS
extern "C" {
#include <lwip/init.h>
#include <lwip/pbuf.h>
}

#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace palvex::tun;

namespace {

// A buffer as the device's packets come to be, its bytes numbered from `first` on.
pbuf *segment(std::size_t size, std::size_t first)
{
    pbuf *p = pbuf_alloc(PBUF_RAW, u16_t(size), PBUF_RAM);
    if (p)
        for (std::size_t i = 0; i < size; ++i)
            static_cast<std::uint8_t *>(p->payload)[i] = std::uint8_t((first + i) * 7 + 3);
    return p;
}

std::uint8_t byteAt(std::size_t i)
{
    return std::uint8_t(i * 7 + 3);
}

} // namespace

class TestReceivedSegments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsInAnyPiecesCarryEveryByte_data()
    {
        QTest::addColumn<QList<int>>("sizes"); // a negative size joins the segment to the last one's chain
        QTest::addColumn<int>("piece");
        QTest::newRow("one byte at a time") << QList<int>{100, 3000, 1} << 1;
        QTest::newRow("pieces across segments") << QList<int>{1500, 40000, 60000, 9000} << 4099;
        QTest::newRow("all at once") << QList<int>{60000, 60000, 200} << (1 << 20);
        QTest::newRow("chains") << QList<int>{1000, -2000, -40000, 500} << 777;
    }
    void readsInAnyPiecesCarryEveryByte()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, piece);
        std::size_t total = 0, charged = 0;
        {
            ReceivedSegments flow;     // the stack's side
            ReceivedSegments reader;   // the reader's, taken from it now and then
            pbuf *last = nullptr;
            std::vector<pbuf *> ready;
            for (int size : sizes) {
                pbuf *p = segment(std::size_t(std::abs(size)), total);
                QVERIFY(p);
                total += std::size_t(std::abs(size));
                if (size < 0 && last) {
                    pbuf_cat(last, p);
                } else {
                    last = p;
                    ready.push_back(p);
                }
            }
            std::string out;
            std::vector<char> buffer(static_cast<std::size_t>(piece));
            std::size_t released = 0;
            for (std::size_t i = 0; i < ready.size(); ++i) {
                const std::size_t memory = flow.push(ready[i]);
                // The whole block, headers and bookkeeping included.
                QVERIFY(memory > ready[i]->tot_len);
                charged += memory;
                // A read in the middle takes part of what came, the rest follows behind it.
                reader.append(flow);
                const auto read = reader.read(buffer.data(), buffer.size());
                out.append(buffer.data(), read.bytes);
                released += read.released;
            }
            while (!reader.empty()) {
                const auto read = reader.read(buffer.data(), buffer.size());
                QVERIFY(read.bytes > 0);
                out.append(buffer.data(), read.bytes);
                released += read.released;
            }
            QCOMPARE(reader.bytes(), std::size_t(0));
            QCOMPARE(released, charged);
            QCOMPARE(out.size(), total);
            for (std::size_t i = 0; i < total; ++i)
                if (std::uint8_t(out[i]) != byteAt(i))
                    QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
        }
    }

    // A large segment sits in a kept block of lwIP's largest size, however short it is; a small
    // one in a block of its own size. The flow is charged for the block.
    void chargedForTheWholeBlock()
    {
        ReceivedSegments flow;
        pbuf *small = segment(100, 0);
        pbuf *large = segment(40000, 100);
        QVERIFY(small && large);
        QVERIFY(flow.push(small) < 512);
        QVERIFY(flow.push(large) >= 65535);
        QCOMPARE(flow.bytes(), std::size_t(40100));
    }

    // Segments not read when the flow ends go back to lwIP's heap.
    void unreadSegmentsAreFreed()
    {
        trimLwipHeap();
        trimLwipHeap();
        {
            ReceivedSegments flow;
            flow.push(segment(60000, 0));
            flow.push(segment(60000, 0));
            std::vector<char> some(10);
            flow.read(some.data(), some.size());
        }
        QCOMPARE(spareLwipBlocks(), std::size_t(2));
        trimLwipHeap();
        trimLwipHeap();
    }
};

PALVEX_TEST_GUILESS_MAIN(TestReceivedSegments)
#include "tst_receivedsegments.moc"
