// The heap's free pages given back: freed blocks below one still in use stay private memory
// until the trim, which returns them; the private figure follows what is touched.
#include "Platform/ResidentMemory.h"

#include <QTest>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t blockSize = 64 * 1024; // below the size glibc serves with mmap
constexpr std::size_t blocks = 512; // 32 MB
constexpr std::size_t megabyte = 1024 * 1024;

} // namespace

class ResidentMemoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freedHeapPagesGoBackWithTheTrim()
    {
        ResidentMemory::trimHeap();
        const std::size_t before = ResidentMemory::privateBytes();
        QVERIFY(before > 0);

        std::vector<void *> held;
        held.reserve(blocks);
        for (std::size_t i = 0; i < blocks; ++i) {
            held.push_back(std::malloc(blockSize));
            QVERIFY(held.back());
            std::memset(held.back(), int(i), blockSize);
        }
        // The last block, above the others, stays: freeing the rest cannot shrink the heap's top.
        void *pin = held.back();
        held.pop_back();
        const std::size_t touched = ResidentMemory::privateBytes();
        QVERIFY2(touched >= before + 30 * megabyte, qPrintable(QString::number(touched - before)));

        for (void *block : held)
            std::free(block);
        QVERIFY2(ResidentMemory::privateBytes() >= before + 30 * megabyte,
            qPrintable(QString::number(ResidentMemory::privateBytes() - before)));

        ResidentMemory::trimHeap();
        const std::size_t trimmed = ResidentMemory::privateBytes();
        QVERIFY2(trimmed <= before + 4 * megabyte, qPrintable(QString::number(qint64(trimmed) - qint64(before))));
        std::free(pin);
    }
};

PALVEX_TEST_GUILESS_MAIN(ResidentMemoryTest)
#include "tst_residentmemory.moc"
