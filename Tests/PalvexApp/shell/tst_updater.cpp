// The update wrapper over a fake engine: when it has none, what it mirrors, what it writes back,
// its one background check, check() with a waiting offer, and the install at quit.
#include "UpdateFakes.h"

#include "shell/Updater.h"
#include "shell/UpdaterSetup.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Receives a non-owning pointer to the fake engine the updater creates. The updater owns the
// engine through the returned unique_ptr, so the pointer is valid only while that updater lives.
struct Made {
    FakeUpdateEngine *engine = nullptr;
};

// Uses a 1 ms background delay so the check fires quickly. makeEngine captures made by reference,
// so made must outlive the updater. The fake records the feed address it was given.
Updater::Options options(Made &made, const QString &feed = u"https://palvex.dev/downloads/appcast.xml"_s)
{
    Updater::Options o;
    o.feed = feed;
    o.backgroundDelay = 1ms;
    o.makeEngine = [&made](const QString &f) {
        auto engine = std::make_unique<FakeUpdateEngine>();
        engine->feedAddress = f;
        made.engine = engine.get();
        return engine;
    };
    return o;
}

} // namespace

class UpdaterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // No feed, or preview mode even with a feed, gives an updater without an engine.
    void noEngine_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("feed");
        QTest::newRow("no feed") << false << QString();
        QTest::newRow("preview mode") << true << u"https://palvex.dev/downloads/appcast.xml"_s;
    }
    // Without an engine, makeEngine is never called, checking is unavailable, the channel reads
    // 未配置, and check() returns without logging anything.
    void noEngine()
    {
        QFETCH(bool, preview);
        QFETCH(QString, feed);
        Made made;
        Updater::Options o = options(made, feed);
        o.previewMode = preview;
        QStringList logged;
        o.log = [&](const QString &line) { logged << line; };
        Updater updater(o);
        QVERIFY(!updater.isConfigured());
        QVERIFY(!made.engine);
        QVERIFY(!updater.canCheck());
        QCOMPARE(updater.info().channel, u"未配置"_s);
        updater.check(); // nothing to do, nothing fails
        QVERIFY(logged.isEmpty());
    }

    // Constructing the updater starts the engine once and hands it the updater's driver. The two
    // engine changes, checkability and session, give two stateChanged signals.
    void mirrorsAndWritesBack()
    {
        Made made;
        Updater updater(options(made));
        QVERIFY(updater.isConfigured());
        QCOMPARE(made.engine->starts, 1);
        QCOMPARE(made.engine->driver, &updater.driver());
        QVERIFY(updater.canCheck());
        QCOMPARE(updater.info().channel, u"稳定版"_s);
        QSignalSpy changed(&updater, &Updater::stateChanged);
        made.engine->setCheckable(false);
        QVERIFY(!updater.canCheck());
        made.engine->setSession(true);
        QVERIFY(updater.sessionInProgress());
        QCOMPARE(changed.size(), 2);

        updater.setAutomaticUpdates(false); // what the engine has: nothing written
        QCOMPARE(made.engine->automaticWrites, 0);
        // This differs from the engine's value, so there is exactly one write and the engine now
        // holds true.
        updater.setAutomaticUpdates(true);
        QCOMPARE(made.engine->automaticWrites, 1);
        QVERIFY(made.engine->automatic);
    }

    // A start error is logged with a fixed prefix, and the updater still counts as configured. The
    // background check still runs, reports false and starts no engine check, because the engine
    // cannot check.
    void failedStartIsLoggedAndRunsOn()
    {
        Made made;
        Updater::Options o = options(made);
        QStringList logged;
        o.log = [&](const QString &line) { logged << line; };
        o.makeEngine = [&made](const QString &) {
            auto engine = std::make_unique<FakeUpdateEngine>();
            engine->startResult = ServiceError { u"no cache directory"_s };
            engine->checkable = false;
            made.engine = engine.get();
            return engine;
        };
        Updater updater(o);
        // The background check is not emitted during construction, so a spy attached afterwards
        // still sees it within wait().
        QSignalSpy ran(&updater, &Updater::backgroundCheckDone);
        QVERIFY(updater.isConfigured());
        QCOMPARE(logged, QStringList { u"Palvex: updater failed to start: no cache directory"_s });
        QVERIFY(ran.wait()); // the background check runs its tests and starts nothing
        QCOMPARE(ran.first().first().toBool(), false);
        QCOMPARE(made.engine->backgroundChecks, 0);
    }

    // The background check starts an engine check only when the engine can check and no session is
    // running.
    void oneBackgroundCheck_data()
    {
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("session");
        QTest::addColumn<int>("checks");
        QTest::newRow("can check") << true << false << 1;
        QTest::newRow("cannot check") << false << false << 0;
        QTest::newRow("session running") << true << true << 0;
    }
    // The 50 ms delay leaves time to set checkable and session on the fake before the check reads
    // them. The second, 100 ms wait must time out, and no user check may start.
    void oneBackgroundCheck()
    {
        QFETCH(bool, checkable);
        QFETCH(bool, session);
        QFETCH(int, checks);
        Made made;
        Updater::Options o = options(made);
        o.backgroundDelay = 50ms;
        Updater updater(o);
        QSignalSpy ran(&updater, &Updater::backgroundCheckDone);
        made.engine->checkable = checkable;
        made.engine->session = session;
        QVERIFY(ran.wait());
        QCOMPARE(made.engine->backgroundChecks, checks);
        QVERIFY(!ran.wait(100)); // only once
        QCOMPARE(made.engine->userChecks, 0);
    }

    // The first check() starts a user check. Once a background offer is waiting, check() presents
    // it instead of checking again, and showAvailable raises the window, also without a check.
    void checkPresentsAWaitingOffer()
    {
        Made made;
        Updater updater(options(made));
        RecordingWindowHost window;
        updater.driver().setWindowHost(&window);
        updater.check();
        QCOMPARE(made.engine->userChecks, 1);

        UpdateFeedItem item;
        item.shortVersion = u"1.5.0"_s;
        // Calls the driver through the pointer the fake stored, acting as the engine. false marks
        // a background session, so nothing is presented yet.
        made.engine->driver->updateFound(item, UpdateSessionState { false, UpdateStage::notDownloaded },
            UpdateReply<UpdateChoice>([](UpdateChoice) {}, UpdateChoice::dismiss));
        QCOMPARE(updater.availableVersion(), u"1.5.0"_s);
        QCOMPARE(window.presents, 0);
        updater.check();
        QCOMPARE(window.presents, 1);
        QCOMPARE(made.engine->userChecks, 1); // no new check
        updater.showAvailable();
        QCOMPARE(window.raises, 1);
        QCOMPARE(made.engine->userChecks, 1);
    }

    // Each call counts one quit install and one finished install on the fake. An error result is
    // logged, not thrown. An updater without an engine returns straight away.
    void installAtQuitWaitsForTheEngine()
    {
        Made made;
        Updater updater(options(made));
        QVERIFY(made.engine);
        // The quit path returns only once the engine's install has finished.
        UpdaterSetup::installAtQuit(updater);
        QCOMPARE(made.engine->quitInstalls, 1);
        QCOMPARE(made.engine->quitInstallsFinished, 1);

        made.engine->quitInstallResult = ServiceResult<>(ServiceError { u"cancelled"_s });
        UpdaterSetup::installAtQuit(updater); // logged, not thrown
        QCOMPARE(made.engine->quitInstallsFinished, 2);

        Made none;
        Updater unconfigured(options(none, QString()));
        UpdaterSetup::installAtQuit(unconfigured); // no engine: nothing to wait for
    }
};

PALVEX_TEST_MAIN(UpdaterTest)
#include "tst_updater.moc"
