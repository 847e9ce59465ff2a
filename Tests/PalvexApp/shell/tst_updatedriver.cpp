// The update driver: the engine's calls turned into phases, the pending replies and who answers
// them, the found update published, and when the window shows.
#include "UpdateFakes.h"

#include "shell/UpdateDriver.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Records the last version and readiness the driver publishes, so tests can read what would be
// offered. A nullopt version means nothing is offered.
struct Availability final : UpdateAvailability {
    void setAvailableVersion(std::optional<QString> v) override { version = std::move(v); }
    void setAvailableReady(bool r) override { ready = r; }
    std::optional<QString> version;
    bool ready = false;
};

// Builds a feed item for version 1.5.0, build 60, with HTML notes. The length defaults to
// 4,000,000 bytes; tests pass 0 for an item with no size.
UpdateFeedItem item(quint64 length = 4'000'000)
{
    UpdateFeedItem i;
    i.shortVersion = u"1.5.0"_s;
    i.build = 60;
    i.description = u"<p>Fixes</p>\n"_s;
    i.length = length;
    return i;
}

// Wires one driver to a recording window host and to counters. Each reply factory records how the
// driver answered it.
struct Fixture {
    // Declared before the driver: replies still pending when it goes answer into them.
    QList<UpdateChoice> choices;
    int cancels = 0;
    int acknowledgements = 0;
    Availability availability;
    RecordingWindowHost window;
    // The driver is built from availability, which must therefore be declared, and so constructed,
    // before it.
    UpdateDriver driver { availability };

    // The host is set before any call that could present, so every present is counted.
    Fixture() { driver.setWindowHost(&window); }
    UpdateReply<UpdateChoice> choiceReply()
    {
        // The second argument is the default answer. repliesAnswerOnce shows that a reply dropped
        // unanswered delivers it.
        return UpdateReply<UpdateChoice>([this](UpdateChoice c) { choices.append(c); }, UpdateChoice::dismiss);
    }
    UpdateCancel cancelReply()
    {
        return [this] { ++cancels; };
    }
    UpdateSignal ackReply()
    {
        // The callback ignores the bool and counts each acknowledgement.
        return UpdateSignal([this](bool) { ++acknowledgements; }, true);
    }
};

} // namespace

class UpdateDriverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A null QString stands for "no notes" (nullopt); both null and empty input give empty text.
    // HTML becomes plain text: list items go on separate lines, entities are decoded and
    // surrounding spaces are trimmed.
    void plainText_data()
    {
        QTest::addColumn<QString>("html"); // null: none
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("empty") << u""_s << QString();
        QTest::newRow("one paragraph") << u"<p>Fixes</p>\n"_s << u"Fixes"_s;
        QTest::newRow("list") << u"<ul><li>One</li><li>Two &amp; three</li></ul>"_s << u"One\nTwo & three"_s;
        QTest::newRow("plain") << u"  just text  "_s << u"just text"_s;
    }
    void plainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        // isNull separates the first two rows: QString() becomes nullopt, while u""_s is passed as
        // a present but empty string.
        QCOMPARE(UpdateDriver::plainText(html.isNull() ? std::nullopt : std::optional(html)), text);
    }

    // The first field false marks a session the user did not start. updateFound then publishes the
    // version and readiness (downloaded) but does not present. A later presentPending shows the
    // held phase.
    void backgroundOfferStaysHiddenUntilAsked()
    {
        Fixture f;
        // With nothing found, there is nothing to present and presentPending returns false.
        QVERIFY(!f.driver.presentPending());
        f.driver.updateFound(item(), UpdateSessionState { false, UpdateStage::downloaded }, f.choiceReply());
        QCOMPARE(f.window.presents, 0);
        QCOMPARE(f.availability.version, u"1.5.0"_s);
        QVERIFY(f.availability.ready);
        UpdatePhase expected = UpdatePhase::make(UpdatePhase::found);
        expected.version = u"1.5.0"_s;
        expected.notes = u"Fixes"_s;
        // 4,000,000 / 1,048,576 ≈ 3.81, shown with one decimal as 3.8 MB. Sizes are therefore
        // divided by 1024 twice, not by 1000.
        expected.size = u"3.8 MB"_s; // 4,000,000 bytes, as every page writes sizes
        QCOMPARE(f.driver.phase(), expected);
        // Asking presents the held offer: presentPending returns true, the present count goes to 1
        // and the phase is unchanged.
        QVERIFY(f.driver.presentPending());
        QCOMPARE(f.window.presents, 1);
        QCOMPARE(f.driver.phase(), expected);
    }

    // A user-started session (true) presents at once. A length of 0 leaves size unset, and
    // notDownloaded leaves ready false.
    void userOfferShowsAtOnceWithoutSizeForNoLength()
    {
        Fixture f;
        f.driver.updateFound(item(0), UpdateSessionState { true, UpdateStage::notDownloaded }, f.choiceReply());
        QCOMPARE(f.window.presents, 1);
        QVERIFY(!f.driver.phase().size);
        QVERIFY(!f.availability.ready);
    }

    // Notes loaded from the notes address replace the feed description only when they decode as
    // UTF-8 to non-empty text; otherwise "Fixes" stays. Once install has been chosen, the phase
    // has moved on to downloading and its notes stay empty.
    void releaseNotes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("afterInstall");
        QTest::addColumn<QString>("notes");
        QTest::newRow("new notes") << QByteArray("<p>More fixes</p>") << false << u"More fixes"_s;
        // The loaded text equals the current notes, so the result is "Fixes" either way.
        QTest::newRow("same notes") << QByteArray("Fixes") << false << u"Fixes"_s;
        QTest::newRow("empty after conversion") << QByteArray("<p> </p>") << false << u"Fixes"_s;
        // The bytes 0xFF and 0xFE never occur in UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe bad") << false << u"Fixes"_s;
        QTest::newRow("after install chosen") << QByteArray("<p>More fixes</p>") << true << QString();
    }
    void releaseNotes()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, afterInstall);
        QFETCH(QString, notes);
        Fixture f;
        f.driver.updateFound(item(), UpdateSessionState { true, UpdateStage::notDownloaded }, f.choiceReply());
        // Install and the download start move the phase on before the notes arrive.
        if (afterInstall) {
            f.driver.install();
            f.driver.downloadStarted(f.cancelReply());
        }
        f.driver.releaseNotesLoaded(data);
        QCOMPARE(f.driver.phase().notes, notes);
    }

    // The fraction stays unset until a positive total length is known.
    void downloadProgress()
    {
        Fixture f;
        f.driver.downloadStarted(f.cancelReply());
        QCOMPARE(f.driver.phase(), UpdatePhase::make(UpdatePhase::downloading));
        f.driver.downloadReceived(500); // no length: stays indeterminate
        QVERIFY(!f.driver.phase().fraction);
        f.driver.downloadLengthKnown(4000);
        QCOMPARE(f.driver.phase().fraction, 0.0);
        f.driver.downloadReceived(500);
        QCOMPARE(f.driver.phase().fraction, 0.25); // 1,000 of 4,000
        f.driver.downloadReceived(9000);
        // By this point 10,000 bytes have arrived of 4,000, and the fraction is capped at 1.0.
        QCOMPARE(f.driver.phase().fraction, 1.0);
        f.driver.downloadStarted(f.cancelReply()); // a new download counts from nothing
        // A length of zero counts as unknown, so the fraction stays unset.
        f.driver.downloadLengthKnown(0);
        QVERIFY(!f.driver.phase().fraction);
    }

    // The test marks the window closed itself before reporting the close. Closing during an offer
    // answers the pending choice with dismiss. Closing during a download keeps the cancel pending
    // and does not call it. extractionStarted then drops that cancel without calling it, and
    // readyToInstall presents again.
    void closingAnswersDismissButKeepsADownload()
    {
        Fixture f;
        f.driver.updateFound(item(), UpdateSessionState { true, UpdateStage::notDownloaded }, f.choiceReply());
        f.window.open = false;
        f.driver.windowClosedByUser();
        QCOMPARE(f.choices, QList<UpdateChoice> { UpdateChoice::dismiss });

        // Starting the download presents the window again, for the second time.
        f.driver.downloadStarted(f.cancelReply());
        QCOMPARE(f.window.presents, 2);
        f.window.open = false;
        f.driver.windowClosedByUser();
        QCOMPARE(f.cancels, 0);
        QVERIFY(f.driver.hasPendingCancel());
        f.driver.extractionStarted();
        QVERIFY(!f.driver.hasPendingCancel());
        QCOMPARE(f.cancels, 0);
        f.driver.readyToInstall(f.choiceReply());
        QCOMPARE(f.window.presents, 3); // it comes back when ready
        QCOMPARE(f.driver.phase(), UpdatePhase::make(UpdatePhase::ready));
    }

    // install answers install. later answers dismiss and closes the window. cancel calls the
    // pending cancel once and closes. done after a failure sends one acknowledgement and closes.
    void buttons()
    {
        Fixture f;
        f.driver.updateFound(item(), UpdateSessionState { true, UpdateStage::notDownloaded }, f.choiceReply());
        f.driver.install();
        QCOMPARE(f.choices, QList<UpdateChoice> { UpdateChoice::install });
        QVERIFY(f.window.open); // stays open
        f.driver.readyToInstall(f.choiceReply());
        f.driver.later();
        QCOMPARE(f.choices.last(), UpdateChoice::dismiss);
        QVERIFY(!f.window.open);

        f.driver.userCheckStarted(f.cancelReply());
        f.driver.cancel();
        QCOMPARE(f.cancels, 1);
        QVERIFY(!f.window.open);

        // The failure text is carried in the failed phase's failure field.
        f.driver.updaterFailed(u"boom"_s, f.ackReply());
        UpdatePhase failed = UpdatePhase::make(UpdatePhase::failed);
        failed.failure = u"boom"_s;
        QCOMPARE(f.driver.phase(), failed);
        f.driver.done();
        QCOMPARE(f.acknowledgements, 1);
        QVERIFY(!f.window.open);
    }

    // skip answers skip and clears the published version, but leaves ready as the downloaded stage
    // set it: true.
    void skipClearsTheOfferButNotReadiness()
    {
        Fixture f;
        f.driver.updateFound(item(), UpdateSessionState { true, UpdateStage::downloaded }, f.choiceReply());
        f.driver.skip();
        QCOMPARE(f.choices, QList<UpdateChoice> { UpdateChoice::skip });
        QVERIFY(!f.availability.version);
        QVERIFY(f.availability.ready);
        QVERIFY(!f.window.open);
    }

    // sessionFinished clears the published version when a result such as upToDate is on screen
    // with no choice pending. An unanswered background offer with no window keeps its version
    // instead; its reply is dropped and answers dismiss by default.
    void sessionOver()
    {
        Fixture f; // a result on screen, no choice pending: the offer goes too
        // The version is set directly, standing for an offer published earlier.
        f.availability.version = u"1.5.0"_s;
        f.driver.noUpdateFound(u"none"_s, f.ackReply());
        QCOMPARE(f.driver.phase(), UpdatePhase::make(UpdatePhase::upToDate));
        f.driver.sessionFinished();
        QVERIFY(!f.window.open);
        QVERIFY(!f.availability.version);

        Fixture g; // a background offer with no window: it stays offered
        g.driver.updateFound(item(), UpdateSessionState { false, UpdateStage::notDownloaded }, g.choiceReply());
        g.driver.sessionFinished();
        QCOMPARE(g.availability.version, u"1.5.0"_s);
        QCOMPARE(g.choices, QList<UpdateChoice> { UpdateChoice::dismiss }); // dropped: answered by default
    }

    // The engine ends its session inside the reply, while the window is still open: "稍后" and
    // the window's close button keep the offer until a later check says otherwise.
    void dismissedOfferStaysOffered_data()
    {
        QTest::addColumn<bool>("byCloseButton");
        QTest::newRow("稍后") << false;
        QTest::newRow("close button") << true;
    }
    // The reply calls sessionFinished from inside itself, so the driver is re-entered while it is
    // answering. The offer must survive that, whichever way the window was dismissed.
    void dismissedOfferStaysOffered()
    {
        QFETCH(bool, byCloseButton);
        Fixture f;
        // Captures f by reference. The reply is answered within the fixture's lifetime.
        const auto endingReply = [&f] {
            return UpdateReply<UpdateChoice>(
                [&f](UpdateChoice c) {
                    f.choices.append(c);
                    f.driver.sessionFinished();
                },
                UpdateChoice::dismiss);
        };
        f.driver.updateFound(item(), UpdateSessionState { true, UpdateStage::notDownloaded }, endingReply());
        if (byCloseButton)
            f.driver.windowClosedByUser();
        else
            f.driver.later();
        QCOMPARE(f.choices, QList<UpdateChoice> { UpdateChoice::dismiss });
        QCOMPARE(f.availability.version, u"1.5.0"_s);
        QVERIFY(!f.window.open);
        QVERIFY(f.driver.presentPending() == false); // the session is over; the next check offers again

        // A later check that finds nothing takes the offer back.
        f.driver.userCheckStarted(f.cancelReply());
        // A new user check that ends in noUpdateFound and then sessionFinished clears the version
        // kept from before.
        f.driver.noUpdateFound(u"none"_s, f.ackReply());
        f.driver.sessionFinished();
        QVERIFY(!f.availability.version);
    }

    // installing(true, {}) does not present. installed(true, …) clears the version and shows the
    // installed phase; closing the window then sends the acknowledgement once.
    void installedClearsTheOffer()
    {
        Fixture f;
        f.availability.version = u"1.5.0"_s;
        f.driver.installing(true, {});
        QCOMPARE(f.window.presents, 0); // not presented
        f.driver.installed(true, f.ackReply());
        QVERIFY(!f.availability.version);
        QCOMPARE(f.driver.phase(), UpdatePhase::make(UpdatePhase::installed));
        f.window.open = false;
        f.driver.windowClosedByUser();
        QCOMPARE(f.acknowledgements, 1);
    }

    // Copies of an UpdateReply share one answer. The first call through any copy wins (skip),
    // later calls are ignored, and the copies going out of scope send no default. A reply
    // destroyed without any answer sends its default, dismiss, once.
    void repliesAnswerOnce()
    {
        int answers = 0;
        UpdateChoice last = UpdateChoice::install;
        {
            UpdateReply<UpdateChoice> reply([&](UpdateChoice c) { ++answers; last = c; }, UpdateChoice::dismiss);
            UpdateReply<UpdateChoice> copy = reply;
            copy(UpdateChoice::skip);
            reply(UpdateChoice::install);
        }
        QCOMPARE(answers, 1);
        QCOMPARE(last, UpdateChoice::skip);
        {
            UpdateReply<UpdateChoice> dropped([&](UpdateChoice c) { ++answers; last = c; }, UpdateChoice::dismiss);
        }
        QCOMPARE(answers, 2);
        QCOMPARE(last, UpdateChoice::dismiss);
    }
};

PALVEX_TEST_MAIN(UpdateDriverTest)
#include "tst_updatedriver.moc"
