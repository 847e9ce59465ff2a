// The proxy lease with injected actions: the retry schedule, what ends it, and the owner's watch.
#include "PalvexHelper/ProxyLease.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

struct Fakes {
    int restores = 0;
    int failUntil = 1 << 30; // restores before this count fail
    QList<std::chrono::milliseconds> delays;
    QList<std::function<void()>> pending;
    QStringList reports;
    QList<pid_t> watched;
    std::function<void()> onExit;
    int cancels = 0;

    std::shared_ptr<ProxyLease> make()
    {
        return ProxyLease::create(
            [this](const ProxyLease::Process &process, std::function<void()> callback) -> ProxyLease::Cancel {
                watched.append(process.pid);
                onExit = std::move(callback);
                return [this] { ++cancels; };
            },
            [this]() -> std::optional<QString> {
                ++restores;
                if (restores < failUntil)
                    return QStringLiteral("网络设置正在被其他程序修改，请稍后重试: locked");
                return std::nullopt;
            },
            [this](std::chrono::milliseconds delay, std::function<void()> work) {
                delays.append(delay);
                pending.append(std::move(work));
            },
            [this](const QString &line) { reports.append(line); });
    }

    // Runs the scheduled work as the scheduler would when its pause ends.
    void runNext()
    {
        QVERIFY(!pending.isEmpty());
        auto work = pending.takeFirst();
        work();
    }
};

} // namespace

class TestProxyLease : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a restore waited for came back: the attempt runs now, and the pause it replaced
    // starts none of its own (no second chain of retries).
    void retryNowReplacesTheScheduledAttempt()
    {
        Fakes f;
        auto lease = f.make();
        lease->retryNow(); // nothing to retry
        QCOMPARE(f.restores, 0);
        lease->beginRecovery();
        f.runNext(); // second attempt; the third is scheduled after 2 s
        QCOMPARE(f.restores, 2);
        lease->retryNow();
        QCOMPARE(f.restores, 3);
        QCOMPARE(f.delays, (QList<std::chrono::milliseconds> { 1s, 2s, 4s })); // it went on from where it was
        f.runNext(); // the 2 s pause ends: superseded
        QCOMPARE(f.restores, 3);
        f.failUntil = 0;
        f.runNext();
        QCOMPARE(f.restores, 4);
        QVERIFY(!lease->recovering());
        lease->retryNow();
        QCOMPARE(f.restores, 4);
    }

    void retriesWithGrowingPauses()
    {
        Fakes f;
        auto lease = f.make();
        lease->beginRecovery();
        QCOMPARE(f.restores, 1); // the first attempt runs at once
        for (int i = 0; i < 7; ++i)
            f.runNext();
        QCOMPARE(f.restores, 8);
        QCOMPARE(f.delays, (QList<std::chrono::milliseconds> { 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s }));
        QCOMPARE(f.reports.size(), 8);
        for (const QString &line : f.reports)
            QCOMPARE(line, QStringLiteral("system proxy restore failed (will retry): 网络设置正在被其他程序修改，请稍后重试: locked"));
        // A second begin while recovering starts nothing new.
        lease->beginRecovery();
        QCOMPARE(f.restores, 8);
        QVERIFY(lease->recovering());
    }

    void successEndsTheRecovery()
    {
        Fakes f;
        f.failUntil = 3;
        auto lease = f.make();
        lease->acquired(QUuid::createUuid(), { 42, nullptr });
        lease->beginRecovery();
        f.runNext();
        f.runNext();
        QCOMPARE(f.restores, 3);
        QVERIFY(!lease->recovering());
        QVERIFY(!lease->owner());
        QVERIFY(f.pending.isEmpty());
        QCOMPARE(f.cancels, 1); // the owner's watch went with it
    }

    void aNewOwnerSupersedesTheRetries()
    {
        Fakes f;
        auto lease = f.make();
        lease->beginRecovery();
        QCOMPARE(f.pending.size(), 1);
        const QUuid owner = QUuid::createUuid();
        lease->acquired(owner, { 7, nullptr }); // a successful set
        f.runNext(); // the stale retry does nothing
        QCOMPARE(f.restores, 1);
        QVERIFY(f.pending.isEmpty());
        QCOMPARE(lease->owner(), std::optional<QUuid>(owner));
        QVERIFY(!lease->recovering());
    }

    void ownerExitAndConnectionEnd()
    {
        Fakes f;
        f.failUntil = 0;
        auto lease = f.make();
        const QUuid first = QUuid::createUuid();
        const QUuid second = QUuid::createUuid();
        lease->acquired(first, { 10, nullptr });
        auto firstExit = f.onExit;
        lease->acquired(second, { 20, nullptr });
        QCOMPARE(f.watched, (QList<pid_t> { 10, 20 }));
        // The first owner's exit and connection end no longer count.
        firstExit();
        lease->connectionEnded(first);
        QCOMPARE(f.restores, 0);
        // The current owner's exit restores.
        f.onExit();
        QCOMPARE(f.restores, 1);
        QVERIFY(!lease->owner());
        // And its connection end afterwards finds no owner.
        lease->connectionEnded(second);
        QCOMPARE(f.restores, 1);

        lease->acquired(first, { 10, nullptr });
        lease->connectionEnded(first);
        QCOMPARE(f.restores, 2);
    }

    void retriesHoldTheLeaseWeakly()
    {
        Fakes f;
        auto lease = f.make();
        lease->beginRecovery();
        lease.reset();
        f.runNext(); // the lease is gone: nothing runs
        QCOMPARE(f.restores, 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestProxyLease)
#include "tst_proxylease.moc"
