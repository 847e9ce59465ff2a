// The loops that carry proxy connections: a lease keeps all of its connection's handlers on one
// thread, new connections go to the emptiest loop (the first among equals), and a lease counts
// exactly once however it is moved, even past the loops' end.
#include "dataplane/IoThreads.h"

#include <QTest>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <set>
#include <thread>
#include <vector>

using palvex::dataplane::IoThreads;

namespace {

std::thread::id threadOf(const boost::asio::any_io_executor &executor)
{
    std::promise<std::thread::id> id;
    boost::asio::post(executor, [&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

} // namespace

class TestIoThreads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Connections open at once land on distinct threads, and each one's handlers share a thread.
    void leasesSpreadOverLoopsAndStayOnOne()
    {
        IoThreads loops(4);
        std::vector<IoThreads::Lease> leases;
        std::set<std::thread::id> threads;
        for (int i = 0; i < 4; ++i) {
            leases.push_back(loops.lease());
            const auto first = threadOf(leases.back().executor());
            for (int again = 0; again < 20; ++again)
                QCOMPARE(threadOf(leases.back().executor()), first);
            QVERIFY(first != std::this_thread::get_id());
            threads.insert(first);
        }
        QCOMPARE(threads.size(), std::size_t(4));
        QCOMPARE(loops.counts(), (std::vector<std::size_t>{1, 1, 1, 1}));
    }

    // A loop whose connections ended takes the next ones before the loops that are still busy.
    void theEmptiestLoopComesFirst()
    {
        IoThreads loops(3);
        std::vector<IoThreads::Lease> leases;
        for (int i = 0; i < 6; ++i)
            leases.push_back(loops.lease());
        QCOMPARE(loops.counts(), (std::vector<std::size_t>{2, 2, 2}));
        const auto freed = threadOf(leases[1].executor());
        leases[1] = IoThreads::Lease();
        leases[4] = IoThreads::Lease(); // the same loop as leases[1]
        const auto counts = loops.counts();
        QCOMPARE(std::count(counts.begin(), counts.end(), std::size_t(0)), std::ptrdiff_t(1));
        auto next = loops.lease();
        QCOMPARE(threadOf(next.executor()), freed);
        auto after = loops.lease();
        QCOMPARE(threadOf(after.executor()), freed);
        QCOMPARE(loops.counts(), (std::vector<std::size_t>{2, 2, 2}));
    }

    // Connections one after another (each gone before the next) keep to one thread.
    void oneAfterAnotherStayOnOneThread()
    {
        IoThreads loops(4);
        std::set<std::thread::id> threads;
        for (int i = 0; i < 5; ++i) {
            auto lease = loops.lease();
            threads.insert(threadOf(lease.executor()));
        }
        QCOMPARE(threads.size(), std::size_t(1));
    }

    void aMovedLeaseCountsOnce()
    {
        IoThreads loops(1);
        {
            auto a = loops.lease();
            IoThreads::Lease b(std::move(a));
            QVERIFY(!a);
            QVERIFY(b);
            IoThreads::Lease c;
            c = std::move(b);
            c = std::move(c);
            QCOMPARE(loops.counts(), std::vector<std::size_t>{1});
            auto d = loops.lease();
            d = std::move(c); // d's own place ends here
            QCOMPARE(loops.counts(), std::vector<std::size_t>{1});
        }
        QCOMPARE(loops.counts(), std::vector<std::size_t>{0});
    }

    // Handlers still queued when the loops stop are destroyed with them, leases included.
    void stoppingDropsQueuedWork()
    {
        auto loops = std::make_unique<IoThreads>(2);
        auto lease = loops->lease();
        const auto executor = lease.executor();
        loops->stop();
        bool ran = false;
        boost::asio::post(executor, [&ran, held = std::make_shared<IoThreads::Lease>(std::move(lease))] { ran = true; });
        loops.reset();
        QVERIFY(!ran);
    }

    // A handler destroyed after the loops (one queued on another pool) may still hold a lease.
    void aLeaseMayOutliveItsLoops()
    {
        IoThreads::Lease kept;
        {
            IoThreads loops(2);
            kept = loops.lease();
            QVERIFY(kept);
        }
        kept = IoThreads::Lease();
        QVERIFY(!kept);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestIoThreads)
#include "tst_iothreads.moc"
