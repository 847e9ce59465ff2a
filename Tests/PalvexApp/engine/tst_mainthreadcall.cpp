#include "engine/MainThreadCall.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

struct Log {
    QStringList steps;
    int bodyRuns = 0;
};

QCoro::Task<> awaitValues(Log *log)
{
    log->steps.append(u"before"_s);
    // Bodies that capture are named first (GCC 12 destroys a capturing lambda made inside a co_await twice).
    auto body = [log] {
        ++log->bodyRuns;
        log->steps.append(u"body"_s);
        return 42;
    };
    const int number = co_await runOnMainThread(body);
    log->steps.append(u"int "_s + QString::number(number));
    const auto triple = co_await runOnMainThread([] { return std::tuple(true, false, true); });
    log->steps.append(std::get<0>(triple) && !std::get<1>(triple) && std::get<2>(triple) ? u"triple"_s : u"wrong"_s);
    auto voidBody = [log] { log->steps.append(u"void"_s); };
    co_await runOnMainThread(voidBody);
    log->steps.append(u"after"_s);
}

} // namespace

class MainThreadCallTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The caller goes on at once; the body runs later from the event queue, exactly once, and its
    // value reaches the caller unchanged.
    void runsQueuedOnceWithItsValue()
    {
        Log log;
        awaitValues(&log);
        QCOMPARE(log.steps, QStringList { u"before"_s });
        QTRY_COMPARE(log.steps.size(), 6);
        QCOMPARE(log.steps, (QStringList { u"before"_s, u"body"_s, u"int 42"_s, u"triple"_s, u"void"_s, u"after"_s }));
        QCOMPARE(log.bodyRuns, 1);
    }

    // Inside a nested event loop, as an open menu runs one, the work lands before the loop ends.
    void landsInsideANestedLoop()
    {
        Log log;
        QEventLoop nested;
        bool landedInside = false;
        int turns = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &nested, [&] {
            landedInside = !log.steps.isEmpty() && log.steps.constLast() == u"after"_s;
            if (landedInside || ++turns > 10000)
                nested.quit();
        });
        QTimer::singleShot(0, &nested, [&] {
            awaitValues(&log);
            watch.start(0);
        });
        nested.exec();
        QVERIFY(landedInside);
    }
};

PALVEX_TEST_GUILESS_MAIN(MainThreadCallTest)
#include "tst_mainthreadcall.moc"
