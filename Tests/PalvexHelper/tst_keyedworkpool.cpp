// The listener's identification pool: one key's stuck work never holds up another key's, one
// key's work runs in order, and neither threads nor the queue grow past their bounds.
#include "TestSupport.h"

#include "PalvexHelper/KeyedWorkPool.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <vector>

namespace {

bool waitFor(const std::function<bool()> &condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

class TestKeyedWorkPool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Key 1's first task hangs: its next waits behind it (in order), while key 2's runs.
    void stuckKeyHoldsUpNoOther()
    {
        auto release = std::make_shared<std::binary_semaphore>(0);
        auto order = std::make_shared<std::vector<int>>();
        auto mutex = std::make_shared<std::mutex>();
        const auto note = [order, mutex](int n) {
            const std::lock_guard lock(*mutex);
            order->push_back(n);
        };
        std::atomic<int> others = 0;
        {
            KeyedWorkPool pool(4, 1, 100);
            QVERIFY(pool.submit(1, [release, note] {
                release->acquire();
                note(1);
            }));
            QVERIFY(pool.submit(1, [note] { note(2); }));
            for (int i = 0; i < 5; ++i)
                QVERIFY(pool.submit(2, [&others] { ++others; }));
            QVERIFY(waitFor([&] { return others == 5; }));
            {
                const std::lock_guard lock(*mutex);
                QVERIFY(order->empty());
            }
            release->release();
            QVERIFY(waitFor([&] {
                const std::lock_guard lock(*mutex);
                return order->size() == 2;
            }));
            QCOMPARE(*order, (std::vector<int> { 1, 2 }));
        }
    }

    // Two keys' work comes while one thread idles: the thread woken for the first (which then
    // hangs) is not also counted for the second, which gets a thread of its own.
    void keysComingTogetherGetThreadsOfTheirOwn()
    {
        auto release = std::make_shared<std::binary_semaphore>(0);
        auto second = std::make_shared<std::atomic<bool>>(false);
        {
            KeyedWorkPool pool(4, 1, 100);
            QVERIFY(pool.submit(9, [] { }));
            QVERIFY(waitFor([&] { return pool.idleThreads() == 1; }));
            QVERIFY(pool.submit(1, [release] { release->acquire(); }));
            QVERIFY(pool.submit(2, [second] { *second = true; }));
            const bool ran = waitFor([&] { return second->load(); });
            release->release();
            QVERIFY(ran);
        }
    }

    // Hung work of many keys takes at most the threads allowed; past the queue's bound a task is
    // refused, not held.
    void threadsAndQueueAreBounded()
    {
        auto release = std::make_shared<std::counting_semaphore<64>>(0);
        auto started = std::make_shared<std::atomic<int>>(0);
        {
            KeyedWorkPool pool(3, 1, 5);
            for (int key = 0; key < 3; ++key)
                QVERIFY(pool.submit(key, [release, started] {
                    ++*started;
                    release->acquire();
                }));
            QVERIFY(waitFor([&] { return *started == 3; }));
            QCOMPARE(pool.threadCount(), 3);
            for (int key = 3; key < 8; ++key)
                QVERIFY(pool.submit(key, [] { }));
            QVERIFY(!pool.submit(99, [] { }));
            QThread::msleep(50);
            QCOMPARE(pool.threadCount(), 3);
            release->release(3);
            QVERIFY(waitFor([&] { return pool.submit(99, [] { }); }));
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(TestKeyedWorkPool)
#include "tst_keyedworkpool.moc"
