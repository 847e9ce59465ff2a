// The cancellation token: who sees a cancellation, on which thread, and how often.
#include "Platform/CancelToken.h"

#include <QObject>
#include <QTest>
#include <QThread>

class TestCancelToken : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A default-constructed token has no shared state: cancel does nothing, throwIfCancelled
    // returns normally and the handler never runs.
    void defaultTokenIsNeverCancelled()
    {
        const CancelToken token;
        int calls = 0;
        QObject context;
        token.onCancel(&context, [&] { ++calls; });
        token.cancel();
        QVERIFY(!token.isCancelled());
        token.throwIfCancelled();
        QCOMPARE(calls, 0);
    }

    // A copy shares the original's state, so cancelling through the copy is seen through the
    // original. The second cancel does not run the handler again.
    void copiesShareOneState()
    {
        const CancelToken token = CancelToken::create();
        const CancelToken copy = token;
        int calls = 0;
        QObject context;
        token.onCancel(&context, [&] { ++calls; });
        copy.cancel();
        copy.cancel();
        QVERIFY(token.isCancelled());
        QCOMPARE(calls, 1);
        QVERIFY_THROWS_EXCEPTION(Cancelled, token.throwIfCancelled());
    }

    // A handler registered after cancellation runs synchronously, inside onCancel.
    void handlerAfterCancellationRunsAtOnce()
    {
        const CancelToken token = CancelToken::create();
        token.cancel();
        int calls = 0;
        QObject context;
        token.onCancel(&context, [&] { ++calls; });
        QCOMPARE(calls, 1);
    }

    // Destroying the context object before cancel drops its handler.
    void handlerDroppedWithItsContext()
    {
        const CancelToken token = CancelToken::create();
        int calls = 0;
        {
            QObject context;
            token.onCancel(&context, [&] { ++calls; });
        }
        token.cancel();
        QCOMPARE(calls, 0);
    }

    // The worker thread cancels, and the handler runs on the thread owning context. QTRY_COMPARE
    // spins this thread's event loop until it has run.
    void cancelFromAnotherThreadRunsOnContextThread()
    {
        const CancelToken token = CancelToken::create();
        QObject context;
        QThread *seenOn = nullptr;
        token.onCancel(&context, [&] { seenOn = QThread::currentThread(); });
        // The lambda captures the token by value, so the worker shares the same state.
        QThread *worker = QThread::create([token] { token.cancel(); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(seenOn, QThread::currentThread());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCancelToken)
#include "tst_canceltoken.moc"
